// Both PSAM libraries, loaded as the JVM loads them, against the emulated
// SAM slots; JNI calls go through the recording environment.
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "front_end.h"

namespace {

using pttest::Bytes;
using pttest::FrameHex;
using pttest::Hex;
using pttest::NoArgs;

using ActivateFn = jint(JNIEnv*, jobject, jbyteArray);

struct Slot {
  const char* file;
  const char* cls;
  int module;
};
const Slot kSlot1 = {"libsam1_orbe.so", "Cpsam0", 8};
const Slot kSlot2 = {"libsam2_orbe.so", "Cpsam1", 9};

// The shared fixture, for a slot library chosen by the suite's parameter.
template <typename P>
class SlotTest : public pttest::FrontEndWithParam<P> {
 protected:
  explicit SlotTest(const Slot& slot)
      : pttest::FrontEndWithParam<P>({slot.file, slot.cls, 3}), slot_(slot) {}
  std::string Sam() const { return "sam" + std::to_string(slot_.module); }
  std::string Module() const { return std::to_string(slot_.module); }
  uint8_t M() const { return static_cast<uint8_t>(slot_.module); }
  jint Activate(jbyteArray a) {
    return this->template Method<ActivateFn>("activate")(this->env(), nullptr, a);
  }
  jint Exe(jbyteArray apdu, jint len, jbyteArray resp) {
    return this->template Method<pttest::ExeApdu>("exeAPDU")(this->env(), nullptr, apdu, len, resp);
  }
  jint Move() { return this->Call0("move"); }
  // Calls a method by its Java name with arrays of its own.
  jint CallNamed(const std::string& m, jbyteArray out) {
    if (m == "activate") return Activate(out);
    if (m == "move") return Move();
    return Exe(this->jni_.Bytes(Hex("0084000008")), 5, out);
  }

  Slot slot_;
};

class Psam : public SlotTest<Slot> {
 protected:
  Psam() : SlotTest(GetParam()) {}
};

TEST_P(Psam, ActivateExchangeMoveOnTheWire) {
  emu_.Control(Sam() + " atr 3B0211AA");
  emu_.Control(Sam() + " apdu 00A40400 6F0A9000");
  jbyteArray atr = jni_.Bytes(Bytes(32, 0xEE));
  EXPECT_EQ(Activate(atr), 4);
  EXPECT_EQ(Head(jni_.BytesOf(atr), 5), Hex("3B0211AAEE"));

  jbyteArray apdu = jni_.Bytes(Hex("00A4040002 3F00 FFFF"));
  jbyteArray resp = jni_.Bytes(Bytes(16, 0));
  EXPECT_EQ(Exe(apdu, 7, resp), 4);
  EXPECT_EQ(Head(jni_.BytesOf(resp), 5), Hex("6F0A900000"));
  EXPECT_EQ(emu_.Control(Sam() + " last-apdu"), "00 A4 04 00 02 3F 00");

  EXPECT_EQ(Move(), 0);

  const std::vector<Bytes> sent = emu_.Requests();
  ASSERT_EQ(sent.size(), 3u);
  const uint8_t m = M();
  EXPECT_EQ(sent[0],
            (Bytes{0x1E, 0x00, 0x08, m, 0x00, 0xFF, 0x81, static_cast<uint8_t>(0xA6 + m)}));
  EXPECT_EQ(Head(sent[1], 7), (Bytes{0x1E, 0x00, 0x0F, m, 0x00, 0xFF, 0x82}));
  EXPECT_EQ(sent[2][6], 0x83);
  EXPECT_TRUE(Log().empty());
  // APDU pinned before the response, and released before it too.
  EXPECT_EQ(std::vector<std::string>(jni_.events().begin() + 2, jni_.events().begin() + 6),
            (std::vector<std::string>{"pin B", "pin C", "release B mode 0", "release C mode 0"}));
}

TEST_P(Psam, ResponseNinetyZeroZero) {
  emu_.Control(Sam() + " apdu 0084 9000");
  jbyteArray scratch = jni_.Bytes(Bytes(32));
  ASSERT_GE(Activate(scratch), 0);
  const std::string reply = FrameHex(M(), 1, 0x82, Hex("019000"));
  ASSERT_EQ(reply.substr(0, 20), "1E000B0" + Module() + "000182019000");
  emu_.Control("fault " + Module() + " 130 raw=" + reply);
  jbyteArray apdu = jni_.Bytes(Hex("0084000008"));
  jbyteArray resp = jni_.Bytes(Bytes(8, 0x55));
  EXPECT_EQ(Exe(apdu, 5, resp), 2);
  EXPECT_EQ(jni_.BytesOf(resp), Hex("9000555555555555"));
}

// Replies bent by the emulator, and what each method makes of them.
struct ReplyCase {
  const char* name;
  const char* method;  // activate | exeAPDU | move
  std::string fault;   // options of a "fault M C" line, or "" for a plain reply
  int result;
  bool array_changed;
  std::vector<std::string> log;
  // When set, the fault is instead "raw=" a reply frame from the slot's own
  // module to the method's command, with this body (result byte first).
  const char* raw_body = nullptr;
};

int CommandOf(const std::string& method) {
  return method == "activate" ? 129 : method == "move" ? 131 : 130;
}

const ReplyCase kReplies[] = {
    {"accepted", "activate", "", 6, true, {}},
    {"flag zero", "activate", "flag=0", -1, false, {"flag fail"}},
    {"other command", "activate", "command=130", -1, false, {"cmd fail"}},
    {"other module", "activate", "module=7", -1, false, {"mode1 fail"}},
    {"result byte zero", "activate", "result=0", -1, false, {}},
    {"no reply", "activate", "no-reply", -2, false, {}},
    {"bad checksum", "activate", "bad-checksum", -2, false, {}},
    {"noise first", "activate", "noise=00FF1E0002", 6, true, {}},
    {"split in pieces", "activate", "split=3", 6, true, {}},
    {"eight-byte reply", "activate", "", -1, false, {}, ""},
    {"reply longer than the array", "activate", "", -1, false, {}, "01 010203040506070809"},
    {"reply filling the array exactly", "activate", "", 8, true, {}, "01 0102030405060708"},
    {"reply with no data", "activate", "", 0, false, {}, "01"},
    {"exchange accepted", "exeAPDU", "", 2, true, {}},
    {"exchange result zero keeps the array", "exeAPDU", "result=0", -1, false, {}},
    {"exchange flag two", "exeAPDU", "flag=2", -1, false, {}},
    {"exchange other module first",
     "exeAPDU",
     "noise=" + FrameHex(7, 1, 130, Hex("01")),
     -1,
     false,
     {}},
    {"exchange with data but result zero", "exeAPDU", "", -1, false, {}, "00 6A82"},
    {"exchange no reply", "exeAPDU", "no-reply", -2, false, {}},
    {"move accepted", "move", "", 0, false, {}},
    {"move result zero still accepted", "move", "result=0", 0, false, {}},
    {"move flag zero", "move", "flag=0", -1, false, {"FLAG FAIL"}},
    {"move other command", "move", "command=129", -1, false, {"CMD FAIL"}},
    {"move other module", "move", "module=4", -1, false, {"MODE1 FAIL"}},
    {"move no reply", "move", "no-reply", -2, false, {}},
};

using SlotReply = std::tuple<Slot, ReplyCase>;

class PsamReplies : public SlotTest<SlotReply> {
 protected:
  PsamReplies() : SlotTest(std::get<0>(GetParam())) {}
};

TEST_P(PsamReplies, Result) {
  const ReplyCase& c = std::get<1>(GetParam());
  jbyteArray scratch = jni_.Bytes(Bytes(64));
  ASSERT_GE(Activate(scratch), 0) << "the SAM must be active for exeAPDU";
  Log();
  const int command = CommandOf(c.method);
  const std::string fault =
      c.raw_body != nullptr
          ? "raw=" + FrameHex(M(), 1, static_cast<uint8_t>(command), Hex(c.raw_body))
          : c.fault;
  if (!fault.empty()) {
    emu_.Control("fault " + Module() + " " + std::to_string(command) + " times=1 " + fault);
  }
  jbyteArray out = jni_.Bytes(Bytes(8, 0xEE));
  EXPECT_EQ(CallNamed(c.method, out), c.result);
  EXPECT_EQ(jni_.BytesOf(out) != Bytes(8, 0xEE), c.array_changed);
  EXPECT_EQ(Log(), c.log);
}

const char* const kMethods[] = {"activate", "exeAPDU", "move"};

class PsamSilent : public SlotTest<std::tuple<Slot, const char*>> {
 protected:
  PsamSilent() : SlotTest(std::get<0>(GetParam())) {}
};

TEST_P(PsamSilent, NoReplyWaitsExactlyAThousandPolls) {
  jbyteArray scratch = jni_.Bytes(Bytes(64));
  ASSERT_GE(Activate(scratch), 0);
  emu_.Control("fault " + Module() + " * no-reply times=1");
  pttest::WatchReads(FdCom());
  jbyteArray out = jni_.Bytes(Bytes(8));
  EXPECT_EQ(CallNamed(std::get<1>(GetParam()), out), -2);
  EXPECT_EQ(pttest::ReadsSeen(), 1000 + pttest::kSettleReads) << "the budget, then the settle";
  EXPECT_EQ(MsgLen(), 0);
  EXPECT_EQ(PacketLen(), 0);
}

TEST_P(Psam, BadArgumentsSendNothing) {
  jbyteArray apdu = jni_.Bytes(Hex("0084000008"));
  jbyteArray resp = jni_.Bytes(Bytes(16));
  jbyteArray big = jni_.Bytes(Bytes(2100, 0x00));
  EXPECT_EQ(Activate(nullptr), -1);
  EXPECT_EQ(Exe(nullptr, 0, resp), -1);
  EXPECT_EQ(Exe(apdu, 5, nullptr), -1);
  EXPECT_EQ(Exe(apdu, -1, resp), -1);
  EXPECT_EQ(Exe(apdu, 6, resp), -1);
  EXPECT_EQ(Exe(big, 2041, resp), -1);
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(jni_.BytesOf(resp), Bytes(16));
  // The largest body there is still goes out.
  EXPECT_EQ(Exe(big, 2040, resp), -1) << "the idle SAM refuses it, but it was sent";
  ASSERT_EQ(emu_.Requests().size(), 1u);
  EXPECT_EQ(emu_.Requests()[0].size(), 2048u);
}

TEST_P(Psam, PortClosedFailsAtOnce) {
  Close();
  const int fd = FdCom();
  EXPECT_EQ(fd, -1);
  jbyteArray out = jni_.Bytes(Bytes(8));
  jbyteArray apdu = jni_.Bytes(Hex("0084000008"));
  EXPECT_EQ(Activate(out), -1);
  EXPECT_EQ(Exe(apdu, 5, out), -1);
  EXPECT_EQ(Move(), -1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"ret fail", "FAIL"}));
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(Close(), 0) << "close without open";
}

TEST_P(Psam, OpenAndCloseThroughTheDevicePath) {
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(Open(), 0);
  EXPECT_GE(FdCom(), 0);
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(FdCom(), -1);
  EXPECT_EQ(Open(), 0);
}

INSTANTIATE_TEST_SUITE_P(Slots, Psam, ::testing::Values(kSlot1, kSlot2),
                         [](const auto& row) { return std::string(row.param.cls); });
INSTANTIATE_TEST_SUITE_P(Slots, PsamReplies,
                         ::testing::Combine(::testing::Values(kSlot1, kSlot2),
                                            ::testing::ValuesIn(kReplies)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).cls) + "_" +
                                  pttest::RowName(std::get<1>(row.param).name);
                         });
INSTANTIATE_TEST_SUITE_P(Slots, PsamSilent,
                         ::testing::Combine(::testing::Values(kSlot1, kSlot2),
                                            ::testing::ValuesIn(kMethods)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).cls) + "_" +
                                  std::get<1>(row.param);
                         });

// The module-9 library takes a reply from module 8 for what it is: another slot's.
class PsamSlots : public pttest::FrontEnd {
 protected:
  PsamSlots() : FrontEnd({kSlot2.file, kSlot2.cls, 3}) {}
};

TEST_F(PsamSlots, SecondSlotRejectsAFirstSlotReply) {
  emu_.Control("fault 9 129 module=8");
  jbyteArray out = jni_.Bytes(Bytes(8, 0xEE));
  EXPECT_EQ(Method<ActivateFn>("activate")(env(), nullptr, out), -1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"mode1 fail"}));
  EXPECT_EQ(jni_.BytesOf(out), Bytes(8, 0xEE));
}

}  // namespace

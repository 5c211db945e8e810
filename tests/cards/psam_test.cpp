// Both PSAM libraries, loaded as the JVM loads them, against the emulated
// SAM slots; JNI calls go through the recording environment.
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_jni.h"
#include "harness.h"

namespace {

using pttest::Hex;
using Bytes = std::vector<uint8_t>;

using NoArgs = jint(JNIEnv*, jobject);
using ActivateFn = jint(JNIEnv*, jobject, jbyteArray);
using ExeApdu = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);

Bytes Head(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

using pttest::FrameHex;

struct Slot {
  const char* file;
  const char* cls;
  int module;
};

class Psam : public ::testing::TestWithParam<Slot> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_.ok()) << emu_.error();
    lib_ = std::make_unique<pttest::Library>(GetParam().file);
    const std::string p = std::string("Java_android_pt_") + GetParam().cls + "_";
    open_ = lib_->Fn<NoArgs>(p + "open");
    close_ = lib_->Fn<NoArgs>(p + "close");
    activate_ = lib_->Fn<ActivateFn>(p + "activate");
    exe_ = lib_->Fn<ExeApdu>(p + "exeAPDU");
    move_ = lib_->Fn<NoArgs>(p + "move");
    fd_ = &lib_->Var<int>("FD_COM");
    ASSERT_EQ(emu_.Connect(*lib_, 3, [&] { return open_(jni_.env(), nullptr); }), 0);
    pttest::CaptureLog();
    emu_.ClearTranscript();
  }
  void TearDown() override {
    std::string why;
    EXPECT_TRUE(jni_.AllReleasedCleanly(&why)) << why;
    close_(jni_.env(), nullptr);
  }
  std::string Sam() const { return "sam" + std::to_string(GetParam().module); }
  std::string Module() const { return std::to_string(GetParam().module); }
  uint8_t M() const { return static_cast<uint8_t>(GetParam().module); }
  std::vector<std::string> Log() { return pttest::LogTexts(pttest::TakeLog(), ANDROID_LOG_DEBUG); }
  jint Activate(jbyteArray a) { return activate_(jni_.env(), nullptr, a); }
  jint Exe(jbyteArray apdu, jint len, jbyteArray resp) {
    return exe_(jni_.env(), nullptr, apdu, len, resp);
  }
  jint Move() { return move_(jni_.env(), nullptr); }

  pttest::Emulated emu_;
  pttest::FakeJni jni_;
  std::unique_ptr<pttest::Library> lib_;
  NoArgs* open_ = nullptr;
  NoArgs* close_ = nullptr;
  ActivateFn* activate_ = nullptr;
  ExeApdu* exe_ = nullptr;
  NoArgs* move_ = nullptr;
  int* fd_ = nullptr;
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
};

class PsamReplies : public Psam {
 protected:
  void Check(const ReplyCase& c) {
    jbyteArray scratch = jni_.Bytes(Bytes(64));
    ASSERT_GE(Activate(scratch), 0) << "the SAM must be active for exeAPDU";
    Log();
    const int command = std::string(c.method) == "activate" ? 129
                        : std::string(c.method) == "move"   ? 131
                                                            : 130;
    if (!c.fault.empty()) {
      emu_.Control("fault " + Module() + " " + std::to_string(command) + " times=1 " + c.fault);
    }
    jbyteArray out = jni_.Bytes(Bytes(8, 0xEE));
    int r;
    if (command == 129) {
      r = Activate(out);
    } else if (command == 131) {
      r = Move();
    } else {
      jbyteArray apdu = jni_.Bytes(Hex("0084000008"));
      r = Exe(apdu, 5, out);
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(jni_.BytesOf(out) != Bytes(8, 0xEE), c.array_changed);
    EXPECT_EQ(Log(), c.log);
  }
};

TEST_P(PsamReplies, Table) {
  const std::vector<ReplyCase> cases = {
      {"accepted", "activate", "", 6, true, {}},
      {"flag zero", "activate", "flag=0", -1, false, {"flag fail"}},
      {"other command", "activate", "command=130", -1, false, {"cmd fail"}},
      {"other module", "activate", "module=7", -1, false, {"mode1 fail"}},
      {"result byte zero", "activate", "result=0", -1, false, {}},
      {"no reply", "activate", "no-reply", -2, false, {}},
      {"bad checksum", "activate", "bad-checksum", -2, false, {}},
      {"noise first", "activate", "noise=00FF1E0002", 6, true, {}},
      {"split in pieces", "activate", "split=3", 6, true, {}},
      {"eight-byte reply", "activate", "raw=" + FrameHex(M(), 1, 129, {}), -1, false, {}},
      {"reply longer than the array",
       "activate",
       "raw=" + FrameHex(M(), 1, 129, Hex("01 010203040506070809")),
       -1,
       false,
       {}},
      {"reply filling the array exactly",
       "activate",
       "raw=" + FrameHex(M(), 1, 129, Hex("01 0102030405060708")),
       8,
       true,
       {}},
      {"reply with no data", "activate", "raw=" + FrameHex(M(), 1, 129, Hex("01")), 0, false, {}},
      {"exchange accepted", "exeAPDU", "", 2, true, {}},
      {"exchange result zero keeps the array", "exeAPDU", "result=0", -1, false, {}},
      {"exchange flag two", "exeAPDU", "flag=2", -1, false, {}},
      {"exchange other module first",
       "exeAPDU",
       "noise=" + FrameHex(7, 1, 130, Hex("01")),
       -1,
       false,
       {}},
      {"exchange with data but result zero",
       "exeAPDU",
       "raw=" + FrameHex(M(), 1, 130, Hex("00 6A82")),
       -1,
       false,
       {}},
      {"exchange no reply", "exeAPDU", "no-reply", -2, false, {}},
      {"move accepted", "move", "", 0, false, {}},
      {"move result zero still accepted", "move", "result=0", 0, false, {}},
      {"move flag zero", "move", "flag=0", -1, false, {"FLAG FAIL"}},
      {"move other command", "move", "command=129", -1, false, {"CMD FAIL"}},
      {"move other module", "move", "module=4", -1, false, {"MODE1 FAIL"}},
      {"move no reply", "move", "no-reply", -2, false, {}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

TEST_P(Psam, NoReplyWaitsExactlyAThousandPolls) {
  for (const char* method : {"activate", "exeAPDU", "move"}) {
    SCOPED_TRACE(method);
    jbyteArray scratch = jni_.Bytes(Bytes(64));
    ASSERT_GE(Activate(scratch), 0);
    emu_.Control("fault " + Module() + " * no-reply times=1");
    pttest::WatchReads(*fd_);
    jbyteArray out = jni_.Bytes(Bytes(8));
    jbyteArray apdu = jni_.Bytes(Hex("0084000008"));
    const std::string m = method;
    const int r = m == "activate" ? Activate(out) : m == "move" ? Move() : Exe(apdu, 5, out);
    EXPECT_EQ(r, -2);
    EXPECT_EQ(pttest::ReadsSeen(), 1000);
    EXPECT_EQ(lib_->Var<int>("MsgLen"), 0);
    EXPECT_EQ(lib_->Var<int>("PacketLen"), 0);
  }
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
  close_(jni_.env(), nullptr);
  const int fd = *fd_;
  EXPECT_EQ(fd, -1);
  jbyteArray out = jni_.Bytes(Bytes(8));
  jbyteArray apdu = jni_.Bytes(Hex("0084000008"));
  EXPECT_EQ(Activate(out), -1);
  EXPECT_EQ(Exe(apdu, 5, out), -1);
  EXPECT_EQ(Move(), -1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"ret fail", "FAIL"}));
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(close_(jni_.env(), nullptr), 0) << "close without open";
}

TEST_P(Psam, OpenAndCloseThroughTheDevicePath) {
  if (!emu_.testbed()) GTEST_SKIP() << "needs the device paths of a umockdev testbed";
  EXPECT_EQ(close_(jni_.env(), nullptr), 0);
  EXPECT_EQ(open_(jni_.env(), nullptr), 0);
  EXPECT_GE(*fd_, 0);
  EXPECT_EQ(close_(jni_.env(), nullptr), 0);
  EXPECT_EQ(*fd_, -1);
  EXPECT_EQ(open_(jni_.env(), nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Slots, Psam,
                         ::testing::Values(Slot{"libsam1_orbe.so", "Cpsam0", 8},
                                           Slot{"libsam2_orbe.so", "Cpsam1", 9}),
                         [](const auto& row) { return std::string(row.param.cls); });
INSTANTIATE_TEST_SUITE_P(Slots, PsamReplies,
                         ::testing::Values(Slot{"libsam1_orbe.so", "Cpsam0", 8},
                                           Slot{"libsam2_orbe.so", "Cpsam1", 9}),
                         [](const auto& row) { return std::string(row.param.cls); });

// The module-9 library takes a reply from module 8 for what it is: another slot's.
TEST(PsamSlots, SecondSlotRejectsAFirstSlotReply) {
  pttest::Emulated emu;
  ASSERT_TRUE(emu.ok());
  pttest::Library lib("libsam2_orbe.so");
  pttest::FakeJni jni;
  auto open = lib.Fn<NoArgs>("Java_android_pt_Cpsam1_open");
  ASSERT_EQ(emu.Connect(lib, 3, [&] { return open(jni.env(), nullptr); }), 0);
  pttest::CaptureLog();
  emu.Control("fault 9 129 module=8");
  jbyteArray out = jni.Bytes(Bytes(8, 0xEE));
  EXPECT_EQ(lib.Fn<ActivateFn>("Java_android_pt_Cpsam1_activate")(jni.env(), nullptr, out), -1);
  EXPECT_EQ(pttest::LogTexts(pttest::TakeLog(), ANDROID_LOG_DEBUG),
            (std::vector<std::string>{"mode1 fail"}));
  EXPECT_EQ(jni.BytesOf(out), Bytes(8, 0xEE));
  lib.Fn<NoArgs>("Java_android_pt_Cpsam1_close")(jni.env(), nullptr);
}

}  // namespace

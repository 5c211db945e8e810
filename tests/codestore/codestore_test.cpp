// The three code store libraries, one front end built three times, loaded as
// the JVM loads them, against the emulated system module (11) on UART 2.
// Every case runs for each of the three stores.
#include <android/log.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "emulator/frame.h"
#include "front_end.h"

namespace {

using pttest::Bytes;
using pttest::FrameHex;
using pttest::Hex;

using WriteFn = jint(JNIEnv*, jobject, jbyteArray, jint);
using ReadFn = jint(JNIEnv*, jobject, jbyteArray);
using OpenFn = jint(JNIEnv*, jobject, jint);

struct Store {
  const char* file;
  const char* cls;
  char letter;  // as the emulator names it
  uint8_t write, read;
};
const Store kStores[] = {
    {"libcodea_orbe.so", "VanAcode", 'a', 45, 46},
    {"libcodeb_orbe.so", "VanBcode", 'b', 47, 48},
    {"libcodec_orbe.so", "VanCcode", 'c', 49, 50},
};

Bytes Request(uint8_t command, const Bytes& body) {
  ptsim::Frame f;
  f.module = 11;
  f.flag = 0xFF;
  f.command = command;
  f.body = body;
  return ptsim::Encode(f);
}

// The shared fixture; the store comes from the first element of the parameter.
template <typename P>
class StoreTest : public pttest::FrontEndWithParam<P> {
 protected:
  explicit StoreTest(const Store& s) : pttest::FrontEndWithParam<P>({s.file, s.cls, 2}), s_(s) {}
  // SetUp opens the port through the class's open(baud) at 3,500,000 baud.
  jint Open() override { return OpenAt(3500000); }
  jint OpenAt(jint baud) {
    return this->template Method<OpenFn>("open")(this->env(), nullptr, baud);
  }
  jint Write(jbyteArray a, jint len) {
    return this->template Method<WriteFn>("writeNum")(this->env(), nullptr, a, len);
  }
  jint Read(jbyteArray a) {
    return this->template Method<ReadFn>("readNum")(this->env(), nullptr, a);
  }
  // A control line with every '@' replaced by the store's letter.
  std::string Line(std::string line) const {
    for (char& c : line) {
      if (c == '@') c = s_.letter;
    }
    return line;
  }
  std::string Kept() { return this->emu_.Control(Line("store @")); }

  Store s_;
};

struct Case {
  const char* name;
  bool write;                 // writeNum of kBody, else readNum into 8 bytes of 0xEE
  std::string setup;          // a control line ('@': the store's letter), or ""
  std::string fault;          // options of "fault system COMMAND times=1", or ""
  const char* raw = nullptr;  // a reply body (hex) sent raw from module 11
  int result = 0;
  Bytes array_after = {};  // readNum: the array after the call
  const char* kept = "";   // "store @" after the call
};

const Bytes kBody = {0x31, 0x32, 0x33};
const Bytes kUntouched(8, 0xEE);

Bytes Filled(const Bytes& head) {
  Bytes out = kUntouched;
  std::copy(head.begin(), head.end(), out.begin());
  return out;
}

const Case kCases[] = {
    {"write keeps the bytes", true, "", "", nullptr, 1, {}, "31 32 33"},
    {"write passes result 3 through", true, "", "result=3", nullptr, 3, {}, "31 32 33"},
    {"write result 255 through", true, "", "result=255", nullptr, 255, {}, "31 32 33"},
    {"write refused by the store", true, "store @ result 0", "", nullptr, 0, {}, "empty"},
    {"write flag zero", true, "", "flag=0", nullptr, -1, {}, "31 32 33"},
    {"write other command echo", true, "", "command=46", nullptr, -1, {}, "31 32 33"},
    {"write other module", true, "", "module=12", nullptr, -1, {}, "31 32 33"},
    {"write eight byte reply", true, "", "", "", -1, {}, "31 32 33"},
    {"write noise first", true, "", "noise=00FF1E0003", nullptr, 1, {}, "31 32 33"},
    {"write split reply", true, "", "split=2", nullptr, 1, {}, "31 32 33"},
    {"read the kept bytes", false, "store @ 0A0B0C0D", "", nullptr, 4, Filled(Hex("0A0B0C0D")),
     "0A 0B 0C 0D"},
    {"read filling the array", false, "store @ 0102030405060708", "", nullptr, 8,
     Hex("0102030405060708"), "01 02 03 04 05 06 07 08"},
    {"read longer than the array", false, "store @ 010203040506070809", "", nullptr, -1, kUntouched,
     "01 02 03 04 05 06 07 08 09"},
    {"read of an empty store", false, "", "", nullptr, -1, kUntouched, "empty"},
    {"read 13 byte reply", false, "", "", "01 0A0B0C0D", 4, Filled(Hex("0A0B0C0D")), "empty"},
    {"read result zero with data", false, "", "", "00 0A0B0C0D", -1, kUntouched, "empty"},
    {"read result two", false, "store @ 0A", "result=2", nullptr, -1, kUntouched, "0A"},
    {"read flag zero", false, "store @ 0A", "flag=0", nullptr, -1, kUntouched, "0A"},
    {"read other command echo", false, "store @ 0A", "command=45", nullptr, -1, kUntouched, "0A"},
    {"read other module", false, "store @ 0A", "module=2", nullptr, -1, kUntouched, "0A"},
    {"read eight byte reply", false, "", "", "", -1, kUntouched, "empty"},
    {"read no data", false, "", "", "01", 0, kUntouched, "empty"},
    {"write no reply", true, "", "no-reply", nullptr, -2, {}, "31 32 33"},
    {"read no reply", false, "store @ 0A", "no-reply", nullptr, -2, kUntouched, "0A"},
};

class Codestore : public StoreTest<std::tuple<Store, Case>> {
 protected:
  Codestore() : StoreTest(std::get<0>(GetParam())) {}
};

TEST_P(Codestore, FrameResultAndCopy) {
  const Case& c = std::get<1>(GetParam());
  if (!c.setup.empty()) emu_.Control(Line(c.setup));
  const uint8_t command = c.write ? s_.write : s_.read;
  std::string fault = c.fault;
  if (c.raw != nullptr) fault = "raw=" + FrameHex(11, 1, command, Hex(c.raw));
  if (!fault.empty()) emu_.Control("fault system " + std::to_string(command) + " times=1 " + fault);
  jbyteArray array = jni_.Bytes(c.write ? kBody : kUntouched);
  EXPECT_EQ(c.write ? Write(array, 3) : Read(array), c.result);
  const std::vector<Bytes> sent = emu_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Request(command, c.write ? kBody : Bytes{}));
  EXPECT_EQ(jni_.BytesOf(array), c.write ? kBody : c.array_after);
  EXPECT_EQ(Kept(), c.kept);
  EXPECT_TRUE(Log().empty()) << "the store methods log nothing";
}

INSTANTIATE_TEST_SUITE_P(Stores, Codestore,
                         ::testing::Combine(::testing::ValuesIn(kStores),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).cls) + "_" +
                                  pttest::RowName(std::get<1>(row.param).name);
                         });

class CodestoreEach : public StoreTest<Store> {
 protected:
  CodestoreEach() : StoreTest(GetParam()) {}
};

TEST_P(CodestoreEach, WriteThenReadBack) {
  jbyteArray in = jni_.Bytes(Hex("C0FFEE0042"));
  EXPECT_EQ(Write(in, 4), 1);
  EXPECT_EQ(Kept(), "C0 FF EE 00");
  jbyteArray out = jni_.Bytes(Bytes(6, 0x55));
  EXPECT_EQ(Read(out), 4);
  EXPECT_EQ(jni_.BytesOf(out), Hex("C0FFEE005555"));
  for (const Store& other : kStores) {
    if (other.letter != s_.letter) {
      EXPECT_EQ(emu_.Control(std::string("store ") + other.letter), "empty");
    }
  }
}

TEST_P(CodestoreEach, NoReplyWaitsExactlyAThousandPolls) {
  for (const bool write : {true, false}) {
    emu_.Control("fault system * no-reply times=1");
    pttest::WatchReads(FdCom());
    jbyteArray a = jni_.Bytes(kBody);
    EXPECT_EQ(write ? Write(a, 3) : Read(a), -2);
    EXPECT_EQ(pttest::ReadsSeen(), 1000 + pttest::kSettleReads) << (write ? "writeNum" : "readNum");
    EXPECT_EQ(MsgLen(), 0);
    EXPECT_EQ(PacketLen(), 0);
  }
}

TEST_P(CodestoreEach, BadArgumentsSendNothing) {
  jbyteArray small = jni_.Bytes(Bytes(4, 0x11));
  jbyteArray big = jni_.Bytes(Bytes(2100, 0x22));
  EXPECT_EQ(Write(nullptr, 0), -1);
  EXPECT_EQ(Write(small, -1), -1);
  EXPECT_EQ(Write(small, 5), -1) << "beyond the array";
  EXPECT_EQ(Write(big, 2041), -1) << "beyond a frame's body";
  EXPECT_EQ(Read(nullptr), -1);
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(jni_.BytesOf(small), Bytes(4, 0x11));
  // The largest body a frame carries still goes out; the emulated store,
  // which keeps at most 2039 bytes, answers result 0.
  EXPECT_EQ(Write(big, 2040), 0);
  ASSERT_EQ(emu_.Requests().size(), 1u);
  EXPECT_EQ(emu_.Requests()[0].size(), 2048u);
  // A zero-length write is a request like any other: it empties the store.
  emu_.Control(Line("store @ 0A"));
  EXPECT_EQ(Write(small, 0), 1);
  EXPECT_EQ(Kept(), "empty");
}

TEST_P(CodestoreEach, ClosedPortFailsAtOnce) {
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(FdCom(), -1);
  jbyteArray a = jni_.Bytes(kBody);
  EXPECT_EQ(Write(a, 3), -1);
  EXPECT_EQ(Read(a), -1);
  EXPECT_EQ(Close(), 0) << "closing a closed port";
  EXPECT_TRUE(emu_.Requests().empty());
}

// A reply to an earlier request still in the port (the second copy of a
// doubled frame) is discarded before the next request goes out.
TEST_P(CodestoreEach, StaleReplyIsNotTakenForTheNextOne) {
  // A write reply is 9 bytes: split=9 sends the second copy on its own,
  // after the wait took the first.
  emu_.Control("fault system " + std::to_string(s_.write) + " times=1 result=9 twice split=9");
  jbyteArray a = jni_.Bytes(kBody);
  EXPECT_EQ(Write(a, 3), 9);
  for (int polls = 0; polls < 20000 && std::stol(emu_.Control("written")) < 1; ++polls)
    usleep(1000);
  ASSERT_GE(std::stol(emu_.Control("written")), 1);
  EXPECT_EQ(Write(a, 3), 1) << "the stale result 9 was judged";
}

TEST_P(CodestoreEach, OpenTakesTheCallersRate) {
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(OpenAt(12345), -1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"OpenSerial ret==0"}));
  EXPECT_EQ(Close(), 0) << "the device opened, the rate was refused";
  EXPECT_EQ(OpenAt(115200), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"OpenSerial ret==1"}));
  struct termios t;
  ASSERT_EQ(tcgetattr(FdCom(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
}

INSTANTIATE_TEST_SUITE_P(Stores, CodestoreEach, ::testing::ValuesIn(kStores),
                         [](const auto& row) { return std::string(row.param.cls); });

}  // namespace

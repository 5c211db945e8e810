// libprinter_orbe, loaded as the JVM loads it, against the emulated printer
// (module 2) and system module (11) on UART 2; JNI calls go through the
// recording environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_jni.h"
#include "front_end.h"
#include "harness.h"

namespace {

using pttest::Hex;
using Bytes = std::vector<uint8_t>;

const std::string kPrefix = "Java_android_pt_Cprinter_";

using Fn0 = jint(JNIEnv*, jobject);
using Fn1 = jint(JNIEnv*, jobject, jint);
using Fn2 = jint(JNIEnv*, jobject, jint, jint);
using TextFn = jint(JNIEnv*, jobject, jbyteArray, jint);
using SizedFn = jint(JNIEnv*, jobject, jint, jbyteArray, jint);
using Pdf417Fn = jint(JNIEnv*, jobject, jint, jint, jint, jbyteArray, jint);
using LineFn = jint(JNIEnv*, jobject, jint, jint, jint, jint, jintArray, jint);
using StateFn = jint(JNIEnv*, jobject, jbyteArray);
using CallbackFn = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);

// The library's methods by their Java shapes, and the arrays handed to them.
class Api {
 public:
  Api(const pttest::Library& lib, pttest::FakeJni& jni) : lib_(lib), jni_(jni) {}

  jint Call(const char* m) { return lib_.Fn<Fn0>(kPrefix + m)(env(), nullptr); }
  jint Call(const char* m, jint a) { return lib_.Fn<Fn1>(kPrefix + m)(env(), nullptr, a); }
  jint Call(const char* m, jint a, jint b) {
    return lib_.Fn<Fn2>(kPrefix + m)(env(), nullptr, a, b);
  }
  jint SentWord(jbyteArray text, jint len) {
    return lib_.Fn<TextFn>(kPrefix + "sentWord")(env(), nullptr, text, len);
  }
  // printPic, printQR, printDataMatrix, printOnebar: one int, then the data.
  jint Sized(const char* m, jint arg, jbyteArray data, jint len) {
    return lib_.Fn<SizedFn>(kPrefix + m)(env(), nullptr, arg, data, len);
  }
  jint Pdf417(jint a, jint b, jint c, jbyteArray data, jint len) {
    return lib_.Fn<Pdf417Fn>(kPrefix + "printPDF417")(env(), nullptr, a, b, c, data, len);
  }
  jint Line(jint a, jint b, jint c, jint d, jintArray data, jint count) {
    return lib_.Fn<LineFn>(kPrefix + "printString1")(env(), nullptr, a, b, c, d, data, count);
  }
  jint State(jbyteArray state) {
    return lib_.Fn<StateFn>(kPrefix + "queState")(env(), nullptr, state);
  }
  jint Callback(jbyteArray request, jint len, jbyteArray reply) {
    return lib_.Fn<CallbackFn>(kPrefix + "callback")(env(), nullptr, request, len, reply);
  }

  jbyteArray B(const Bytes& b) { return jni_.Bytes(b); }
  jbyteArray B(const std::string& hex) { return jni_.Bytes(Hex(hex)); }
  jbyteArray B(size_t n, uint8_t fill) { return jni_.Bytes(Bytes(n, fill)); }
  jintArray I(std::vector<int32_t> v) { return jni_.Ints(std::move(v)); }

 private:
  JNIEnv* env() { return jni_.env(); }
  const pttest::Library& lib_;
  pttest::FakeJni& jni_;
};

using Call = std::function<jint(Api&)>;

// 0..n-1, as the data of a picture or a code.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A request frame as the library must write it.
Bytes RequestFrame(uint8_t module, uint8_t command, const Bytes& body) {
  ptsim::Frame f;
  f.module = module;
  f.flag = 0xFF;
  f.command = command;
  f.body = body;
  return ptsim::Encode(f);
}

using pttest::FrameHex;

// The library on UART 2 through the shared front-end fixture, with its
// methods by their Java shapes.
class Printer : public pttest::FrontEnd {
 protected:
  Printer() : FrontEnd({"libprinter_orbe.so", "Cprinter", 2}) {}
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFatalFailure()) return;
    api_ = std::make_unique<Api>(*lib_, jni_);
    fd_ = &FdCom();
  }

  std::unique_ptr<Api> api_;
  int* fd_ = nullptr;
};

// A table of rows run one test each on a fresh printer.
template <typename Row>
class PrinterRows : public Printer, public ::testing::WithParamInterface<Row> {};

// What each method puts on the wire: module, command and body, checked as the
// whole frame (length field, flag 0xFF, checksum).
struct BodyCase {
  const char* name;
  Call call;
  uint8_t module;
  uint8_t command;
  Bytes body;
};

const std::vector<BodyCase> kBodies = {
    {"init", [](Api& p) { return p.Call("init"); }, 2, 84, {}},
    {"bold", [](Api& p) { return p.Call("setBold", 1); }, 2, 85, Hex("01")},
    {"orientation", [](Api& p) { return p.Call("setPrintOrientation", 3); }, 2, 86, Hex("03")},
    {"word line", [](Api& p) { return p.Call("setWordLine", 2); }, 2, 87, Hex("02")},
    {"line space 255", [](Api& p) { return p.Call("setLineSpace", 255); }, 2, 88, Hex("FF")},
    {"picture left space", [](Api& p) { return p.Call("setPicLeftSpace", 300); }, 2, 89,
     Hex("012C")},
    {"word wide", [](Api& p) { return p.Call("setWordWide", 4); }, 2, 90, Hex("04")},
    {"word high", [](Api& p) { return p.Call("setWordHigh", 1); }, 2, 91, Hex("01")},
    {"char space", [](Api& p) { return p.Call("setCharSpace", 0); }, 2, 93, Hex("00")},
    {"left margin 384 high byte first", [](Api& p) { return p.Call("setLeftMargin", 384); }, 2, 95,
     Hex("0180")},
    {"right margin", [](Api& p) { return p.Call("setRightMargin", 1); }, 2, 96, Hex("0001")},
    {"align", [](Api& p) { return p.Call("setAlignType", 2); }, 2, 98, Hex("02")},
    {"chin space low bytes", [](Api& p) { return p.Call("setChinSpace", 300, 10); }, 2, 100,
     Hex("2C0A")},
    {"inverse", [](Api& p) { return p.Call("setInverse", 1); }, 2, 105, Hex("01")},
    {"font style", [](Api& p) { return p.Call("setFontStyle", 200); }, 2, 108, Hex("C8")},
    {"font size", [](Api& p) { return p.Call("setFontSize", 2); }, 2, 111, Hex("02")},
    {"concentration", [](Api& p) { return p.Call("setPrintConcentration", 4); }, 2, 144, Hex("04")},
    {"language to the system module", [](Api& p) { return p.Call("setLangage", 258); }, 11, 25,
     Hex("0102")},
    {"language keeps its low sixteen bits", [](Api& p) { return p.Call("setLangage", 65794); }, 11,
     25, Hex("0102")},
    {"text", [](Api& p) { return p.SentWord(p.B("48690A FFFF"), 3); }, 2, 80, Hex("48690A")},
    {"text of 1024 bytes", [](Api& p) { return p.SentWord(p.B(Counting(1024)), 1024); }, 2, 80,
     Counting(1024)},
    {"print", [](Api& p) { return p.Call("print"); }, 2, 81, {}},
    {"picture width low byte first",
     [](Api& p) { return p.Sized("printPic", 384, p.B(Counting(96)), 96); }, 2, 94,
     Cat(Hex("218001"), Counting(96))},
    {"picture filling the frame",
     [](Api& p) { return p.Sized("printPic", 1, p.B(Counting(2037)), 2037); }, 2, 94,
     Cat(Hex("210100"), Counting(2037))},
    {"feed", [](Api& p) { return p.Call("printBlankSpOrLine", 1, 20); }, 2, 97, Hex("0114")},
    {"line of int low bytes",
     [](Api& p) {
       return p.Line(1, 2, 300, 5, p.I({0x41, 0x142, 0x43}), 2);
     },
     2, 146, Hex("01022C054142")},
    {"line takes any first and second",
     [](Api& p) { return p.Line(-1, 256, 1, 384, p.I({-1}), 1); }, 2, 146, Hex("FF000180FF")},
    {"QR", [](Api& p) { return p.Sized("printQR", 3, p.B("414243"), 3); }, 2, 99,
     Hex("0000040300414243")},
    {"QR header alone", [](Api& p) { return p.Sized("printQR", 1, p.B(""), 0); }, 2, 99,
     Hex("0000020000")},
    {"QR largest", [](Api& p) { return p.Sized("printQR", 7, p.B(1023, 0x51), 1023); }, 2, 99,
     Cat(Hex("000008FF03"), Bytes(1023, 0x51))},
    {"DataMatrix length low byte first",
     [](Api& p) { return p.Sized("printDataMatrix", 7, p.B(Counting(300)), 300); }, 2, 109,
     Cat(Hex("082C01"), Counting(300))},
    {"DataMatrix largest",
     [](Api& p) { return p.Sized("printDataMatrix", 1, p.B(1025, 0x44), 1025); }, 2, 109,
     Cat(Hex("020104"), Bytes(1025, 0x44))},
    {"PDF417", [](Api& p) { return p.Pdf417(8, 3, 304, p.B("5A5B"), 2); }, 2, 110,
     Hex("08033002005A5B")},
    {"one-dimensional", [](Api& p) { return p.Sized("printOnebar", 73, p.B(Counting(12)), 12); }, 2,
     104, Cat(Hex("490C"), Counting(12))},
    {"one-dimensional largest",
     [](Api& p) { return p.Sized("printOnebar", 65, p.B(255, 0x30), 255); }, 2, 104,
     Cat(Hex("41FF"), Bytes(255, 0x30))},
    {"QR centre", [](Api& p) { return p.Call("setQRCenter"); }, 2, 106, {}},
    {"bar height", [](Api& p) { return p.Call("setOnebarHigh", 255); }, 2, 101, Hex("FF")},
    {"bar width", [](Api& p) { return p.Call("setOnebarWide", 4); }, 2, 102, Hex("04")},
    {"bar left space low byte", [](Api& p) { return p.Call("setOnebarLeftSp", 300); }, 2, 103,
     Hex("2C")},
};
using PrinterBody = PrinterRows<BodyCase>;

TEST_P(PrinterBody, IsTheWholeRequestFrame) {
  const BodyCase& c = GetParam();
  EXPECT_EQ(c.call(*api_), 0);
  const std::vector<Bytes> sent = emu_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], RequestFrame(c.module, c.command, c.body));
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterBody, ::testing::ValuesIn(kBodies), pttest::ByRowName());

// Arguments refused before anything is sent: -3, no frame, the decoder left
// as the last exchange left it, and every array handed back (TearDown).
struct BadCase {
  const char* name;
  Call call;
};

const std::vector<BadCase> kBadArguments = {
    {"word wide 0", [](Api& p) { return p.Call("setWordWide", 0); }},
    {"word high 5", [](Api& p) { return p.Call("setWordHigh", 5); }},
    {"bold -1 fails the unsigned test", [](Api& p) { return p.Call("setBold", -1); }},
    {"line space 256", [](Api& p) { return p.Call("setLineSpace", 256); }},
    {"left margin 385", [](Api& p) { return p.Call("setLeftMargin", 385); }},
    {"chin space second 385", [](Api& p) { return p.Call("setChinSpace", 0, 385); }},
    {"chin space first -1", [](Api& p) { return p.Call("setChinSpace", -1, 0); }},
    {"concentration 5", [](Api& p) { return p.Call("setPrintConcentration", 5); }},
    {"language 0", [](Api& p) { return p.Call("setLangage", 0); }},
    {"language negative", [](Api& p) { return p.Call("setLangage", -258); }},
    {"text len 0", [](Api& p) { return p.SentWord(p.B(8, 0x41), 0); }},
    {"text len 1025", [](Api& p) { return p.SentWord(p.B(1100, 0x41), 1025); }},
    {"text len beyond the array", [](Api& p) { return p.SentWord(p.B(8, 0x41), 9); }},
    {"text null", [](Api& p) { return p.SentWord(nullptr, 1); }},
    {"picture width 0", [](Api& p) { return p.Sized("printPic", 0, p.B(8, 1), 8); }},
    {"picture width 385", [](Api& p) { return p.Sized("printPic", 385, p.B(8, 1), 8); }},
    {"picture len 0", [](Api& p) { return p.Sized("printPic", 8, p.B(8, 1), 0); }},
    {"picture beyond the array", [](Api& p) { return p.Sized("printPic", 8, p.B(8, 1), 9); }},
    {"picture beyond the frame", [](Api& p) { return p.Sized("printPic", 8, p.B(2100, 1), 2038); }},
    {"picture null", [](Api& p) { return p.Sized("printPic", 8, nullptr, 8); }},
    {"feed mode 2", [](Api& p) { return p.Call("printBlankSpOrLine", 2, 1); }},
    {"feed count 385", [](Api& p) { return p.Call("printBlankSpOrLine", 0, 385); }},
    {"line count 0", [](Api& p) { return p.Line(0, 0, 1, 1, p.I({1}), 0); }},
    {"line third 0", [](Api& p) { return p.Line(0, 0, 0, 1, p.I({1}), 1); }},
    {"line fourth 385", [](Api& p) { return p.Line(0, 0, 1, 385, p.I({1}), 1); }},
    {"line beyond the array",
     [](Api& p) {
       return p.Line(0, 0, 1, 1, p.I({1, 2}), 3);
     }},
    {"line beyond the frame",
     [](Api& p) { return p.Line(0, 0, 1, 1, p.I(std::vector<int32_t>(2100)), 2037); }},
    {"line null", [](Api& p) { return p.Line(0, 0, 1, 1, nullptr, 1); }},
    {"QR size 0", [](Api& p) { return p.Sized("printQR", 0, p.B(4, 1), 4); }},
    {"QR size 8", [](Api& p) { return p.Sized("printQR", 8, p.B(4, 1), 4); }},
    {"QR len -1", [](Api& p) { return p.Sized("printQR", 3, p.B(4, 1), -1); }},
    {"QR len 1024", [](Api& p) { return p.Sized("printQR", 3, p.B(1100, 1), 1024); }},
    {"QR beyond the array", [](Api& p) { return p.Sized("printQR", 3, p.B(4, 1), 5); }},
    {"QR null, even with len 0", [](Api& p) { return p.Sized("printQR", 3, nullptr, 0); }},
    {"DataMatrix size 8", [](Api& p) { return p.Sized("printDataMatrix", 8, p.B(4, 1), 4); }},
    {"DataMatrix len 1026",
     [](Api& p) { return p.Sized("printDataMatrix", 3, p.B(1100, 1), 1026); }},
    {"PDF417 first 9", [](Api& p) { return p.Pdf417(9, 3, 0, p.B(4, 1), 4); }},
    {"PDF417 second 2", [](Api& p) { return p.Pdf417(8, 2, 0, p.B(4, 1), 4); }},
    {"PDF417 len 1024", [](Api& p) { return p.Pdf417(8, 3, 0, p.B(1100, 1), 1024); }},
    {"PDF417 null", [](Api& p) { return p.Pdf417(8, 3, 0, nullptr, 0); }},
    {"one-dimensional type 74", [](Api& p) { return p.Sized("printOnebar", 74, p.B(4, 1), 4); }},
    {"one-dimensional type 64", [](Api& p) { return p.Sized("printOnebar", 64, p.B(4, 1), 4); }},
    {"one-dimensional len 0", [](Api& p) { return p.Sized("printOnebar", 65, p.B(4, 1), 0); }},
    {"one-dimensional len 256",
     [](Api& p) { return p.Sized("printOnebar", 65, p.B(300, 1), 256); }},
    {"bar height 1", [](Api& p) { return p.Call("setOnebarHigh", 1); }},
    {"bar height 256", [](Api& p) { return p.Call("setOnebarHigh", 256); }},
    {"bar width 5", [](Api& p) { return p.Call("setOnebarWide", 5); }},
    {"bar left space 385", [](Api& p) { return p.Call("setOnebarLeftSp", 385); }},
    {"state null", [](Api& p) { return p.State(nullptr); }},
    {"state empty array", [](Api& p) { return p.State(p.B("")); }},
    {"callback null request", [](Api& p) { return p.Callback(nullptr, 0, p.B(8, 0)); }},
    {"callback null reply", [](Api& p) { return p.Callback(p.B("41"), 1, nullptr); }},
    {"callback len -1", [](Api& p) { return p.Callback(p.B("41"), -1, p.B(8, 0)); }},
    {"callback len beyond the array", [](Api& p) { return p.Callback(p.B("41"), 2, p.B(8, 0)); }},
    {"callback len 2041", [](Api& p) { return p.Callback(p.B(2100, 0x41), 2041, p.B(8, 0)); }},
};
using PrinterBadArgument = PrinterRows<BadCase>;

TEST_P(PrinterBadArgument, SendsNothing) {
  // Leave a frame in the decoder: a refused argument must not clear it.
  ASSERT_EQ(api_->Call("setBold", 0), 0);
  ASSERT_EQ(MsgLen(), 9);
  emu_.ClearTranscript();
  EXPECT_EQ(GetParam().call(*api_), -3);
  EXPECT_EQ(MsgLen(), 9);
  EXPECT_TRUE(emu_.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterBadArgument, ::testing::ValuesIn(kBadArguments),
                         pttest::ByRowName());

// The acceptance wait judges the flag byte only: 0 accepted, -1 for flag 0
// (a refusal must not read as success), any other refusing flag as it came.
struct AcceptCase {
  const char* name;
  std::string fault;  // a "fault" line; "" for the plain reply
  Call call;
  int result;
};

std::vector<AcceptCase> AcceptCases() {
  const Call bold = [](Api& p) { return p.Call("setBold", 1); };
  const Call qr = [](Api& p) { return p.Sized("printQR", 2, p.B("41"), 1); };
  return {
      {"accepted", "", bold, 0},
      {"flag 0 refuses", "fault 2 85 flag=0", bold, -1},
      {"flag 2 comes back", "fault 2 85 flag=2", bold, 2},
      {"flag 255 comes back", "fault 2 85 flag=255", bold, 255},
      {"result byte not judged", "fault 2 85 result=0", bold, 0},
      {"module not judged", "fault 2 85 module=4", bold, 0},
      {"command echo not judged", "fault 2 85 command=81", bold, 0},
      {"eight-byte reply", "fault 2 85 raw=" + FrameHex(2, 1, 85, {}), bold, 0},
      {"split over reads", "fault 2 85 split=3", bold, 0},
      {"noise before the frame", "fault 2 85 noise=00FF1E0002", bold, 0},
      {"bad checksum is no reply", "fault 2 85 bad-checksum", bold, -2},
      {"no reply", "fault 2 85 no-reply", bold, -2},
      {"content refused with flag 0", "fault 2 99 flag=0", qr, -1},
      {"content refused with flag 3", "fault 2 99 flag=3", qr, 3},
      {"language refused with flag 0", "fault 11 25 flag=0",
       [](Api& p) { return p.Call("setLangage", 1); }, -1},
      {"text refused with flag 0", "fault 2 80 flag=0",
       [](Api& p) { return p.SentWord(p.B("41"), 1); }, -1},
  };
}

using PrinterAcceptance = PrinterRows<AcceptCase>;

TEST_P(PrinterAcceptance, JudgesTheFlagOnly) {
  const AcceptCase& c = GetParam();
  if (!c.fault.empty()) emu_.Control(c.fault + " times=1");
  EXPECT_EQ(c.call(*api_), c.result);
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterAcceptance, ::testing::ValuesIn(AcceptCases()),
                         pttest::ByRowName());

// Budgets in polls, counted as reads of the port; a spent budget leaves the
// decoder empty.
struct BudgetCase {
  const char* name;
  Call call;
  long polls;
};

const std::vector<BudgetCase> kBudgets = {
    {"setting", [](Api& p) { return p.Call("setAlignType", 1); }, 1000},
    {"language", [](Api& p) { return p.Call("setLangage", 2); }, 1000},
    {"text waits twice as long", [](Api& p) { return p.SentWord(p.B("41"), 1); }, 2000},
    {"picture", [](Api& p) { return p.Sized("printPic", 8, p.B("FF"), 1); }, 1000},
    {"state", [](Api& p) { return p.State(p.B(1, 0x77)); }, 1000},
    {"callback", [](Api& p) { return p.Callback(p.B("41"), 1, p.B(4, 0)); }, 1000},
};
using PrinterSilent = PrinterRows<BudgetCase>;

TEST_P(PrinterSilent, SpendsTheWholeBudget) {
  emu_.Control("fault 2 * no-reply times=1");
  emu_.Control("fault 11 * no-reply times=1");
  pttest::WatchReads(*fd_);
  EXPECT_EQ(GetParam().call(*api_), -2);
  EXPECT_EQ(pttest::ReadsSeen(), GetParam().polls + pttest::kSettleReads)
      << "the budget, then the settle";
  EXPECT_EQ(MsgLen(), 0);
  EXPECT_EQ(PacketLen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterSilent, ::testing::ValuesIn(kBudgets),
                         pttest::ByRowName());

TEST_F(Printer, ClosedPortWritesNothing) {
  EXPECT_EQ(api_->Call("close"), 0);
  EXPECT_EQ(*fd_, -1);
  jbyteArray state = api_->B(1, 0x77);
  jbyteArray reply = api_->B(4, 0x77);
  EXPECT_EQ(api_->Call("init"), -1);
  EXPECT_EQ(api_->Call("setChinSpace", 1, 2), -1);
  EXPECT_EQ(api_->SentWord(api_->B("41"), 1), -1);
  EXPECT_EQ(api_->Sized("printQR", 1, api_->B(""), 0), -1);
  EXPECT_EQ(api_->State(state), -1);
  EXPECT_EQ(api_->Callback(api_->B("41"), 1, reply), -1);
  EXPECT_EQ(jni_.BytesOf(state), Bytes{0x77});
  EXPECT_EQ(jni_.BytesOf(reply), Bytes(4, 0x77));
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(api_->Call("close"), 0) << "close without a port";
}

// The state byte is the reply's result byte minus one; anything but an
// accepted module-2 reply to command 82 with a result byte leaves it alone.
struct StateCase {
  const char* name;
  std::string control;  // a control line run before the query, or ""
  int result;
  uint8_t state;  // element 0 afterwards (0x77 when untouched)
};

std::vector<StateCase> StateCases() {
  return {
      {"ready", "printer state ready", 0, 0},
      {"paper out", "printer state paper-out", 0, 1},
      {"result byte 5", "printer state 4", 0, 4},
      {"result byte 0", "fault 2 82 result=0 times=1", 0, 255},
      {"split over reads", "fault 2 82 split=2 times=1", 0, 0},
      {"refused", "fault 2 82 flag=0 times=1", -1, 0x77},
      {"other module", "fault 2 82 module=4 times=1", -1, 0x77},
      {"other command", "fault 2 82 command=81 times=1", -1, 0x77},
      {"eight-byte reply", "fault 2 82 raw=" + FrameHex(2, 1, 82, {}) + " times=1", -1, 0x77},
      {"no reply", "fault 2 82 no-reply times=1", -2, 0x77},
  };
}

using PrinterState = PrinterRows<StateCase>;

TEST_P(PrinterState, QueryWritesElementZeroOnlyOnAnAcceptedReply) {
  const StateCase& c = GetParam();
  emu_.Control("printer state ready");
  if (!c.control.empty()) emu_.Control(c.control);
  jbyteArray state = api_->B(3, 0x77);
  emu_.ClearTranscript();
  EXPECT_EQ(api_->State(state), c.result);
  EXPECT_EQ(jni_.BytesOf(state), (Bytes{c.state, 0x77, 0x77})) << "only element 0 is written";
  ASSERT_EQ(emu_.Requests().size(), 1u);
  EXPECT_EQ(emu_.Requests()[0], RequestFrame(2, 82, {}));
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterState, ::testing::ValuesIn(StateCases()),
                         pttest::ByRowName());

// The pass-through hands back the first frame's body from the result byte
// on, whatever the frame says, cut to the reply array.
struct CallbackCase {
  const char* name;
  std::string control;  // run before the call, or ""
  size_t room;          // reply array length
  int result;
  Bytes reply;  // the array afterwards
};

std::vector<CallbackCase> CallbackCases() {
  return {
      {"plain acceptance", "", 4, 1, Hex("01EEEEEE")},
      {"twelve-byte frame", "printer text-reply 01AABBCC", 8, 4, Hex("01AABBCC EEEEEEEE")},
      {"body exactly fills the array", "printer text-reply 01AABBCC", 4, 4, Hex("01AABBCC")},
      {"body longer than the array is refused, the array untouched",
       "printer text-reply 01A1A2A3A4A5A6A7", 3, -1, Hex("EEEEEE")},
      {"empty reply array takes no body", "printer text-reply 01AA", 0, -1, {}},
      {"eight-byte frame", "fault 2 80 raw=" + FrameHex(2, 1, 80, {}) + " times=1", 4, 0,
       Hex("EEEEEEEE")},
      {"refusal is handed back too", "fault 2 80 flag=0 result=0 times=1", 4, 1, Hex("00EEEEEE")},
      {"other module is handed back too", "fault 2 80 module=5 times=1", 4, 1, Hex("01EEEEEE")},
      {"no reply", "fault 2 80 no-reply times=1", 4, -2, Hex("EEEEEEEE")},
  };
}

using PrinterCallback = PrinterRows<CallbackCase>;

TEST_P(PrinterCallback, HandsBackTheReplyBody) {
  const CallbackCase& c = GetParam();
  if (!c.control.empty()) emu_.Control(c.control);
  jbyteArray reply = api_->B(c.room, 0xEE);
  emu_.ClearTranscript();
  EXPECT_EQ(api_->Callback(api_->B("1B40 4142 FFFF"), 4, reply), c.result);
  EXPECT_EQ(jni_.BytesOf(reply), c.reply);
  ASSERT_EQ(emu_.Requests().size(), 1u);
  EXPECT_EQ(emu_.Requests()[0], RequestFrame(2, 80, Hex("1B404142")));
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterCallback, ::testing::ValuesIn(CallbackCases()),
                         pttest::ByRowName());

TEST_F(Printer, CallbackSendsTheLargestRequestThereIs) {
  EXPECT_EQ(api_->Callback(api_->B(2040, 0x20), 2040, api_->B(4, 0)), 1);
  ASSERT_EQ(emu_.Requests().size(), 1u);
  EXPECT_EQ(emu_.Requests()[0].size(), 2048u);
}

TEST_F(Printer, SettingsAndContentReachTheReceiptInOrder) {
  ASSERT_EQ(api_->Call("init"), 0);
  ASSERT_EQ(api_->Call("setAlignType", 1), 0);
  ASSERT_EQ(api_->SentWord(api_->B("546F74616C0A"), 6), 0);
  ASSERT_EQ(api_->Sized("printQR", 4, api_->B("6869"), 2), 0);
  ASSERT_EQ(api_->Call("setLangage", 3), 0);
  ASSERT_EQ(api_->Call("printBlankSpOrLine", 0, 3), 0);
  EXPECT_EQ(emu_.Control("printer receipt"),
            "init\nalign 1\ntext \"Total\\n\"\nqr 4 \"hi\"\nfeed 0 3\n");
  EXPECT_EQ(emu_.Control("system language"), "3");
}

TEST_F(Printer, OpenAndCloseThroughTheDevicePath) {
  EXPECT_EQ(api_->Call("close"), 0);
  EXPECT_EQ(*fd_, -1);
  EXPECT_EQ(api_->Call("open"), 0);
  EXPECT_GE(*fd_, 0);
  EXPECT_EQ(api_->Call("init"), 0) << "open sends nothing; init is a request of its own";
  EXPECT_EQ(emu_.Requests().size(), 1u);
}

TEST(PrinterOpen, MissingDeviceFailsQuietly) {
  // No emulator in this test: the path is the host's own.
  if (access("/dev/ttyMT2", F_OK) == 0) GTEST_SKIP() << "this host has a /dev/ttyMT2";
  pttest::Library lib("libprinter_orbe.so");
  pttest::FakeJni jni;
  testing::internal::CaptureStdout();
  EXPECT_EQ(lib.Fn<Fn0>(kPrefix + "open")(jni.env(), nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(lib.Var<int>("FD_COM"), -1);
}

}  // namespace

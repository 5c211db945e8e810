// Both contact card slot libraries, loaded as the JVM loads them, against the
// emulated slot (module 7); JNI calls go through the recording environment.
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "front_end.h"

namespace {

using pttest::Bytes;
using pttest::ExeApdu;
using pttest::Hex;
using pttest::NoArgs;

using ActivateAtr = jint(JNIEnv*, jobject, jbyteArray);
using SwitchFn = int();

using pttest::FrameHex;

std::string Repeat(const std::string& hex_byte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += hex_byte;
  return s;
}

struct Lib {
  const char* file;
  const char* cls;
  bool emv;
};
const Lib kCiccard{"libiccard_orbe.so", "Ciccard", false};
const Lib kCiccardEmv{"libiccardemv_orbe.so", "CiccardEMV", true};

const std::string kAtr = "3B680000C1C2C3C4C5C6C7C8";  // 12 bytes
// SELECT of a payment application by its AID, and the FCI that answers it.
const std::string kSelect = "00A4040007A000000999010100";
const std::string kFci = "6F0E8407A0000009990101A503500141";  // 16 bytes

// Requests as they must leave the library.
const std::string kSeekFrame = "1E00080700FF406C";
const std::string kActivateFrame = "1E00080700FF416D";
const std::string kSelectFrame = "1E00150700FF42" + kSelect + "6E";
const std::string kMoveFrame = "1E00080700FF436F";
const std::string kIccardModeFrame = "1E00080700FF4874";
const std::string kEmvModeFrame = "1E00080700FF4E7A";

constexpr int kOutSize = 24;
constexpr uint8_t kUntouched = 0xEE;

enum class Method { kSeek, kActivate, kExchange, kMove };

// The front-end fixture (FrontEnd, or FrontEndWithParam for a table) for one
// of the two libraries, with a card in the slot before the port is opened.
template <typename Base>
class SlotBase : public Base {
 protected:
  explicit SlotBase(Lib lib) : Base({lib.file, lib.cls, 3}), which_(lib) {}

  // A card with kAtr in the slot that answers kSelect with kFci 90 00.
  void BeforeOpen() override { ResetSlot(); }
  void ResetSlot() {
    this->emu_.Control("clear-faults");
    this->emu_.Control("iccard insert " + kAtr);
    this->emu_.Control("iccard clear-apdus");
    this->emu_.Control("iccard apdu " + kSelect + " " + kFci + "9000");
  }

  bool emv() const { return which_.emv; }
  jint Seek() { return this->Call0("seek"); }
  jint Move() { return this->Call0("move"); }
  // The EMV activate takes no array.
  jint Activate(jbyteArray atr) {
    return emv() ? this->Call0("activate")
                 : this->template Method<ActivateAtr>("activate")(this->env(), nullptr, atr);
  }
  jint Exe(jbyteArray apdu, jint len, jbyteArray resp) {
    return this->template Method<ExeApdu>("exeAPDU")(this->env(), nullptr, apdu, len, resp);
  }
  jint ExeHex(const std::string& apdu_hex, jbyteArray resp) {
    const Bytes apdu = Hex(apdu_hex);
    return Exe(this->jni_.Bytes(apdu), static_cast<jint>(apdu.size()), resp);
  }
  jint Call(Method m, jbyteArray out, const std::string& apdu_hex = kSelect) {
    switch (m) {
      case Method::kSeek: return Seek();
      case Method::kActivate: return Activate(out);
      case Method::kExchange: return ExeHex(apdu_hex, out);
      case Method::kMove: return Move();
    }
    return 0;
  }

 private:
  Lib which_;
};

class Slot : public SlotBase<pttest::FrontEndWithParam<Lib>> {
 protected:
  Slot() : SlotBase(GetParam()) {}
};

// A table of rows run on both libraries.
template <typename Row>
class SlotRows : public SlotBase<pttest::FrontEndWithParam<std::tuple<Lib, Row>>> {
 protected:
  SlotRows()
      : SlotBase<pttest::FrontEndWithParam<std::tuple<Lib, Row>>>(std::get<0>(this->GetParam())) {}
  const Row& row() const { return std::get<1>(this->GetParam()); }
};

struct RowsByName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return std::string(std::get<0>(info.param).cls) + "_" +
           pttest::RowName(std::get<1>(info.param).name);
  }
};

// ---- Requests and results, method by method ----

struct Row {
  const char* name;
  Method method;
  std::vector<std::string> setup;  // control lines applied just before the call
  int ciccard;                     // result of Ciccard
  int emv;                         // result of CiccardEMV
  std::string out = "";            // the array's first bytes afterwards ("": untouched)
  std::string apdu = kSelect;      // exeAPDU's command APDU
  std::string frame = "";          // the request ("": the method's usual one)
};

std::string UsualFrame(Method m) {
  switch (m) {
    case Method::kSeek: return kSeekFrame;
    case Method::kActivate: return kActivateFrame;
    case Method::kExchange: return kSelectFrame;
    case Method::kMove: return kMoveFrame;
  }
  return "";
}

const std::string kLongAtr = Repeat("A5", kOutSize + 1);
const std::string kFullAtr = Repeat("A5", kOutSize);
const std::string kLongResponse = Repeat("5A", kOutSize - 1) + "9000";
const std::string kFullResponse = Repeat("5A", kOutSize - 2) + "9000";

const Row kRows[] = {
    {"seek finds the card", Method::kSeek, {}, 0, 0},
    {"seek on an empty slot", Method::kSeek, {"iccard remove"}, -1, -1},
    {"seek refused", Method::kSeek, {"fault 7 64 flag=0"}, -1, -1},
    {"seek answered for another command", Method::kSeek, {"fault 7 64 command=65"}, -1, -1},
    {"seek answered by another module", Method::kSeek, {"fault 7 64 module=5"}, -1, -1},
    {"seek eight-byte reply", Method::kSeek, {"fault 7 64 raw=" + FrameHex(7, 1, 64, {})}, -1, -1},
    {"seek after noise", Method::kSeek, {"fault 7 64 noise=00FF1E0002"}, 0, 0},
    {"seek bad checksum", Method::kSeek, {"fault 7 64 bad-checksum"}, -2, -2},
    {"seek no reply", Method::kSeek, {"fault 7 64 no-reply"}, -2, -2},

    {"activate answers to reset", Method::kActivate, {}, 12, 0, kAtr},
    {"activate with result byte 0", Method::kActivate, {"fault 7 65 result=0"}, 12, -1, kAtr},
    {"activate on an empty slot", Method::kActivate, {"iccard remove"}, 0, -1},
    {"activate eight-byte reply",
     Method::kActivate,
     {"fault 7 65 raw=" + FrameHex(7, 1, 65, {})},
     -1,
     -1},
    {"activate answer filling the array",
     Method::kActivate,
     {"iccard atr " + kFullAtr},
     kOutSize,
     0,
     kFullAtr},
    {"activate answer longer than the array", Method::kActivate, {"iccard atr " + kLongAtr}, -1, 0},
    {"activate refused", Method::kActivate, {"fault 7 65 flag=0"}, -1, -1},
    {"activate answered by another module", Method::kActivate, {"fault 7 65 module=9"}, -1, -1},
    {"activate split over reads", Method::kActivate, {"fault 7 65 split=3"}, 12, 0, kAtr},
    {"activate no reply", Method::kActivate, {"fault 7 65 no-reply"}, -2, -2},

    {"exchange returns the FCI and 90 00", Method::kExchange, {}, 18, 18, kFci + "9000"},
    {"exchange passes 61 xx on",
     Method::kExchange,
     {"iccard apdu " + kSelect + " 611A"},
     2,
     2,
     "611A"},
    {"exchange with an empty APDU", Method::kExchange, {}, 2, 2, "6D00", "", "1E00080700FF426E"},
    {"exchange result byte 0 with data",
     Method::kExchange,
     {"fault 7 66 raw=" + FrameHex(7, 1, 66, Hex("006A82"))},
     -1,
     -1},
    {"exchange with the card not powered",
     Method::kExchange,
     {"iccard remove", "iccard insert"},
     -1,
     -1},
    {"exchange eight-byte reply",
     Method::kExchange,
     {"fault 7 66 raw=" + FrameHex(7, 1, 66, {})},
     -1,
     -1},
    {"exchange response filling the array",
     Method::kExchange,
     {"iccard apdu " + kSelect + " " + kFullResponse},
     kOutSize,
     kOutSize,
     kFullResponse},
    {"exchange response longer than the array",
     Method::kExchange,
     {"iccard apdu " + kSelect + " " + kLongResponse},
     -1,
     -1},
    {"exchange late reply to seek first",
     Method::kExchange,
     {"fault 7 66 noise=" + FrameHex(7, 1, 64, Hex("01"))},
     -1,
     -1},
    {"exchange two frames in one write",
     Method::kExchange,
     {"fault 7 66 twice"},
     18,
     18,
     kFci + "9000"},
    {"exchange refused", Method::kExchange, {"fault 7 66 flag=2"}, -1, -1},
    {"exchange answered for another command", Method::kExchange, {"fault 7 66 command=67"}, -1, -1},
    {"exchange no reply", Method::kExchange, {"fault 7 66 no-reply"}, -2, -2},

    {"move accepted", Method::kMove, {}, 0, 0},
    {"move with result byte 0", Method::kMove, {"fault 7 67 result=0"}, 0, 0},
    {"move refused", Method::kMove, {"fault 7 67 flag=0"}, -1, -1},
    {"move answered by another module", Method::kMove, {"fault 7 67 module=8"}, -1, -1},
    {"move no reply", Method::kMove, {"fault 7 67 no-reply"}, -2, -2},
};

using RequestsAndResults = SlotRows<Row>;

TEST_P(RequestsAndResults, Row) {
  const Row& r = row();
  ResetSlot();
  jbyteArray scratch = jni_.Bytes(Bytes(64));
  ASSERT_GE(Activate(scratch), 0) << "the card must be powered for exeAPDU";
  for (const std::string& line : r.setup) emu_.Control(line);
  pttest::TakeLog();
  emu_.ClearTranscript();

  jbyteArray out = jni_.Bytes(Bytes(kOutSize, kUntouched));
  EXPECT_EQ(Call(r.method, out, r.apdu), emv() ? r.emv : r.ciccard);
  EXPECT_EQ(RequestsHex(),
            std::vector<std::string>{r.frame.empty() ? UsualFrame(r.method) : r.frame});
  EXPECT_TRUE(pttest::TakeLog().empty()) << "only Ciccard's open logs";

  const bool takes_array =
      r.method == Method::kExchange || (r.method == Method::kActivate && !emv());
  Bytes expected(kOutSize, kUntouched);
  if (takes_array) {
    const Bytes data = Hex(r.out);
    std::copy(data.begin(), data.end(), expected.begin());
  }
  EXPECT_EQ(jni_.BytesOf(out), expected);
}

INSTANTIATE_TEST_SUITE_P(Libraries, RequestsAndResults,
                         ::testing::Combine(::testing::Values(kCiccard, kCiccardEmv),
                                            ::testing::ValuesIn(kRows)),
                         RowsByName());

// ---- Poll budgets, counted in reads ----

struct Budget {
  const char* name;
  Method method;
  long ciccard, emv;
};
const Budget kBudgets[] = {
    {"seek", Method::kSeek, 1000, 1000},
    {"activate", Method::kActivate, 2000, 2000},
    {"exeAPDU", Method::kExchange, 3000, 1000},
    {"move", Method::kMove, 1000, 1000},
};

using NoReplyWaitsItsBudget = SlotRows<Budget>;

TEST_P(NoReplyWaitsItsBudget, Row) {
  const Budget& b = row();
  jbyteArray scratch = jni_.Bytes(Bytes(64));
  ASSERT_GE(Activate(scratch), 0);
  emu_.Control("fault 7 * no-reply times=1");
  pttest::WatchReads(FdCom());
  jbyteArray out = jni_.Bytes(Bytes(kOutSize));
  EXPECT_EQ(Call(b.method, out), -2);
  EXPECT_EQ(pttest::ReadsSeen(), (emv() ? b.emv : b.ciccard) + pttest::kSettleReads)
      << "the budget, then the settle";
  EXPECT_EQ(MsgLen(), 0);
  EXPECT_EQ(PacketLen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, NoReplyWaitsItsBudget,
                         ::testing::Combine(::testing::Values(kCiccard, kCiccardEmv),
                                            ::testing::ValuesIn(kBudgets)),
                         RowsByName());

// ---- Arguments and the port ----

TEST_P(Slot, BadArgumentsSendNothing) {
  jbyteArray apdu = jni_.Bytes(Hex(kSelect));  // 13 bytes
  jbyteArray resp = jni_.Bytes(Bytes(16));
  jbyteArray big = jni_.Bytes(Bytes(2100, 0x00));
  EXPECT_EQ(Exe(nullptr, 0, resp), -1);
  EXPECT_EQ(Exe(apdu, 13, nullptr), -1);
  EXPECT_EQ(Exe(apdu, -1, resp), -1);
  EXPECT_EQ(Exe(apdu, 14, resp), -1);
  EXPECT_EQ(Exe(big, 2041, resp), -1);
  if (!emv()) {
    EXPECT_EQ(Activate(nullptr), -1);
  }
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(jni_.BytesOf(resp), Bytes(16));
  // The largest body there is still goes out.
  jbyteArray scratch = jni_.Bytes(Bytes(64));
  ASSERT_GE(Activate(scratch), 0);
  emu_.ClearTranscript();
  EXPECT_EQ(Exe(big, 2040, resp), 2) << "unknown instruction: 6D 00";
  ASSERT_EQ(emu_.Requests().size(), 1u);
  EXPECT_EQ(emu_.Requests()[0].size(), 2048u);
}

TEST_P(Slot, PortClosedFailsAtOnce) {
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(FdCom(), -1);
  jbyteArray out = jni_.Bytes(Bytes(kOutSize, kUntouched));
  EXPECT_EQ(Seek(), -1);
  EXPECT_EQ(Activate(out), -1);
  EXPECT_EQ(ExeHex(kSelect, out), -1);
  EXPECT_EQ(Move(), -1);
  EXPECT_EQ(jni_.BytesOf(out), Bytes(kOutSize, kUntouched));
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_TRUE(pttest::TakeLog().empty());
  EXPECT_EQ(Close(), 0) << "close without open";
}

// ---- A card session ----

TEST_P(Slot, CardSession) {
  emu_.Control("iccard remove");
  EXPECT_EQ(Seek(), -1);
  emu_.Control("iccard insert");
  EXPECT_EQ(Seek(), 0);

  jbyteArray atr = jni_.Bytes(Bytes(32, kUntouched));
  EXPECT_EQ(Activate(atr), emv() ? 0 : 12);
  if (!emv()) {
    EXPECT_EQ(Head(atr, 13), Hex(kAtr + "EE"));
  }

  // The reader passes 6C xx back; the caller asks again with the right Le.
  emu_.Control("iccard apdu 00B2010C00 6C1C");
  emu_.Control("iccard apdu 00B2010C1C " + Repeat("70", 28) + "9000");
  jbyteArray resp = jni_.Bytes(Bytes(64));
  EXPECT_EQ(ExeHex("00B2010C00", resp), 2);
  EXPECT_EQ(Head(resp, 2), Hex("6C1C"));
  EXPECT_EQ(ExeHex("00B2010C1C", resp), 30);
  EXPECT_EQ(emu_.Control("iccard last-apdu"), "00 B2 01 0C 1C");

  jbyteArray apdu = jni_.Bytes(Hex(kSelect));
  jbyteArray fci = jni_.Bytes(Bytes(64));
  jni_.ClearEvents();
  EXPECT_EQ(Exe(apdu, 13, fci), 18);
  EXPECT_EQ(Head(fci, 18), Hex(kFci + "9000"));
  // The command array is pinned first and released first.
  const std::vector<std::string>& ev = jni_.events();
  ASSERT_EQ(ev.size(), 4u);
  const std::string a = ev[0].substr(4), r = ev[1].substr(4);
  EXPECT_NE(a, r);
  EXPECT_EQ(ev, (std::vector<std::string>{"pin " + a, "pin " + r, "release " + a + " mode 0",
                                          "release " + r + " mode 0"}));

  EXPECT_EQ(Move(), 0);
  EXPECT_EQ(emu_.Control("iccard state").rfind("present idle ", 0), 0u) << "moved out";
  std::vector<int> commands;
  for (const Bytes& b : emu_.Requests()) commands.push_back(b[6]);
  EXPECT_EQ(commands, (std::vector<int>{64, 64, 65, 66, 66, 66, 67}));
}

INSTANTIATE_TEST_SUITE_P(Libraries, Slot, ::testing::Values(kCiccard, kCiccardEmv),
                         [](const auto& row) { return std::string(row.param.cls); });

// ---- Ciccard's open and its trace ----

struct TraceCase {
  const char* name;
  std::string fault;  // options of "fault 7 72", or "" for a plain reply
  int result;
};
const TraceCase kTraceCases[] = {
    {"accepted", "", 0},
    {"noise before the reply", "noise=00FF1E0002", 0},
    {"reply split over reads", "split=2", 0},
    {"result byte 0 is not examined", "result=0", 0},
    {"refused", "flag=0", -1},
    {"answered for another command", "command=78", -1},
    {"answered by another module", "module=8", -1},
    {"no reply", "no-reply", -2},
};

class CiccardOpen : public SlotBase<pttest::FrontEndWithParam<TraceCase>> {
 protected:
  CiccardOpen() : SlotBase(kCiccard) {}
};

// open logs what SentPacket returned, then for every read its byte count and
// each byte, all at debug priority; nothing else.
TEST_P(CiccardOpen, TracesEveryRead) {
  if (!emu_.testbed()) GTEST_SKIP() << "needs the device paths of a umockdev testbed";
  const TraceCase& c = GetParam();
  ASSERT_EQ(Close(), 0);
  if (!c.fault.empty()) emu_.Control("fault 7 72 times=1 " + c.fault);
  pttest::TakeLog();
  emu_.ClearTranscript();
  pttest::WatchPtyReads(emu_.PtySlave(3));
  EXPECT_EQ(Open(), c.result);
  ASSERT_GE(FdCom(), 0) << "the port stays open whatever the reply";
  EXPECT_EQ(RequestsHex(), std::vector<std::string>{kIccardModeFrame});

  const std::vector<pttest::LogLine> lines = pttest::TakeLog();
  ASSERT_FALSE(lines.empty());
  for (const pttest::LogLine& l : lines) {
    EXPECT_EQ(l.priority, ANDROID_LOG_DEBUG) << l.text;
    EXPECT_EQ(l.tag, "kelvo_jni") << l.text;
  }
  EXPECT_EQ(lines[0].text, "tomsen SentPacket_ret  =  8\r\n");
  // The rest: per read "tomsen  =  N " and then N byte lines.
  long reads = 0;
  std::vector<std::string> byte_lines;
  for (size_t i = 1; i < lines.size();) {
    int n = -1;
    char tail = 0;
    const std::string& t = lines[i].text;
    ASSERT_EQ(sscanf(t.c_str(), "tomsen  =  %d%c", &n, &tail), 2) << t;
    ASSERT_EQ(t, "tomsen  =  " + std::to_string(n) + " ");
    ++reads;
    ASSERT_LE(i + 1 + static_cast<size_t>(n), lines.size()) << t;
    for (int k = 0; k < n; ++k) byte_lines.push_back(lines[i + 1 + static_cast<size_t>(k)].text);
    i += 1 + static_cast<size_t>(n);
  }
  // Every read of the wait is traced; the settle after a wait that gave up is not.
  EXPECT_EQ(reads + (c.result == -2 ? pttest::kSettleReads : 0), pttest::ReadsSeen());
  std::vector<std::string> expected;
  for (uint8_t b : RepliesSent()) {
    char text[16];
    snprintf(text, sizeof text, "Page 0x%X ", b);
    expected.push_back(text);
  }
  EXPECT_EQ(byte_lines, expected);
  if (c.result == -2) {
    EXPECT_EQ(reads, 1000);
  }
  EXPECT_EQ(Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, CiccardOpen, ::testing::ValuesIn(kTraceCases),
                         pttest::ByRowName());

// ---- CiccardEMV's open in two steps, and switch_enter_iccard ----

struct ModeCase {
  const char* name;
  std::vector<std::string> faults;
  int result;
  std::vector<std::string> sent;
  long min_reads, max_reads;  // both waits together
  std::string state = "";     // "iccard state" afterwards, when set
};
const std::vector<std::string> kBothModes = {kIccardModeFrame, kEmvModeFrame};
const std::vector<std::string> kFirstMode = {kIccardModeFrame};
const ModeCase kModeCases[] = {
    {"both accepted", {}, 0, kBothModes, 2, 1998},
    {"both with result byte 0",
     {"fault 7 72 result=0", "fault 7 78 result=0"},
     0,
     kBothModes,
     2,
     1998},
    {"72 unanswered",
     {"fault 7 72 no-reply"},
     -2,
     kFirstMode,
     1000 + pttest::kSettleReads,
     1000 + pttest::kSettleReads},
    {"72 answered for another command", {"fault 7 72 command=78"}, -1, kFirstMode, 1, 999},
    {"72 answered by another module", {"fault 7 72 module=8"}, -1, kFirstMode, 1, 999},
    {"72 refused", {"fault 7 72 flag=0"}, -1, kFirstMode, 1, 999},
    {"78 unanswered",
     {"fault 7 78 no-reply"},
     -2,
     kBothModes,
     1001 + pttest::kSettleReads,
     1999 + pttest::kSettleReads},
    {"78 answered by another module", {"fault 7 78 module=9"}, -1, kBothModes, 2, 1998},
    // The slot took both commands; only the reply to the second was bent.
    {"78 refused", {"fault 7 78 flag=0"}, -1, kBothModes, 2, 1998, "present idle mode=emv"},
};

class EmvOpen : public SlotBase<pttest::FrontEndWithParam<ModeCase>> {
 protected:
  EmvOpen() : SlotBase(kCiccardEmv) {}
};

TEST_P(EmvOpen, TwoModeCommandsAndTheFirstFailureWins) {
  if (!emu_.testbed()) GTEST_SKIP() << "needs the device paths of a umockdev testbed";
  const ModeCase& c = GetParam();
  ASSERT_EQ(Close(), 0);
  emu_.Control("clear-faults");
  for (const std::string& f : c.faults) emu_.Control(f + " times=1");
  pttest::TakeLog();
  emu_.ClearTranscript();
  pttest::WatchPtyReads(emu_.PtySlave(3));
  EXPECT_EQ(Open(), c.result);
  ASSERT_GE(FdCom(), 0) << "the port stays open whatever the reply";
  EXPECT_EQ(RequestsHex(), c.sent);
  EXPECT_GE(pttest::ReadsSeen(), c.min_reads);
  EXPECT_LE(pttest::ReadsSeen(), c.max_reads);
  EXPECT_TRUE(pttest::TakeLog().empty());
  if (!c.state.empty()) {
    EXPECT_EQ(emu_.Control("iccard state"), c.state);
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, EmvOpen, ::testing::ValuesIn(kModeCases), pttest::ByRowName());

class EmvSwitch : public SlotBase<pttest::FrontEnd> {
 protected:
  EmvSwitch() : SlotBase(kCiccardEmv) {}
};

TEST_F(EmvSwitch, SwitchEnterIccard) {
  auto enter = lib_->Fn<SwitchFn>("switch_enter_iccard");
  EXPECT_EQ(enter(), 0);
  EXPECT_EQ(RequestsHex(), std::vector<std::string>{kIccardModeFrame});
  EXPECT_EQ(emu_.Control("iccard state"), "present idle mode=iccard");

  emu_.Control("fault 7 72 no-reply times=1");
  pttest::WatchReads(FdCom());
  EXPECT_EQ(enter(), -2);
  EXPECT_EQ(pttest::ReadsSeen(), 1000 + pttest::kSettleReads);

  emu_.Control("fault 7 72 module=5 times=1");
  EXPECT_EQ(enter(), -1);

  ASSERT_EQ(Close(), 0);
  emu_.ClearTranscript();
  EXPECT_EQ(enter(), -1) << "no port: nothing can be written";
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_TRUE(pttest::TakeLog().empty());
}

}  // namespace

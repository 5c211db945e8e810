// Ciccard and CiccardEMV: refused arguments, the closed port, a card session,
// both libraries' opens (Ciccard's read trace, CiccardEMV's two mode commands)
// and switch_enter_iccard.
#include "iccard_slot.h"

namespace {

using namespace iccard_test;  // NOLINT: the suites' common part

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
  // Bytes of what was sent, [from, to), that cannot be the reply to 72 and
  // are logged as their count; every other byte is logged as it is.
  std::vector<std::pair<size_t, size_t>> hidden = {};
};
// A READ RECORD reply (module 7, command 66) with a card number in its
// record, 1E 00 1D 07 00 01 42 01 + 70 10 5A 08 <PAN> 5F 24 03 <date> + 90 00
// + checksum, come too late for its exeAPDU.
const std::string kLateRecord =
    "1E001D0700014201" "70105A0847617390010101195F2403271231" "9000" "AF";
const TraceCase kTraceCases[] = {
    {"accepted", "", 0},
    {"noise before the reply", "noise=00FF1E0002", 0, {{0, 2}}},
    {"reply split over reads", "split=2", 0},
    {"result byte 0 is not examined", "result=0", 0},
    {"refused", "flag=0", -1},
    {"answered for another command", "command=78", -1, {{7, 9}}},
    {"answered by another module", "module=8", -1, {{7, 9}}},
    {"no reply", "no-reply", -2},
    // Its data and checksum; the header and the reply to 72 behind it stay.
    {"a late READ RECORD reply first", "noise=" + kLateRecord, -1, {{7, 29}}},
    // Only its end arrived after the port was emptied for open.
    {"the end of a late reply first", "noise=" + kLateRecord.substr(20), 0, {{0, 19}}},
};

class CiccardOpen : public SlotBase<pttest::FrontEndWithParam<TraceCase>> {
 protected:
  CiccardOpen() : SlotBase(kCiccard) {}
};

// open logs what SentPacket returned, then for every read its byte count and
// each byte, all at debug priority; nothing else.
TEST_P(CiccardOpen, TracesEveryRead) {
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
  // The rest: per read "tomsen  =  N " and then its N bytes, a line each,
  // or a line with the count of a run of them that is not the reply's.
  long reads = 0;
  std::vector<std::string> byte_lines;  // one per byte read; "hidden" for a counted one
  for (size_t i = 1; i < lines.size();) {
    int n = -1;
    char tail = 0;
    const std::string& t = lines[i].text;
    ASSERT_EQ(sscanf(t.c_str(), "tomsen  =  %d%c", &n, &tail), 2) << t;
    ASSERT_EQ(t, "tomsen  =  " + std::to_string(n) + " ");
    ++reads;
    ++i;
    for (int k = 0; k < n; ++i) {
      ASSERT_LT(i, lines.size()) << t;
      int run = 0;
      if (sscanf(lines[i].text.c_str(), "Page (%d bytes", &run) == 1) {
        ASSERT_EQ(lines[i].text, "Page (" + std::to_string(run) + " bytes not from this reply) ");
        ASSERT_GE(run, 1);
        byte_lines.insert(byte_lines.end(), static_cast<size_t>(run), "hidden");
        k += run;
      } else {
        byte_lines.push_back(lines[i].text);
        ++k;
      }
      ASSERT_LE(k, n) << "a count line runs past its read";
    }
  }
  // Every read of the wait is traced; the settle after a wait that gave up is not.
  EXPECT_EQ(reads + (c.result == -2 ? pttest::kSettleReads : 0), pttest::ReadsSeen());
  std::vector<std::string> expected;
  const Bytes sent = RepliesSent();
  for (size_t i = 0; i < sent.size(); ++i) {
    char text[16];
    snprintf(text, sizeof text, "Page 0x%X ", sent[i]);
    bool hidden = false;
    for (const auto& [from, to] : c.hidden) hidden = hidden || (i >= from && i < to);
    expected.push_back(hidden ? "hidden" : text);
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

// Frame building, the receive decoder and the reply wait, over a socketpair
// standing in for the UART (no device needed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "driven_clock.h"
#include "front_end.h"
#include "harness.h"
#include "linkcore/atc.h"
#include "linkcore/packet.h"

using pttest::Hex;
using Bytes = std::vector<uint8_t>;

namespace {

// The link core is built into this program: its waits keep the driven clock.
[[maybe_unused]] const bool kDriven = (pttest::DriveTheExecutablesClock(), true);

// FD_COM is one end of a socketpair; the test plays the controller on the other.
class Wire : public ::testing::Test {
 protected:
  // Both ends are non-blocking, so a read with nothing waiting returns at once. The polling code
  // depends on that, and so does Received() when it checks that nothing was sent.
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
    FD_COM = fds_[0];
    // The decoder keeps its state in globals that outlive a test. Without this, a frame left by an
    // earlier test would make the decoder drop the first bytes of this one.
    ClearPacket();
  }
  void TearDown() override {
    // Reset before the closes, because the kernel may hand the same descriptor numbers out again
    // and a later write must not land there.
    FD_COM = -1;
    close(fds_[0]);
    close(fds_[1]);
  }
  void Send(const Bytes& b) {
    ASSERT_EQ(write(fds_[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Takes what the library has written, in one read. The 4096 bytes leave room for the largest
  // frame of 2048, and a failed read (nothing waiting) becomes an empty vector.
  Bytes Received() {
    Bytes out(4096);
    const ssize_t n = ::read(fds_[1], out.data(), out.size());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  int fds_[2] = {-1, -1};
};

// A reply frame with a right checksum.
Bytes Frame(uint8_t module, uint8_t flag, uint8_t command, const Bytes& body) {
  Bytes f = {0x1E, 0, 0, module, 0x00, flag, command};
  f.insert(f.end(), body.begin(), body.end());
  // The total counts the checksum byte that is not there yet. A body of one byte gives 7 + 1 + 1 =
  // 9, so the length bytes become 00 09.
  const size_t total = f.size() + 1;
  f[1] = static_cast<uint8_t>(total >> 8);
  f[2] = static_cast<uint8_t>(total);
  // The sum covers the length bytes too, so they must be filled in before this step.
  f.push_back(GetChkSum(f.data(), static_cast<int>(f.size())));
  return f;
}

// One request: the arguments for SentPacket and the exact bytes expected on the wire.
struct FrameCase {
  const char* name;
  uint8_t module, command;
  Bytes body, wire;
};

class SentPacketTest : public Wire, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SentPacketTest, WritesTheWholeFrameInOneWrite) {
  const FrameCase& c = GetParam();
  // An empty body goes in as a null pointer with length 0, so the EmptyBody row also covers the
  // null argument.
  const int n = SentPacket(c.module, c.command, c.body.empty() ? nullptr : c.body.data(),
                           static_cast<int>(c.body.size()));
  EXPECT_EQ(n, static_cast<int>(c.wire.size()));
  EXPECT_EQ(SentLen, static_cast<int>(c.wire.size()));
  EXPECT_EQ(Received(), c.wire);
}

// The largest request: 7 header bytes, 2040 of body and 1 checksum make 2048, which is 08 00 in
// the length field. The body consists of start bytes, which must go out unchanged.
Bytes BigFrame() {
  Bytes wire = {0x1E, 0x08, 0x00, 0x02, 0x00, 0xFF, 0x50};
  wire.resize(wire.size() + 2040, 0x1E);  // the body
  wire.push_back(GetChkSum(wire.data(), static_cast<int>(wire.size())));
  return wire;
}

// Requests carry FF in the place where a reply has its flag. The last byte is the sum of the
// others modulo 256: for EmptyBody, 1E + 08 + 08 + FF + 81 = 1AE, which leaves AE.
INSTANTIATE_TEST_SUITE_P(
    Frames, SentPacketTest,
    ::testing::Values(FrameCase{"EmptyBody", 8, 129, {}, Hex("1E000808 00FF81AE")},
                      FrameCase{"TwoByteBody", 7, 66, {0x00, 0xA4}, Hex("1E000A07 00FF4200 A414")},
                      FrameCase{"HighModuleAndCommandBytesStayUnsigned",
                                0xFF,
                                0xFE,
                                {0x80},
                                Hex("1E0009FF 00FFFE80 A3")},
                      FrameCase{"LargestBody", 2, 80, Bytes(2040, 0x1E), BigFrame()}),
    [](const auto& row) { return std::string(row.param.name); });

// The sum here is 3A3, so A3 remains. A count of zero or below adds nothing and gives 0.
TEST(GetChkSum, LowEightBitsOfTheUnsignedSum) {
  const Bytes b = Hex("1E0009FF00FFFE80");
  EXPECT_EQ(GetChkSum(b.data(), 8), static_cast<uint8_t>(0x1E + 0x09 + 0xFF + 0xFF + 0xFE + 0x80));
  EXPECT_EQ(GetChkSum(b.data(), 0), 0);
  EXPECT_EQ(GetChkSum(b.data(), -5), 0);
}

// With 8 bytes of framing, a body of 2041 would make 2049 bytes, one more than the largest frame.
// A refused body returns 0 and puts nothing on the wire, not even a header.
TEST_F(Wire, SentPacketRefusesABodyThatWouldOverrunSentBuf) {
  Bytes body(2041, 0);
  EXPECT_EQ(SentPacket(2, 80, body.data(), 2041), 0);
  EXPECT_EQ(SentPacket(2, 80, body.data(), -1), 0);
  EXPECT_TRUE(Received().empty());
}

TEST(SentPacket, PortClosedWritesNothingAndSaysNothing) {
  FD_COM = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SentPacket(8, 129, nullptr, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- the receive decoder ----

struct DecodeCase {
  const char* name;
  Bytes input;
  int completes_at;  // index of the byte for which RxDecode returns 1, -1 for none
  int msg_len;       // MsgLen after the last byte
};

class RxDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Feeds the whole input even after a frame has completed, so a second completion would be noticed
// as well as a missing or misplaced one.
TEST_P(RxDecodeTest, CompletesExactlyWhereExpected) {
  const DecodeCase& c = GetParam();
  ClearPacket();
  int at = -1;
  for (size_t i = 0; i < c.input.size(); ++i) {
    if (RxDecode(c.input[i]) == 1) {
      EXPECT_EQ(at, -1) << "a second frame completed at byte " << i;
      at = static_cast<int>(i);
    }
  }
  EXPECT_EQ(at, c.completes_at);
  EXPECT_EQ(MsgLen, c.msg_len);
}

const Bytes kSam9 = Hex("1E000908000181 01B2");  // module 8, accepted, no data

// Positions count from 0 over the whole input: two noise bytes and a nine-byte frame complete at
// 10. A length of 7 is refused because header and checksum alone take 8. In the row with 1E0002,
// the header is dropped, the next 1E starts a frame and the last 1E is taken as its length byte,
// hence a MsgLen of 2.
INSTANTIATE_TEST_SUITE_P(
    Decoder, RxDecodeTest,
    ::testing::Values(
        DecodeCase{"NoiseBeforeTheStartByteIsDropped", Hex("00FF"), -1, 0},
        DecodeCase{"NoiseThenFrame", Hex("00FF 1E00090800018101B2"), 10, 9},
        DecodeCase{"ShortHeaderThenFrame", Hex("1E0007 1E00090800018101B2"), 11, 9},
        DecodeCase{"AfterADroppedHeaderTheNextStartByteBeginsAFrame", Hex("1E0002 1E1E"), -1, 2},
        DecodeCase{"BadChecksumThenFrame", Hex("1E00090800018101B3 1E00090800018101B2"), 17, 9},
        DecodeCase{"LengthFieldAboveTheBufferIsDropped", Hex("1EFFFF 1E00090800018101B2"), 11, 9},
        DecodeCase{"BytesAfterACompleteFrameAreDropped", Hex("1E00090800018101B2 1E0009"), 8, 9}),
    [](const auto& row) { return std::string(row.param.name); });

// The length field, not the byte values, decides where a frame ends. Byte 7 is the first of the
// body, and a 1E there must not restart the frame.
TEST(RxDecode, StartByteInsideTheBodyIsData) {
  ClearPacket();
  Bytes f = Hex("1E000A070001421E");
  f.push_back(0x00);
  f.push_back(GetChkSum(f.data(), static_cast<int>(f.size())));
  int last = 0;
  for (uint8_t b : f) last = RxDecode(b);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(MsgLen, 10);
  EXPECT_EQ(MsgBuf[7], 0x1E);
}

TEST(RxDecode, FrameStaysIntactUntilClearPacket) {
  ClearPacket();
  for (uint8_t b : kSam9) RxDecode(b);
  // More bytes than the 2048 of the largest frame, so a decoder that went on storing after
  // completion would overwrite the frame or run past its end.
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(RxDecode(0x1E), 0);
  EXPECT_EQ(MsgLen, 9);
  EXPECT_EQ(MsgBuf[6], 0x81);
  ClearPacket();
  EXPECT_EQ(MsgLen, 0);
  EXPECT_EQ(PacketLen, 0);
  EXPECT_EQ(MsgBuf[6], 0);
}

TEST(RxDecode, GarbageNeverRunsPastTheBuffer) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(12345);
  for (int round = 0; round < 50; ++round) {
    ClearPacket();
    for (int i = 0; i < 20000; ++i) {
      // Bias towards start bytes and large length fields.
      const uint32_t r = static_cast<uint32_t>(rng());
      // One byte in eight is a start byte and one in eight is 07, which as the high length byte
      // announces 1792 to 2047 bytes, close to the limit. The others come from bits 8 to 15, apart
      // from the three bits that make the choice.
      const uint8_t b = (r & 7) == 0 ? 0x1E : (r & 7) == 1 ? 0x07 : static_cast<uint8_t>(r >> 8);
      if (RxDecode(b) == 1) {
        EXPECT_LE(MsgLen, 2048);
        // A completed frame blocks the decoder until it is cleared, so without this the rest of
        // the round would test nothing.
        ClearPacket();
      }
      // These two are ASSERTs so that the test stops at the first bad length and does not feed
      // more bytes to a decoder that is out of range.
      ASSERT_LE(MsgLen, 2048);
      ASSERT_GE(MsgLen, 0);
    }
  }
}

TEST(RxDecode, LargestFrameCompletes) {
  ClearPacket();
  Bytes f = {0x1E, 0x08, 0x00, 0x02, 0x00, 0x01, 0x50};
  f.resize(2047, 0x42);
  f.push_back(GetChkSum(f.data(), 2047));
  int last = 0;
  for (uint8_t b : f) last = RxDecode(b);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(MsgLen, 2048);
  // The data excludes the 7 header bytes, the result byte and the checksum: 2048 - 9 = 2039.
  EXPECT_EQ(ReplyDataLen(), 2039);
}

// ---- polls and the reply wait ----

TEST_F(Wire, IsSuccessRecvWithZeroBudgetPollsOnce) {
  pttest::WatchReads(FD_COM);
  EXPECT_EQ(IsSuccessRecv(0), -2);
  EXPECT_EQ(pttest::ReadsSeen(), 1);
  EXPECT_EQ(MsgLen, 0);
  EXPECT_EQ(PacketLen, 0);
}

// Flag 1 gives 0 even with an unrelated module and command and a result byte of 0. Flags 2 and 0
// give -1 although the result byte is 1. The decoder has to be cleared between the frames because
// it holds each completed one.
TEST_F(Wire, IsSuccessRecvJudgesTheFlagOnly) {
  Send(Frame(3, 1, 99, {0x00}));  // any module, any command, result 0
  EXPECT_EQ(IsSuccessRecv(10), 0);
  ClearPacket();
  Send(Frame(2, 2, 85, {0x01}));
  EXPECT_EQ(IsSuccessRecv(10), -1);
  ClearPacket();
  Send(Frame(2, 0, 85, {0x01}));
  EXPECT_EQ(IsSuccessRecv(10), -1);
}

// A budget is poll periods on the clock, and so is the settle's quiet
// interval: where every pause lasts twice as long (StretchPauses), a wait
// makes half the polls and still ends at its deadline.
struct BudgetCase {
  const char* name;
  int polls;
  int stretch;  // how long each pause lasts, in the pauses asked for
  long reads;   // the wait's, then the settle's
  long micros;  // when the call ends, on its clock
};
// A poll period is 1000 microseconds on the driven clock.
constexpr long kQuietUs = PACKET_SETTLE_QUIET_POLLS * 1000L;
// With pauses of 2 ms, a budget of 40 ms is used up after 20 reads and the settle also needs half
// its reads, but the end time stays the same. With pauses of 5 ms, the single poll ends at 5000
// and the settle's quiet is counted from there.
const BudgetCase kBudgets[] = {
    {"one poll", 1, 1, 1 + PACKET_SETTLE_QUIET_POLLS, 1000 + kQuietUs},
    {"seven polls", 7, 1, 7 + PACKET_SETTLE_QUIET_POLLS, 7000 + kQuietUs},
    {"forty polls", 40, 1, 40 + PACKET_SETTLE_QUIET_POLLS, 40000 + kQuietUs},
    {"forty polls of pauses twice as long", 40, 2, 20 + PACKET_SETTLE_QUIET_POLLS / 2,
     40000 + kQuietUs},
    // The one poll is always made; its pause runs 4 ms past the deadline.
    {"one poll of pauses five times as long", 1, 5, 1 + PACKET_SETTLE_QUIET_POLLS / 5,
     5000 + kQuietUs},
};

class WaitBudget : public Wire, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(WaitBudget, IsCountedInPollPeriods) {
  const BudgetCase& c = GetParam();
  pttest::WatchReads(FD_COM);
  pttest::StretchPauses(c.stretch);
  const ReplyWait w = {.module = 8, .command = 129, .polls = c.polls, .checks = REPLY_CHECK_RESULT};
  EXPECT_EQ(ExchangePacket(&w), REPLY_NO_FRAME);
  const long micros = pttest::DrivenMicros();
  // Puts the pause length back to normal, so that the stretch does not carry over into later
  // tests.
  pttest::StretchPauses(1);
  EXPECT_EQ(pttest::ReadsSeen(), c.reads) << "the budget, then the settle";
  EXPECT_EQ(micros, c.micros) << "the call ends once its deadline and the settle's quiet have passed";
  EXPECT_EQ(MsgLen, 0);
  EXPECT_EQ(PacketLen, 0);
  EXPECT_EQ(Received(), Hex("1E00080800FF81AE")) << "the request went out once";
}

INSTANTIATE_TEST_SUITE_P(Wire, WaitBudget, ::testing::ValuesIn(kBudgets), pttest::ByRowName());

// The reply is queued before the request is written. It survives because a socket has no input
// queue for tcflush to discard; over the pty further down, the same order loses the reply. A
// single read also shows that success is not followed by a settle.
TEST_F(Wire, AReplyAlreadyThereEndsTheWaitInTheFirstPoll) {
  Send(Frame(8, 1, 129, {0x01, 0xAA}));
  pttest::WatchReads(FD_COM);
  const ReplyWait w = {.module = 8, .command = 129, .polls = 1000, .checks = REPLY_CHECK_RESULT};
  EXPECT_EQ(ExchangePacket(&w), REPLY_OK);
  EXPECT_EQ(pttest::ReadsSeen(), 1);
  EXPECT_EQ(Received(), Hex("1E00080800FF81AE"));
}

// The large budget would show up as reads if the call waited in spite of the failed write. The
// watch is on the real descriptor, since FD_COM is -1 during the call.
TEST_F(Wire, RequestNotWrittenIsNotAwaited) {
  const int fd = FD_COM;
  FD_COM = -1;
  pttest::WatchReads(fd);
  const ReplyWait w = {.module = 8, .command = 129, .polls = 1000, .checks = REPLY_CHECK_RESULT};
  EXPECT_EQ(ExchangePacket(&w), REPLY_NOT_SENT);
  EXPECT_EQ(pttest::ReadsSeen(), 0);
  FD_COM = fd;
}

struct WaitCase {
  const char* name;
  Bytes reply;  // what the controller has sent before the poll
  // Selects REPLY_CHECK_RESULT, which also judges the first body byte, or REPLY_CHECK_HEADER,
  // which stops at flag, command and module.
  bool check_result;
  int status;
};

class ReplyWaitTest : public Wire, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ReplyWaitTest, JudgesTheFirstCompleteFrame) {
  const WaitCase& c = GetParam();
  Send(c.reply);
  const ReplyWait w = {.module = 8,
                       .command = 130,
                       .polls = 20,
                       .checks = c.check_result ? REPLY_CHECK_RESULT : REPLY_CHECK_HEADER};
  EXPECT_EQ(ExchangePacket(&w), c.status);
}

// FlagCheckedBeforeModule has flag, module and command all wrong, and the flag decides the status.
// An eight-byte frame is header and checksum only, so a result check finds no byte to judge. In
// the last row the sum would be B3, so B2 makes the frame invalid and the budget runs out.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReplyWaitTest,
    ::testing::Values(
        WaitCase{"Accepted", Frame(8, 1, 130, {0x01, 0x90, 0x00}), true, REPLY_OK},
        WaitCase{"FlagNotOne", Frame(8, 0, 130, {0x01}), true, REPLY_BAD_FLAG},
        WaitCase{"OtherCommand", Frame(8, 1, 129, {0x01}), true, REPLY_BAD_COMMAND},
        WaitCase{"OtherModule", Frame(9, 1, 130, {0x01}), true, REPLY_BAD_MODULE},
        WaitCase{"FlagCheckedBeforeModule", Frame(9, 2, 129, {0x01}), true, REPLY_BAD_FLAG},
        WaitCase{"ResultByteZero", Frame(8, 1, 130, {0x00, 0x90, 0x00}), true, REPLY_BAD_RESULT},
        WaitCase{"ResultByteNotAskedFor", Frame(8, 1, 130, {0x00}), false, REPLY_OK},
        WaitCase{"EightByteFrameHasNoResultByte", Frame(8, 1, 130, {}), true, REPLY_NO_RESULT},
        WaitCase{"EightByteFrameWithoutResultCheck", Frame(8, 1, 130, {}), false, REPLY_OK},
        WaitCase{"NoiseAndABadChecksumGiveNoFrame", Hex("0000FF 1E000908000182 01B2"), true,
                 REPLY_NO_FRAME}),
    [](const auto& row) { return std::string(row.param.name); });

// Both frames can arrive in one read. The first complete one settles the outcome, so the matching
// frame behind it is not looked at.
TEST_F(Wire, OtherModuleFirstEndsTheWaitEvenIfTheRightFrameFollows) {
  Bytes both = Frame(7, 1, 130, {0x01});
  const Bytes good = Frame(8, 1, 130, {0x01});
  both.insert(both.end(), good.begin(), good.end());
  Send(both);
  const ReplyWait w = {.module = 8, .command = 130, .polls = 20, .checks = REPLY_CHECK_RESULT};
  EXPECT_EQ(ExchangePacket(&w), REPLY_BAD_MODULE);
}

struct CodeCase {
  const char* name;
  int status;
  int result;
};
// Callers of ReplyCode can tell just three outcomes apart: 0 for success, -2 when no frame came,
// and -1 for a request that was not written or a reply that was refused.
const CodeCase kCodes[] = {
    {"ok", REPLY_OK, 0},
    {"no frame", REPLY_NO_FRAME, -2},
    {"not sent", REPLY_NOT_SENT, -1},
    {"port busy, not written either", REPLY_PORT_BUSY, -1},
    {"bad flag", REPLY_BAD_FLAG, -1},
    {"bad command", REPLY_BAD_COMMAND, -1},
    {"bad module", REPLY_BAD_MODULE, -1},
    {"no result", REPLY_NO_RESULT, -1},
    {"bad result", REPLY_BAD_RESULT, -1},
};

class ReplyCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ReplyCodeTest, MapsTheStatusToItsResult) {
  EXPECT_EQ(ReplyCode(GetParam().status), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(ReplyCode, ReplyCodeTest, ::testing::ValuesIn(kCodes),
                         pttest::ByRowName());

// The frame has 11 bytes, so 11 - 9 = 2 data bytes follow the result byte. A destination that is
// too small gets -1 and stays untouched; there is no partial copy. An eight-byte frame gives a
// length of -1, which the copy refuses as well.
TEST(CopyReplyData, CopiesOnlyWhatFits) {
  ClearPacket();
  const Bytes f = Frame(8, 1, 130, {0x01, 0x90, 0x00});
  for (uint8_t b : f) RxDecode(b);
  uint8_t dst[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_EQ(CopyReplyData(dst, 1), -1);
  EXPECT_EQ(dst[0], 0xEE);
  EXPECT_EQ(CopyReplyData(dst, 2), 2);
  EXPECT_EQ(dst[0], 0x90);
  EXPECT_EQ(dst[1], 0x00);
  EXPECT_EQ(dst[2], 0xEE);

  ClearPacket();
  for (uint8_t b : Frame(8, 1, 130, {})) RxDecode(b);
  EXPECT_EQ(ReplyDataLen(), -1);
  EXPECT_EQ(CopyReplyData(dst, 3), -1);
}

// The hooks are plain function pointers and cannot capture anything, so they record into globals
// that each test clears first.
std::vector<int> g_observed;
void Observe(const unsigned char*, int n) { g_observed.push_back(n); }

TEST_F(Wire, ObserverSeesEveryReadIncludingEmptyOnes) {
  g_observed.clear();
  const ReplyWait w = {
      .module = 8, .command = 130, .polls = 3, .checks = REPLY_CHECK_RESULT, .on_read = &Observe};
  EXPECT_EQ(ExchangePacket(&w), REPLY_NO_FRAME);
  // One entry for each of the three polls. The settle that follows a wait without a frame also
  // reads, but those reads do not reach the hook.
  EXPECT_EQ(g_observed, (std::vector<int>{0, 0, 0}));
  g_observed.clear();
  Send(Frame(8, 1, 130, {0x01}));
  EXPECT_EQ(ExchangePacket(&w), REPLY_OK);
  EXPECT_EQ(g_observed, (std::vector<int>{9}));
}

std::vector<int> g_sent;
void NoteSent(int written) { g_sent.push_back(written); }

// The hook receives the return value of the write: 8 for a request without a body, and 0 when the
// port is closed.
TEST_F(Wire, SentHookSeesWhatTheWriteReturnedBeforeAnyRead) {
  g_sent.clear();
  g_observed.clear();
  const ReplyWait w = {.module = 7,
                       .command = 72,
                       .polls = 2,
                       .checks = REPLY_CHECK_HEADER,
                       .on_read = &Observe,
                       .on_sent = &NoteSent};
  EXPECT_EQ(ExchangePacket(&w), REPLY_NO_FRAME);
  EXPECT_EQ(g_sent, (std::vector<int>{8}));
  EXPECT_EQ(g_observed.size(), 2u);

  // Not written: the hook still hears of it, and nothing is read.
  g_sent.clear();
  g_observed.clear();
  const int fd = FD_COM;
  FD_COM = -1;
  EXPECT_EQ(ExchangePacket(&w), REPLY_NOT_SENT);
  FD_COM = fd;
  EXPECT_EQ(g_sent, (std::vector<int>{0}));
  EXPECT_TRUE(g_observed.empty());
}

// Passes over frames whose first reply byte is 0 (a code the caller does not list).
int g_filtered = 0;
// Returns 1 to take the frame and 0 to pass over it. The length test makes sure that the byte at
// PKT_RESULT belongs to the body and is not the closing checksum; a frame without a body is taken.
int AcceptNonZeroCode() {
  ++g_filtered;
  return MsgLen > PKT_RESULT + 1 && MsgBuf[PKT_RESULT] == 0 ? 0 : 1;
}

TEST_F(Wire, FramePassedOverByTheFilterRunsOutTheBudget) {
  const ReplyWait w = {.module = 4,
                       .command = 32,
                       .polls = 5,
                       .checks = REPLY_CHECK_HEADER,
                       .accept = &AcceptNonZeroCode};
  // A passed-over frame followed in the same read by an acceptable one: the
  // decoder holds the first until ClearPacket, so the second completes nothing.
  Bytes both = Frame(4, 1, 32, {0x00});
  const Bytes good = Frame(4, 1, 32, {0x02, 0x01, 0x41});
  both.insert(both.end(), good.begin(), good.end());
  Send(both);
  g_filtered = 0;
  pttest::WatchReads(FD_COM);
  EXPECT_EQ(ExchangePacket(&w), REPLY_NO_FRAME);
  // Both frames were there at the first read, yet the whole budget is spent and the settle
  // follows, because a passed-over frame does not end the wait.
  EXPECT_EQ(pttest::ReadsSeen(), 5 + PACKET_SETTLE_QUIET_POLLS);
  EXPECT_EQ(g_filtered, 1);
  EXPECT_EQ(MsgLen, 0);

  // Takes the first request off the controller's side before the second exchange.
  Received();
  Send(good);
  g_filtered = 0;
  EXPECT_EQ(ExchangePacket(&w), REPLY_OK);
  EXPECT_EQ(g_filtered, 1);
  EXPECT_EQ(ReplyDataLen(), 2);
}

// Unlike CopyReplyData, this copy includes the result byte, so a three-byte body needs room for 3.
// An empty body gives 0, while having no frame gives -1, so a caller can tell the two apart.
TEST(CopyReplyBody, TheFrameFromByteSevenWhenItFits) {
  uint8_t dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ClearPacket();
  for (uint8_t b : Frame(11, 1, 51, {0x01, 0xAA, 0xBB})) RxDecode(b);
  EXPECT_EQ(CopyReplyBody(dst, 2), -1);
  EXPECT_EQ(dst[0], 0xEE);
  EXPECT_EQ(CopyReplyBody(dst, 4), 3);
  EXPECT_EQ(Bytes(dst, dst + 4), Hex("01AABBEE"));

  ClearPacket();
  for (uint8_t b : Frame(11, 1, 51, {})) RxDecode(b);
  EXPECT_EQ(CopyReplyBody(dst, 0), 0);
  ClearPacket();  // no frame at all
  EXPECT_EQ(CopyReplyBody(dst, 4), -1);
}

// The UART as a pty in raw mode, the test on its master side: unlike a
// socket, it has an input queue that tcflush can discard.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    // Raw mode passes bytes through unchanged. Otherwise the terminal would hold input back until
    // a line ends, echo it and translate some of the values.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    // Reads must return at once when nothing is there, as they do on the socketpair.
    fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
    FD_COM = slave_;
    ClearPacket();
  }
  void TearDown() override {
    FD_COM = -1;
    close(master_);
    close(slave_);
  }
  // Writes `b` as the controller and waits (poll, no read) until the
  // library's side has it.
  void Arrive(const Bytes& b) {
    ASSERT_EQ(write(master_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    // Bytes written to the master may take a moment to reach the slave's queue. Without this wait
    // a flush could run first and the old reply would arrive after it. The 10 s are only a bound
    // for a stuck run.
    pollfd p = {slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
  }
  int master_ = -1, slave_ = -1;
};

// The old reply matches module, command, flag and result, so it would be accepted as the answer if
// the flush before the write did not remove it.
TEST_F(Pty, AReplyLeftInThePortIsDiscardedBeforeTheNextRequest) {
  Arrive(Frame(8, 1, 130, {0x01, 0x6F, 0x00, 0x90, 0x00}));  // answered an earlier request
  pttest::WatchReads(slave_);
  const ReplyWait w = {.module = 8, .command = 130, .polls = 3, .checks = REPLY_CHECK_RESULT};
  EXPECT_EQ(ExchangePacket(&w), REPLY_NO_FRAME);
  EXPECT_EQ(pttest::ReadsSeen(), 3 + PACKET_SETTLE_QUIET_POLLS);  // the flush itself reads nothing
  Bytes sent(64);
  const ssize_t n = ::read(master_, sent.data(), sent.size());
  sent.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(sent, Hex("1E00080800FF82AF"));
}

// A background thread of an app may carry tens of milliseconds of timer
// slack; every pause of a wait would grow by it.
struct SlackCase {
  const char* name;
  bool reply;
};
const SlackCase kSlackCases[] = {{"no frame", false}, {"frame", true}};

class PtySlack : public Pty, public ::testing::WithParamInterface<SlackCase> {};

// Calls WaitPacket directly, so no request goes out and the reply queued by Arrive is not flushed.
// The slack must be 1 ns at the reads and back at 40 ms afterwards, whether the wait ends with a
// frame or runs out.
TEST_P(PtySlack, WaitHoldsTheThreadsSlackAtItsMinimumAndPutsItBack) {
  // prctl takes the slack in nanoseconds.
  constexpr unsigned long kBackground = 40 * 1000 * 1000;  // 40 ms
  const bool reply = GetParam().reply;
  const long before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  ASSERT_EQ(prctl(PR_SET_TIMERSLACK, kBackground, 0, 0, 0), 0);
  pttest::WatchReads(slave_);
  if (reply) Arrive(Frame(8, 1, 129, {0x01}));
  EXPECT_EQ(WaitPacket(4, nullptr, nullptr), reply ? 1 : 0);
  EXPECT_EQ(pttest::SlackAtReads().lo, 1);
  EXPECT_EQ(pttest::SlackAtReads().hi, 1);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), static_cast<long>(kBackground));
  ClearPacket();
  // The slack belongs to the thread, which goes on to run other tests, so the value found at the
  // start is restored.
  prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Pty, PtySlack, ::testing::ValuesIn(kSlackCases), pttest::ByRowName());

}  // namespace

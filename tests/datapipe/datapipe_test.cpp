// The data pipe library, loaded as the JVM loads it, against the emulated
// system module (11, command 51) on UART 2.
#include <android/log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "emulator/frame.h"
#include "front_end.h"

namespace {

using pttest::Bytes;
using pttest::FrameHex;
using pttest::Hex;

using SentFn = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);

// Builds the frame the library is expected to send. The encoding adds 8 bytes around the body, so
// the 4 bytes of kRequest give the 12 that the log line "pqe ret =12" reports.
Bytes Request(const Bytes& body) {
  ptsim::Frame f;
  f.module = 11;
  f.flag = 0xFF;
  f.command = 51;
  f.body = body;
  return ptsim::Encode(f);
}

// The format must take exactly one int. The result is cut at 63 characters, enough for the log
// lines and for "%02X", which turns 10 into "0A".
std::string Line(const char* format, int value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

class Datapipe : public pttest::FrontEnd {
 protected:
  Datapipe() : FrontEnd({"libdatapipe_orbe.so", "CustomdataPipe", 2}) {}
  // Returns the number of reply bytes copied into the array, which may be 0, or -1 for a refused
  // call or an oversized reply, or -2 when no reply came.
  jint Sent(jbyteArray request, jint len, jbyteArray reply) {
    return Method<SentFn>("sent")(env(), nullptr, request, len, reply);
  }
};

struct ReplyCase {
  const char* name;
  std::vector<std::string> setup;  // control lines
  std::string fault;               // options of "fault system pipe times=1", or ""
  int result;
  // Compared whole, so the bytes past the result count must still be 0xEE.
  Bytes reply_after;  // the 16-byte reply array after the call
};

const Bytes kRequest = {0xA1, 0xA2, 0xA3, 0xA4};
// Parentheses matter here: they make sixteen bytes of 0xEE, where braces would make a list of two
// bytes.
const Bytes kUntouched(16, 0xEE);

// The head must fit in 16 bytes, since the copy checks nothing. 00 CA FE gives those three bytes
// followed by thirteen of 0xEE.
Bytes Filled(const Bytes& head) {
  Bytes out = kUntouched;
  std::copy(head.begin(), head.end(), out.begin());
  return out;
}

// With no rule set, the model answers a result byte and the echoed request, so 4 bytes sent give 5
// back. A 17-byte body against the 16-byte array must give -1 and leave the array alone, with no
// partial copy. The table calls Filled while it is being initialised, so kUntouched has to stay
// above it.
const ReplyCase kReplies[] = {
    {"echo after result 1", {}, "", 5, Filled(Hex("01A1A2A3A4"))},
    {"programmed rule", {"pipe A1A2 00CAFE"}, "", 3, Filled(Hex("00CAFE"))},
    {"latest rule wins", {"pipe A1 0304", "pipe * 0102"}, "", 2, Filled(Hex("0102"))},
    // A 20-byte frame: its bytes 7 to 18, the result byte first.
    {"twenty byte frame",
     {},
     "raw=" + FrameHex(11, 1, 51, Hex("01 0203040506070809 0A0B0C")),
     12,
     Filled(Hex("010203040506070809 0A0B0C"))},
    {"refused flag handed back", {}, "flag=0", 5, Filled(Hex("01A1A2A3A4"))},
    {"other module and command handed back",
     {},
     "raw=" + FrameHex(5, 2, 0x40, Hex("7F80")),
     2,
     Filled(Hex("7F80"))},
    {"eight byte frame", {}, "raw=" + FrameHex(11, 1, 51, {}), 0, kUntouched},
    {"reply filling the array",
     {"pipe * 000102030405060708090A0B0C0D0E0F"},
     "",
     16,
     Hex("000102030405060708090A0B0C0D0E0F")},
    {"reply longer than the array",
     {"pipe * 000102030405060708090A0B0C0D0E0F10"},
     "",
     -1,
     kUntouched},
    {"split over several writes", {}, "split=3", 5, Filled(Hex("01A1A2A3A4"))},
    {"noise first", {}, "noise=00FF1E0002", 5, Filled(Hex("01A1A2A3A4"))},
};

class DatapipeReplies : public Datapipe, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(DatapipeReplies, BodyFromOffsetSeven) {
  const ReplyCase& c = GetParam();
  for (const std::string& line : c.setup) emu_.Control(line);
  if (!c.fault.empty()) emu_.Control("fault system pipe times=1 " + c.fault);
  jbyteArray request = jni_.Bytes(kRequest);
  jbyteArray reply = jni_.Bytes(kUntouched);
  EXPECT_EQ(Sent(request, 4, reply), c.result);
  EXPECT_EQ(jni_.BytesOf(reply), c.reply_after);
  EXPECT_EQ(jni_.BytesOf(request), kRequest);
  const std::vector<Bytes> sent = emu_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Request(kRequest));
  // This line is logged even when the reply is then rejected. The second one appears for a result
  // of 0 too, but not for -1.
  std::vector<std::string> log = {"pqe ret =12\r\n"};
  if (c.result >= 0) log.push_back(Line("tomsen back_len =%d\r\n", c.result));
  EXPECT_EQ(Log(), log);
}

INSTANTIATE_TEST_SUITE_P(Replies, DatapipeReplies, ::testing::ValuesIn(kReplies),
                         pttest::ByRowName());

// Each poll offers the read as many bytes as the request frame had; a reply
// longer than that comes in over several polls.
struct ReadSizeCase {
  const char* name;
  int len;
  size_t reply_body;  // bytes of the programmed reply body
};

// The reply frame is its body plus 8 bytes. 48 bytes read 8 at a time need at least 6 reads, read
// 12 at a time at least 4. For 1508 bytes and reads of 1024 the division rounds down to 1, so the
// check is a lower bound.
const ReadSizeCase kReadSizes[] = {
    {"empty request", 0, 40},
    {"four byte request", 4, 40},
    {"largest request", 1016, 1500},
};

class DatapipeReadSize : public Datapipe, public ::testing::WithParamInterface<ReadSizeCase> {};

TEST_P(DatapipeReadSize, EachReadOfferedTheRequestFrameLength) {
  const ReadSizeCase& c = GetParam();
  Bytes body(c.reply_body);
  // A counting pattern, wrapping after 255, makes a lost or misplaced chunk show in the
  // comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  std::string hex;
  for (uint8_t b : body) hex += Line("%02X", b);
  emu_.Control("pipe * " + hex);
  jbyteArray request = jni_.Bytes(Bytes(static_cast<size_t>(c.len), 0x5A));
  jbyteArray reply = jni_.Bytes(Bytes(2048));
  // Started after the control line and just before the call, so the sizes and the count belong to
  // this call.
  pttest::WatchReads(FdCom());
  EXPECT_EQ(Sent(request, c.len, reply), static_cast<int>(c.reply_body));
  const pttest::ReadSizeRange sizes = pttest::ReadSizesOffered();
  // Equal lowest and highest sizes prove that every read was offered the same length.
  EXPECT_EQ(sizes.lo, c.len + 8);
  EXPECT_EQ(sizes.hi, c.len + 8);
  EXPECT_GE(pttest::ReadsSeen(), static_cast<long>((c.reply_body + 8) / static_cast<size_t>(c.len + 8)))
      << "a reply longer than a read takes several";
  EXPECT_EQ(Head(reply, body.size()), body);
}

INSTANTIATE_TEST_SUITE_P(Polls, DatapipeReadSize, ::testing::ValuesIn(kReadSizes),
                         pttest::ByRowName());

TEST_F(Datapipe, SilentControllerGivesUpAfterFiveThousandPolls) {
  emu_.Control("fault system pipe no-reply times=1");
  jbyteArray request = jni_.Bytes(kRequest);
  jbyteArray reply = jni_.Bytes(kUntouched);
  pttest::WatchReads(FdCom());
  EXPECT_EQ(Sent(request, 4, reply), -2);
  // The watch sees kSettleReads more reads than the wait makes polls, so both go into the exact
  // count.
  EXPECT_EQ(pttest::ReadsSeen(), 5000 + pttest::kSettleReads);
  // Zero lengths show that the failed wait left no partial frame behind.
  EXPECT_EQ(MsgLen(), 0);
  EXPECT_EQ(PacketLen(), 0);
  EXPECT_EQ(jni_.BytesOf(reply), kUntouched);
  EXPECT_EQ(Log(), (std::vector<std::string>{"pqe ret =12\r\n"}));
}

TEST_F(Datapipe, BadArgumentsSendNothing) {
  jbyteArray request = jni_.Bytes(kRequest);
  // Longer than 1017 bytes, so the refusal below comes from the frame limit and not from the
  // array's size: 1017 + 8 is 1025, one more than the 1024 that still passes.
  jbyteArray big = jni_.Bytes(Bytes(1100, 0x33));
  jbyteArray reply = jni_.Bytes(Bytes(1100, 0xEE));
  EXPECT_EQ(Sent(nullptr, 0, reply), -1);
  EXPECT_EQ(Sent(request, 4, nullptr), -1);
  EXPECT_EQ(Sent(request, -1, reply), -1);
  EXPECT_EQ(Sent(request, 5, reply), -1) << "beyond the request array";
  EXPECT_EQ(Sent(big, 1017, reply), -1) << "beyond what a poll reads";
  EXPECT_EQ(Log(), std::vector<std::string>(5, "pqe ret =0\r\n"));
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(jni_.BytesOf(reply), Bytes(1100, 0xEE));
  // The largest request still goes out, and its echo comes back.
  EXPECT_EQ(Sent(big, 1016, reply), 1017);
  ASSERT_EQ(emu_.Requests().size(), 1u);
  EXPECT_EQ(emu_.Requests()[0].size(), 1024u);
}

TEST_F(Datapipe, ClosedPortFailsAtOnce) {
  EXPECT_EQ(Close(), 0);
  // Reading the log also empties it, so the check after the call sees the new line alone.
  EXPECT_EQ(Log(), (std::vector<std::string>{"close the com2 "}));
  jbyteArray request = jni_.Bytes(kRequest);
  jbyteArray reply = jni_.Bytes(kUntouched);
  EXPECT_EQ(Sent(request, 4, reply), -1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"pqe ret =0\r\n"}));
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(Close(), 0) << "closing a closed port";
}

TEST_F(Datapipe, OpenLogsTheDescriptorAndTheRate) {
  EXPECT_EQ(Close(), 0);
  // Drops the line logged by the close, leaving what the open writes.
  Log();
  EXPECT_EQ(Open(), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{Line("printer com fd =%d", FdCom()),
                                             "open com2 with baud 3500000bps"}));
}

// A reply to an earlier request still in the port is discarded before the
// next request goes out: the pipe takes any frame, so it would take that one.
TEST_F(Datapipe, StaleReplyIsNotTakenForTheNextOne) {
  // The echo of kRequest is a 13-byte frame: split=13 sends the second copy
  // on its own, after the wait took the first.
  emu_.Control("fault system pipe times=1 twice split=13 result=9");
  jbyteArray request = jni_.Bytes(kRequest);
  jbyteArray reply = jni_.Bytes(kUntouched);
  EXPECT_EQ(Sent(request, 4, reply), 5);
  EXPECT_EQ(jni_.BytesOf(reply)[0], 9);
  // Waits for the emulator to report the second copy as written, sleeping 1 ms a round and giving
  // up after 20000 rounds.
  for (int polls = 0; polls < 20000 && std::stol(emu_.Control("written")) < 1; ++polls)
    usleep(1000);
  // Without the stale copy in the port the second call would pass and prove nothing.
  ASSERT_GE(std::stol(emu_.Control("written")), 1);
  EXPECT_EQ(Sent(request, 4, reply), 5);
  // Both replies are 5 bytes long, so the first byte has to tell them apart: 9 is the stale one, 1
  // the fresh one.
  EXPECT_EQ(jni_.BytesOf(reply)[0], 1) << "the stale reply was taken";
}

}  // namespace

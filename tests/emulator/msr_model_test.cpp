// The emulator's magnetic stripe reader on its own: the tracks its control
// lines build, its answers to 32 and 33, the armed reader answering late
// through the controller, and the masking of card data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "emulator/controller.h"
#include "emulator/models/msr.h"
#include "front_end.h"
#include "harness.h"

namespace {

using ptsim::Bytes;
using pttest::Hex;

ptsim::Request Req(uint8_t command) {
  ptsim::Request r;
  r.port = 3;
  r.module = 4;
  r.command = command;
  return r;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// n bytes of b from `at`.
Bytes Slice(const Bytes& b, size_t at, size_t n) {
  const auto from = b.begin() + static_cast<std::ptrdiff_t>(at);
  return Bytes(from, from + static_cast<std::ptrdiff_t>(n));
}

// The reply body of the one swipe `line` queues.
Bytes SwipeBody(const std::string& line) {
  ptsim::StripeReader msr;
  const ptsim::Result r = msr.Control(ptsim::SplitLine(line));
  EXPECT_TRUE(r.ok) << line << ": " << r.text;
  const auto reply = msr.Handle(Req(32));
  if (!reply) {
    ADD_FAILURE() << line << ": nothing queued";
    return {};
  }
  EXPECT_EQ(reply->flag, 1);
  return reply->body;
}

Bytes Body(uint8_t code, const std::vector<std::string>& tracks) {
  Bytes b{code};
  for (const std::string& t : tracks) {
    b.push_back(static_cast<uint8_t>(t.size()));
    b.insert(b.end(), t.begin(), t.end());
  }
  return b;
}

struct SwipeCase {
  const char* name;
  std::string line;
  Bytes body;
};

class SwipeLines : public ::testing::TestWithParam<SwipeCase> {};

TEST_P(SwipeLines, QueueTheReplyBody) {
  const SwipeCase& c = GetParam();
  const Bytes body = SwipeBody(c.line);
  EXPECT_EQ(body, c.body);
  if (body.size() > 2 && body[0] == 5 && body[2] == '%') {
    EXPECT_LE(body[1], 78) << "track 1 within 79 characters with its LRC";
    EXPECT_LE(body[2 + body[1]], 39) << "track 2 within 40 characters with its LRC";
  }
}

INSTANTIATE_TEST_SUITE_P(
    StripeReaderModel, SwipeLines,
    ::testing::Values(
        SwipeCase{"code 1 tracks 1 2 3", "swipe track1=A track2=B track3=C",
                  Body(1, {"A", "B", "C"})},
        SwipeCase{"code 2 track 1", "swipe track1=A", Body(2, {"A"})},
        SwipeCase{"code 3 track 2", "swipe track2=B", Body(3, {"B"})},
        SwipeCase{"code 4 track 3", "swipe track3=C", Body(4, {"C"})},
        SwipeCase{"code 5 in track order", "swipe track2=B track1=A", Body(5, {"A", "B"})},
        SwipeCase{"code 6 in track order", "swipe track3=C track2=B", Body(6, {"B", "C"})},
        SwipeCase{"code 7 tracks 1 3", "swipe track1=A track3=C", Body(7, {"A", "C"})},
        SwipeCase{"empty track", "swipe track2=", Body(3, {""})},
        SwipeCase{"track with separators", "swipe track2=;12=34?", Body(3, {";12=34?"})},
        SwipeCase{"track of 255", "swipe track3=" + std::string(255, '7'),
                  Body(4, {std::string(255, '7')})},
        SwipeCase{"code 0 without tracks", "code 0", Body(0, {})},
        SwipeCase{"code 200 with tracks in order", "code 200 track3=C track1=A",
                  Body(200, {"A", "C"})},
        SwipeCase{"code in hex", "code 0x07 track2=B", Body(7, {"B"})},
        SwipeCase{"card with defaults", "swipe card 4761739001010119",
                  Body(5, {"%B4761739001010119^TEST/CARDHOLDER^30121010000000000000?",
                           ";4761739001010119=30121010000000000000?"})},
        SwipeCase{"card with every field",
                  "swipe card 4761739001010119 name=doe/jane_q exp=2712 service=201",
                  Body(5, {"%B4761739001010119^DOE/JANE Q^27122010000000000000?",
                           ";4761739001010119=27122010000000000000?"})},
        // Track 2 holds at most 39 characters without its LRC: less
        // discretionary data for a 19-digit number.
        SwipeCase{"card of 19 digits", "swipe card 6011000990139424123 name=AB",
                  Body(5, {"%B6011000990139424123^AB^30121010000000000000?",
                           ";6011000990139424123=30121010000000000?"})},
        SwipeCase{"card of 12 digits", "swipe card 123456789012",
                  Body(5, {"%B123456789012^TEST/CARDHOLDER^30121010000000000000?",
                           ";123456789012=30121010000000000000?"})}),
    pttest::ByRowName());

struct BadLine {
  const char* name;
  std::string line;
};

class BadLines : public ::testing::TestWithParam<BadLine> {};

// Refused with a message, and nothing queued.
TEST_P(BadLines, AreRefused) {
  ptsim::StripeReader msr;
  const ptsim::Result r = msr.Control(ptsim::SplitLine(GetParam().line));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.text.empty());
  EXPECT_EQ(msr.Control({"state"}).text, "idle queued=0") << "nothing was queued";
}

INSTANTIATE_TEST_SUITE_P(
    StripeReaderModel, BadLines,
    ::testing::Values(
        BadLine{"nothing", ""}, BadLine{"swipe without tracks", "swipe"},
        BadLine{"track 4", "swipe track4=X"}, BadLine{"track without text", "swipe track1"},
        BadLine{"track A", "swipe trackA=X"}, BadLine{"track twice", "swipe track1=A track1=B"},
        BadLine{"track of 256", "swipe track1=" + std::string(256, 'x')},
        BadLine{"card without number", "swipe card"},
        BadLine{"card of 11 digits", "swipe card 12345678901"},
        BadLine{"card of 20 digits", "swipe card 12345678901234567890"},
        BadLine{"card number with a letter", "swipe card 47617390010101X9"},
        BadLine{"name of 1", "swipe card 4761739001010119 name=A"},
        BadLine{"name of 27", "swipe card 4761739001010119 name=" + std::string(27, 'A')},
        BadLine{"name with separator", "swipe card 4761739001010119 name=DOE^JANE"},
        BadLine{"name with end sentinel", "swipe card 4761739001010119 name=DOE?"},
        BadLine{"month 13", "swipe card 4761739001010119 exp=2713"},
        BadLine{"month 00", "swipe card 4761739001010119 exp=2700"},
        BadLine{"exp of 3", "swipe card 4761739001010119 exp=271"},
        BadLine{"service of 2", "swipe card 4761739001010119 service=12"},
        BadLine{"service of 4", "swipe card 4761739001010119 service=1011"},
        BadLine{"unknown field", "swipe card 4761739001010119 colour=red"},
        BadLine{"code without number", "code"}, BadLine{"code 256", "code 256"},
        BadLine{"code negative", "code -1"}, BadLine{"code not a number", "code x"},
        BadLine{"code with a card field", "code 1 name=X"},
        BadLine{"another moment", "swipe track1=A at=now"},
        BadLine{"the moment twice", "swipe card 4761739001010119 at=next-poll at=next-poll"},
        BadLine{"a moment for clear", "clear at=next-poll"},
        BadLine{"clear with words", "clear now"}, BadLine{"state with words", "state of things"},
        BadLine{"unknown verb", "insert"}),
    pttest::ByRowName());

TEST(StripeReaderModel, ArmedByPollDisarmedByStop) {
  ptsim::StripeReader msr;
  EXPECT_FALSE(msr.Handle(Req(32))) << "no swipe queued: no reply";
  EXPECT_EQ(msr.Control({"state"}).text, "armed queued=0");
  const auto stop = msr.Handle(Req(33));
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->flag, 1);
  EXPECT_EQ(stop->body, Hex("01"));
  EXPECT_EQ(msr.Control({"state"}).text, "idle queued=0");
  EXPECT_FALSE(msr.TakeLateReply());

  // Disarmed, swipes queue up and are handed out in order.
  ASSERT_TRUE(msr.Control(ptsim::SplitLine("swipe track1=A")).ok);
  ASSERT_TRUE(msr.Control(ptsim::SplitLine("code 0")).ok);
  EXPECT_FALSE(msr.TakeLateReply());
  EXPECT_EQ(msr.Control({"state"}).text,
            "idle queued=2\nswipe 1: code 2, track1 1 bytes\n"
            "swipe 2: code 0");
  EXPECT_EQ(msr.Handle(Req(32))->body, Body(2, {"A"}));
  EXPECT_EQ(msr.Handle(Req(32))->body, Body(0, {}));

  // Armed, the next swipe is a late reply to 32 and is not queued.
  EXPECT_FALSE(msr.Handle(Req(32)));
  ASSERT_TRUE(msr.Control(ptsim::SplitLine("swipe track3=C")).ok);
  const auto late = msr.TakeLateReply();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->command, 32);
  EXPECT_EQ(late->reply.body, Body(4, {"C"}));
  EXPECT_FALSE(msr.TakeLateReply()) << "given once";
  EXPECT_EQ(msr.Control({"state"}).text, "idle queued=0");

  // clear empties the queue; other commands are refused.
  ASSERT_TRUE(msr.Control(ptsim::SplitLine("swipe track1=A")).ok);
  ASSERT_TRUE(msr.Control({"clear"}).ok);
  EXPECT_EQ(msr.Control({"state"}).text, "idle queued=0");
  const auto other = msr.Handle(Req(34));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->flag, 0);
}

// An answer from the queue goes out only if no stop follows it in time: a
// stop that withdraws it, or a raw fault sent in its place, leaves the swipe
// first in the queue; the next poll's answer settles the one before.
TEST(StripeReaderModel, AnswerFromTheQueueWaitsForNoStop) {
  ptsim::StripeReader msr;
  ASSERT_TRUE(msr.Control(ptsim::SplitLine("swipe track1=A")).ok);
  ASSERT_TRUE(msr.Control(ptsim::SplitLine("swipe track2=B")).ok);
  auto first = msr.Handle(Req(32));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->unless_followed_by, std::optional<uint8_t>(33));
  EXPECT_EQ(msr.Control({"state"}).text, "idle queued=1\nswipe 1: code 3, track2 1 bytes");
  EXPECT_EQ(msr.Withdrawn(Req(34)), "") << "only a stop withdraws it";
  EXPECT_NE(msr.Withdrawn(Req(33)), "");
  EXPECT_EQ(msr.Control({"state"}).text,
            "idle queued=2\nswipe 1: code 2, track1 1 bytes\nswipe 2: code 3, track2 1 bytes");
  EXPECT_EQ(msr.Withdrawn(Req(33)), "") << "withdrawn once";

  EXPECT_EQ(msr.Handle(Req(32))->body, Body(2, {"A"}));
  msr.AnsweredByFault(Req(32));
  EXPECT_EQ(msr.Control({"state"}).text.rfind("idle queued=2\n", 0), 0u) << "the fault went out";

  EXPECT_EQ(msr.Handle(Req(32))->body, Body(2, {"A"}));
  EXPECT_EQ(msr.Handle(Req(32))->body, Body(3, {"B"})) << "the first answer went out";
  EXPECT_EQ(msr.Withdrawn(Req(33)), "a stop followed the poll within 50 ms, so nobody waits on "
                                    "it; the swipe stays queued");
  EXPECT_EQ(msr.Control({"state"}).text, "idle queued=1\nswipe 1: code 3, track2 1 bytes");
}

// A swipe at=next-poll passes the poll that waits now and answers the next
// one, in the queue's order, with the same stop window as any queued swipe;
// without it the waiting poll takes the swipe at once.
TEST(StripeReaderModel, ASwipeAtTheNextPollLeavesTheWaitingOne) {
  ptsim::StripeReader msr;
  EXPECT_FALSE(msr.Handle(Req(32)));
  ASSERT_TRUE(msr.Control(ptsim::SplitLine("swipe track1=A at=next-poll")).ok);
  ASSERT_TRUE(msr.Control(ptsim::SplitLine("code 0 at=next-poll track2=B")).ok);
  EXPECT_FALSE(msr.TakeLateReply()) << "the poll waiting now gets nothing";
  EXPECT_EQ(msr.Control({"state"}).text,
            "armed queued=2\nswipe 1: code 2, track1 1 bytes\nswipe 2: code 0, track2 1 bytes");
  const auto next = msr.Handle(Req(32));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, Body(2, {"A"}));
  EXPECT_EQ(next->unless_followed_by, std::optional<uint8_t>(33));
  EXPECT_EQ(msr.Handle(Req(32))->body, Body(0, {"B"}));

  EXPECT_FALSE(msr.Handle(Req(32)));
  ASSERT_TRUE(msr.Control(ptsim::SplitLine("swipe card 4761739001010119")).ok);
  const auto late = msr.TakeLateReply();
  ASSERT_TRUE(late) << "a plain swipe answers the waiting poll";
  EXPECT_EQ(late->command, 32);
  // The line's copy in the transcript keeps the moment and masks the card.
  EXPECT_EQ(ptsim::JoinLine(*msr.ShownControl(
                ptsim::SplitLine("swipe card 4761739001010119 at=next-poll"))),
            "swipe card 476173******0119 at=next-poll");
}

TEST(StripeReaderModel, MaskPan) {
  EXPECT_EQ(ptsim::StripeReader::MaskPan("4761739001010119"), "476173******0119");
  EXPECT_EQ(ptsim::StripeReader::MaskPan("123456789012"), "123456**9012");
  EXPECT_EQ(ptsim::StripeReader::MaskPan("6011000990139424123"), "601100*********4123");
}

// Through the controller: the transcript shows a swipe reply with its track
// bytes masked, bent by the same faults as the frame sent, and the late reply
// of an armed reader; the state query masks alike.
TEST(StripeReaderModel, TranscriptAndStateMaskCardData) {
  ptsim::Controller ctl;
  ctl.AddModel(3, 4, std::make_shared<ptsim::StripeReader>());
  ASSERT_TRUE(ctl.Control("msr swipe card 4761739001010119 name=DOE/JANE").ok);
  ASSERT_TRUE(ctl.Control("msr swipe track3=;0123456789012345678=99?").ok);
  const ptsim::Result state = ctl.Control("msr state");
  EXPECT_EQ(state.text,
            "idle queued=2\n"
            "swipe 1: code 5, track1 49 bytes, track2 39 bytes, card 476173******0119\n"
            "swipe 2: code 4, track3 24 bytes, card 012345*********5678");

  ASSERT_TRUE(ctl.Control("fault 4 32 times=1 noise=FF twice").ok);
  ptsim::Frame poll;
  poll.module = 4;
  poll.flag = 0xFF;
  poll.command = 32;
  const Bytes raw = ptsim::Encode(poll);
  const auto out = ctl.Serve(3, poll, raw);
  const std::vector<ptsim::Entry> entries = ctl.transcript().Entries();
  const ptsim::Entry* reply = nullptr;
  for (const ptsim::Entry& e : entries) {
    if (e.kind == ptsim::EntryKind::kReply) reply = &e;
  }
  ASSERT_NE(reply, nullptr);
  const Bytes& shown = reply->bytes;
  ASSERT_EQ(shown.size(), out.wire.size());
  const size_t frame = (out.wire.size() - 1) / 2;
  for (size_t copy = 0; copy < 2; ++copy) {
    const size_t at = 1 + copy * frame;
    SCOPED_TRACE(copy);
    // Header, code and length bytes as sent; the tracks as '*'; a checksum
    // of what is shown.
    EXPECT_EQ(Slice(shown, at, 9), Slice(out.wire, at, 9));
    EXPECT_EQ(Slice(shown, at + 9, 49), Bytes(49, '*'));
    EXPECT_EQ(shown[at + frame - 1], ptsim::Checksum(shown.data() + at, frame - 1));
  }
  EXPECT_EQ(shown[0], 0xFF);
  EXPECT_NE(out.wire, shown);
  const Bytes pan = Text("4761739001010119");
  EXPECT_NE(std::search(out.wire.begin(), out.wire.end(), pan.begin(), pan.end()), out.wire.end());
  EXPECT_EQ(std::search(shown.begin(), shown.end(), pan.begin(), pan.end()), shown.end());
  EXPECT_EQ(reply->text, "swipe: code 5, track1 49 bytes, track2 39 bytes, card 476173******0119");

  // The second swipe, then an armed reader answering a swipe queued later.
  ctl.Serve(3, poll, raw);
  ctl.transcript().Clear();
  ctl.Serve(3, poll, raw);
  ASSERT_TRUE(ctl.Control("msr swipe track2=;5413330089020011=2512?").ok);
  const std::string wire = ctl.transcript().Render();
  EXPECT_EQ(wire.find("5413330089020011"), std::string::npos) << wire;
  EXPECT_EQ(wire.find("35 34 31 33"), std::string::npos) << wire;
  EXPECT_NE(wire.find("MT3 < 1E 00 21 04 00 01 20 03 17 2A"), std::string::npos) << wire;
  EXPECT_NE(
      wire.find("swipe: code 3, track2 23 bytes, card 541333******0011 (answers the waiting poll)"),
      std::string::npos)
      << wire;
  EXPECT_EQ(ctl.Control("msr state").text, "idle queued=0");
}

}  // namespace

namespace {

// A raw fault that answers a poll answers it for the reader: the reader is not
// left armed, so the next swipe queues instead of going out unasked.
TEST(StripeReaderModel, RawFaultAnswersThePoll) {
  ptsim::Controller ctl;
  ctl.AddModel(3, 4, std::make_shared<ptsim::StripeReader>());
  ptsim::Frame poll;
  poll.module = 4;
  poll.flag = 0xFF;
  poll.command = 32;
  const Bytes raw = ptsim::Encode(poll);
  const std::string reply = pttest::FrameHex(4, 1, 32, {2, 1, 'A'});
  ASSERT_TRUE(ctl.Control("fault 4 32 times=1 raw=" + reply).ok);
  EXPECT_EQ(ctl.Serve(3, poll, raw).wire, Hex(reply));
  EXPECT_EQ(ctl.Control("msr state").text, "idle queued=0");
  ASSERT_TRUE(ctl.Control("msr swipe track1=B").ok);
  EXPECT_EQ(ctl.Control("msr state").text, "idle queued=1\nswipe 1: code 2, track1 1 bytes");

  // Without the fault the same poll arms the reader.
  ctl.Serve(3, poll, raw);
  EXPECT_EQ(ctl.Serve(3, poll, raw).wire, Bytes{});
  EXPECT_EQ(ctl.Control("msr state").text, "armed queued=0");
}

}  // namespace

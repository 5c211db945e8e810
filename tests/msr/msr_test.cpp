// The magnetic stripe library (Cmsr), loaded as the JVM loads it, against the
// emulated reader (module 4): the frames it sends, how each reply fills or
// empties the track stores, the getters' bounds, and whole swipes made with
// the reader's control lines. Budgets are counted in reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "front_end.h"

namespace {

using pttest::Bytes;
using pttest::FrameHex;
using pttest::Hex;

using IntArg = jint(JNIEnv*, jobject, jint);
using DataFn = jint(JNIEnv*, jobject, jint, jbyteArray, jint);

constexpr uint8_t kModule = 4;
constexpr uint8_t kPoll = 32;
constexpr uint8_t kStop = 33;
constexpr int kStore = 256;

const std::string kPollFrame = "1E00080400FF2049";
const std::string kStopFrame = "1E00080400FF214A";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A reply body: the track set code, then each track as length byte and bytes.
Bytes Tracks(uint8_t code, const std::vector<std::string>& tracks) {
  Bytes b{code};
  for (const std::string& t : tracks) {
    b.push_back(static_cast<uint8_t>(t.size()));
    b.insert(b.end(), t.begin(), t.end());
  }
  return b;
}

std::string Reply(const Bytes& body, uint8_t command = kPoll, uint8_t module = kModule,
                  uint8_t flag = 1) {
  return FrameHex(module, flag, command, body);
}

// A swipe reply whose checksum is off by one.
std::string BadSum(const Bytes& body) {
  Bytes frame = Hex(Reply(body));
  frame.back() = static_cast<uint8_t>(frame.back() + 1);
  std::string hex;
  for (uint8_t b : frame) {
    hex += "0123456789ABCDEF"[b >> 4];
    hex += "0123456789ABCDEF"[b & 0xF];
  }
  return hex;
}

// What the three stores hold: a track read (its data) or not (nullopt).
using Stores = std::array<std::optional<std::string>, 3>;
const Stores kPrevious = {"OLD1", "OLD22", "OLD333"};
const Stores kCleared = {};

// The front-end fixture for Cmsr (FrontEnd, or FrontEndWithParam for a table).
template <typename Base>
class MsrBase : public Base {
 protected:
  MsrBase() : Base({"libmsr_orbe.so", "Cmsr", 3}) {}

  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    SettleOpen();
    this->emu_.ClearTranscript();
  }
  void TearDown() override {
    EXPECT_TRUE(pttest::TakeLog().empty()) << "the library logs nothing";
    this->emu_.Control("clear-faults");
    Base::TearDown();
  }

  // open sends 32 and 33 without waiting: the reader's answer to 33 comes
  // back into the port's input. Wait until it is there, so that a test
  // starts from a known input (which the next request discards).
  void SettleOpen() { ASSERT_TRUE(InputWaiting()) << "the reader's answer to open's command 33"; }

  // Whether bytes wait in the library's input, waiting up to 10 s for them
  // (a bound for a stuck emulator, not a measure of speed).
  bool InputWaiting() {
    pollfd p{this->FdCom(), POLLIN, 0};
    return poll(&p, 1, 10000) == 1 && (p.revents & POLLIN) != 0;
  }

  jint Poll(jint time) { return this->template Method<IntArg>("poll")(this->env(), nullptr, time); }
  jint Error(jint i) {
    return this->template Method<IntArg>("getTrackError")(this->env(), nullptr, i);
  }
  jint Length(jint i) {
    return this->template Method<IntArg>("getTrackDataLength")(this->env(), nullptr, i);
  }
  jint Data(jint i, jbyteArray a, jint n) {
    return this->template Method<DataFn>("getTrackData")(this->env(), nullptr, i, a, n);
  }

  // Reads the exported stores and checks that the getters agree with them.
  Stores Read() {
    static const char* const kData[] = {"trace1", "trace2", "trace3"};
    static const char* const kStat[] = {"trace1_stat", "trace2_stat", "trace3_stat"};
    static const char* const kLen[] = {"trace1_len", "trace2_len", "trace3_len"};
    Stores out;
    for (size_t t = 0; t < 3; ++t) {
      SCOPED_TRACE(kData[t]);
      const jint index = static_cast<jint>(t + 1);
      const unsigned char* data = &this->lib_->template Var<unsigned char>(kData[t]);
      const int stat = this->lib_->template Var<int>(kStat[t]);
      const int len = this->lib_->template Var<int>(kLen[t]);
      EXPECT_EQ(Error(index), stat);
      EXPECT_EQ(Length(index), len);
      if (stat == 0) {
        EXPECT_GE(len, 0);
        out[t] = std::string(data, data + len);
      } else {
        EXPECT_EQ(stat, -1);
        EXPECT_EQ(len, -1);
      }
      // Past the track (all of it, when not read) the store is zero.
      const int from = stat == 0 ? len : 0;
      EXPECT_EQ(Bytes(data + from, data + kStore), Bytes(static_cast<size_t>(kStore - from), 0));
    }
    return out;
  }

  // Fills the stores with a swipe of three known tracks; the reader is idle
  // afterwards.
  void LoadPrevious() {
    this->emu_.Control("msr swipe track1=OLD1 track2=OLD22 track3=OLD333");
    ASSERT_EQ(Poll(100), 0);
    ASSERT_EQ(Read(), kPrevious);
    this->emu_.ClearTranscript();
  }
};

using Msr = MsrBase<pttest::FrontEnd>;
template <typename Row>
using MsrRows = MsrBase<pttest::FrontEndWithParam<Row>>;

// Runs first in this program, on a library just loaded.
TEST_F(Msr, EveryGetterRefusesBeforeAnyPoll) {
  EXPECT_EQ(Read(), kCleared);
  jbyteArray a = jni_.Bytes(Bytes(8, 0xEE));
  for (int t : {1, 2, 3}) EXPECT_EQ(Data(t, a, 8), -1);
  EXPECT_EQ(jni_.BytesOf(a), Bytes(8, 0xEE));
}

// ---- One poll against one reply ----
//
// From stores that hold an earlier swipe: every reply empties them first, a
// poll that gets no frame leaves them alone.

struct PollCase {
  const char* name;
  std::string reply;  // raw reply frames in hex; "" for silence
  int time;           // poll's budget
  int result;
  std::optional<Stores> after;  // nullopt: the earlier swipe is kept
  long reads;                   // reads poll makes; 0: not counted
};

using PollRows = MsrRows<PollCase>;

TEST_P(PollRows, FillOrEmptyTheStores) {
  const PollCase& c = GetParam();
  LoadPrevious();
  emu_.Control("fault 4 32 times=1 " + (c.reply.empty() ? "no-reply" : "raw=" + c.reply));
  pttest::WatchReads(FdCom());
  EXPECT_EQ(Poll(c.time), c.result);
  if (c.reads > 0) {
    EXPECT_EQ(pttest::ReadsSeen(), c.reads);
  }
  EXPECT_EQ(Read(), c.after ? *c.after : kPrevious);
  EXPECT_EQ(RequestsHex(), std::vector<std::string>{kPollFrame});
  if (c.result == -2) {
    EXPECT_EQ(MsgLen(), 0);
    EXPECT_EQ(PacketLen(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Msr, PollRows,
    ::testing::Values(
        PollCase{"code 1 carries tracks 1 2 3", Reply(Tracks(1, {"ABC", "12", "WXYZ"})), 100, 0,
                 Stores{"ABC", "12", "WXYZ"}, 0},
        PollCase{"code 2 carries track 1", Reply(Tracks(2, {"%B41^X?"})), 100, 0,
                 Stores{"%B41^X?", std::nullopt, std::nullopt}, 0},
        PollCase{"code 3 carries track 2", Reply(Tracks(3, {";41=25?"})), 100, 0,
                 Stores{std::nullopt, ";41=25?", std::nullopt}, 0},
        PollCase{"code 3 with length 0 reads track 2 empty", Reply(Tracks(3, {""})), 100, 0,
                 Stores{std::nullopt, "", std::nullopt}, 0},
        PollCase{"code 4 carries track 3", Reply(Tracks(4, {"T3"})), 100, 0,
                 Stores{std::nullopt, std::nullopt, "T3"}, 0},
        PollCase{"code 5 carries tracks 1 2", Reply(Tracks(5, {"one", "two"})), 100, 0,
                 Stores{"one", "two", std::nullopt}, 0},
        PollCase{"code 6 carries tracks 2 3", Reply(Tracks(6, {"two", "three"})), 100, 0,
                 Stores{std::nullopt, "two", "three"}, 0},
        PollCase{"code 7 carries tracks 1 3", Reply(Tracks(7, {"one", "three"})), 100, 0,
                 Stores{"one", std::nullopt, "three"}, 0},
        PollCase{"track of 255 bytes", Reply(Tracks(4, {std::string(255, 'x')})), 100, 0,
                 Stores{std::nullopt, std::nullopt, std::string(255, 'x')}, 0},
        PollCase{"bytes after the last track are ignored", Reply(Cat(Tracks(2, {"A"}), Text("zz"))),
                 100, 0, Stores{"A", std::nullopt, std::nullopt}, 0},
        PollCase{"track ending right at the checksum", Reply(Hex("02 03 414243")), 100, 0,
                 Stores{"ABC", std::nullopt, std::nullopt}, 0},
        PollCase{"noise before a swipe", "FF00" + Reply(Tracks(2, {"A"})), 100, 0,
                 Stores{"A", std::nullopt, std::nullopt}, 0},

        PollCase{"refused", Reply(Tracks(1, {"A", "B", "C"}), kPoll, kModule, 0), 100, -1, kCleared,
                 0},
        PollCase{"flag 2", Reply(Tracks(2, {"A"}), kPoll, kModule, 2), 100, -1, kCleared, 0},
        PollCase{"reply of the contact slot", Reply(Tracks(2, {"A"}), kPoll, 7), 100, -1, kCleared,
                 0},
        PollCase{"reply to command 33", Reply(Tracks(2, {"A"}), kStop), 100, -1, kCleared, 0},
        PollCase{"eight-byte reply", Reply({}), 100, -1, kCleared, 0},
        PollCase{"length byte runs past the data", Reply(Hex("02 04 414243")), 100, -1, kCleared,
                 0},
        PollCase{"second length runs past the data", Reply(Hex("05 01 41 FF 4243")), 100, -1,
                 kCleared, 0},
        PollCase{"third track missing", Reply(Tracks(1, {"A", "B"})), 100, -1, kCleared, 0},
        PollCase{"code without any track", Reply(Hex("02")), 100, -1, kCleared, 0},

        PollCase{"code 0 runs out the budget", Reply(Tracks(0, {"A"})), 40, -2, kCleared, 40},
        PollCase{"code 8 runs out the budget", Reply(Tracks(8, {"A"})), 40, -2, kCleared, 40},
        PollCase{"code 255 runs out the budget", Reply(Tracks(255, {})), 40, -2, kCleared, 40},
        PollCase{"a good swipe after an unlisted code is not decoded",
                 Reply(Tracks(0, {})) + Reply(Tracks(2, {"A"})), 40, -2, kCleared, 40},

        PollCase{"no reply keeps the earlier swipe", "", 40, -2, std::nullopt, 40},
        PollCase{"budget 0 makes one poll", "", 0, -2, std::nullopt, 1},
        PollCase{"negative budget makes one poll", "", -7, -2, std::nullopt, 1},
        PollCase{"bad checksum is no frame", BadSum(Tracks(2, {"A"})), 30, -2, std::nullopt, 30}),
    pttest::ByRowName());

// ---- getTrackData's bounds ----
//
// It copies nLength bytes of the store, bounded by the store and by the
// array, and answers the track's capacity, not a count.

struct DataCase {
  const char* name;
  int track;
  int array_size;  // -1: null
  int len;
  int result;
  Bytes after;  // what the array holds afterwards (filled with EE before)
};

using TrackDataRows = MsrRows<DataCase>;

TEST_P(TrackDataRows, CopyWithinBounds) {
  const DataCase& c = GetParam();
  emu_.Control("fault 4 32 times=1 raw=" + Reply(Tracks(1, {"ABC", "1234", "XY"})));
  ASSERT_EQ(Poll(100), 0);
  jbyteArray a =
      c.array_size < 0 ? nullptr : jni_.Bytes(Bytes(static_cast<size_t>(c.array_size), 0xEE));
  EXPECT_EQ(Data(c.track, a, c.len), c.result);
  if (a != nullptr) {
    EXPECT_EQ(jni_.BytesOf(a), c.after);
  }
  EXPECT_EQ(RequestsHex().size(), 1u) << "the getters send nothing";
}

const Bytes kEe10(10, 0xEE);

INSTANTIATE_TEST_SUITE_P(
    Msr, TrackDataRows,
    ::testing::Values(
        DataCase{"track 1 whole", 1, 3, 3, 76, Text("ABC")},
        DataCase{"track 2 whole", 2, 4, 4, 37, Text("1234")},
        DataCase{"track 3 whole", 3, 2, 2, 104, Text("XY")},
        DataCase{"shorter than the track", 2, 10, 2, 37, Cat(Text("12"), Bytes(8, 0xEE))},
        DataCase{"longer than the track gives zeros", 1, 10, 6, 76,
                 Cat(Text("ABC"), Cat(Bytes(3, 0), Bytes(4, 0xEE)))},
        DataCase{"nLength 0 copies nothing", 1, 10, 0, 76, kEe10},
        DataCase{"the whole store", 3, 256, 256, 104, Cat(Text("XY"), Bytes(254, 0))},
        DataCase{"nLength above 256", 1, 300, 257, -1, Bytes(300, 0xEE)},
        DataCase{"nLength above the array", 1, 10, 11, -1, kEe10},
        DataCase{"negative nLength", 1, 10, -1, -1, kEe10},
        DataCase{"null array", 1, -1, 3, -1, {}}, DataCase{"index 0", 0, 10, 3, -1, kEe10},
        DataCase{"index 4", 4, 10, 3, -1, kEe10}, DataCase{"index -1", -1, 10, 3, -1, kEe10}),
    pttest::ByRowName());

// The other getters refuse any index but 1 to 3, also with every track read.
TEST_F(Msr, GettersRefuseIndexesOutsideOneToThree) {
  emu_.Control("fault 4 32 times=1 raw=" + Reply(Tracks(1, {"ABC", "1234", "XY"})));
  ASSERT_EQ(Poll(100), 0);
  for (int bad : {0, 4, -1, 1000}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Error(bad), -1);
    EXPECT_EQ(Length(bad), -1);
  }
}

// Track 2 was not read: every getter refuses it, the others answer.
TEST_F(Msr, TrackNotReadIsRefusedByEveryGetter) {
  emu_.Control("fault 4 32 times=1 raw=" + Reply(Tracks(7, {"one", "three"})));
  ASSERT_EQ(Poll(100), 0);
  jbyteArray a = jni_.Bytes(Bytes(4, 0xEE));
  EXPECT_EQ(Error(2), -1);
  EXPECT_EQ(Length(2), -1);
  EXPECT_EQ(Data(2, a, 4), -1);
  EXPECT_EQ(jni_.BytesOf(a), Bytes(4, 0xEE));
  EXPECT_EQ(Data(3, a, 4), 104);
  EXPECT_EQ(jni_.BytesOf(a), Text("thre"));
}

// ---- close ----

struct CloseCase {
  const char* name;
  std::string fault;  // fault options for command 33; "" for the reader's own answer
  int result;
  bool closed;
  long reads;  // 0: not counted
};

using CloseRows = MsrRows<CloseCase>;

TEST_P(CloseRows, WaitsForTheReader) {
  const CloseCase& c = GetParam();
  if (!c.fault.empty()) emu_.Control("fault 4 33 times=1 " + c.fault);
  const int fd = FdCom();
  pttest::WatchReads(fd);
  EXPECT_EQ(Close(), c.result);
  if (c.reads > 0) {
    EXPECT_EQ(pttest::ReadsSeen(), c.reads);
  }
  EXPECT_EQ(RequestsHex(), std::vector<std::string>{kStopFrame});
  if (c.closed) {
    EXPECT_EQ(FdCom(), -1);
    // The fixture closes again at the end: give it a port.
    ASSERT_EQ(emu_.Connect(*lib_, 3, [&] { return Open(); }), 0);
  } else {
    EXPECT_EQ(FdCom(), fd) << "the port stays open";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Msr, CloseRows,
    ::testing::Values(CloseCase{"refused", "flag=0", -1, false, 0},
                      CloseCase{"reply of another module", "module=5", -1, false, 0},
                      CloseCase{"reply to command 32", "command=32", -1, false, 0},
                      CloseCase{"no reply in 1000 polls", "no-reply", -2, false,
                                               1000 + pttest::kSettleReads},
                      CloseCase{"eight-byte confirmation", "raw=" + Reply({}, kStop), 0, true, 0},
                      CloseCase{"confirmed", "", 0, true, 0}),
    pttest::ByRowName());

// Without an open port nothing is written: poll fails at once and keeps the
// stores, close fails.
TEST_F(Msr, PortClosedFailsAtOnceAndKeepsTheSwipe) {
  LoadPrevious();
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(Poll(100), -1);
  EXPECT_EQ(Read(), kPrevious);
  EXPECT_EQ(Close(), -1);
  EXPECT_EQ(RequestsHex(), std::vector<std::string>{kStopFrame}) << "only the first close";
  ASSERT_EQ(emu_.Connect(*lib_, 3, [&] { return Open(); }), 0);
}

TEST_F(Msr, OpenSendsPollThenStopUnawaited) {
  ASSERT_EQ(Close(), 0);
  emu_.ClearTranscript();
  pttest::WatchPtyReads(emu_.PtySlave(3));
  EXPECT_EQ(Open(), 0);
  EXPECT_EQ(pttest::ReadsSeen(), 0) << "open waits for nothing";
  SettleOpen();
  EXPECT_EQ(RequestsHex(), (std::vector<std::string>{kPollFrame, kStopFrame}));
  // The answer to 33 lies in the input; the next poll discards it and reads
  // the swipe.
  emu_.Control("msr swipe track2=;4111=25?");
  EXPECT_EQ(Poll(1000), 0);
  EXPECT_EQ(Read(), (Stores{std::nullopt, ";4111=25?", std::nullopt}));
}

// A swipe queued before the app opens the reader waits for the first poll
// that is waited on: open's own poll is followed by its stop within the
// reader's 50 ms, which withdraws the answer.
TEST_F(Msr, SwipeQueuedBeforeOpenReachesTheFirstPoll) {
  ASSERT_EQ(Close(), 0);
  emu_.Control("msr swipe track2=;4111=25?");
  emu_.ClearTranscript();
  EXPECT_EQ(Open(), 0);
  SettleOpen();
  EXPECT_EQ(RequestsHex(), (std::vector<std::string>{kPollFrame, kStopFrame}));
  EXPECT_EQ(emu_.Control("msr state").rfind("idle queued=1\n", 0), 0u) << "the swipe is kept";
  EXPECT_EQ(Poll(1000), 0);
  EXPECT_EQ(Read(), (Stores{std::nullopt, ";4111=25?", std::nullopt}));
  EXPECT_EQ(emu_.Control("msr state"), "idle queued=0");
  const std::string wire = pttest::Untimed(emu_.terminal().transcript().Render());
  EXPECT_NE(wire.find("the reply above is withdrawn, unsent: a stop followed the poll"),
            std::string::npos)
      << wire;
}

// ---- Swipes made with the reader's control lines ----

struct SwipeCase {
  const char* name;
  std::string control;
  int result;
  Stores after;
};

using SwipeRows = MsrRows<SwipeCase>;

TEST_P(SwipeRows, ReadThroughTheReader) {
  const SwipeCase& c = GetParam();
  LoadPrevious();
  emu_.Control(c.control);
  // The reader answers a poll from its queue after a 50 ms pause; 300 polls
  // take longer than that, counted in reads, whatever the machine's load.
  EXPECT_EQ(Poll(300), c.result);
  EXPECT_EQ(Read(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Msr, SwipeRows,
    ::testing::Values(
        SwipeCase{"three tracks", "msr swipe track1=a track2=b track3=c", 0, {"a", "b", "c"}},
        SwipeCase{"tracks 1 and 3 in any order",
                  "msr swipe track3=c track1=a",
                  0,
                  {"a", std::nullopt, "c"}},
        SwipeCase{"empty track 2", "msr swipe track2=", 0, {std::nullopt, "", std::nullopt}},
        SwipeCase{
            "code 6 with its tracks", "msr code 6 track2=b track3=c", 0, {std::nullopt, "b", "c"}},
        SwipeCase{"code 1 short of tracks", "msr code 1 track1=a", -1, kCleared},
        SwipeCase{"code 9", "msr code 9 track1=a", -2, kCleared},
        SwipeCase{"code 0", "msr code 0", -2, kCleared},
        SwipeCase{"payment card",
                  "msr swipe card 4761739001010119 name=DOE/JANE exp=2712 service=201",
                  0,
                  {"%B4761739001010119^DOE/JANE^27122010000000000000?",
                   ";4761739001010119=27122010000000000000?", std::nullopt}}),
    pttest::ByRowName());

// A payment card built by the reader's control line, read as an app reads it.
TEST_F(Msr, CardSwipeEndToEnd) {
  emu_.Control("msr swipe card 4761739001010119 name=DOE/JANE exp=2712 service=201");
  ASSERT_EQ(Poll(1000), 0);
  jbyteArray a = jni_.Bytes(Bytes(64, 0));
  ASSERT_EQ(Length(2), 39);
  EXPECT_EQ(Data(2, a, Length(2)), 37);
  EXPECT_EQ(jni_.BytesOf(a),
            Cat(Text(";4761739001010119=27122010000000000000?"), Bytes(64 - 39, 0)));
  EXPECT_EQ(Error(3), -1);
}

// The armed reader: a poll that finds no swipe runs out its budget and keeps
// the earlier swipe; the swipe queued afterwards answers that poll's command
// at once. Nobody waits for it any more, so the next request discards it.
TEST_F(Msr, LateSwipeIsDiscardedByTheNextRequest) {
  LoadPrevious();
  pttest::WatchReads(FdCom());
  EXPECT_EQ(Poll(20), -2);
  EXPECT_EQ(pttest::ReadsSeen(), 20);
  EXPECT_EQ(Read(), kPrevious);
  EXPECT_EQ(emu_.Control("msr state"), "armed queued=0");
  emu_.Control("msr swipe track1=LATE");
  EXPECT_EQ(emu_.Control("msr state"), "idle queued=0") << "the swipe went out at once";
  ASSERT_TRUE(InputWaiting()) << "the late swipe reply lies in the input";
  emu_.Control("fault 4 32 times=1 raw=" + Reply(Tracks(4, {"NEW"})));
  EXPECT_EQ(Poll(100), 0);
  EXPECT_EQ(Read(), (Stores{std::nullopt, std::nullopt, "NEW"})) << "LATE was discarded";
}

// A swipe at=next-poll, made while the reader is armed by a poll that has
// given up, lies nowhere in the port: it answers the app's next poll.
TEST_F(Msr, SwipeAtTheNextPollAnswersTheNextPollNotTheOneGone) {
  EXPECT_EQ(Poll(20), -2);
  EXPECT_EQ(emu_.Control("msr state"), "armed queued=0");
  emu_.Control("msr swipe track1=NEXT at=next-poll");
  EXPECT_EQ(emu_.Control("msr state"), "armed queued=1\nswipe 1: code 2, track1 4 bytes")
      << "kept, not sent to the poll that gave up";
  EXPECT_EQ(Poll(20000), 0);
  EXPECT_EQ(Read(), (Stores{"NEXT", std::nullopt, std::nullopt}));
}

// A poll does not settle when it runs out its budget: a loop of short polls
// stays as quick as its budgets, and a swipe reported after one poll gave up
// answers the next poll, once that poll's request is out.
TEST_F(Msr, SwipeLaterThanItsPollAnswersTheNextPoll) {
  emu_.Control("fault 4 32 hold times=1");
  emu_.Control("msr swipe track1=HELD");
  const int fd = FdCom();
  pttest::WatchReads(fd);
  EXPECT_EQ(Poll(20), -2);
  EXPECT_EQ(pttest::ReadsSeen(), 20) << "no settle after a poll";
  pttest::WatchReads(fd);
  bool released = false;
  pttest::BeforeWatchedReads([&](long n) {
    if (n != 1) return;
    pollfd p = {fd, POLLIN, 0};
    released = emu_.Control("release") == "1" && poll(&p, 1, 10000) == 1;
  });
  EXPECT_EQ(Poll(100), 0);
  ASSERT_TRUE(released);
  EXPECT_EQ(Read(), (Stores{"HELD", std::nullopt, std::nullopt}));
}

// A swipe queued while a poll waits is that poll's answer.
TEST_F(Msr, SwipeWhilePollWaitsAnswersIt) {
  std::thread swiper([&] {
    // Once the request has reached the reader, it is armed and the poll
    // waits (a bound for a stuck emulator, not a measure of speed).
    for (int i = 0; i < 10000 && emu_.Requests().empty(); ++i) usleep(1000);
    emu_.Control("msr swipe track3=WAITED");
  });
  EXPECT_EQ(Poll(20000), 0);
  swiper.join();
  EXPECT_EQ(Read(), (Stores{std::nullopt, std::nullopt, "WAITED"}));
}

// A getter called while a poll is in flight waits for it (the stores are
// read under the port's lock, which the poll holds while it fills them): it
// sees the stores of the swipe that answers the poll, never the previous
// ones or a half-filled state.
TEST_F(Msr, GettersWaitForThePollInFlight) {
  LoadPrevious();
  std::atomic<bool> answered{false}, early{false};
  std::atomic<jint> len{-7}, err1{-7};
  std::thread getter;
  pttest::WatchReads(FdCom());
  pttest::BeforeWatchedReads([&](long n) {
    if (n == 1) {
      getter = std::thread([&] {
        len = Length(2);
        err1 = Error(1);
        answered = true;
      });
    }
    if (n == 20) emu_.Control("msr swipe track2=NEW2");
    if (answered.load()) early = true;
  });
  EXPECT_EQ(Poll(2000), 0);
  getter.join();
  EXPECT_FALSE(early) << "a getter returned while the poll was reading";
  EXPECT_EQ(len.load(), 4) << "track 2 of the swipe that answered the poll";
  EXPECT_EQ(err1.load(), -1) << "track 1 was not in that swipe";
  EXPECT_EQ(Read(), (Stores{std::nullopt, "NEW2", std::nullopt}));
}

// No track byte crosses into the transcript: each track shows as its length
// and the card number as its first six and last four digits.
TEST_F(Msr, TranscriptMasksTheTracks) {
  emu_.Control("msr swipe card 4761739001010119 name=DOE/JANE");
  ASSERT_EQ(Poll(1000), 0);
  EXPECT_EQ(Poll(10), -2);
  emu_.Control("msr swipe card 5413330089020011");  // answers the armed reader
  const std::string wire = pttest::Untimed(emu_.terminal().transcript().Render());
  for (const char* secret : {"4761739001010119", "DOE", "5413330089020011", "001010", "89020"}) {
    EXPECT_EQ(wire.find(secret), std::string::npos) << secret << " in\n" << wire;
  }
  EXPECT_NE(wire.find("code 5, track1 49 bytes, track2 39 bytes, card 476173******0119"),
            std::string::npos)
      << wire;
  EXPECT_NE(wire.find("card 541333******0011 (answers the waiting poll)"), std::string::npos)
      << wire;
  // The hex shows the structure, every track byte as '*' (2A).
  EXPECT_NE(wire.find("MT3 < 1E 00 63 04 00 01 20 05 31 2A 2A"), std::string::npos) << wire;
  EXPECT_EQ(wire.find("25 42 34"), std::string::npos) << "%B4 in the clear:\n" << wire;
}

}  // namespace

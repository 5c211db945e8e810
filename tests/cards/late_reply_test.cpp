// What the two mends against a reply that answered an earlier request cover,
// and what they cannot. Every request starts on an empty input (the flush),
// and a wait that gives up lets the port settle first, so that a reply a
// little later than its budget goes with its own exchange. Frames carry no
// sequence number: bytes that arrive once the next request has gone out are
// judged as its answer, and a valid frame of the same module and command is
// taken. So:
//
//   covered      a doubled reply whose second copy is in the port when the
//                next request goes out; a reply that comes after its wait
//                gave up but before the next request, or within the settle;
//   not covered  the second copy of a doubled reply that starts after the
//                next request went out (twice split=5, when the next call
//                follows at once); a reply later than the whole settle that
//                comes once the next request went out (delay=1100 against a
//                budget of 1000 polls and a quiet interval of 50).
//
// Each case makes its timing happen instead of hoping for it: it waits until
// the emulator has written the whole bent reply before the next call, or
// holds the reply (or the pause between its pieces) and lets it go from
// inside a given read of the library.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_jni.h"
#include "front_end.h"
#include "harness.h"

namespace {

using pttest::Hex;
using Bytes = std::vector<uint8_t>;

// Two APDUs with responses of six bytes: a reply frame of 15 bytes, three
// pieces of five, so a doubled reply's second copy arrives whole, in pieces
// of its own, after the wait took the first.
const char* const kFirst = "0084000004";
const char* const kFirstResponse = "1122334490 00";
const char* const kSecond = "00B0000004";
const char* const kSecondResponse = "5566778890 00";

class LateReply : public pttest::FrontEnd {
 protected:
  LateReply() : FrontEnd({"libsam1_orbe.so", "Cpsam0", 3}) {}
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFatalFailure()) return;
    emu_.Control(std::string("sam8 apdu ") + kFirst + " " + Nospace(kFirstResponse));
    emu_.Control(std::string("sam8 apdu ") + kSecond + " " + Nospace(kSecondResponse));
    ASSERT_GE(Method<jint(JNIEnv*, jobject, jbyteArray)>("activate")(env(), nullptr,
                                                                     jni_.Bytes(Bytes(32))),
              0);
    // The emulator counts a reply once its write returns, which can be just
    // after the library has read it: wait for the activation's, so that the
    // counts below start from every earlier reply.
    AwaitWritten(1);
  }

  static std::string Nospace(std::string s) {
    std::string out;
    for (char c : s) {
      if (c != ' ') out += c;
    }
    return out;
  }

  long Written() { return std::stol(emu_.Control("written")); }

  // Releases the held reply and waits (in poll(2), bounded) until the
  // library's side of the port has it.
  bool ReleaseIntoPort(int fd) {
    if (emu_.Control("release") != "1") return false;
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
  }

  // Whether the library's side of the port has input right now.
  static bool Pending(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
  }

  // Waits until the emulator has written `count` replies. Bounded by a number
  // of polls, not a duration; the test fails if they run out.
  void AwaitWritten(long count) {
    for (int polls = 0; polls < 20000 && Written() < count; ++polls) usleep(1000);
    ASSERT_GE(Written(), count) << "the emulator never wrote the bent reply";
  }

  // exeAPDU of `apdu`: its result and the response bytes it copied.
  std::pair<int, Bytes> Exchange(const char* apdu) {
    const Bytes command = Hex(apdu);
    jbyteArray resp = jni_.Bytes(Bytes(16, 0xEE));
    const int r = Method<pttest::ExeApdu>("exeAPDU")(env(), nullptr, jni_.Bytes(command),
                                                     static_cast<jint>(command.size()), resp);
    const Bytes out = jni_.BytesOf(resp);
    return {r, r > 0 ? Bytes(out.begin(), out.begin() + r) : out};
  }
};

// Covered: a doubled reply in pieces whose second copy has all come by the
// time the next request goes out is discarded by that request's flush.
TEST_F(LateReply, DoubledSplitReplyIsNotTheNextCallsAnswer) {
  emu_.Control("fault 8 130 twice split=5 times=1");
  const long before = Written();
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}));
  AwaitWritten(before + 1);
  EXPECT_EQ(Exchange(kSecond), (std::pair<int, Bytes>{6, Hex(kSecondResponse)}));
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}));
  EXPECT_EQ(Exchange(kSecond), (std::pair<int, Bytes>{6, Hex(kSecondResponse)}));
}

// Not covered: the second copy of a doubled reply, in pieces, of which the
// rest comes only once the next request has gone out (the pause after the
// first copy's last piece is held until the next call's first read). That
// call takes the first call's response as its own, and its own reply, which
// follows, is discarded by the flush of the call after it.
TEST_F(LateReply, DoubledReplyWhoseSecondCopyFollowsTheNextRequestAnswersIt) {
  emu_.Control("fault 8 130 twice split=5 times=1");
  // 30 bytes in six pieces, a pause after each of the first five: the third
  // ends the first copy.
  pttest::HoldPause(2000, 3);
  const long before = Written();
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}));
  pttest::WatchReads(FdCom());
  bool released = false;
  pttest::BeforeWatchedReads([&](long n) {
    if (n == 1) released = pttest::ReleaseHeldPause();
  });
  EXPECT_EQ(Exchange(kSecond), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}))
      << "the second copy is judged as the answer to the request after it";
  EXPECT_TRUE(released);
  AwaitWritten(before + 2);
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}));
}

// Not covered: a reply later than its budget and the whole settle, which
// lands once the next request has gone out, is that request's answer
// (delay=1100 on an idle machine; here the reply is held and let go at the
// next call's first read). Both replies are held, so whichever way the
// emulator orders the release and the second request, the first reply comes
// first.
TEST_F(LateReply, ReplyLaterThanTheSettleAnswersTheNextCall) {
  emu_.Control("fault 8 130 hold times=2");
  const long before = Written();
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{-2, Bytes(16, 0xEE)}));
  pttest::WatchReads(FdCom());
  const int fd = FdCom();
  bool released = false;
  pttest::BeforeWatchedReads([&](long n) {
    if (n != 1) return;
    pollfd p = {fd, POLLIN, 0};
    released = emu_.Control("release") != "0" && poll(&p, 1, 10000) == 1;
  });
  EXPECT_EQ(Exchange(kSecond), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}))
      << "the late reply is judged as the answer to the request after it";
  EXPECT_TRUE(released);
  // The second reply, held once the emulator has served its request.
  for (int polls = 0; polls < 20000 && Written() < before + 2; ++polls) {
    emu_.Control("release");
    usleep(1000);
  }
  AwaitWritten(before + 2);
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}));
}

// The reply is held back until the wait has spent its whole budget of 1000
// polls, then released: it lands in the port after the call gave up.
TEST_F(LateReply, ReplyAfterTheBudgetIsNotTheNextCallsAnswer) {
  emu_.Control("fault 8 130 hold times=1");
  const long before = Written();
  pttest::WatchReads(FdCom());
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{-2, Bytes(16, 0xEE)}));
  EXPECT_EQ(pttest::ReadsSeen(), 1000 + pttest::kSettleReads)
      << "the wait gives up after its whole budget, then the port settles";
  EXPECT_EQ(emu_.Control("release"), "1");
  AwaitWritten(before + 1);
  EXPECT_EQ(Exchange(kSecond), (std::pair<int, Bytes>{6, Hex(kSecondResponse)}));
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}));
}

// The reply comes just after the wait gave up: it lands at the first read of
// the settle, which drains it and waits for quiet again before the call
// returns -2. The port is empty when the next request goes out.
TEST_F(LateReply, ReplyJustAfterTheBudgetGoesWithItsOwnExchange) {
  emu_.Control("fault 8 130 hold times=1");
  const int fd = FdCom();
  pttest::WatchReads(fd);
  bool released = false;
  pttest::BeforeWatchedReads([&](long n) {
    if (n == 1001) released = ReleaseIntoPort(fd);
  });
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{-2, Bytes(16, 0xEE)}));
  ASSERT_TRUE(released);
  EXPECT_EQ(pttest::ReadsSeen(), 1001 + pttest::kSettleReads)
      << "quiet for the whole interval after the late reply";
  EXPECT_FALSE(Pending(fd)) << "nothing left for the next request";
  EXPECT_EQ(Exchange(kSecond), (std::pair<int, Bytes>{6, Hex(kSecondResponse)}));
}

// A port that never goes quiet does not hold the call for ever: the settle
// stops at its bound.
TEST_F(LateReply, NoisyPortEndsTheSettleAtItsBound) {
  emu_.Control("fault 8 130 no-reply times=1");
  const int fd = FdCom();
  pttest::WatchReads(fd);
  // From the first read of the settle on, every read finds a byte of noise.
  bool noisy = true;
  pttest::BeforeWatchedReads([&](long n) {
    if (n > 1000) noisy = emu_.Inject(3, {0x00}, fd) && noisy;
  });
  EXPECT_EQ(Exchange(kFirst).first, -2);
  EXPECT_TRUE(noisy);
  EXPECT_EQ(pttest::ReadsSeen(), 1000 + PACKET_SETTLE_MAX_POLLS);
}

}  // namespace

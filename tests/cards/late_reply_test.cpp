// A reply that answered an earlier request (the second copy of a doubled
// frame, a reply that came after its wait gave up) is never taken as the
// answer to the next one: every request starts on an empty input.
//
// Each case waits until the emulator has written the whole bent reply before
// the next call, so the stale bytes are in the port when the request goes
// out; a reply still on its way at that point can race the request, which no
// reply wait can tell apart (frames carry no sequence number).
#include <gtest/gtest.h>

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

TEST_F(LateReply, DoubledSplitReplyIsNotTheNextCallsAnswer) {
  emu_.Control("fault 8 130 twice split=5 times=1");
  const long before = Written();
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}));
  AwaitWritten(before + 1);
  EXPECT_EQ(Exchange(kSecond), (std::pair<int, Bytes>{6, Hex(kSecondResponse)}));
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}));
  EXPECT_EQ(Exchange(kSecond), (std::pair<int, Bytes>{6, Hex(kSecondResponse)}));
}

// The reply is held back until the wait has spent its whole budget of 1000
// polls, then released: it lands in the port after the call gave up.
TEST_F(LateReply, ReplyAfterTheBudgetIsNotTheNextCallsAnswer) {
  emu_.Control("fault 8 130 hold times=1");
  const long before = Written();
  pttest::WatchReads(FdCom());
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{-2, Bytes(16, 0xEE)}));
  EXPECT_EQ(pttest::ReadsSeen(), 1000) << "the wait gives up after its whole budget";
  EXPECT_EQ(emu_.Control("release"), "1");
  AwaitWritten(before + 1);
  EXPECT_EQ(Exchange(kSecond), (std::pair<int, Bytes>{6, Hex(kSecondResponse)}));
  EXPECT_EQ(Exchange(kFirst), (std::pair<int, Bytes>{6, Hex(kFirstResponse)}));
}

}  // namespace

// The GPIO layer against the emulator's GPIO driver: every operation's
// request number and argument as the driver logged them, the refusals that
// issue no request, and the descriptor's life. The node is served in the
// test process (the device server, through the shim linked into the test
// executable), on the host and under qemu alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "front_end.h"
#include "harness.h"
#include "mtgpio.h"

namespace {

using Driver = ptsim::GpioDriver;

// Each test gets its own emulated terminal, while the descriptor under test is the library's
// global mFD, which outlives a fixture. Both SetUp and TearDown therefore close it, so no test
// starts on a descriptor that another one left open.
class Gpio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_.ok()) << emu_.error();
    // The close comes before the assignment: setting mFD to -1 first would lose the number of a
    // descriptor still open. The -1 is also the starting value that the close test checks.
    closeGpioDev();
    mFD = -1;
  }
  void TearDown() override { closeGpioDev(); }
  std::vector<Driver::Request> Requests() { return emu_.terminal().gpio().Requests(); }
  pttest::Emulated emu_;
};

constexpr unsigned long kNone = 0;

// One row serves two suites: with the device open, the call must give `result` and log `request`
// with `arg`; with it closed, the same call must give -1, whatever `result` says.
struct RequestCase {
  const char* name;
  // Held as a callable so that building the table calls nothing; the test body runs it once the
  // device is in the state that suite needs.
  std::function<int()> call;
  unsigned long request;  // kNone: no request may reach the driver
  unsigned long arg;
  int result;
};

class RequestTable : public Gpio, public ::testing::WithParamInterface<RequestCase> {};

const RequestCase kRequests[] = {
    {"mode0", [] { return setGpioMode(79, 0); }, 0x40049002, 0x8000004F, 0},
    {"mode1", [] { return setGpioMode(79, 1); }, 0x40049003, 0x8000004F, 0},
    {"mode2", [] { return setGpioMode(79, 2); }, 0x40049004, 0x8000004F, 0},
    {"mode3", [] { return setGpioMode(79, 3); }, 0x40049005, 0x8000004F, 0},
    {"mode4_refused", [] { return setGpioMode(79, 4); }, kNone, 0, -1},
    {"mode_huge_refused", [] { return setGpioMode(79, 0xFFFFFFFFu); }, kNone, 0, -1},
    {"dir0", [] { return setGpioDir(65, 0); }, 0x40049007, 0x80000041, 0},
    {"dir1", [] { return setGpioDir(65, 1); }, 0x40049008, 0x80000041, 0},
    {"dir7", [] { return setGpioDir(65, 7); }, 0x40049008, 0x80000041, 0},
    {"pull_enable_on", [] { return setGpioPullEnable(21, 1); }, 0x4004900A, 0x80000015, 0},
    {"pull_enable_any", [] { return setGpioPullEnable(21, 9); }, 0x4004900A, 0x80000015, 0},
    {"pull_enable_off", [] { return setGpioPullEnable(21, 0); }, 0x4004900B, 0x80000015, 0},
    {"pull_select_up", [] { return setGpioPullSelect(80, 2); }, 0x4004900D, 0x80000050, 0},
    {"pull_select_down", [] { return setGpioPullSelect(80, 0); }, 0x4004900E, 0x80000050, 0},
    {"out_low", [] { return setGpioOut(61, 0); }, 0x40049014, 0x8000003D, 0},
    {"out_high", [] { return setGpioOut(61, 1); }, 0x40049015, 0x8000003D, 0},
    {"out_any_nonzero", [] { return setGpioOut(61, 0x100); }, 0x40049015, 0x8000003D, 0},
    {"in_low", [] { return getGpioIn(64); }, 0x80049012, 0x80000040, 0},
    // Bit 31 of a line number is the driver's flag: it stays set, whatever the caller passed.
    {"pin_with_flag", [] { return setGpioOut(0x8000004F, 1); }, 0x40049015, 0x8000004F, 0},
};

TEST_P(RequestTable, OneRequestWithTheLineFlagged) {
  const RequestCase& c = GetParam();
  ASSERT_EQ(openGpioDev(), 0);
  EXPECT_GT(mFD, 0);
  EXPECT_EQ(c.call(), c.result);
  const auto log = Requests();
  if (c.request == kNone) {
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty log.
    EXPECT_TRUE(log.empty()) << log.front().text;
    return;
  }
  // Must be an ASSERT: the lines below index log[0], which an empty log does not have.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].request, c.request) << log[0].text;
  EXPECT_EQ(log[0].arg, c.arg) << log[0].text;
}

INSTANTIATE_TEST_SUITE_P(Gpio, RequestTable, ::testing::ValuesIn(kRequests),
                         pttest::ByRowName());

// Every operation on a device that is not open: -1 and nothing reaches the driver.
class ClosedDevice : public Gpio, public ::testing::WithParamInterface<RequestCase> {};

// The fixture leaves the device closed and nothing here opens it, so even rows that expect 0 on an
// open device must give -1.
TEST_P(ClosedDevice, RefusedWithoutARequest) {
  EXPECT_EQ(GetParam().call(), -1);
  EXPECT_TRUE(Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Gpio, ClosedDevice, ::testing::ValuesIn(kRequests),
                         pttest::ByRowName());

// The result carries the level itself, so 0 means low here and a failure has to be told apart by
// -1.
TEST_F(Gpio, InputLevelIsWhatTheDriverReports) {
  emu_.Control("gpio in 64 high");
  ASSERT_EQ(openGpioDev(), 0);
  EXPECT_EQ(getGpioIn(64), 1);
  emu_.Control("gpio in 64 0");
  EXPECT_EQ(getGpioIn(64), 0);
}

TEST_F(Gpio, DriverRefusalIsPassedOn) {
  emu_.Control("gpio refuse out-high");
  ASSERT_EQ(openGpioDev(), 0);
  EXPECT_EQ(setGpioOut(79, 1), -1);
  EXPECT_EQ(setGpioOut(79, 0), 0);
  emu_.Control("gpio refuse *");
  EXPECT_EQ(setGpioDir(79, 1), -1);
  EXPECT_EQ(getGpioIn(79), -1);
  emu_.Control("gpio refuse none");
  EXPECT_EQ(setGpioDir(79, 1), 0);
  // Two output calls, two direction calls and one input call make five; three of them were refused
  // and are logged all the same.
  EXPECT_EQ(Requests().size(), 5u) << "a refused request still reaches the driver";
}

TEST_F(Gpio, MissingNodeFailsTheOpenAndEveryLine) {
  emu_.Control("gpio missing");
  EXPECT_EQ(openGpioDev(), -1);
  // Zero counts as not open too, matching the check for a descriptor above 0 after a successful
  // open.
  EXPECT_LE(mFD, 0);
  EXPECT_EQ(setGpioOut(79, 1), -1);
  EXPECT_EQ(getGpioIn(79), -1);
  EXPECT_TRUE(Requests().empty());
  emu_.Control("gpio present");
  EXPECT_EQ(openGpioDev(), 0);
  EXPECT_EQ(setGpioOut(79, 1), 0);
}

TEST_F(Gpio, CloseEndsTheLinesUntilTheNextOpen) {
  closeGpioDev();  // never opened: nothing happens
  EXPECT_EQ(mFD, -1);
  ASSERT_EQ(openGpioDev(), 0);
  // Kept aside because the close resets mFD, and the old number is needed to ask the kernel
  // whether it was really released.
  const int fd = mFD;
  closeGpioDev();
  EXPECT_EQ(mFD, -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor still open after close";
  EXPECT_EQ(setGpioOut(79, 1), -1);
  EXPECT_TRUE(Requests().empty());
  ASSERT_EQ(openGpioDev(), 0);
  EXPECT_EQ(setGpioOut(79, 1), 0);
  // Only the call after the second open is counted; the one made while closed left no entry.
  EXPECT_EQ(Requests().size(), 1u);
}

// Descriptors of the node (the harness serves it as a memfd named "mtgpio").
int OpenDescriptors() { return pttest::NodeDescriptors("/dev/mtgpio"); }

// Ten opens without a close between them may add only one descriptor, and a single close must
// bring the count back to where it started.
TEST_F(Gpio, RepeatedOpenKeepsOneDescriptor) {
  const int before = OpenDescriptors();
  EXPECT_EQ(before, 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(openGpioDev(), 0);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  closeGpioDev();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(Gpio, TranscriptShowsTheRequestsInOrder) {
  ASSERT_EQ(openGpioDev(), 0);
  emu_.ClearTranscript();
  setGpioDir(79, 1);
  setGpioOut(79, 1);
  setGpioOut(21, 0);
  // Set after the three writes, so that only the read is refused and the transcript shows both
  // outcomes.
  emu_.Control("gpio refuse get-in");
  getGpioIn(21);
  EXPECT_EQ(pttest::Untimed(emu_.Control("transcript")),
            "GPIO set-dir 79 out\n"
            "GPIO set-out 79 high\n"
            "GPIO set-out 21 low\n"
            "GPIO get-in 21: refused\n");
  EXPECT_EQ(emu_.Control("gpio line 79"), "mode=0 dir=out pull=off select=down out=high in=low");
}

}  // namespace

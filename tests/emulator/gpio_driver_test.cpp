// The emulator's GPIO driver as other device models and tests use it: the
// control lines, the level a line presents, and the change notices that the
// display's panel model follows.
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "front_end.h"
#include "emulator/terminal.h"

namespace {

using Driver = ptsim::GpioDriver;

TEST(GpioDriver, LevelFollowsOutputOrInputAndNoticesChanges) {
  ptsim::Terminal terminal;
  Driver& gpio = terminal.gpio();
  std::vector<std::pair<int, int>> seen;
  gpio.OnChange([&](int line, int level) { seen.emplace_back(line, level); });
  int err = 0;
  EXPECT_EQ(gpio.Level(61), 0);
  EXPECT_EQ(gpio.Ioctl(Driver::kOutHigh, 0x8000003D, &err), 0);  // still an input: no change
  EXPECT_EQ(gpio.Level(61), 0);
  // Switching direction exposes the value stored above, so this request, not the set-out, gives
  // the first notice {61, 1}.
  EXPECT_EQ(gpio.Ioctl(Driver::kDirOut, 0x8000003D, &err), 0);  // now it drives high
  EXPECT_EQ(gpio.Level(61), 1);
  EXPECT_EQ(gpio.Ioctl(Driver::kOutHigh, 0x8000003D, &err), 0);  // same level: no notice
  EXPECT_EQ(gpio.Ioctl(Driver::kOutLow, 0x8000003D, &err), 0);
  ASSERT_TRUE(terminal.Control("gpio in 64 high").ok);  // an input line's level
  EXPECT_EQ(gpio.Level(64), 1);
  // Comparing the whole vector checks order and absence alike: a notice for the stored high or the
  // repeated high would add a pair and fail here.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{61, 1}, {61, 0}, {64, 1}}));
}

TEST(GpioDriver, RequestsADriverWouldRefuse) {
  ptsim::Terminal terminal;
  Driver& gpio = terminal.gpio();
  int err = 0;
  EXPECT_EQ(gpio.Ioctl(0x40049099, 0x8000004F, &err), -1);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(gpio.Ioctl(Driver::kOutHigh, 79, &err), -1);          // bit 31 missing
  EXPECT_EQ(gpio.Ioctl(Driver::kOutHigh, 0x80000100, &err), -1);  // line 256
  EXPECT_EQ(terminal.Control("gpio line 79").text,
            "mode=0 dir=in pull=off select=down out=low in=low");
  // Refused requests are still recorded, in call order, while the line query above adds no entry.
  EXPECT_EQ(pttest::Untimed(terminal.transcript().Render()),
            "GPIO request 0x40049099 arg 0x8000004F: refused (not a request of this driver)\n"
            "GPIO set-out 79 high: refused (no line flag, bit 31)\n"
            "GPIO set-out 256 high: refused (no such line)\n");
}

struct ControlCase {
  const char* name;
  const char* line;
};

class GpioControlErrors : public ::testing::TestWithParam<ControlCase> {};

TEST_P(GpioControlErrors, RefusedWithAReason) {
  ptsim::Terminal terminal;
  const ptsim::Result r = terminal.Control(GetParam().line);
  EXPECT_FALSE(r.ok);
  // rfind with position 0 matches only at the start of the text, so the reason must begin with
  // "gpio".
  EXPECT_EQ(r.text.rfind("gpio", 0), 0u) << r.text;
}

const ControlCase kControlErrors[] = {
    {"bare", "gpio"},
    {"line_out_of_range", "gpio line 256"},
    {"line_not_a_number", "gpio line x"},
    {"level_not_a_level", "gpio in 79 2"},
    {"refuse_unknown_request", "gpio refuse 0x40049099"},
    {"refuse_unknown_name", "gpio refuse out-medium"},
    {"missing_with_argument", "gpio missing 79"},
};

INSTANTIATE_TEST_SUITE_P(Gpio, GpioControlErrors, ::testing::ValuesIn(kControlErrors),
                         pttest::ByRowName());

TEST(GpioDriver, RefusalByNumberOrName) {
  ptsim::Terminal terminal;
  Driver& gpio = terminal.gpio();
  ASSERT_TRUE(terminal.Control("gpio refuse 0x40049008").ok);
  ASSERT_TRUE(terminal.Control("gpio refuse pull-on").ok);
  int err = 0;
  EXPECT_EQ(gpio.Ioctl(Driver::kDirOut, 0x80000050, &err), -1);
  EXPECT_EQ(gpio.Ioctl(Driver::kPullOn, 0x80000050, &err), -1);
  EXPECT_EQ(gpio.Ioctl(Driver::kDirIn, 0x80000050, &err), 0);
  EXPECT_EQ(terminal.Control("gpio line 80").text,
            "mode=0 dir=in pull=off select=down out=low in=low");
}

}  // namespace

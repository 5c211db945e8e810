// The system model's store and pipe control lines, through the terminal's
// one control dispatch, without a library or a port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/terminal.h"
#include "front_end.h"

namespace {

struct LineCase {
  const char* name;
  std::vector<std::string> lines;  // all but the last must be accepted
  bool ok;                         // the last line's verdict
  std::string text;                // its answer, or a part of its error
};

const LineCase kLines[] = {
    {"fresh store is empty", {"store b"}, true, "empty"},
    {"set and query", {"store c 0A0B", "store c"}, true, "0A 0B"},
    {"emptied again", {"store a 01", "store a empty", "store a"}, true, "empty"},
    {"stores are apart", {"store a 01", "store b"}, true, "empty"},
    {"no store d", {"store d"}, false, "store a|b|c"},
    {"odd hex", {"store a 0A0"}, false, "hex"},
    {"longest store", {"store a " + std::string(2039 * 2, 'F'), "store b"}, true, "empty"},
    {"too long for a frame", {"store a " + std::string(2040 * 2, 'F')}, false, "2039"},
    {"result above 255", {"store a result 256"}, false, "store a|b|c"},
    {"pipe needs a body", {"pipe 01"}, false, "pipe PREFIX"},
    {"pipe bad prefix", {"pipe zz 01"}, false, "pipe PREFIX"},
    {"pipe clear", {"pipe * 01", "pipe clear"}, true, ""},
    {"help lists the stores", {"help system"}, true, "store a|b|c result N"},
    {"help lists the scanner", {"help scanner"}, true, "scanner state"},
    {"help lists the gpio driver", {"help gpio"}, true, "gpio missing | present"},
};

class SystemLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(SystemLines, Verdict) {
  const LineCase& c = GetParam();
  ptsim::Terminal terminal;
  for (size_t i = 0; i + 1 < c.lines.size(); ++i) {
    ASSERT_TRUE(terminal.Control(c.lines[i]).ok) << c.lines[i];
  }
  const ptsim::Result r = terminal.Control(c.lines.back());
  EXPECT_EQ(r.ok, c.ok) << r.text;
  if (c.ok && c.lines.back().rfind("help", 0) != 0) {
    EXPECT_EQ(r.text, c.text);
  } else {
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Control, SystemLines, ::testing::ValuesIn(kLines), pttest::ByRowName());

// `ptsim help` is the controller's lines, every model's, the node line, then every device's.
TEST(SystemHelp, WholeHelpEndsWithTheDevices) {
  ptsim::Terminal terminal;
  const ptsim::Result all = terminal.Control("help");
  ASSERT_TRUE(all.ok);
  // The devices in the order the terminal adds them.
  const std::string devices =
      terminal.Control("help gpio").text + terminal.Control("help panel").text;
  ASSERT_FALSE(devices.empty());
  ASSERT_GE(all.text.size(), devices.size());
  EXPECT_EQ(all.text.substr(all.text.size() - devices.size()), devices);
  EXPECT_NE(all.text.find(terminal.Control("help system").text), std::string::npos);
}

}  // namespace

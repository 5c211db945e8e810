// What a kit library prints to standard output under the emulator, and the
// control line that takes a UART away: the device shim linked into the test
// executable diverts a kit library's fwrite/fputs on stdout into the
// transcript, by the caller's origin, and leaves the program's own alone; in
// the process (an attached server) and over the device channel alike.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "harness.h"

namespace {

using OpenSerial = int(int, int);
using UseChannel = int (*)(const char*);

// The kit library's own open of UART 3, with the terminal served either way.
struct Form {
  const char* name;
  bool channel;
};

class LibraryPrint : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    if (GetParam().channel) {
      // A terminal that serves the shim over the channel, as `ptsim run` does.
      terminal_ = std::make_unique<ptsim::Terminal>();
      ASSERT_TRUE(terminal_->StartTestbed().ok);
      char templ[] = "/tmp/libprint-XXXXXX";
      ASSERT_NE(mkdtemp(templ), nullptr);
      dir_ = templ;
      ASSERT_TRUE(terminal_->nodes().StartChannel(dir_).ok);
      use_ = reinterpret_cast<UseChannel>(dlsym(RTLD_DEFAULT, "ptsim_devices_use_channel"));
      ASSERT_NE(use_, nullptr);
      ASSERT_EQ(use_(terminal_->nodes().channel_path().c_str()), 1);
    } else {
      emu_ = std::make_unique<pttest::Emulated>();
      ASSERT_TRUE(emu_->ok()) << emu_->error();
    }
    lib_ = std::make_unique<pttest::Library>("libsam1_orbe.so");
  }
  void TearDown() override {
    if (lib_ != nullptr) lib_->Fn<int()>("Api_CloseSerial")();
    lib_.reset();
    if (use_ != nullptr) use_(nullptr);
    if (terminal_ != nullptr) terminal_->nodes().StopChannel();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  ptsim::Terminal& terminal() { return emu_ ? emu_->terminal() : *terminal_; }
  std::string Control(const std::string& line) {
    const ptsim::Result r = terminal().Control(line);
    EXPECT_TRUE(r.ok) << line << ": " << r.text;
    return r.text;
  }
  // The transcript's notes of library prints (a control line takes in what
  // the channel holds first).
  std::string Printed() {
    const std::string transcript = Control("transcript");
    std::string out;
    for (size_t at = transcript.find("-- library printed: "); at != std::string::npos;
         at = transcript.find("-- library printed: ", at + 1))
      out += transcript.substr(at, transcript.find('\n', at) - at) + "\n";
    return out;
  }
  int Open() { return lib_->Fn<OpenSerial>("Api_OpenSerial")(3, 115200); }

  std::unique_ptr<pttest::Emulated> emu_;
  std::unique_ptr<ptsim::Terminal> terminal_;
  std::string dir_;
  UseChannel use_ = nullptr;
  std::unique_ptr<pttest::Library> lib_;
};

TEST_P(LibraryPrint, ALibrarysPrintIsANoteAndTheProgramsOwnStdoutIsUntouched) {
  Control("node /dev/ttyMT3 absent");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Open(), 0);  // as on a terminal without that UART
  EXPECT_EQ(lib_->Var<int>("FD_COM"), -1);
  // The same text, written by the program itself, is the program's.
  fputs("openSerial failed", stdout);
  fwrite("\n", 1, 1, stdout);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "openSerial failed\n");
  EXPECT_EQ(Printed(), "-- library printed: openSerial failed\n");
  EXPECT_NE(Control("transcript").find("-- node /dev/ttyMT3 absent (open fails)"),
            std::string::npos);

  // Back again: the library opens it, and prints nothing.
  Control("node /dev/ttyMT3 present");
  EXPECT_EQ(Open(), 1);
  EXPECT_GE(lib_->Var<int>("FD_COM"), 0);
  EXPECT_EQ(Printed(), "-- library printed: openSerial failed\n");
}

TEST_P(LibraryPrint, ANodeLineNamesWhatItTakes) {
  for (const char* bad : {"node /dev/ttyMT3 gone", "node /dev/ttyMT3", "node /dev/null absent"})
    EXPECT_FALSE(terminal().Control(bad).ok) << bad;
  EXPECT_NE(terminal().Control("node /dev/nope absent").text.find("its nodes: /dev/ttyMT0"),
            std::string::npos);
  // A device node goes the way its own "missing" line takes it.
  Control("node /dev/mtgpio absent");
  EXPECT_EQ(open("/dev/mtgpio", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  Control("node /dev/mtgpio present");
  const int fd = open("/dev/mtgpio", O_RDWR);
  EXPECT_GE(fd, 0);
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Shim, LibraryPrint,
                         ::testing::Values(Form{"in_process", false}, Form{"channel", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

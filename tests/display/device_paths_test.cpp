// The same drawing through both ways a program meets the device nodes: the
// device shim in the process (the test suites, a JVM with ptsim.Emulator),
// and a program run by `ptsim run` (the shim over the device channel). Each must leave the same frame
// memory, the same GPIO request log and the same transcript lines, and give
// the program the same results.
//
// The executable is also the program for `ptsim run`: with --draw it draws,
// taking its control lines through PTSIM_CONTROL.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "control_socket.h"
#include "fake_jni.h"
#include "front_end.h"
#include "harness.h"
#include "temp_dir.h"

// The library's fixed waits are not slept.
extern "C" int usleep(useconds_t) { return 0; }

namespace {

using NoArgs = jint(JNIEnv*, jobject);
using Coord = jint(JNIEnv*, jobject, jint, jint, jint, jint);
using Fill = jint(JNIEnv*, jobject, jint);
using Shape = jint(JNIEnv*, jobject, jint, jint, jint, jint, jint);
using Str = jint(JNIEnv*, jobject, jint, jint, jint, jint, jint, jbyteArray);

using Control = std::function<void(const std::string& line)>;

// The drawing, with a refused GPIO request and a missing node on the way;
// the results the program got, in order.
std::vector<int> Draw(const Control& control) {
  pttest::FakeJni jni;
  pttest::Library lib("libminilcd_orbe.so");
  auto fn = [&lib](const char* method) {
    return lib.Symbol(std::string("Java_android_pt_Cminilcd_") + method);
  };
  JNIEnv* env = jni.env();
  std::vector<int> r;
  r.push_back(reinterpret_cast<NoArgs*>(fn("open"))(env, nullptr));
  r.push_back(reinterpret_cast<NoArgs*>(fn("enableDisplay"))(env, nullptr));
  r.push_back(reinterpret_cast<Coord*>(fn("sentLcdCoord"))(env, nullptr, 0, 0, 479, 319));
  r.push_back(reinterpret_cast<Fill*>(fn("fullScreen"))(env, nullptr, 0x204080));
  r.push_back(reinterpret_cast<Shape*>(fn("drawLine"))(env, nullptr, 10, 300, 60, 280, 0xFFFFFF));
  r.push_back(reinterpret_cast<Shape*>(fn("drawCircle"))(env, nullptr, 240, 160, 6, 1, 0xFF0000));
  // Two glyphs of 8 x 4: "L" and a box.
  const std::vector<uint8_t> glyphs = {8, 4, 0x80, 0x80, 0x80, 0xFF, 8, 4, 0xFF, 0x81, 0x81, 0xFF};
  r.push_back(reinterpret_cast<Str*>(fn("displayString"))(env, nullptr, 100, 40, 0xFFFF00, 0x000000,
                                                          2, jni.Bytes(glyphs)));
  // Line 61 cannot go low: the line's commands land as parameters.
  control("gpio refuse out-low");
  r.push_back(reinterpret_cast<Shape*>(fn("drawLine"))(env, nullptr, 300, 20, 320, 20, 0x00FF00));
  control("gpio refuse none");
  r.push_back(reinterpret_cast<Shape*>(fn("drawCircle"))(env, nullptr, 400, 250, 3, 1, 0x00FFFF));
  // The SPI node gone: open fails, then works again.
  control("panel missing");
  r.push_back(reinterpret_cast<NoArgs*>(fn("open"))(env, nullptr));
  control("panel present");
  r.push_back(reinterpret_cast<NoArgs*>(fn("open"))(env, nullptr));
  r.push_back(reinterpret_cast<NoArgs*>(fn("enableDisplay"))(env, nullptr));
  r.push_back(reinterpret_cast<Shape*>(fn("drawLine"))(env, nullptr, 0, 0, 30, 30, 0xFF00FF));
  r.push_back(reinterpret_cast<NoArgs*>(fn("close"))(env, nullptr));
  return r;
}

std::string Join(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += std::to_string(x) + " ";
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a path left: the program's results, the frame memory as a PNG, the
// transcript without times and without the notes of control lines taken
// from outside (only `ptsim run` notes those), and its GPIO lines.
struct Outcome {
  std::string results, memory, transcript, gpio;
};

Outcome FromTranscript(const std::string& results, const std::string& memory_png,
                       const std::string& transcript) {
  Outcome o{results, ReadFile(memory_png), "", ""};
  std::istringstream in(pttest::Untimed(transcript));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("-- control: ", 0) == 0) continue;
    o.transcript += line + "\n";
    if (line.rfind("GPIO ", 0) == 0) o.gpio += line + "\n";
  }
  return o;
}

// The device shim in the process.
Outcome InProcess(const std::string& dir) {
  pttest::Emulated emu;
  EXPECT_TRUE(emu.ok()) << emu.error();
  emu.ClearTranscript();
  const std::vector<int> results = Draw([&emu](const std::string& line) { emu.Control(line); });
  const std::string png = dir + "/in-process.png";
  emu.Control("panel memory " + png);
  Outcome o = FromTranscript(Join(results), png, emu.Control("transcript"));
  std::string requests;
  for (const auto& r : emu.terminal().gpio().Requests()) requests += "GPIO " + r.text + "\n";
  EXPECT_EQ(requests, o.gpio) << "the driver's log and the transcript differ";
  return o;
}

#ifdef PTSIM_BIN
// `ptsim run` of this executable with --draw, from a clean environment (no
// preload of this test's own, so ptsim preloads the shim as for any program).
Outcome UnderPtsimRun(const std::string& dir) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  const std::string out = dir + "/run";
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("LD_PRELOAD");
    execl(PTSIM_BIN, PTSIM_BIN, "run", "--quiet", "--out", out.c_str(), "--control", "ctl",
          "--", self, "--draw", (out + "/results").c_str(), (out + "/memory.png").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ptsim run: status " << status;
  return FromTranscript(ReadFile(out + "/results"), out + "/memory.png",
                        ReadFile(out + "/transcript.txt"));
}
#endif

TEST(DevicePaths, EveryWayInLeavesTheSameMemoryRequestsAndTranscript) {
  bool under_ptsim_run = false;
#ifdef PTSIM_BIN
  under_ptsim_run = true;
#endif
  // The cross builds: no ptsim run.
  if (!under_ptsim_run) GTEST_SKIP() << "only the in-process way exists here";
  const pttest::TempDir temp("paths");
  ASSERT_TRUE(temp.ok());
  const std::string& dir = temp.path();
  const Outcome in_process = InProcess(dir);
  EXPECT_EQ(in_process.results, "0 0 0 0 0 0 0 0 0 -1 0 0 0 0 ");
  EXPECT_NE(in_process.transcript.find("GPIO set-out 61 low: refused"), std::string::npos);
  EXPECT_NE(in_process.transcript.find("SPI !"), std::string::npos) << "the refusal shows";
  EXPECT_NE(in_process.transcript.find("/dev/spiminilcd is missing"), std::string::npos);
  ASSERT_FALSE(in_process.memory.empty());

  std::vector<std::pair<std::string, Outcome>> others;
#ifdef PTSIM_BIN
  others.emplace_back("ptsim run", UnderPtsimRun(dir));
#endif
  for (const auto& [name, o] : others) {
    EXPECT_EQ(o.results, in_process.results) << name;
    EXPECT_EQ(o.gpio, in_process.gpio) << name;
    EXPECT_EQ(o.transcript, in_process.transcript) << name;
    EXPECT_TRUE(o.memory == in_process.memory) << name << ": the frame memory differs";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--draw") {
    // Under `ptsim run`: control lines through its socket.
    const char* socket = getenv("PTSIM_CONTROL");
    if (socket == nullptr) return 2;
    bool failed = false;
    auto control = [socket, &failed](const std::string& line) {
      const ptsim::Result sent = ptsim::SendControl(
          socket, {line},
          [&failed](const std::string&, const ptsim::Result& r) { failed |= !r.ok; });
      failed |= !sent.ok;
    };
    const std::vector<int> results = Draw(control);
    control(std::string("panel memory ") + argv[3]);
    std::ofstream(argv[2]) << Join(results);
    return failed ? 1 : 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

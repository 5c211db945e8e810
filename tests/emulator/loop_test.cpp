// The emulator's serving loop sleeps until there is something to do: it
// makes no polls of its own while nobody talks to it, whether a UART has
// never been opened, has been opened and closed again, or is held open, and
// a port opened after a hang-up is still answered.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "front_end.h"
#include "harness.h"

namespace {

std::atomic<long> g_loop_polls{0};
std::thread::id g_test_thread;

using pttest::Hex;

// The port as a user opens it: raw, non-blocking.
int OpenPort(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  tcflush(fd, TCIOFLUSH);
  return fd;
}

// SAM slot 1's activate; the reply echoes module 8 and command 129.
bool Answered(int fd) {
  const ptsim::Bytes request = Hex("1E00080800FF81AE");
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    return false;
  uint8_t buf[64];
  size_t got = 0;
  while (got < 7) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return buf[0] == 0x1E && buf[3] == 8 && buf[6] == 129;
}

struct Situation {
  const char* name;
  // Leaves port 3 in the situation; returns a descriptor to close at the
  // end, or -1.
  std::function<int(const std::string& path)> make;
};

const Situation kSituations[] = {
    {"NeverOpened", [](const std::string&) { return -1; }},
    {"OpenedAndClosed",
     [](const std::string& path) {
       const int fd = OpenPort(path);
       EXPECT_TRUE(Answered(fd));
       close(fd);
       return -1;
     }},
    {"HeldOpen",
     [](const std::string& path) {
       const int fd = OpenPort(path);
       EXPECT_TRUE(Answered(fd));
       return fd;
     }},
};

void PrintTo(const Situation& s, std::ostream* os) { *os << s.name; }

class Loop : public ::testing::TestWithParam<Situation> {};

TEST_P(Loop, GoesQuietAndStillAnswers) {
  g_test_thread = std::this_thread::get_id();
  pttest::Emulated emu;
  ASSERT_TRUE(emu.ok()) << emu.error();
  const std::string path = emu.DevicePath(3);
  const int held = GetParam().make(path);
  // A loop that wakes by itself polls in every window; one that waits for
  // work settles after the hang-up (if any) is dealt with. A loaded machine
  // only makes the windows hold fewer polls.
  bool quiet = false;
  for (int window = 0; window < 20 && !quiet; ++window) {
    g_loop_polls = 0;
    usleep(20000);
    quiet = g_loop_polls.load() == 0;
  }
  EXPECT_TRUE(quiet) << "the serving loop keeps polling with nothing to do";
  const int fd = OpenPort(path);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Answered(fd));
  close(fd);
  if (held >= 0) close(held);
}

INSTANTIATE_TEST_SUITE_P(Ports, Loop, ::testing::ValuesIn(kSituations),
                         pttest::ByRowName());

}  // namespace

// Counts poll(2) calls made by threads other than the test's own: the
// emulator's serving loop.
extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
  using PollFn = int (*)(struct pollfd*, nfds_t, int);
  static PollFn real = reinterpret_cast<PollFn>(dlsym(RTLD_NEXT, "poll"));
  if (std::this_thread::get_id() != g_test_thread) ++g_loop_polls;
  return real(fds, n, timeout);
}

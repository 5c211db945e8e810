/*
 * Makes one pty per UART and keeps its master descriptor and slave path under the same index; the
 * destructor closes the masters, so a descriptor from UartFd() is good only while the Testbed
 * lives.
 */
#include "testbed.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ptsim {

Testbed::~Testbed() {
  for (int fd : master_) {
    if (fd >= 0) close(fd);
  }
}

std::string Testbed::UartPath(int index) { return "/dev/ttyMT" + std::to_string(index); }

Result Testbed::Start() {
  // Slot 0 is filled first, so a Start() that got past UART 0 cannot be repeated, even if it
  // failed at a later one.
  if (master_[0] >= 0) return Error("the UARTs are already made");
  for (int i = 0; i < kUarts; ++i) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
      // The message is built before close(), which may change errno.
      const Result r = Error("cannot make a pty for " + UartPath(i) + ": " + strerror(errno));
      if (master >= 0) close(master);
      return r;
    }
    // The line as a UART carries it: every byte as it is, no echo. Set on
    // the master, which shares the slave's settings.
    termios raw{};
    if (tcgetattr(master, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(master, TCSANOW, &raw);
    }
    master_[i] = master;
    pty_[i] = name;
  }
  return Ok();
}

int Testbed::UartFd(int index) const {
  return index >= 0 && index < kUarts ? master_[index] : -1;
}

const std::string& Testbed::UartPty(int index) const {
  static const std::string none;
  return index >= 0 && index < kUarts ? pty_[index] : none;
}

}  // namespace ptsim

// The terminal's UARTs on a Linux host: a pty per UART, /dev/ttyMT0 to
// /dev/ttyMT3. The peripheral controller serves the masters; the device
// shim (devices/shim.h) opens a UART's slave for a program's open of its
// path, in the process (an attached device server) or in a program run by
// `ptsim run` (the device channel names the slaves).
#ifndef PTSIM_TESTBED_H
#define PTSIM_TESTBED_H

#include <string>

#include "result.h"

namespace ptsim {

class Testbed {
 public:
  static constexpr int kUarts = 4;

  Testbed() = default;
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Makes the four ptys, raw (no echo, no line discipline), as a UART is.
  Result Start();
  // The path a program opens for UART `index`: "/dev/ttyMT3".
  static std::string UartPath(int index);
  // Master side of UART `index`'s pty, -1 if there is none.
  int UartFd(int index) const;
  // The slave of UART `index`'s pty ("/dev/pts/7"), empty if there is none.
  const std::string& UartPty(int index) const;

 private:
  int master_[kUarts] = {-1, -1, -1, -1};
  std::string pty_[kUarts];
};

}  // namespace ptsim

#endif

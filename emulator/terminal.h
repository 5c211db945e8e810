// The emulated terminal: the peripheral controller with every module model,
// served on the UART ptys of a umockdev testbed or on ptys given to it.
#ifndef PTSIM_TERMINAL_H
#define PTSIM_TERMINAL_H

#include <memory>
#include <string>

#include "controller.h"

namespace ptsim {

class Testbed;

class Terminal {
 public:
  Terminal();
  ~Terminal();

  // Creates a umockdev testbed and serves /dev/ttyMT2 and /dev/ttyMT3 from it.
  // Returns false (see error()) when not running under umockdev-wrapper.
  bool StartTestbed();
  // Serves UART `port` on the master side `fd` of a pty of the caller's.
  void ServeFd(int port, int fd);
  void Start() { controller_.Start(); }
  void Stop() { controller_.Stop(); }

  ControlResult Control(const std::string& line) { return controller_.Control(line); }
  Controller& controller() { return controller_; }
  Transcript& transcript() { return controller_.transcript(); }
  const std::string& error() const { return error_; }
  // Master side of UART `port`'s pty in the testbed, -1 without one.
  int TestbedUart(int port) const;

 private:
  Controller controller_;
  std::unique_ptr<Testbed> testbed_;
  std::string error_;
};

}  // namespace ptsim

#endif

// The terminal's device nodes on a Linux host, through umockdev: inside a
// process run under umockdev-wrapper (and its children), /dev/ttyMT0 to
// /dev/ttyMT3 are ptys whose master sides the emulator serves, and
// /dev/mtgpio is a node whose ioctls umockdev hands to the GPIO driver model,
// /dev/spiminilcd one whose writes and ioctls go to the panel.
#ifndef PTSIM_TESTBED_H
#define PTSIM_TESTBED_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace ptsim {

class DeviceServer;

class Testbed {
 public:
  // True when this process runs under umockdev-wrapper, so a testbed can
  // redirect device paths.
  static bool Available();

  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Makes the testbed and its four UART nodes; fails when this process does
  // not run under umockdev-wrapper.
  Result Start();
  // Master side of /dev/ttyMT<index>'s pty, -1 if there is none.
  int UartFd(int index) const;
  // Serves the writes and ioctls of the server's node `node` (the server
  // must outlive the testbed) for programs without the device shim, and
  // takes the node away while its device is missing.
  Result ServeNode(DeviceServer* server, int node);

 private:
  // Closes the pty master that umockdev made for `node`, if any.
  void CloseNode(const char* node);
  // What moves `node` aside in the testbed while its device is missing.
  std::function<void(bool)> HideWhenMissing(const char* node) const;
  UMockdevTestbed* bed_ = nullptr;
  bool ok_ = false;               // started
  struct Served {
    std::string path;
    void* handler;  // the UMockdevIoctlBase serving it
  };
  std::vector<Served> served_;
};

}  // namespace ptsim

#endif

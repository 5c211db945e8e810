// The terminal's device nodes on a Linux host, through umockdev: inside a
// process run under umockdev-wrapper (and its children), /dev/ttyMT0 to
// /dev/ttyMT3 are ptys whose master sides the emulator serves, and
// /dev/mtgpio is a node whose ioctls umockdev hands to the GPIO driver model,
// /dev/spiminilcd one whose writes and ioctls go to the panel.
#ifndef PTSIM_TESTBED_H
#define PTSIM_TESTBED_H

#include <functional>
#include <string>

#include "result.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace ptsim {

class GpioDriver;
class Panel;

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
  // Serves /dev/mtgpio's ioctls with `gpio` (which must outlive the testbed),
  // and takes the node away while the driver says it is missing.
  Result ServeGpio(GpioDriver* gpio);
  // Serves /dev/spiminilcd's writes and ioctls with `panel` (which must
  // outlive the testbed), and takes the node away while it is missing.
  Result ServeSpi(Panel* panel);

 private:
  // Closes the pty master that umockdev made for `node`, if any.
  void CloseNode(const char* node);
  // Adds the device of `record` and serves its node with `handler` (a
  // UMockdevIoctlBase, released on failure).
  Result AttachNode(const char* record, const char* node, void* handler);
  // What moves `node` aside in the testbed while its device is missing.
  std::function<void(bool)> HideWhenMissing(const char* node) const;
  UMockdevTestbed* bed_ = nullptr;
  bool ok_ = false;               // started
  void* gpio_handler_ = nullptr;  // the UMockdevIoctlBase serving /dev/mtgpio
  void* spi_handler_ = nullptr;   // the one serving /dev/spiminilcd
};

}  // namespace ptsim

#endif

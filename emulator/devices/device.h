// A device of the emulated terminal that sits on a node of its own (the GPIO
// driver on /dev/mtgpio, the customer display's panel behind the SPI node),
// beside the peripheral controller's frame models on the UARTs. Devices take
// control lines addressed by their name and write to the terminal's one
// transcript.
#ifndef PTSIM_DEVICES_DEVICE_H
#define PTSIM_DEVICES_DEVICE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "model.h"
#include "transcript.h"

namespace ptsim {

class Device {
 public:
  virtual ~Device() = default;
  // The word that addresses the device in control lines ("gpio").
  virtual std::string name() const = 0;
  // One control line, without the device's name.
  virtual Result Control(const Args& args) = 0;
  // Its control lines as `ptsim help` prints them, in the layout of the
  // models' Help(): the line, then "# what it does" from column 32.
  virtual std::string Help() const { return ""; }
};

// Whether a device's node is there. The control lines "missing" and
// "present" change it; the testbed moves the node aside and back through the
// hook, so that an open fails with ENOENT as on a terminal without the device.
class NodePresence {
 public:
  explicit NodePresence(const char* node) : node_(node) {}
  const char* node() const { return node_; }
  bool present() const;
  // Called with the new state whenever it changes.
  void OnChange(std::function<void(bool present)> hook);
  // The line "missing" (false) or "present" (true): noted in `transcript`
  // (when not null) if it changes anything.
  Result Set(bool present, Transcript* transcript);

 private:
  const char* node_;
  mutable std::mutex mu_;
  bool present_ = true;
  std::function<void(bool)> hook_;
};

// An ioctl that a device answers 0 whatever its state, as long as the rule
// stands: `request` (kAnyRequest: every request) with an argument from arg_lo
// to arg_hi. A program in another process then goes on at once instead of
// waiting for the answer (see devices/channel.h); the device still takes the
// request, in order.
struct PostedIoctl {
  static constexpr uint64_t kAnyRequest = ~0ULL;
  uint64_t request;
  uint64_t arg_lo, arg_hi;
};

// A device on a node of its own under /dev. The device server (server.h)
// serves its node to every way a program meets the terminal.
class NodeDevice : public Device {
 public:
  explicit NodeDevice(const char* node) : presence_(node) {}
  // The node's path ("/dev/mtgpio").
  const char* node() const { return presence_.node(); }
  // False after the line "missing": an open of the node fails with ENOENT.
  bool present() const { return presence_.present(); }
  // Called with the new state when "missing" or "present" changes it.
  void OnPresence(std::function<void(bool present)> hook) { presence_.OnChange(std::move(hook)); }

  // One write(2) on the node: the bytes taken, or -1 with *err set.
  virtual long NodeWrite(const uint8_t* bytes, size_t n, int* err) {
    (void)bytes;
    (void)n;
    *err = EINVAL;  // the node takes no writes
    return -1;
  }
  // One ioctl(2) on the node, its argument by value: the result, or -1 with
  // *err set.
  virtual long NodeIoctl(unsigned long request, unsigned long arg, int* err) = 0;
  // The requests answered 0 in the device's present state (see PostedIoctl).
  // Asked again after every control line.
  virtual std::vector<PostedIoctl> Posted() const { return {}; }

 protected:
  // The lines "missing" and "present".
  Result SetPresent(bool present, Transcript* transcript) { return presence_.Set(present, transcript); }

 private:
  NodePresence presence_;
};

}  // namespace ptsim

#endif

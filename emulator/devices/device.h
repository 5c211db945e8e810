// A device of the emulated terminal that sits on a node of its own (the GPIO
// driver on /dev/mtgpio, the customer display's panel behind the SPI node),
// beside the peripheral controller's frame models on the UARTs. Devices take
// control lines addressed by their name and write to the terminal's one
// transcript.
#ifndef PTSIM_DEVICES_DEVICE_H
#define PTSIM_DEVICES_DEVICE_H

#include <functional>
#include <mutex>
#include <string>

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

}  // namespace ptsim

#endif

// A device of the emulated terminal that sits on a node of its own (the GPIO
// driver on /dev/mtgpio, the customer display's panel behind the SPI node),
// beside the peripheral controller's frame models on the UARTs. Devices take
// control lines addressed by their name and write to the terminal's one
// transcript.
#ifndef PTSIM_DEVICES_DEVICE_H
#define PTSIM_DEVICES_DEVICE_H

#include <string>

#include "model.h"

namespace ptsim {

class Device {
 public:
  virtual ~Device() = default;
  // The word that addresses the device in control lines ("gpio").
  virtual std::string name() const = 0;
  // One control line, without the device's name.
  virtual ControlResult Control(const Args& args) = 0;
  // Its control lines as `ptsim help` prints them, in the layout of the
  // models' Help(): the line, then "# what it does" from column 32.
  virtual std::string Help() const { return ""; }
};

}  // namespace ptsim

#endif

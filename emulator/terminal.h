// The emulated terminal, a terminal of devices: the peripheral controller
// with its frame models on the UARTs, and device models on nodes of their own
// (the GPIO driver on /dev/mtgpio, the customer display's panel behind
// /dev/spiminilcd, which asks the driver for the levels of lines 61, 64 and 65). One control dispatch addresses them all
// by name, and one transcript records what each of them saw.
#ifndef PTSIM_TERMINAL_H
#define PTSIM_TERMINAL_H

#include <memory>
#include <string>
#include <vector>

#include "controller.h"
#include "devices/gpio.h"
#include "devices/panel.h"
#include "devices/server.h"
#include "models/printer.h"

namespace ptsim {

class Testbed;

class Terminal {
 public:
  Terminal();
  ~Terminal();

  // Makes the UARTs' ptys (testbed.h), names them to the device server, and
  // serves /dev/ttyMT2 and /dev/ttyMT3 (before the server serves programs).
  Result StartTestbed();
  // Serves UART `port` on the master side `fd` of a pty of the caller's.
  void ServeFd(int port, int fd);
  void Start() { controller_.Start(); }
  void Stop() { controller_.Stop(); }

  // A line that starts with a device's name goes to that device; any other to
  // the controller (faults, transcript, frame models).
  Result Control(const std::string& line);
  // The emulator's own outputs, by typed calls rather than composed control
  // lines (a path in a line has to survive the line's quoting; a `"` cannot).
  // Each first takes in what the program did, as a control line does.
  // The receipt so far, one line per request ("printer receipt").
  std::string Receipt();
  // The receipt as the paper shows it (Printer::Draw).
  Result DrawReceipt(Printer::Picture* picture);
  // What the customer sees (`screen`) or the frame memory, as PNG bytes.
  Result PanelPng(bool screen, std::string* png);
  // Notes a control line that `origin` ("control", "page") had done, as
  // "-- origin: LINE" with LINE as ShownLine() gives it.
  void NoteLine(const std::string& origin, const std::string& line);
  // A line as the transcript shows it: a device's words as they are (no
  // device line holds a secret), a model's masked by the model's grammar
  // (Controller::ShownLine).
  std::string ShownLine(const std::string& line) const;
  // The control lines of the scenario file at `path` (a regular file of at
  // most kMaxScenario bytes), in order; fails at the first refused one, as
  // "PATH:LINE: why".
  Result RunScenario(const std::string& path);
  static constexpr size_t kMaxScenario = 1u << 20;
  // Adds a device model (the panel, say); its name addresses it in control
  // lines. Devices write to transcript(). A device with a node of its own
  // (NodeDevice) joins the device server's node table: that is all it takes
  // for every way in to reach it.
  void AddDevice(std::shared_ptr<Device> device);
  Device* FindDevice(const std::string& name) const;
  GpioDriver& gpio() { return *gpio_; }
  Panel& panel() { return *panel_; }
  Controller& controller() { return controller_; }
  // The device nodes, for every way in (devices/server.h).
  DeviceServer& nodes() { return nodes_; }
  Transcript& transcript() { return controller_.transcript(); }
  // Master side of UART `port`'s pty, -1 before StartTestbed.
  int TestbedUart(int port) const;

 private:
  Controller controller_;
  DeviceServer nodes_{&controller_.transcript()};
  std::shared_ptr<GpioDriver> gpio_;
  std::shared_ptr<Panel> panel_;
  std::shared_ptr<Printer> printer_;
  std::vector<std::shared_ptr<Device>> devices_;
  std::unique_ptr<Testbed> testbed_;
};

}  // namespace ptsim

#endif

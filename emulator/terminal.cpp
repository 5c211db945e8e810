/*
 * Wires one emulated terminal together: module models on two UARTs of the controller, with the
 * GPIO driver and the panel beside them as devices. A control line is tried as help, then as a
 * node line, then by the device its first word names, and otherwise goes to the controller.
 * Control lines other than help, the receipt and the panel picture drain the nodes first, so that
 * earlier program calls count. StartTestbed() makes the ptys and starts the controller, while
 * ServeFd() only attaches a descriptor the caller already has.
 */
#include "terminal.h"

#include "models/contact.h"
#include "models/contactless.h"
#include "models/msr.h"
#include "models/printer.h"
#include "models/sam.h"
#include "models/scanner.h"
#include "models/system.h"
#include "files.h"
#include "testbed.h"

namespace ptsim {

namespace {
constexpr int kUartPrinter = 2;  // printer, scanner, system: 3,500,000 baud
constexpr int kUartCards = 3;    // card readers, SAMs, stripe reader: 115,200 baud
}  // namespace

Terminal::Terminal() {
  controller_.AddModel(kUartCards, 8, std::make_shared<SamSlot>(8));
  controller_.AddModel(kUartCards, 9, std::make_shared<SamSlot>(9));
  printer_ = std::make_shared<Printer>();
  auto system = std::make_shared<System>();
  // The lambda shares ownership of system, so it can be asked for as long as the printer keeps it,
  // and it answers with the language set at that moment.
  printer_->SetLanguageSource([system] { return system->language(); });
  controller_.AddModel(kUartPrinter, 2, printer_);
  controller_.AddModel(kUartPrinter, 11, system);
  controller_.AddModel(kUartPrinter, 12, std::make_shared<Scanner>());
  controller_.AddModel(kUartCards, 5, std::make_shared<ContactlessReader>());
  controller_.AddModel(kUartCards, 7, std::make_shared<ContactSlot>());
  controller_.AddModel(kUartCards, 4, std::make_shared<StripeReader>());
  gpio_ = std::make_shared<GpioDriver>(&controller_.transcript());
  AddDevice(gpio_);
  // Raw pointers go into the two callbacks because driver and panel refer to each other; shared
  // ones would form a cycle and neither would be freed.
  GpioDriver* gpio = gpio_.get();
  // The panel's pins take the level the driver drives on lines 61, 64 and 65
  // (outputs on the board: the library sets only 65's direction itself).
  panel_ = std::make_shared<Panel>(
      &controller_.transcript(), [gpio](int line) { return gpio->GetLine(line).out_high ? 1 : 0; });
  AddDevice(panel_);
  Panel* panel = panel_.get();
  gpio_->OnOutputChange([panel](int line, int level) { panel->LineChanged(line, level); });
}

void Terminal::AddDevice(std::shared_ptr<Device> device) {
  // The node list gets a plain pointer, taken before the move below empties device; devices_ holds
  // the owning one.
  if (auto* node = dynamic_cast<NodeDevice*>(device.get())) nodes_.Add(node);
  devices_.push_back(std::move(device));
}

Device* Terminal::FindDevice(const std::string& name) const {
  for (const auto& d : devices_) {
    if (d->name() == name) return d.get();
  }
  return nullptr;
}

namespace {
constexpr const char* kNodeHelp =
    "node PATH absent | present     # a UART or node is gone (open fails, ENOENT) / back\n";

std::string DeviceHelp(const Device& device) {
  std::string text = device.Help();
  if (text.empty())
    text = device.name() + " ...                   # (this device has no help text yet)\n";
  if (text.back() != '\n') text += '\n';
  return text;
}
}  // namespace

Result Terminal::Control(const std::string& line) {
  if (Result r = CheckLine(line); !r.ok) return r;
  const Args args = SplitLine(line);
  // help: the controller's lines and its models', then the devices'.
  if (!args.empty() && args[0] == "help" && args.size() <= 2) {
    // A device's name wins over the controller's help topics, just as it does for control lines
    // below.
    if (args.size() == 2) {
      if (const Device* device = FindDevice(args[1])) return Ok(DeviceHelp(*device));
      return controller_.Control(line);
    }
    Result r = controller_.Control(line);
    r.text += kNodeHelp;
    for (const auto& d : devices_) r.text += DeviceHelp(*d);
    return r;
  }
  // What a program did before the line is done under the state before it,
  // and what it does after the answer sees the state after it.
  nodes_.Drain();
  // What the panel is still receiving goes into the transcript first.
  if (args.size() == 1 && args[0] == "transcript") panel_->Flush();
  if (!args.empty() && args[0] == "node") {
    if (args.size() != 3 || (args[2] != "absent" && args[2] != "present"))
      return Error("usage: node PATH absent|present (node /dev/ttyMT3 absent)");
    return nodes_.SetPresent(args[1], args[2] == "present");
  }
  if (!args.empty()) {
    if (Device* device = FindDevice(args[0])) {
      Result r = device->Control(Args(args.begin() + 1, args.end()));
      // Published whether or not the device accepted the line, and before the answer is returned.
      nodes_.Publish();
      return r;
    }
  }
  return controller_.Control(line);
}

std::string Terminal::Receipt() {
  nodes_.Drain();
  std::string text;
  // The callback fills a local through a reference, so it must have run by the time Inspect()
  // returns.
  controller_.Inspect([&] { text = printer_->Receipt(); });
  return text;
}

Result Terminal::DrawReceipt(Printer::Picture* picture) {
  nodes_.Drain();
  Result r;
  controller_.Inspect([&] { r = printer_->Draw(picture); });
  return r;
}

Result Terminal::PanelPng(bool screen, std::string* png) {
  nodes_.Drain();
  return panel_->Png(screen, png);
}

std::string Terminal::ShownLine(const std::string& line) const {
  if (CheckLine(line).ok) {
    const Args args = SplitLine(line);
    if (!args.empty() && FindDevice(args[0]) != nullptr) return JoinLine(args);
  }
  return controller_.ShownLine(line);
}

void Terminal::NoteLine(const std::string& origin, const std::string& line) {
  transcript().Add(EntryKind::kNote, -1, {}, origin + ": " + ShownLine(line));
}

Result Terminal::RunScenario(const std::string& path) {
  std::string text;
  if (const Result r = ReadFile(path, kMaxScenario, &text); !r.ok)
    return Error("cannot read " + r.text);
  int number = 0;
  // Blank lines are counted and run too, so the number in an error matches the file. The first
  // failure ends the run, with the effects of earlier lines left in place. For two one-letter
  // lines, each with its newline, start goes 0, 2, 4 and stops, so the final newline adds no third
  // line.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const Result r = Control(line);
    if (!r.ok) return Error(path + ":" + std::to_string(number) + ": " + r.text);
  }
  return Ok();
}

Terminal::~Terminal() {
  // Nodes are detached and their channel stopped before the controller. Members are destroyed only
  // after this body, so the devices and ptys still exist meanwhile.
  nodes_.DetachInProcess();
  nodes_.StopChannel();
  controller_.Stop();
}

Result Terminal::StartTestbed() {
  if (testbed_) return Error("the terminal's UARTs are already made");
  testbed_ = std::make_unique<Testbed>();
  if (Result r = testbed_->Start(); !r.ok) return r;
  // The device server names every UART's pty to the shim; a program's
  // writes on one follow its calls on the nodes.
  for (int port = 0; port < Testbed::kUarts; ++port)
    nodes_.AddUart(Testbed::UartPath(port), testbed_->UartPty(port));
  // Every UART gets a pty, but only the two that carry models are attached, and that before the
  // controller starts.
  for (int port : {kUartPrinter, kUartCards}) controller_.AttachPort(port, testbed_->UartFd(port));
  controller_.Start();
  return Ok();
}

void Terminal::ServeFd(int port, int fd) { controller_.AttachPort(port, fd); }

int Terminal::TestbedUart(int port) const { return testbed_ ? testbed_->UartFd(port) : -1; }

}  // namespace ptsim

// The terminal's GPIO driver, on /dev/mtgpio: one ioctl request per
// operation, the line number with bit 31 set passed by value as the argument.
//
//   request     number      what the driver does
//   mode-0..3   0x40049002  line mode 0 (.. 0x40049005 for mode 3)
//   dir-in      0x40049007  direction: input
//   dir-out     0x40049008  direction: output
//   pull-on     0x4004900A  pull resistor enabled
//   pull-off    0x4004900B  pull resistor disabled
//   select-up   0x4004900D  pull up
//   select-down 0x4004900E  pull down
//   out-low     0x40049014  output level low
//   out-high    0x40049015  output level high
//   get-in      0x80049012  result: the line's input level
//
// A request outside the table, a line without bit 31 or past the last line,
// and a request refused by a test are answered -1 (EINVAL), as a driver
// would. Every request is logged in order, in the terminal's transcript
// ("GPIO set-out 79 high") and in Requests().
//
// Requests reach the driver through the device server (server.h), the same
// for a program in the process and one run by ptsim; the table of posted
// requests (Posted) lets the latter go on without waiting for a request's
// answer where the answer is known: 0 for a request of the table on a line
// of the driver, while the request is not refused.
//
// Control lines: Help().
#ifndef PTSIM_DEVICES_GPIO_H
#define PTSIM_DEVICES_GPIO_H

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devices/device.h"
#include "transcript.h"

namespace ptsim {

class GpioDriver : public NodeDevice {
 public:
  enum : unsigned long {
    kMode0 = 0x40049002,
    kMode3 = 0x40049005,
    kDirIn = 0x40049007,
    kDirOut = 0x40049008,
    kPullOn = 0x4004900A,
    kPullOff = 0x4004900B,
    kSelectUp = 0x4004900D,
    kSelectDown = 0x4004900E,
    kInputLevel = 0x80049012,
    kOutLow = 0x40049014,
    kOutHigh = 0x40049015,
  };
  static constexpr unsigned long kPinFlag = 0x80000000UL;
  static constexpr int kLines = 256;
  static constexpr const char* kNode = "/dev/mtgpio";

  struct Line {
    int mode = 0;
    bool output = false;
    bool pull_enabled = false;
    bool pull_up = false;
    bool out_high = false;
    bool in_high = false;
  };
  // One request as it arrived and how it was answered.
  struct Request {
    unsigned long request = 0;
    unsigned long arg = 0;
    long result = 0;
    std::string text;  // as in the transcript: "set-out 79 high"
  };
  // Called after a request changed the level a line presents (see Level),
  // on the requesting thread and with the driver locked: a listener must not
  // call back into the driver.
  using Listener = std::function<void(int line, int level)>;

  explicit GpioDriver(Transcript* transcript) : NodeDevice(kNode), transcript_(transcript) {}

  std::string name() const override { return "gpio"; }
  Result Control(const Args& args) override;
  std::string Help() const override;

  // One ioctl on the node: 0 or the input level, or -1 with *err set.
  long Ioctl(unsigned long request, unsigned long arg, int* err);
  long NodeIoctl(unsigned long request, unsigned long arg, int* err) override {
    return Ioctl(request, arg, err);
  }
  std::vector<PostedIoctl> Posted() const override;
  // The level a line presents: its output level when it is an output, the
  // level set with "gpio in" otherwise. 0 or 1; 0 for a line out of range.
  int Level(int line) const;
  Line GetLine(int line) const;
  void OnChange(Listener listener);
  // Called, as OnChange's listeners, when a request changed the level a line
  // drives (its output latch), whatever its direction: a device wired to the
  // pin as an output sees it (the display's panel on line 61).
  void OnOutputChange(Listener listener);
  std::vector<Request> Requests() const;

  // The request's name in control lines and the log ("out-high"), or "".
  static std::string RequestName(unsigned long request);

 private:
  // "set-out 79 high", "get-in 21"
  static std::string Describe(unsigned long request, unsigned long line);
  // Applies a request of the table to a line; its result.
  static long Apply(unsigned long request, Line* line);
  int LevelLocked(int line) const;

  mutable std::mutex mu_;
  Transcript* transcript_;
  Line lines_[kLines];
  std::set<unsigned long> refused_;
  bool refuse_all_ = false;
  std::vector<Listener> listeners_;
  std::vector<Listener> output_listeners_;
  std::vector<Request> requests_;
};

}  // namespace ptsim

#endif

/*
 * Answers ioctl requests and control lines against an array of line states, all under one mutex. A
 * request passes the checks in Ioctl, changes a line through Apply, is reported to the listeners
 * if a level moved, and is then logged with its answer. Control lines set what the outside world
 * would: the input levels, and which requests are refused. The refusals steer both Ioctl and
 * Posted, so the two must keep agreeing on which requests succeed.
 */
#include "devices/gpio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace ptsim {

namespace {

struct RequestRow {
  unsigned long number;
  const char* name;
};

// The requests the driver knows; a number without a row is refused before anything else is looked
// at. A new row also needs a case in Describe and in Apply, or its log text is empty and its
// result -1.
const RequestRow kRequests[] = {
    {GpioDriver::kMode0, "mode-0"},       {GpioDriver::kMode0 + 1, "mode-1"},
    {GpioDriver::kMode0 + 2, "mode-2"},   {GpioDriver::kMode3, "mode-3"},
    {GpioDriver::kDirIn, "dir-in"},       {GpioDriver::kDirOut, "dir-out"},
    {GpioDriver::kPullOn, "pull-on"},     {GpioDriver::kPullOff, "pull-off"},
    {GpioDriver::kSelectUp, "select-up"}, {GpioDriver::kSelectDown, "select-down"},
    {GpioDriver::kOutLow, "out-low"},     {GpioDriver::kOutHigh, "out-high"},
    {GpioDriver::kInputLevel, "get-in"},
};

// At least eight digits; the buffer also holds the sixteen of a 64-bit value.
std::string HexNumber(unsigned long v) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%08lX", v);
  return buf;
}

// Leaves *high alone when the text is no level, so the caller must check the result first.
bool ParseLevel(const std::string& text, bool* high) {
  if (text == "1" || text == "high") {
    *high = true;
    return true;
  }
  if (text == "0" || text == "low") {
    *high = false;
    return true;
  }
  return false;
}

}  // namespace

// An empty result doubles as the test for an unknown request, in Ioctl and in the "refuse" line.
std::string GpioDriver::RequestName(unsigned long request) {
  for (const RequestRow& row : kRequests) {
    if (row.number == request) return row.name;
  }
  return "";
}

std::string GpioDriver::Describe(unsigned long request, unsigned long line) {
  const std::string n = std::to_string(line);
  if (request >= kMode0 && request <= kMode3)
    return "set-mode " + n + " " + std::to_string(request - kMode0);
  switch (request) {
    case kDirIn: return "set-dir " + n + " in";
    case kDirOut: return "set-dir " + n + " out";
    case kPullOn: return "pull-enable " + n + " on";
    case kPullOff: return "pull-enable " + n + " off";
    case kSelectUp: return "pull-select " + n + " up";
    case kSelectDown: return "pull-select " + n + " down";
    case kOutLow: return "set-out " + n + " low";
    case kOutHigh: return "set-out " + n + " high";
    case kInputLevel: return "get-in " + n;
    default: return "";
  }
}

// Opposite requests share a field, which takes the truth of "is it the on, up, out or high one".
// The get-in result is the input level even on a line set to output, where LevelLocked gives the
// output level instead.
long GpioDriver::Apply(unsigned long request, Line* l) {
  if (request >= kMode0 && request <= kMode3) {
    l->mode = static_cast<int>(request - kMode0);
    return 0;
  }
  switch (request) {
    case kDirIn:
    case kDirOut: l->output = request == kDirOut; return 0;
    case kPullOn:
    case kPullOff: l->pull_enabled = request == kPullOn; return 0;
    case kSelectUp:
    case kSelectDown: l->pull_up = request == kSelectUp; return 0;
    case kOutLow:
    case kOutHigh: l->out_high = request == kOutHigh; return 0;
    case kInputLevel: return l->in_high ? 1 : 0;
    default: return -1;
  }
}

long GpioDriver::Ioctl(unsigned long request, unsigned long arg, int* err) {
  std::lock_guard<std::mutex> lock(mu_);
  *err = 0;
  std::string text;
  long result = -1;
  // The line number without its flag: 0x8000004F gives 79. Other high bits stay in, so that such
  // an argument fails the range check.
  const unsigned long pin = arg & ~kPinFlag;
  // The order of the checks matters: Describe has no text for an unknown request, and the line may
  // index lines_ only after the range check.
  if (RequestName(request).empty()) {
    text = "request " + HexNumber(request) + " arg " + HexNumber(arg) +
           ": refused (not a request of this driver)";
  } else if ((arg & kPinFlag) == 0) {
    text = Describe(request, arg) + ": refused (no line flag, bit 31)";
  } else if (pin >= static_cast<unsigned long>(kLines)) {
    text = Describe(request, pin) + ": refused (no such line)";
  } else if (refuse_all_ || refused_.count(request) != 0) {
    text = Describe(request, pin) + ": refused";
  } else {
    const int line = static_cast<int>(pin);
    // Two values are compared because they move separately. On a fresh line, out-high changes the
    // latch but not the level, as the line is still an input; a following dir-out then raises the
    // level from 0 to 1 and leaves the latch alone.
    const int before = LevelLocked(line);
    const bool out_before = lines_[line].out_high;
    result = Apply(request, &lines_[line]);
    text = Describe(request, pin);
    if (request == kInputLevel) text += " = " + std::to_string(result);
    const int after = LevelLocked(line);
    if (after != before) {
      for (const Listener& l : listeners_) l(line, after);
    }
    if (lines_[line].out_high != out_before) {
      for (const Listener& l : output_listeners_) l(line, lines_[line].out_high ? 1 : 0);
    }
  }
  if (result < 0) *err = EINVAL;
  // Refused requests are kept too. The entry follows the listeners' calls, so whatever they write
  // to the transcript themselves stands before the request that caused it.
  requests_.push_back(Request{request, arg, result, text});
  if (transcript_ != nullptr) transcript_->Add(EntryKind::kGpio, -1, {}, text);
  return result;
}

// For callers that already hold mu_, which Level would lock a second time.
int GpioDriver::LevelLocked(int line) const {
  if (line < 0 || line >= kLines) return 0;
  const Line& l = lines_[line];
  return (l.output ? l.out_high : l.in_high) ? 1 : 0;
}

int GpioDriver::Level(int line) const {
  std::lock_guard<std::mutex> lock(mu_);
  return LevelLocked(line);
}

// Returns a copy; a line out of range reads as a fresh one, with everything low or off.
GpioDriver::Line GpioDriver::GetLine(int line) const {
  std::lock_guard<std::mutex> lock(mu_);
  return line >= 0 && line < kLines ? lines_[line] : Line{};
}

// A listener hears of later changes; the levels at the time it is added are not reported to it.
void GpioDriver::OnChange(Listener listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listeners_.push_back(std::move(listener));
}

void GpioDriver::OnOutputChange(Listener listener) {
  std::lock_guard<std::mutex> lock(mu_);
  output_listeners_.push_back(std::move(listener));
}

std::vector<PostedIoctl> GpioDriver::Posted() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<PostedIoctl> out;
  // With everything refused no answer is known to be 0, so nothing may be posted.
  if (refuse_all_) return out;
  for (const RequestRow& row : kRequests) {
    // get-in answers a level: the caller waits for it.
    if (row.number == kInputLevel || refused_.count(row.number) != 0) continue;
    // Covers 0x80000000 to 0x800000FF, the arguments that Ioctl accepts. A wider range would
    // promise 0 where Ioctl answers -1.
    out.push_back(PostedIoctl{row.number, kPinFlag, kPinFlag + kLines - 1});
  }
  return out;
}

std::vector<GpioDriver::Request> GpioDriver::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::string GpioDriver::Help() const {
  return "gpio line N                    # query: \"mode=0 dir=out pull=off select=down out=high\n"
         "                               #   in=low\"\n"
         "gpio in N 0|1|low|high         # the input level that get-in answers on line N\n"
         "gpio refuse REQUEST|*|none     # the driver refuses that request (name or number),\n"
         "                               #   every request, or none again\n"
         "gpio missing | present         # the node /dev/mtgpio is gone (open fails) / back\n";
}

// Each verb is matched together with its number of words, so a known verb with too few or too many
// ends at the usage text.
Result GpioDriver::Control(const Args& args) {
  const char* usage = "gpio: line N | in N 0|1 | refuse REQUEST|*|none | missing | present";
  if (args.empty()) return Error(usage);
  const std::string& verb = args[0];
  long v;
  if (verb == "line" && args.size() == 2) {
    if (!ParseInt(args[1], 0, kLines - 1, &v)) return Error("gpio: no line " + args[1]);
    const Line l = GetLine(static_cast<int>(v));
    return Ok("mode=" + std::to_string(l.mode) + " dir=" + (l.output ? "out" : "in") + " pull=" +
              (l.pull_enabled ? "on" : "off") + " select=" + (l.pull_up ? "up" : "down") +
              " out=" + (l.out_high ? "high" : "low") + " in=" + (l.in_high ? "high" : "low"));
  }
  if (verb == "in" && args.size() == 3) {
    bool high;
    if (!ParseInt(args[1], 0, kLines - 1, &v)) return Error("gpio: no line " + args[1]);
    if (!ParseLevel(args[2], &high)) return Error("gpio: level is 0, 1, low or high");
    std::lock_guard<std::mutex> lock(mu_);
    const int line = static_cast<int>(v);
    // Works as in Ioctl: on a line set to output the presented level stays, so no listener is
    // called, though get-in answers the new value. The output listeners are left out because the
    // latch is not touched.
    const int before = LevelLocked(line);
    lines_[line].in_high = high;
    const int after = LevelLocked(line);
    if (after != before) {
      for (const Listener& l : listeners_) l(line, after);
    }
    return Ok();
  }
  if (verb == "refuse" && args.size() == 2) {
    std::lock_guard<std::mutex> lock(mu_);
    // A flag of its own, beside the set: "none" has to reset both. Named requests add up until
    // then.
    if (args[1] == "*") {
      refuse_all_ = true;
      return Ok();
    }
    if (args[1] == "none") {
      refuse_all_ = false;
      refused_.clear();
      return Ok();
    }
    for (const RequestRow& row : kRequests) {
      if (args[1] == row.name) {
        refused_.insert(row.number);
        return Ok();
      }
    }
    char* end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success. Base 0 takes
    // decimal as well as 0x numbers; the tests on end reject text without digits or with something
    // after them.
    errno = 0;
    const unsigned long number = strtoul(args[1].c_str(), &end, 0);
    if (errno == 0 && end != args[1].c_str() && *end == '\0' && !RequestName(number).empty()) {
      refused_.insert(number);
      return Ok();
    }
    return Error("gpio: not a request of the driver: " + args[1]);
  }
  if ((verb == "missing" || verb == "present") && args.size() == 1)
    return SetPresent(verb == "present", transcript_);
  return Error(usage);
}

}  // namespace ptsim

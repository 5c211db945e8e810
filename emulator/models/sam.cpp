#include "models/sam.h"

#include <algorithm>

namespace ptsim {

namespace {
// A SAM-like answer to reset: direct convention, four historical bytes.
const Bytes kDefaultAtr = {0x3B, 0x04, 0x50, 0x53, 0x41, 0x4D};
const Bytes kInsNotSupported = {0x6D, 0x00};
}  // namespace

SamSlot::SamSlot(uint8_t module) : module_(module), atr_(kDefaultAtr) {}

std::string SamSlot::name() const { return "sam" + std::to_string(module_); }

std::string SamSlot::CommandName(uint8_t command) const {
  switch (command) {
    case kActivate: return "activate";
    case kApdu: return "apdu";
    case kMove: return "move";
    default: return std::to_string(command);
  }
}

std::optional<Reply> SamSlot::Handle(const Request& request) {
  switch (request.command) {
    case kActivate:
      if (!present_) return Answer(0);
      active_ = true;
      return Answer(1, atr_);
    case kApdu: {
      last_apdu_ = request.body;
      if (!present_ || !active_) return Answer(0);
      for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        const Bytes& prefix = it->first;
        if (prefix.size() <= request.body.size() &&
            std::equal(prefix.begin(), prefix.end(), request.body.begin())) {
          return Answer(1, it->second);
        }
      }
      return Answer(1, kInsNotSupported);
    }
    case kMove:
      active_ = false;
      return Answer(1);
    default: {
      Reply refused;
      refused.flag = 0;
      return refused;
    }
  }
}

ControlResult SamSlot::Control(const Args& args) {
  if (args.empty()) return ControlError(name() + ": atr|apdu|clear-apdus|remove|insert|last-apdu|state");
  const std::string& what = args[0];
  if (what == "atr" && args.size() <= 2) {
    Bytes atr;  // no argument: empty activation data
    if (args.size() == 2 && !ParseHex(args[1], &atr)) return ControlError("bad hex: " + args[1]);
    atr_ = atr;
    return {};
  }
  if (what == "apdu" && args.size() == 3) {
    Bytes prefix, response;
    if (!ParseHex(args[1], &prefix) || !ParseHex(args[2], &response)) {
      return ControlError("bad hex in apdu rule");
    }
    rules_.emplace_back(prefix, response);
    return {};
  }
  if (what == "clear-apdus") {
    rules_.clear();
    return {};
  }
  if (what == "remove" || what == "insert") {
    present_ = what == "insert";
    if (!present_) active_ = false;
    return {};
  }
  if (what == "last-apdu") return {true, Hex(last_apdu_)};
  if (what == "state") {
    return {true, std::string(present_ ? "present" : "absent") + (active_ ? " active" : " idle")};
  }
  return ControlError(name() + ": unknown control " + what);
}

}  // namespace ptsim

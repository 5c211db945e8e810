#include "models/contact.h"

#include <algorithm>

namespace ptsim {

namespace {
// Direct convention, T=0, eight historical bytes.
const Bytes kDefaultAtr = {0x3B, 0x68, 0x00, 0x00, 0x43, 0x4F, 0x4E, 0x54, 0x41, 0x43, 0x54, 0x31};
const Bytes kInsNotSupported = {0x6D, 0x00};
}  // namespace

ContactSlot::ContactSlot() : atr_(kDefaultAtr) {}

std::string ContactSlot::CommandName(uint8_t command) const {
  switch (command) {
    case kSeek: return "seek";
    case kActivate: return "activate";
    case kApdu: return "apdu";
    case kMove: return "move";
    case kModeIccard: return "iccard-mode";
    case kModeEmv: return "emv-mode";
    default: return std::to_string(command);
  }
}

std::optional<Reply> ContactSlot::Handle(const Request& request) {
  switch (request.command) {
    case kModeIccard:
      mode_ = Mode::kIccard;
      return Answer(1);
    case kModeEmv:
      mode_ = Mode::kEmv;
      return Answer(1);
    case kSeek:
      return Answer(present_ ? 1 : 0);
    case kActivate:
      if (!present_) return Answer(0);
      powered_ = true;
      return Answer(1, atr_);
    case kApdu: {
      last_apdu_ = request.body;
      if (!present_ || !powered_) return Answer(0);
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
      powered_ = false;
      return Answer(1);
    default: {
      Reply refused;
      refused.flag = 0;
      return refused;
    }
  }
}

ControlResult ContactSlot::Control(const Args& args) {
  if (args.empty()) {
    return ControlError("iccard: insert|remove|atr|apdu|clear-apdus|last-apdu|state");
  }
  const std::string& what = args[0];
  if ((what == "insert" || what == "atr") && args.size() <= 2) {
    Bytes atr;
    if (args.size() == 2 && !ParseHex(args[1], &atr)) return ControlError("bad hex: " + args[1]);
    if (what == "atr" || args.size() == 2) atr_ = atr;
    if (what == "insert") present_ = true;
    return {};
  }
  if (what == "remove" && args.size() == 1) {
    present_ = false;
    powered_ = false;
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
  if (what == "last-apdu") return {true, Hex(last_apdu_)};
  if (what == "state") {
    static const char* const kModes[] = {"none", "iccard", "emv"};
    return {true, std::string(present_ ? "present" : "absent") + (powered_ ? " powered" : " idle") +
                      " mode=" + kModes[static_cast<int>(mode_)]};
  }
  return ControlError("iccard: unknown control " + what);
}

}  // namespace ptsim

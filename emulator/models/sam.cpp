#include "models/sam.h"

#include <algorithm>

namespace ptsim {

namespace {
// A SAM-like answer to reset: direct convention, four historical bytes.
const Bytes kDefaultAtr = {0x3B, 0x04, 0x50, 0x53, 0x41, 0x4D};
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
      return Answer(1, rules_.Respond(request.body));
    }
    case kMove: active_ = false; return Answer(1);
    default: return Refused();
  }
}

ControlResult SamSlot::Control(const Args& args) {
  if (args.empty())
    return ControlError(name() + ": atr|apdu|clear-apdus|remove|insert|last-apdu|state");
  const std::string& what = args[0];
  if (what == "atr" && args.size() <= 2) {
    Bytes atr;  // no argument: empty activation data
    if (args.size() == 2 && !ParseHex(args[1], &atr)) return ControlError("bad hex: " + args[1]);
    atr_ = atr;
    return {};
  }
  if (what == "apdu") return rules_.Add(args);
  if (what == "clear-apdus") {
    rules_.Clear();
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

std::string SamSlot::Help() const {
  return
      "sam8 atr [HEX]                 # activation data of the SAM in slot 1 (sam9: slot 2)\n"
      "sam8 apdu PREFIX RESP          # answer RESP to command APDUs starting with PREFIX\n"
      "                               #   (latest rule wins; unmatched: 6D00)\n"
      "sam8 clear-apdus\n"
      "sam8 remove | insert           # take the SAM out / put it back\n"
      "sam8 last-apdu | state         # queries: the last command APDU; \"present active\" ...\n";
}

}  // namespace ptsim

#include "models/contact.h"

#include <algorithm>

namespace ptsim {

namespace {
// Direct convention, T=0, eight historical bytes.
const Bytes kDefaultAtr = {0x3B, 0x68, 0x00, 0x00, 0x43, 0x4F, 0x4E, 0x54, 0x41, 0x43, 0x54, 0x31};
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
    case kModeIccard: mode_ = Mode::kIccard; return Answer(1);
    case kModeEmv: mode_ = Mode::kEmv; return Answer(1);
    case kSeek: return Answer(present_ ? 1 : 0);
    case kActivate:
      if (!present_) return Answer(0);
      powered_ = true;
      return Answer(1, atr_);
    case kApdu: {
      last_apdu_ = request.body;
      if (!present_ || !powered_) return Answer(0);
      return Answer(1, rules_.Respond(request.body));
    }
    case kMove: powered_ = false; return Answer(1);
    default: return Refused();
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
  if (what == "apdu") return rules_.Add(args);
  if (what == "clear-apdus") {
    rules_.Clear();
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

std::string ContactSlot::Help() const {
  return
      "iccard insert [ATR]            # put a card in the contact slot (module 7); ATR in hex,\n"
      "                               #   none: the card keeps the one it has\n"
      "iccard remove                  # take it out (seek then reports no card)\n"
      "iccard atr [HEX]               # the card's answer to reset (command 65)\n"
      "iccard apdu PREFIX RESP        # answer RESP (passed on as is: 9000, 611A, 6C1C ...) to\n"
      "                               #   command APDUs starting with PREFIX; latest rule wins,\n"
      "                               #   unmatched: 6D00; the card answers once powered by 65\n"
      "iccard clear-apdus\n"
      "iccard last-apdu | state       # queries; state: \"present powered mode=emv\" ...\n";
}

}  // namespace ptsim

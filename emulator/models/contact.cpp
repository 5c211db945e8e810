#include "models/contact.h"

namespace ptsim {

namespace {
// Direct convention, T=0, eight historical bytes.
const Bytes kDefaultAtr = {0x3B, 0x68, 0x00, 0x00, 0x43, 0x4F, 0x4E, 0x54, 0x41, 0x43, 0x54, 0x31};
}  // namespace

ContactSlot::ContactSlot() : CardSlot({kActivate, kApdu, kMove}, ApduCard(kDefaultAtr, false)) {}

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

std::optional<Reply> ContactSlot::HandleOther(const Request& request) {
  switch (request.command) {
    case kModeIccard: mode_ = Mode::kIccard; return Answer(1);
    case kModeEmv: mode_ = Mode::kEmv; return Answer(1);
    case kSeek: return Answer(card().present() ? 1 : 0);
    default: return Refused();
  }
}

std::optional<Result> ContactSlot::SlotControl(const Args& args) {
  const std::string& what = args[0];
  if (what == "insert" && args.size() <= 2) {
    if (args.size() == 2) {
      Bytes atr;
      if (!ParseHex(args[1], &atr)) return Error("bad hex: " + args[1]);
      card().set_atr(atr);
    }
    card().Insert();
    return Ok();
  }
  if (what == "remove" && args.size() == 1) {
    card().Remove();
    return Ok();
  }
  return std::nullopt;
}

std::string ContactSlot::State() const {
  static const char* const kModes[] = {"none", "iccard", "emv"};
  return std::string(card().present() ? "present" : "absent") +
         (card().powered() ? " powered" : " idle") + " mode=" + kModes[static_cast<int>(mode_)];
}

std::string ContactSlot::Help() const {
  return "iccard insert [ATR]            # put a card in the contact slot (module 7); ATR in hex,\n"
         "                               #   none: the card keeps the one it has\n"
         "iccard remove                  # take it out (seek then reports no card)\n"
         "iccard state                   # query: \"present powered mode=emv\" ...; the card\n"
         "                               #   answers APDUs once powered by 65\n" +
         ApduCard::Help(name());
}

}  // namespace ptsim

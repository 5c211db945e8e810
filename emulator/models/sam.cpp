/*
 * Sets up a card slot that holds a SAM, with its own command bytes and default answer to reset,
 * and adds the insert, remove and state controls, which act on the card that the base class
 * CardSlot keeps.
 */
#include "models/sam.h"

namespace ptsim {

namespace {
// A SAM-like answer to reset: direct convention, four historical bytes.
const Bytes kDefaultAtr = {0x3B, 0x04, 0x50, 0x53, 0x41, 0x4D};
}  // namespace

SamSlot::SamSlot(uint8_t module)
    : CardSlot({kActivate, kApdu, kMove}, ApduCard(kDefaultAtr, true, ApduCard::Holder::kSam)),
      module_(module) {}

std::string SamSlot::name() const { return "sam" + std::to_string(module_); }

std::string SamSlot::CommandName(uint8_t command) const {
  switch (command) {
    case kActivate: return "activate";
    case kApdu: return "apdu";
    case kMove: return "move";
    default: return std::to_string(command);
  }
}

// Needs at least one word in args; words after the first are ignored. An empty optional means the
// word is not handled here.
std::optional<Result> SamSlot::SlotControl(const Args& args) {
  if (args[0] == "insert") {
    card().Insert();
    return Ok();
  }
  if (args[0] == "remove") {
    card().Remove();
    return Ok();
  }
  return std::nullopt;
}

// Presence and power are read separately, so a SAM in the slot but not activated shows as "present
// idle".
std::string SamSlot::State() const {
  return std::string(card().present() ? "present" : "absent") +
         (card().powered() ? " active" : " idle");
}

std::string SamSlot::Help() const {
  // sam8 and sam9 share this text: ptsim help prints it once.
  return "sam8 remove | insert           # take the SAM out / put it back (sam9: the SAM of\n"
         "                               #   slot 2; every sam8 line is a sam9 line too)\n"
         "sam8 state                     # query: \"present active\", \"absent idle\" ...\n" +
         ApduCard::Help("sam8");
}

}  // namespace ptsim

#include "models/contact.h"

namespace ptsim {

namespace {
// Direct convention, T=0, eight historical bytes.
const Bytes kDefaultAtr = {0x3B, 0x68, 0x00, 0x00, 0x43, 0x4F, 0x4E, 0x54, 0x41, 0x43, 0x54, 0x31};
}  // namespace

ContactSlot::ContactSlot() : card_(kDefaultAtr, false) {}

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
    case kSeek: return Answer(card_.present() ? 1 : 0);
    case kActivate: {
      const std::optional<Bytes> atr = card_.PowerUp();
      return atr ? Answer(1, *atr) : Answer(0);
    }
    case kApdu: return ApduCard::ApduReply(request.body, card_.Exchange(request.body));
    case kMove: card_.PowerDown(); return Answer(1);
    default: return Refused();
  }
}

Bytes ContactSlot::Redact(const Request& request) const {
  return request.command == kApdu ? ApduCard::RedactCommand(request.body) : request.body;
}

std::string ContactSlot::MaskNote(const Request& request) const {
  return request.command == kApdu ? ApduCard::MaskNote(request.body) : "";
}

Result ContactSlot::Control(const Args& args) {
  if (args.empty()) {
    return Error("iccard: insert|remove|atr|apdu|clear-apdus|load|last-apdu|card-state|state");
  }
  const std::string& what = args[0];
  if (what == "insert" && args.size() <= 2) {
    if (args.size() == 2) {
      Bytes atr;
      if (!ParseHex(args[1], &atr)) return Error("bad hex: " + args[1]);
      card_.set_atr(atr);
    }
    card_.Insert();
    return Ok();
  }
  if (what == "remove" && args.size() == 1) {
    card_.Remove();
    return Ok();
  }
  if (what == "state" && args.size() == 1) {
    static const char* const kModes[] = {"none", "iccard", "emv"};
    return Ok(std::string(card_.present() ? "present" : "absent") +
              (card_.powered() ? " powered" : " idle") +
              " mode=" + kModes[static_cast<int>(mode_)]);
  }
  if (std::optional<Result> r = card_.Control(name(), args)) return *r;
  return Error("iccard: unknown control " + what);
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

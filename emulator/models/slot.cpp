#include "models/slot.h"

namespace ptsim {

std::optional<Reply> CardSlot::Handle(const Request& request) {
  if (request.command == commands_.activate) return Activate();
  if (request.command == commands_.apdu) return card_.ApduReply(request.body);
  if (request.command == commands_.move) return Move();
  return HandleOther(request);
}

Reply CardSlot::Activate() {
  const std::optional<Bytes> atr = card_.PowerUp();
  return atr ? Answer(1, *atr) : Answer(0);
}

Reply CardSlot::Move() {
  card_.PowerDown();
  return Answer(1);
}

Bytes CardSlot::Redact(const Request& request) const {
  return request.command == commands_.apdu ? ApduCard::RedactCommand(request.body)
                                           : request.body;
}

std::string CardSlot::MaskNote(const Request& request) const {
  return request.command == commands_.apdu ? ApduCard::MaskNote(request.body) : "";
}

Result CardSlot::Control(const Args& args) {
  if (args.empty()) return Error(name() + ": " + Words());
  if (std::optional<Result> r = SlotControl(args)) return *r;
  if (args[0] == "state" && args.size() == 1) return Ok(State());
  if (std::optional<Result> r = card_.Control(name(), args, with_atr_)) return *r;
  return Error(name() + ": unknown control " + args[0]);
}

std::optional<Args> CardSlot::ShownControl(const Args& args) const {
  return ApduCard::ShownControl(args);
}

}  // namespace ptsim

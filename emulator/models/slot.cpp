#include "models/slot.h"

#include "pcsc/reader.h"

namespace ptsim {

namespace {

Reply Later() {
  Reply r;
  r.later = true;
  return r;
}

std::chrono::milliseconds PollTime(int polls) { return std::chrono::milliseconds(polls); }

}  // namespace

std::optional<Reply> CardSlot::Handle(const Request& request) {
  if (card_.remote() != nullptr) {
    if (request.command == commands_.activate) {
      return MayPowerUp() && card_.BeginPowerUp(PollTime(Polls(request.command))) ? Later()
                                                                                  : Answer(0);
    }
    if (request.command == commands_.apdu) {
      std::optional<Reply> now = card_.BeginApdu(request.body, PollTime(Polls(request.command)));
      return now ? *now : Later();
    }
  }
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

void CardSlot::AnsweredByFault(const Request& request) {
  if (card_.remote() != nullptr &&
      (request.command == commands_.activate || request.command == commands_.apdu))
    card_.remote()->Forget();
}

std::optional<LateReply> CardSlot::TakeLateReply() {
  std::optional<std::pair<RemoteCard::Step, Reply>> done = card_.TakeRemoteReply();
  if (!done) return std::nullopt;
  if (done->first == RemoteCard::Step::kPowerUp)
    return LateReply{commands_.activate, PoweredUp(std::move(done->second))};
  return LateReply{commands_.apdu, std::move(done->second)};
}

void CardSlot::SetWake(std::function<void()> wake) {
  wake_ = std::move(wake);
  if (RemoteCard* r = card_.remote()) r->SetWake(wake_);
}

Result CardSlot::PcscControl(const Args& args) {
  const std::string usage = name() + " pcsc \"READER NAME\" | " + name() + " pcsc off";
  if (args.size() != 2) return Error(usage);
  if (args[1] == "off") {
    if (card_.remote() == nullptr) return Error(name() + ": holds no PC/SC reader's card");
    card_.Remove();
    card_.Hold(nullptr);
    if (own_atr_) card_.set_atr(*own_atr_);
    own_atr_.reset();
    PcscHeld(false);
    return Ok();
  }
  std::string why;
  std::unique_ptr<RemoteCard> card = OpenPcscCard(name(), args[1], &why);
  if (!card) return Error(name() + " pcsc: " + why);
  card->SetWake(wake_);
  if (card_.remote() == nullptr) own_atr_ = card_.atr();
  card_.Remove();
  card_.Hold(std::move(card));
  card_.Insert();
  PcscHeld(true);
  return Ok();
}

Result CardSlot::Control(const Args& args) {
  if (args.empty()) return Error(name() + ": " + Words());
  if (args[0] == "pcsc") return PcscControl(args);
  if (std::optional<Result> r = SlotControl(args)) return *r;
  if (args[0] == "state" && args.size() == 1) return Ok(State());
  if (std::optional<Result> r = card_.Control(name(), args, with_atr_)) return *r;
  return Error(name() + ": unknown control " + args[0]);
}

std::optional<Args> CardSlot::ShownControl(const Args& args) const {
  return ApduCard::ShownControl(args);
}

}  // namespace ptsim

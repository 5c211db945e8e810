// A card slot: a model that holds an APDU card (models/card.h) and passes it
// the three commands every slot has, power-up, APDU and power-down, as the
// SAM slots, the contact slot and the contactless reader do. A slot says
// what its commands are numbered, what its own control lines and its state
// query say, and answers its other commands itself; the card's lines (atr,
// apdu, clear-apdus, load, last-apdu, card-state), the masking of the APDUs
// and of the card's answers, and the card's notes are the base's.
//
// What answers the APDUs is the card's business: its rules, then the card it
// holds (the chip card of a card file, or any HeldCard put in with card().Hold).
#ifndef PTSIM_MODELS_SLOT_H
#define PTSIM_MODELS_SLOT_H

#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "models/card.h"

namespace ptsim {

class CardSlot : public Model {
 public:
  struct Commands {
    uint8_t activate, apdu, move;
  };

  CardSlot(Commands commands, ApduCard card, bool with_atr = true)
      : commands_(commands), card_(std::move(card)), with_atr_(with_atr) {}

  std::optional<Reply> Handle(const Request& request) override;
  // The slot's own lines first, then the state query, then the card's.
  Result Control(const Args& args) override;
  // The card's lines masked as the card masks them; a slot whose own lines
  // hold secrets masks those and passes the rest on.
  std::optional<Args> ShownControl(const Args& args) const override;
  Bytes Redact(const Request& request) const override;
  std::string MaskNote(const Request& request) const override;
  std::vector<std::string> TakeNotes() override { return card_.TakeNotes(); }
  std::optional<LateReply> TakeLateReply() override;
  // A fault that answered (or silenced) a request a reader's card works on:
  // the card's answer to it is dropped.
  void AnsweredByFault(const Request& request) override;
  void SetWake(std::function<void()> wake) override;

  ApduCard& card() { return card_; }
  const ApduCard& card() const { return card_; }

 protected:
  // The answer to the power-up command: the card's answer to reset (result
  // 1), or result 0 without data when it cannot be powered.
  virtual Reply Activate();
  // The power-down command: the card is powered down; accepted.
  virtual Reply Move();
  // Any other command; refused unless the slot knows it.
  virtual std::optional<Reply> HandleOther(const Request& request) {
    (void)request;
    return Refused();
  }
  // The slot's own control lines; nothing when `args` is none of them.
  virtual std::optional<Result> SlotControl(const Args& args) = 0;
  // The state query's answer ("present active").
  virtual std::string State() const = 0;
  // The words it takes, for the message of an empty line ("insert|remove|...").
  virtual std::string Words() const = 0;
  // How many polls the library that sends `command` waits for its reply
  // (each at least a millisecond): a card in a PC/SC reader must answer
  // within a part of that.
  virtual int Polls(uint8_t command) const {
    (void)command;
    return 1000;
  }
  // Whether a reader's card may be powered up now (the field: once seek
  // has selected it).
  virtual bool MayPowerUp() const { return true; }
  // The reply to the power-up command once a reader's card has answered
  // (the slots: result 1 and the ATR).
  virtual Reply PoweredUp(Reply reply) { return reply; }
  // Told when a reader's card has been put in (true) or taken back.
  virtual void PcscHeld(bool held) { (void)held; }

 private:
  // NAME pcsc "READER" | off.
  Result PcscControl(const Args& args);

  Commands commands_;
  ApduCard card_;
  bool with_atr_;
  std::function<void()> wake_;
  // The ATR the slot's own card had before a reader's card took its place.
  std::optional<Bytes> own_atr_;
};

}  // namespace ptsim

#endif

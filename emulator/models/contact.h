// The contact IC card slot (module 7, UART 3): a slot that a test or a
// scenario puts a card into and takes it out of, switched between IC card
// and EMV mode by the mode commands, with a card that answers reset and then
// exchanges APDUs until it is moved out.
//
//   64 seek      result byte 1 when a card is in the slot, 0 when not
//   65 activate  the card's answer to reset (result 1); result 0 without
//                data when the slot is empty
//   66 APDU      the card's response APDU (result 1); result 0 when the slot
//                is empty or the card is not powered
//   67 move      powers the card down (it stays in the slot)
//   72, 78       IC card mode, EMV mode; always accepted
//   other        refused (flag 0)
//
// The card is the card component (models/card.h), the slot glue the card
// slot's (models/slot.h). Control lines: its own
// (atr, apdu, clear-apdus, load, last-apdu; see card.h), and
//   iccard insert [ATR]      put a card in the slot (ATR: its answer to reset,
//                            in hex; none: the card keeps the one it has)
//   iccard remove            take the card out (it is powered down)
//   iccard state             query: "present|absent powered|idle mode=none|iccard|emv"
#ifndef PTSIM_MODELS_CONTACT_H
#define PTSIM_MODELS_CONTACT_H

#include "model.h"
#include "models/slot.h"

namespace ptsim {

class ContactSlot : public CardSlot {
 public:
  enum : uint8_t {
    kSeek = 64,
    kActivate = 65,
    kApdu = 66,
    kMove = 67,
    kModeIccard = 72,
    kModeEmv = 78,
  };

  ContactSlot();
  std::string name() const override { return "iccard"; }
  std::string CommandName(uint8_t command) const override;
  std::string Help() const override;

 protected:
  std::optional<Reply> HandleOther(const Request& request) override;
  std::optional<Result> SlotControl(const Args& args) override;
  std::string State() const override;
  std::string Words() const override {
    return "insert|remove|atr|apdu|clear-apdus|load|pcsc|last-apdu|card-state|state";
  }
  // Ciccard's exeAPDU waits 3000 polls, CiccardEMV's (the one that sets EMV
  // mode) 1000; activate 2000 in both.
  int Polls(uint8_t command) const override {
    if (command == kActivate) return 2000;
    return mode_ == Mode::kEmv ? 1000 : 3000;
  }

 private:
  enum class Mode { kNone, kIccard, kEmv };

  Mode mode_ = Mode::kNone;
};

}  // namespace ptsim

#endif

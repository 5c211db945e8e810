// A PSAM slot (modules 8 and 9): a SAM that answers activation with its
// activation data and then exchanges APDUs until it is moved out. The SAM is
// the card component (models/card.h), in the slot from the start.
//
//   129 activate  the SAM's activation data (result 1); result 0 when the
//                 slot is empty
//   130 APDU      the SAM's response APDU (result 1); result 0 when the slot
//                 is empty or the SAM is not activated
//   131 move      powers the SAM down (it stays in the slot)
//   other         refused (flag 0)
//
// The slot glue is the card slot's (models/slot.h). Control lines (NAME is
// sam8 or sam9): the card's (atr, apdu, clear-apdus,
// load, last-apdu; see card.h), and
//   NAME remove | insert    take the SAM out of the slot / put it back
//   NAME state              query: "present active" / "absent idle" ...
#ifndef PTSIM_MODELS_SAM_H
#define PTSIM_MODELS_SAM_H

#include "model.h"
#include "models/slot.h"

namespace ptsim {

class SamSlot : public CardSlot {
 public:
  enum : uint8_t { kActivate = 129, kApdu = 130, kMove = 131 };

  explicit SamSlot(uint8_t module);
  std::string name() const override;
  std::string CommandName(uint8_t command) const override;
  std::string Help() const override;

 protected:
  std::optional<Result> SlotControl(const Args& args) override;
  std::string State() const override;
  std::string Words() const override {
    return "atr|apdu|clear-apdus|load|pcsc|remove|insert|last-apdu|card-state|state";
  }

 private:
  uint8_t module_;
};

}  // namespace ptsim

#endif

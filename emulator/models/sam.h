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
// Control lines (NAME is sam8 or sam9): the card's (atr, apdu, clear-apdus,
// load, last-apdu; see card.h), and
//   NAME remove | insert    take the SAM out of the slot / put it back
//   NAME state              query: "present active" / "absent idle" ...
#ifndef PTSIM_MODELS_SAM_H
#define PTSIM_MODELS_SAM_H

#include "model.h"
#include "models/card.h"

namespace ptsim {

class SamSlot : public Model {
 public:
  enum : uint8_t { kActivate = 129, kApdu = 130, kMove = 131 };

  explicit SamSlot(uint8_t module);
  std::string name() const override;
  std::optional<Reply> Handle(const Request& request) override;
  Result Control(const Args& args) override;
  Bytes Redact(const Request& request) const override;
  std::string MaskNote(const Request& request) const override;
  std::string CommandName(uint8_t command) const override;
  std::string Help() const override;
  std::vector<std::string> TakeNotes() override { return sam_.TakeNotes(); }
  // The SAM, for the PC/SC bridge (pcsc/vpcd.h).
  ApduCard& card() { return sam_; }

 private:
  uint8_t module_;
  ApduCard sam_;
};

}  // namespace ptsim

#endif

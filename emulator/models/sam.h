// A PSAM slot (modules 8 and 9): a SAM that answers activation with its
// activation data and then exchanges APDUs until it is moved out.
//
// Control lines (NAME is sam8 or sam9):
//   NAME atr [HEX]          activation data returned by command 129 (none: empty)
//   NAME apdu PREFIX RESP   answer RESP to every command APDU starting with PREFIX
//                           (the latest matching rule wins; unmatched: 6D00)
//   NAME clear-apdus
//   NAME remove | insert    take the SAM out of the slot / put it back
//   NAME last-apdu          query: the last command APDU received, in hex
//   NAME state              query: "present active" / "absent idle" ...
#ifndef PTSIM_MODELS_SAM_H
#define PTSIM_MODELS_SAM_H

#include <utility>
#include <vector>

#include "model.h"
#include "models/apdu_rules.h"

namespace ptsim {

class SamSlot : public Model {
 public:
  enum : uint8_t { kActivate = 129, kApdu = 130, kMove = 131 };

  explicit SamSlot(uint8_t module);
  std::string name() const override;
  std::optional<Reply> Handle(const Request& request) override;
  ControlResult Control(const Args& args) override;
  std::string CommandName(uint8_t command) const override;
  std::string Help() const override;

 private:
  uint8_t module_;
  bool present_ = true;
  bool active_ = false;
  Bytes atr_;
  ApduRules rules_;
  Bytes last_apdu_;
};

}  // namespace ptsim

#endif

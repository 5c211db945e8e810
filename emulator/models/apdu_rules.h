// The card side of an APDU exchange, as tests and scenarios program it:
// answers chosen by the command APDU's leading bytes. The rules of the card
// component (card.h) that the SAM slots, the contact slot and the
// contactless reader hold.
#ifndef PTSIM_MODELS_APDU_RULES_H
#define PTSIM_MODELS_APDU_RULES_H

#include <optional>
#include <utility>
#include <vector>

#include "model.h"

namespace ptsim {

class ApduRules {
 public:
  // Control line "apdu PREFIX RESPONSE" (args[0] is "apdu").
  Result Add(const Args& args);
  void Clear() { rules_.clear(); }
  // The response of the latest rule whose prefix starts `apdu`; 6D 00
  // (instruction not supported) when none does.
  Bytes Respond(const Bytes& apdu) const;
  // The response of the latest rule whose prefix starts `apdu`, if any.
  std::optional<Bytes> Match(const Bytes& apdu) const;

 private:
  std::vector<std::pair<Bytes, Bytes>> rules_;
};

}  // namespace ptsim

#endif

#include "models/apdu_rules.h"

#include <algorithm>

namespace ptsim {

Result ApduRules::Add(const Args& args) {
  Bytes prefix, response;
  if (args.size() != 3 || !ParseHex(args[1], &prefix) || !ParseHex(args[2], &response)) {
    return Error("apdu PREFIX RESPONSE, both in hex");
  }
  rules_.emplace_back(std::move(prefix), std::move(response));
  return Ok();
}

Bytes ApduRules::Respond(const Bytes& apdu) const {
  return Match(apdu).value_or(Bytes{0x6D, 0x00});
}

std::optional<Bytes> ApduRules::Match(const Bytes& apdu) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    const Bytes& prefix = it->first;
    if (prefix.size() <= apdu.size() && std::equal(prefix.begin(), prefix.end(), apdu.begin())) {
      return it->second;
    }
  }
  return std::nullopt;
}

}  // namespace ptsim

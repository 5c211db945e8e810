// The one error shape of the emulator: every operation that can fail (a
// control line, a file read or written, a code encoded) returns a Result.
// ok says whether it worked; text is the error's message when it did not, and
// the answer (or nothing) when it did.
#ifndef PTSIM_RESULT_H
#define PTSIM_RESULT_H

#include <string>
#include <utility>

namespace ptsim {

struct [[nodiscard]] Result {
  bool ok = true;
  std::string text;
};

// Worked; `answer` is what a query returns (empty for none).
inline Result Ok(std::string answer = {}) { return {true, std::move(answer)}; }
// Failed, for the reason `why`, worded for the user who sees it.
inline Result Error(std::string why) { return {false, std::move(why)}; }

}  // namespace ptsim

#endif

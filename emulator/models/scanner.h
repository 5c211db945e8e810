// The controller's scanner module (module 12 on UART 2). Command 113 starts
// a scan (an empty body, or two bytes: 0x00 and a mode byte); command 114
// cancels it. The controller answers neither: the library does not wait. A
// reply that a test programs ("fault 12 113 raw=...") is still written and
// stays in the port for whatever reads UART 2 next.
//
// Control lines: Help().
#ifndef PTSIM_MODELS_SCANNER_H
#define PTSIM_MODELS_SCANNER_H

#include <vector>

#include "model.h"

namespace ptsim {

class Scanner : public Model {
 public:
  enum : uint8_t { kStart = 113, kCancel = 114 };

  std::string name() const override { return "scanner"; }
  std::optional<Reply> Handle(const Request& request) override;
  Result Control(const Args& args) override;
  std::string CommandName(uint8_t command) const override;
  std::string Help() const override;

 private:
  bool scanning_ = false;
  std::vector<std::string> log_;
};

}  // namespace ptsim

#endif

// The controller's system module (module 11 on UART 2): settings and stores
// of the controller itself. Command 25 sets the language (two bytes, high
// byte first); any other command is refused (flag 0).
//
// Control lines:
//   system language                 query: the last language set, or "unset"
#ifndef PTSIM_MODELS_SYSTEM_H
#define PTSIM_MODELS_SYSTEM_H

#include "model.h"

namespace ptsim {

class System : public Model {
 public:
  enum : uint8_t { kLanguage = 25 };

  std::string name() const override { return "system"; }
  std::optional<Reply> Handle(const Request& request) override;
  ControlResult Control(const Args& args) override;
  std::string CommandName(uint8_t command) const override;
  std::string Help() const override;
  // The last language set, 0 before any.
  int language() const { return language_.value_or(0); }

 private:
  std::optional<int> language_;
};

}  // namespace ptsim

#endif

#include "models/system.h"

namespace ptsim {

std::string System::CommandName(uint8_t command) const {
  switch (command) {
    case kLanguage: return "language";
    default: return std::to_string(command);
  }
}

std::optional<Reply> System::Handle(const Request& request) {
  switch (request.command) {
    case kLanguage:
      if (request.body.size() != 2) return Refused();
      language_ = request.body[0] * 256 + request.body[1];
      return Answer(1);
    default: return Refused();
  }
}

ControlResult System::Control(const Args& args) {
  if (args.size() == 1 && args[0] == "language") {
    return {true, language_ ? std::to_string(*language_) : "unset"};
  }
  return ControlError("system: language");
}

std::string System::Help() const {
  return
      "system language                # query: the last language set\n";
}

}  // namespace ptsim

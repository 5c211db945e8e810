#include "models/sam.h"

namespace ptsim {

namespace {
// A SAM-like answer to reset: direct convention, four historical bytes.
const Bytes kDefaultAtr = {0x3B, 0x04, 0x50, 0x53, 0x41, 0x4D};
}  // namespace

SamSlot::SamSlot(uint8_t module) : module_(module), sam_(kDefaultAtr, true, ApduCard::Holder::kSam) {}

std::string SamSlot::name() const { return "sam" + std::to_string(module_); }

std::string SamSlot::CommandName(uint8_t command) const {
  switch (command) {
    case kActivate: return "activate";
    case kApdu: return "apdu";
    case kMove: return "move";
    default: return std::to_string(command);
  }
}

std::optional<Reply> SamSlot::Handle(const Request& request) {
  switch (request.command) {
    case kActivate: {
      const std::optional<Bytes> atr = sam_.PowerUp();
      return atr ? Answer(1, *atr) : Answer(0);
    }
    case kApdu: return ApduCard::ApduReply(request.body, sam_.Exchange(request.body));
    case kMove: sam_.PowerDown(); return Answer(1);
    default: return Refused();
  }
}

Bytes SamSlot::Redact(const Request& request) const {
  return request.command == kApdu ? ApduCard::RedactCommand(request.body) : request.body;
}

std::string SamSlot::MaskNote(const Request& request) const {
  return request.command == kApdu ? ApduCard::MaskNote(request.body) : "";
}

Result SamSlot::Control(const Args& args) {
  if (args.empty()) {
    return Error(name() + ": atr|apdu|clear-apdus|load|remove|insert|last-apdu|card-state|state");
  }
  if (std::optional<Result> r = sam_.Control(name(), args)) return *r;
  const std::string& what = args[0];
  if (what == "remove" || what == "insert") {
    if (what == "insert") {
      sam_.Insert();
    } else {
      sam_.Remove();
    }
    return Ok();
  }
  if (what == "state") {
    return Ok(std::string(sam_.present() ? "present" : "absent") +
              (sam_.powered() ? " active" : " idle"));
  }
  return Error(name() + ": unknown control " + what);
}

std::string SamSlot::Help() const {
  // sam8 and sam9 share this text: ptsim help prints it once.
  return "sam8 remove | insert           # take the SAM out / put it back (sam9: the SAM of\n"
         "                               #   slot 2; every sam8 line is a sam9 line too)\n"
         "sam8 state                     # query: \"present active\", \"absent idle\" ...\n" +
         ApduCard::Help("sam8");
}

}  // namespace ptsim

#include "models/scanner.h"

namespace ptsim {

std::string Scanner::CommandName(uint8_t command) const {
  switch (command) {
    case kStart: return "start";
    case kCancel: return "cancel";
    default: return std::to_string(command);
  }
}

std::optional<Reply> Scanner::Handle(const Request& request) {
  switch (request.command) {
    case kStart:
      scanning_ = true;
      if (request.body.empty())
        log_.push_back("start");
      else if (request.body.size() == 2 && request.body[0] == 0x00)
        log_.push_back("start " + Hex(&request.body[1], 1));
      else
        log_.push_back("start, body " + Hex(request.body));
      break;
    case kCancel:
      scanning_ = false;
      log_.push_back("cancel");
      break;
    default: break;
  }
  return std::nullopt;
}

Result Scanner::Control(const Args& args) {
  if (args.size() == 1 && args[0] == "state") return Ok(scanning_ ? "scanning" : "idle");
  if (args.size() == 1 && args[0] == "log") {
    std::string out;
    for (const std::string& line : log_) out += (out.empty() ? "" : "\n") + line;
    return Ok(out);
  }
  return Error("scanner: state | log");
}

std::string Scanner::Help() const {
  return "scanner state                  # query: \"scanning\" after a start (113), \"idle\" "
         "after\n"
         "                               #   a cancel (114); neither is answered\n"
         "scanner log                    # query: every start and cancel, one a line: \"start\",\n"
         "                               #   \"start 2C\" (scan2's second body byte), \"cancel\"\n";
}

}  // namespace ptsim

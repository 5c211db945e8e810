#include "models/system.h"

#include <algorithm>

namespace ptsim {

namespace {

// The store a command of 45..50 addresses (0 for a), and whether it writes.
bool StoreCommand(uint8_t command, int* store, bool* write) {
  if (command < System::kWriteA || command > System::kReadC) return false;
  *store = (command - System::kWriteA) / 2;
  *write = (command - System::kWriteA) % 2 == 0;
  return true;
}

}  // namespace

std::string System::CommandName(uint8_t command) const {
  int store;
  bool write;
  if (StoreCommand(command, &store, &write))
    return std::string(write ? "write " : "read ") + static_cast<char>('a' + store);
  switch (command) {
    case kLanguage: return "language";
    case kPipe: return "pipe";
    default: return std::to_string(command);
  }
}

std::optional<Reply> System::Handle(const Request& request) {
  int store;
  bool write;
  if (StoreCommand(request.command, &store, &write)) {
    Store& s = stores_[store];
    if (!write) return s.bytes ? Answer(1, *s.bytes) : Answer(0);
    if (request.body.size() > kStoreMax) return Answer(0);
    // A programmed result other than 1 is the store refusing: nothing kept.
    if (s.write_result != 1) return Answer(s.write_result);
    if (request.body.empty())
      s.bytes.reset();
    else
      s.bytes = request.body;
    return Answer(1);
  }
  switch (request.command) {
    case kLanguage:
      if (request.body.size() != 2) return Refused();
      language_ = request.body[0] * 256 + request.body[1];
      return Answer(1);
    case kPipe:
      for (auto it = pipe_rules_.rbegin(); it != pipe_rules_.rend(); ++it) {
        const std::optional<Bytes>& prefix = it->first;
        if (!prefix || (prefix->size() <= request.body.size() &&
                        std::equal(prefix->begin(), prefix->end(), request.body.begin()))) {
          Reply r;
          r.body = it->second;
          return r;
        }
      }
      return Answer(1, request.body);
    default: return Refused();
  }
}

Result System::StoreControl(const Args& args) {
  const char* usage = "store a|b|c [HEX|empty | result N]";
  if (args.size() < 2 || args.size() > 4 || args[1].size() != 1 || args[1][0] < 'a' ||
      args[1][0] > 'c')
    return Error(usage);
  Store& s = stores_[args[1][0] - 'a'];
  if (args.size() == 2) return Ok(s.bytes ? Hex(*s.bytes) : "empty");
  if (args.size() == 4) {
    long v;
    if (args[2] != "result" || !ParseInt(args[3], 0, 255, &v)) return Error(usage);
    s.write_result = static_cast<uint8_t>(v);
    return Ok();
  }
  if (args[2] == "empty") {
    s.bytes.reset();
    return Ok();
  }
  Bytes b;
  if (!ParseHex(args[2], &b) || b.empty() || b.size() > kStoreMax)
    return Error("store: 1 to 2039 bytes in hex, or empty");
  s.bytes = b;
  return Ok();
}

Result System::PipeControl(const Args& args) {
  if (args.size() == 2 && args[1] == "clear") {
    pipe_rules_.clear();
    return Ok();
  }
  Bytes prefix, body;
  if (args.size() != 3 || (args[1] != "*" && !ParseHex(args[1], &prefix)) ||
      !ParseHex(args[2], &body))
    return Error("pipe PREFIX|* REPLYBODY (hex) | clear");
  pipe_rules_.emplace_back(args[1] == "*" ? std::nullopt : std::optional<Bytes>(prefix), body);
  return Ok();
}

Result System::Control(const Args& args) {
  if (!args.empty() && args[0] == "store") return StoreControl(args);
  if (!args.empty() && args[0] == "pipe") return PipeControl(args);
  if (args.size() == 1 && args[0] == "language") {
    return Ok(language_ ? std::to_string(*language_) : "unset");
  }
  return Error("system: language | store ... | pipe ...");
}

std::string System::Help() const {
  return "system language                # query: the last language set\n"
         "store a|b|c [HEX|empty]        # code store A, B or C (commands 45..50): set its bytes,\n"
         "                               #   empty it, or (no argument) query them; a read of an\n"
         "                               #   empty store answers result 0\n"
         "store a|b|c result N           # result byte 0..255 that answers the store's writes (1)\n"
         "pipe PREFIX|* REPLYBODY        # answer data pipe requests (51) whose body starts with\n"
         "                               #   PREFIX (* any) with REPLYBODY, result byte first;\n"
         "                               #   latest rule wins, unmatched: 01 and the request body\n"
         "pipe clear                     # back to echoing\n";
}

}  // namespace ptsim

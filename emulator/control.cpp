// The control language of the emulator, one command per line. Scenario files,
// the Java control class and tests all speak it.
//
//   fault MODULE COMMAND|* [times=N] [no-reply] [delay=MS] [flag=N] [module=N]
//         [command=N] [result=N] [bad-checksum] [noise=HEX] [split=N] [twice] [raw=HEX]
//   clear-faults
//   transcript                 the transcript so far, one line per entry
//   clear-transcript
//   MODEL ARGS...              handed to the model of that name (sam8, sam9, ...)
//
// Numbers are decimal or 0x-prefixed; HEX is bytes in hexadecimal written
// without blanks (1E0008...), since blanks separate the words of a line.
#include <cerrno>
#include <cstdlib>

#include "controller.h"

namespace ptsim {

Args SplitLine(const std::string& line) {
  Args out;
  std::string word;
  for (char c : line) {
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

bool ParseInt(const std::string& text, long lo, long hi, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

namespace {

ControlResult ParseFault(const Args& args, uint8_t* module, int* command, Fault* fault) {
  long v;
  if (args.size() < 3) return ControlError("fault MODULE COMMAND|* OPTIONS...");
  if (!ParseInt(args[1], 0, 255, &v)) return ControlError("bad module: " + args[1]);
  *module = static_cast<uint8_t>(v);
  if (args[2] == "*") {
    *command = -1;
  } else if (ParseInt(args[2], 0, 255, &v)) {
    *command = static_cast<int>(v);
  } else {
    return ControlError("bad command: " + args[2]);
  }
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& a = args[i];
    const size_t eq = a.find('=');
    const std::string key = a.substr(0, eq);
    const std::string val = eq == std::string::npos ? "" : a.substr(eq + 1);
    auto byte = [&](std::optional<uint8_t>* slot) {
      if (!ParseInt(val, 0, 255, &v)) return false;
      *slot = static_cast<uint8_t>(v);
      return true;
    };
    bool ok = true;
    if (key == "no-reply")
      fault->no_reply = true;
    else if (key == "bad-checksum")
      fault->bad_checksum = true;
    else if (key == "twice")
      fault->twice = true;
    else if (key == "flag")
      ok = byte(&fault->flag);
    else if (key == "module")
      ok = byte(&fault->module);
    else if (key == "command")
      ok = byte(&fault->command);
    else if (key == "result")
      ok = byte(&fault->result);
    else if (key == "times") {
      ok = ParseInt(val, 1, 1000000, &v);
      fault->times = static_cast<int>(v);
    } else if (key == "delay") {
      ok = ParseInt(val, 0, 60000, &v);
      fault->delay_ms = static_cast<int>(v);
    } else if (key == "split") {
      ok = ParseInt(val, 1, 4096, &v);
      fault->split = static_cast<size_t>(v);
    } else if (key == "noise")
      ok = ParseHex(val, &fault->noise);
    else if (key == "raw") {
      Bytes b;
      ok = ParseHex(val, &b);
      fault->raw = b;
    } else
      return ControlError("unknown fault option: " + a);
    if (!ok) return ControlError("bad value: " + a);
  }
  return {};
}

}  // namespace

ControlResult Controller::Control(const std::string& line) {
  const Args args = SplitLine(line);
  if (args.empty()) return {};
  const std::string& verb = args[0];
  if (verb == "fault") {
    uint8_t module;
    int command;
    Fault fault;
    ControlResult r = ParseFault(args, &module, &command, &fault);
    if (r.ok) SetFault(module, command, fault);
    return r;
  }
  if (verb == "clear-faults") {
    ClearFaults();
    return {};
  }
  if (verb == "transcript") return {true, transcript_.Render()};
  if (verb == "clear-transcript") {
    transcript_.Clear();
    return {};
  }
  Model* model = FindModel(verb);
  if (model == nullptr) return ControlError("unknown command or model: " + verb);
  ControlResult result;
  Outgoing late;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    result = model->Control(Args(args.begin() + 1, args.end()));
    late = TakeLateReply(model, &fd);
  }
  if (fd >= 0 && !late.wire.empty()) Write(fd, late.wire, 0);
  return result;
}

}  // namespace ptsim

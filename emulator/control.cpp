// The control language of the emulator, one command per line. Scenario files,
// the control socket of `ptsim run --control`, the Java control class and
// tests all speak it. The controller's own lines are below (kControllerHelp);
// every model writes its lines in its Help(), and `ptsim help` prints them
// all.
//
// Numbers are decimal or 0x-prefixed; HEX is bytes in hexadecimal written
// without blanks (1E0008...), since blanks separate the words of a line. A
// word in double quotes keeps its blanks and # ("my cards/sam.txt").
#include <cerrno>
#include <cstdlib>

#include "controller.h"
#include "pcsc/reader.h"

namespace ptsim {

namespace {

// Longer lines are refused whole: nothing legitimate comes near it (a raw
// frame of the largest size is 4 KiB of hex).
constexpr size_t kMaxLine = 16384;

const char kControllerHelp[] =
    "fault MODEL COMMAND|* OPTION... # bend the replies to MODEL's COMMAND (* every one);\n"
    "                               #   MODEL and COMMAND by name or number:\n"
    "                               #   fault printer print no-reply, fault 8 130 delay=50\n"
    "                               #   OPTION: no-reply delay=MS flag=N module=N command=N\n"
    "                               #   result=N bad-checksum noise=HEX split=N twice\n"
    "                               #   raw=HEX times=N (then gone) after=N (N pass first)\n"
    "                               #   hold (kept until release: a reply as late as you like)\n"
    "clear-faults\n"
    "release                        # write the replies a hold kept, in order; answers\n"
    "                               #   how many\n"
    "transcript | clear-transcript  # every frame both ways, after its time in seconds;\n"
    "                               #   \"!!\" marks an injected fault, \"--\" a note\n"
    "written                        # replies written so far (a delayed or split one\n"
    "                               #   counts once its last byte is out)\n"
    "help [MODEL]                   # these lines (only MODEL's)\n"
    "pcsc readers                   # the system's PC/SC readers, one a line (for iccard,\n"
    "                               #   sam8, sam9 pcsc \"READER NAME\")\n";

}  // namespace

Args SplitLine(const std::string& line) {
  Args out;
  std::string word;
  bool quoted = false;  // inside "...": blanks and # are part of the word
  bool have = false;    // a word is open (it may be "" when quoted)
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (quoted) {
      word += c;
    } else if (c == '#') {
      break;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (have) out.push_back(word);
      word.clear();
      have = false;
    } else {
      word += c;
      have = true;
    }
  }
  if (have) out.push_back(word);
  return out;
}

std::string JoinLine(const Args& words) {
  std::string out;
  for (const std::string& w : words) {
    const bool quote = w.empty() || w.find_first_of(" \t\r\n#") != std::string::npos;
    out += (out.empty() ? "" : " ") + (quote ? "\"" + w + "\"" : w);
  }
  return out;
}

Result CheckLine(const std::string& line) {
  if (line.size() > kMaxLine)
    return Error("control line too long (" + std::to_string(line.size()) + " bytes, at most " +
                 std::to_string(kMaxLine) + ")");
  const size_t nul = line.find('\0');
  if (nul != std::string::npos)
    return Error("control line holds a NUL byte (byte " + std::to_string(nul + 1) + ")");
  bool quoted = false;
  for (char c : line) {
    if (c == '"')
      quoted = !quoted;
    else if (c == '#' && !quoted)
      break;
  }
  if (quoted) return Error("control line has a quote that nothing closes");
  return Ok();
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

// The first word of a model's name for a command: "verify (key masked)" is
// addressed as "verify".
std::string FirstWord(const std::string& s) { return s.substr(0, s.find(' ')); }

Result ParseFault(const Controller& controller, const Args& args, uint8_t* module,
                         int* command, Fault* fault) {
  long v;
  if (args.size() < 3) return Error("usage: fault MODEL COMMAND|* OPTION...");
  const Model* model = controller.FindModel(args[1]);
  if (model != nullptr) {
    *module = *controller.FindModule(args[1]);
  } else if (ParseInt(args[1], 0, 255, &v)) {
    *module = static_cast<uint8_t>(v);
  } else {
    return Error("fault: no model named " + args[1] + " (see help)");
  }
  if (args[2] == "*") {
    *command = -1;
  } else if (ParseInt(args[2], 0, 255, &v)) {
    *command = static_cast<int>(v);
  } else {
    *command = -2;
    for (int c = 0; model != nullptr && c < 256; ++c) {
      if (FirstWord(model->CommandName(static_cast<uint8_t>(c))) == args[2]) {
        *command = c;
        break;
      }
    }
    if (*command == -2) {
      std::string known;
      for (int c = 0; model != nullptr && c < 256; ++c) {
        const std::string n = FirstWord(model->CommandName(static_cast<uint8_t>(c)));
        if (n != std::to_string(c)) known += " " + n;
      }
      return Error("fault: " + args[1] + " has no command named " + args[2] +
                          (known.empty() ? std::string(" (give its number)")
                                         : " (it has:" + known + ")"));
    }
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
    else if (key == "hold")
      fault->hold = true;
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
    } else if (key == "after") {
      ok = ParseInt(val, 0, 1000000, &v);
      fault->after = static_cast<int>(v);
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
      return Error("fault: unknown option " + a +
                          " (no-reply delay=MS flag=N module=N command=N result=N"
                          " bad-checksum noise=HEX split=N twice hold raw=HEX times=N after=N)");
    if (!ok) return Error("fault: bad value in " + a);
  }
  return Ok();
}

std::string PlainHex(const Bytes& b) {
  std::string h = Hex(b), out;
  for (char c : h)
    if (c != ' ') out += c;
  return out;
}

}  // namespace

std::string Controller::ShownLine(const std::string& line) const {
  if (!CheckLine(line).ok) return "(masked)";
  const Args args = SplitLine(line);
  if (args.empty()) return "";
  const std::string& verb = args[0];
  if (verb == "fault" || verb == "clear-faults" || verb == "release" || verb == "transcript" ||
      verb == "clear-transcript" || verb == "help" || verb == "written") {
    return JoinLine(args);
  }
  if (const Model* model = FindModel(verb)) {
    const Args rest(args.begin() + 1, args.end());
    if (std::optional<Args> shown = model->ShownControl(rest)) {
      shown->insert(shown->begin(), verb);
      return JoinLine(*shown);
    }
    return verb + (rest.empty() ? "" : " " + rest[0]) + " (masked)";
  }
  if (const Model* model = FindModelByVerb(verb)) {
    if (std::optional<Args> shown = model->ShownControl(args)) return JoinLine(*shown);
  }
  return verb + " (masked)";
}

std::string Controller::Describe(const Fault& f) {
  std::string out;
  auto add = [&out](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
  if (f.no_reply) add("no-reply");
  if (f.raw) add("raw=" + PlainHex(*f.raw));
  if (f.flag) add("flag=" + std::to_string(*f.flag));
  if (f.module) add("module=" + std::to_string(*f.module));
  if (f.command) add("command=" + std::to_string(*f.command));
  if (f.result) add("result=" + std::to_string(*f.result));
  if (f.bad_checksum) add("bad-checksum");
  if (!f.noise.empty()) add("noise=" + PlainHex(f.noise));
  if (f.split > 0) add("split=" + std::to_string(f.split));
  if (f.twice) add("twice");
  if (f.hold) add("hold    (the reply below is written at the next release)");
  if (f.delay_ms > 0)
    add("delay=" + std::to_string(f.delay_ms) + "ms    (the reply below is written " +
        std::to_string(f.delay_ms) + " ms later)");
  return out.empty() ? "(no change)" : out;
}

std::optional<std::string> Controller::Help(const std::string& model) const {
  std::vector<std::shared_ptr<Model>> models;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [module, route] : routes_) models.push_back(route.model);
  }
  std::string out = model.empty() ? kControllerHelp : "";
  std::vector<std::string> shown;  // sam8 and sam9 share one text
  bool found = model.empty();
  for (const auto& m : models) {
    if (!model.empty() && m->name() != model) continue;
    found = true;
    std::string text = m->Help();
    if (text.empty()) text = m->name() + " ...                   # (this model has no help text yet)\n";
    if (text.back() != '\n') text += '\n';
    bool seen = false;
    for (const std::string& s : shown) seen = seen || s == text;
    if (seen) continue;
    shown.push_back(text);
    out += text;
  }
  if (!found) return std::nullopt;
  return out;
}

Result Controller::Control(const std::string& line) {
  // The line came through Terminal::Control, which checked it (CheckLine).
  const Args args = SplitLine(line);
  if (args.empty()) return Ok();
  const std::string& verb = args[0];
  if (verb == "fault") {
    uint8_t module;
    int command;
    Fault fault;
    Result r = ParseFault(*this, args, &module, &command, &fault);
    if (r.ok) SetFault(module, command, fault);
    return r;
  }
  if (verb == "clear-faults" && args.size() == 1) {
    ClearFaults();
    return Ok();
  }
  // What the ports hold is taken in first, so the transcript ends with
  // everything a program sent before it asked.
  if (verb == "transcript" && args.size() == 1) {
    Sync();
    return Ok(transcript_.Render());
  }
  if (verb == "written" && args.size() == 1) return Ok(std::to_string(written()));
  if (verb == "release" && args.size() == 1) {
    std::vector<Held> held;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held.swap(held_);
    }
    for (const Held& h : held) {
      Write(h.fd, h.out.wire, h.out.split);
      ++written_;
    }
    transcript_.Add(EntryKind::kNote, -1, {},
                    "released " + std::to_string(held.size()) + " held repl" +
                        (held.size() == 1 ? "y" : "ies"));
    return Ok(std::to_string(held.size()));
  }
  if (verb == "clear-transcript" && args.size() == 1) {
    Sync();
    transcript_.Clear();
    return Ok();
  }
  if (verb == "help" && args.size() <= 2) {
    const std::optional<std::string> help = Help(args.size() == 2 ? args[1] : "");
    if (!help) return Error("help: no model named " + args[1]);
    return Ok(*help);
  }
  if (verb == "pcsc") {
    if (args.size() != 2 || args[1] != "readers") return Error("pcsc readers");
    return PcscReaders();
  }
  if (verb == "clear-faults" || verb == "transcript" || verb == "clear-transcript" ||
      verb == "help" || verb == "written" || verb == "release")
    return Error(verb + ": unexpected words after it (see help)");
  Model* model = FindModel(verb);
  Args model_args;
  if (model != nullptr) {
    model_args = Args(args.begin() + 1, args.end());
  } else {
    // "store a 01" and "pipe ..." reach the model that takes the verb, verb included.
    model = FindModelByVerb(verb);
    if (model == nullptr) return Error("unknown command or model: " + verb + " (see help)");
    model_args = args;
  }
  Result result;
  Outgoing late;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    result = model->Control(model_args);
    late = TakeLateReply(model, &fd);
  }
  if (fd >= 0 && !late.wire.empty()) {
    Write(fd, late.wire, 0);
    ++written_;
  }
  return result;
}

}  // namespace ptsim

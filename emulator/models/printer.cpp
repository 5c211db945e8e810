#include "models/printer.h"

#include <cstdio>

#if PTSIM_HAVE_RECEIPT
#include "render/receipt.h"
#endif

namespace ptsim {

namespace {

// How a request body is laid out, and so how it becomes a receipt line.
enum class Body {
  kEmpty,       // no body
  kByte,        // one value byte
  kBe16,        // one value, high byte first
  kTwoBytes,    // two value bytes
  kText,        // the text bytes
  kPicture,     // 0x21, width low byte first, picture bytes
  kLine,        // four parameter bytes, then one byte per element
  kQR,          // 00 00 size+1, length low byte first, data
  kDataMatrix,  // size+1, length low byte first, data
  kPDF417,      // three parameters, length low byte first, data
  kOnebar,      // type, length byte, data
  kState,       // the state query: answered, not printed
};

struct Command {
  uint8_t command;
  const char* name;
  Body body;
};

const Command kCommands[] = {
    {80, "text", Body::kText},
    {81, "print", Body::kEmpty},
    {82, "state", Body::kState},
    {84, "init", Body::kEmpty},
    {85, "bold", Body::kByte},
    {86, "orientation", Body::kByte},
    {87, "word-line", Body::kByte},
    {88, "line-space", Body::kByte},
    {89, "picture-left-space", Body::kBe16},
    {90, "word-wide", Body::kByte},
    {91, "word-high", Body::kByte},
    {93, "char-space", Body::kByte},
    {94, "picture", Body::kPicture},
    {95, "left-margin", Body::kBe16},
    {96, "right-margin", Body::kBe16},
    {97, "feed", Body::kTwoBytes},
    {98, "align", Body::kByte},
    {99, "qr", Body::kQR},
    {100, "chin-space", Body::kTwoBytes},
    {101, "onebar-high", Body::kByte},
    {102, "onebar-wide", Body::kByte},
    {103, "onebar-left-space", Body::kByte},
    {104, "onebar", Body::kOnebar},
    {105, "inverse", Body::kByte},
    {106, "qr-center", Body::kEmpty},
    {108, "font-style", Body::kByte},
    {109, "datamatrix", Body::kDataMatrix},
    {110, "pdf417", Body::kPDF417},
    {111, "font-size", Body::kByte},
    {144, "concentration", Body::kByte},
    {146, "line", Body::kLine},
};

const Command* Find(uint8_t command) {
  for (const Command& c : kCommands) {
    if (c.command == command) return &c;
  }
  return nullptr;
}

struct StateName {
  uint8_t state;
  const char* name;
};
const StateName kStates[] = {{0, "ready"}, {1, "paper-out"}, {2, "overheated"}, {3, "cover-open"}};

std::string Quote(const uint8_t* b, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = b[i];
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char esc[5];
          snprintf(esc, sizeof esc, "\\x%02X", c);
          out += esc;
        }
    }
  }
  return out + "\"";
}

std::string PlainHex(const uint8_t* b, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 0x0F];
  }
  return out;
}

// A code body: `header` bytes, of which the length field is the last one or
// two, then exactly that many data bytes. Returns false when they disagree.
bool CodeData(const Bytes& body, size_t header, bool wide_length, const uint8_t** data, size_t* n) {
  if (body.size() < header) return false;
  const size_t len = wide_length ? body[header - 2] + 256u * body[header - 1] : body[header - 1];
  if (body.size() != header + len) return false;
  *data = body.data() + header;
  *n = len;
  return true;
}

// The receipt line of an accepted request; false when the body is malformed.
// An empty line means nothing to print.
bool Describe(const Command& c, const Bytes& b, std::string* line) {
  const std::string name = c.name;
  const uint8_t* data = nullptr;
  size_t n = 0;
  switch (c.body) {
    case Body::kEmpty:
      if (!b.empty()) return false;
      *line = name;
      return true;
    case Body::kByte:
      if (b.size() != 1) return false;
      *line = name + " " + std::to_string(b[0]);
      return true;
    case Body::kBe16:
      if (b.size() != 2) return false;
      *line = name + " " + std::to_string(b[0] * 256 + b[1]);
      return true;
    case Body::kTwoBytes:
      if (b.size() != 2) return false;
      *line = name + " " + std::to_string(b[0]) + " " + std::to_string(b[1]);
      return true;
    case Body::kText:
      line->clear();
      if (!b.empty()) *line = name + " " + Quote(b.data(), b.size());
      return true;
    case Body::kPicture:
      if (b.size() < 3 || b[0] != 0x21) return false;
      *line = name + " " + std::to_string(b[1] + 256 * b[2]) + " " +
              PlainHex(b.data() + 3, b.size() - 3);
      return true;
    case Body::kLine:
      if (b.size() < 4) return false;
      *line = name;
      for (size_t i = 0; i < 4; ++i) *line += " " + std::to_string(b[i]);
      *line += " " + PlainHex(b.data() + 4, b.size() - 4);
      return true;
    case Body::kQR:
      if (!CodeData(b, 5, true, &data, &n) || b[0] != 0 || b[1] != 0 || b[2] < 1) return false;
      *line = name + " " + std::to_string(b[2] - 1) + " " + Quote(data, n);
      return true;
    case Body::kDataMatrix:
      if (!CodeData(b, 3, true, &data, &n) || b[0] < 1) return false;
      *line = name + " " + std::to_string(b[0] - 1) + " " + Quote(data, n);
      return true;
    case Body::kPDF417:
      if (!CodeData(b, 5, true, &data, &n)) return false;
      *line = name + " " + std::to_string(b[0]) + " " + std::to_string(b[1]) + " " +
              std::to_string(b[2]) + " " + Quote(data, n);
      return true;
    case Body::kOnebar:
      if (!CodeData(b, 2, false, &data, &n)) return false;
      *line = name + " " + std::to_string(b[0]) + " " + Quote(data, n);
      return true;
    case Body::kState: return false;  // answered before it gets here
  }
  return false;
}

// Requests that put something on the paper (or would): refused while the
// printer cannot print.
bool PrintsOnPaper(uint8_t command) {
  switch (command) {
    case 80:
    case 81:
    case 94:
    case 97:
    case 99:
    case 104:
    case 109:
    case 110:
    case 146: return true;
    default: return false;
  }
}

// Text that opens with DLE, ESC or GS is a command to the printer itself
// (the pass-through's status queries, say): it is answered in any state.
bool IsPrinterCommand(const Request& r) {
  return r.command == 80 && !r.body.empty() &&
         (r.body[0] == 0x10 || r.body[0] == 0x1B || r.body[0] == 0x1D);
}

[[maybe_unused]] bool IsCode(uint8_t command) {
  return command == 99 || command == 104 || command == 109 || command == 110;
}

}  // namespace

std::string Printer::CommandName(uint8_t command) const {
  const Command* c = Find(command);
  return c != nullptr ? c->name : std::to_string(command);
}

std::optional<Reply> Printer::Handle(const Request& request) {
  // A state set to come after N more requests: this request is the one after.
  if (state_after_ == 0) {
    state_ = state_next_;
    state_after_ = -1;
  } else if (state_after_ > 0) {
    --state_after_;
  }
  const Command* c = Find(request.command);
  if (c == nullptr) return Refused();
  if (c->body == Body::kState) {
    if (!request.body.empty()) return Refused();
    return Answer(static_cast<uint8_t>(state_ + 1));
  }
  if (PrintsOnPaper(request.command) && !IsPrinterCommand(request)) {
    for (const StateName& s : kStates) {
      if (s.state == state_ && state_ != 0) {
        Reply r = Refused();
        r.flag = static_cast<uint8_t>(state_ + 1);
        r.note = std::string("refused: the printer is ") + s.name;
        return r;
      }
    }
  }
  std::string line;
  if (!Describe(*c, request.body, &line)) {
    Reply r = Refused();
    r.note = "refused: malformed " + std::string(c->name) + " request";
    return r;
  }
  if (!line.empty()) receipt_.push_back(line);
  // A command to the printer itself (a status query through the callback)
  // puts nothing on the paper.
  if ((request.command != kText || !request.body.empty()) && !IsPrinterCommand(request))
    jobs_.push_back({request.command, request.body, language_ ? language_() : 0});
  std::string note;
#if PTSIM_HAVE_RECEIPT
  // A printer takes a code it cannot encode and prints nothing for it.
  if (IsCode(request.command)) {
    const std::string why = CodeProblem(request.command, request.body);
    if (!why.empty()) note = "prints nothing: " + why;
  }
#endif
  Reply r = Answer(1);
  if (request.command == kText) r.body = text_reply_;
  r.note = note;
  return r;
}

std::string Printer::Receipt() const {
  std::string out;
  for (const std::string& line : receipt_) out += line + "\n";
  return out;
}

bool Printer::RenderPng(const std::string& path, std::string* message) const {
#if PTSIM_HAVE_RECEIPT
  const Rendered r = RenderReceipt(jobs_);
  std::string text;
  if (r.paper.height() == 0) {
    text = "nothing reached the paper; " + path + " not written";
  } else {
    if (!WriteReceiptPng(r.paper, path, message)) return false;
    text = path + ": " + std::to_string(r.paper.height()) + " dots of paper (" +
           std::to_string((r.paper.height() + 4) / 8) + " mm)";
  }
  for (const std::string& p : r.problems) text += "\n" + p;
  *message = text;
  return true;
#else
  (void)path;
  *message =
      "this build of the emulator renders no receipts (built without libpng, FreeType "
      "or libzint)";
  return false;
#endif
}

Result Printer::Control(const Args& args) {
  if (args.empty()) return Error("printer: receipt|clear-receipt|state|text-reply|render");
  const std::string& what = args[0];
  if (what == "receipt" && args.size() == 1) return {true, Receipt()};
  if (what == "clear-receipt" && args.size() == 1) {
    receipt_.clear();
    // The paper goes; the settings stay in force for what prints next.
    std::erase_if(jobs_, [](const PrintJob& j) { return PrintsOnPaper(j.command); });
    return {};
  }
  if (what == "render" && args.size() == 2) {
    std::string message;
    if (!RenderPng(args[1], &message)) return Error(message);
    return {true, message};
  }
  if (what == "state" && args.size() == 1) {
    auto name = [](uint8_t state) {
      for (const StateName& s : kStates) {
        if (s.state == state) return std::string(s.name);
      }
      return std::to_string(state);
    };
    if (state_after_ < 0) return {true, name(state_)};
    return {true, name(state_) + " (" + name(state_next_) + " after " +
                      std::to_string(state_after_) + " more printer requests)"};
  }
  // STATE after=N: the next N requests find the state as it is, the one
  // after them STATE (the cover opened in the middle of a receipt).
  if (what == "state" && args.size() == 3 && args[2].rfind("after=", 0) == 0) {
    long n;
    if (!ParseInt(args[2].substr(6), 0, 1000000, &n))
      return Error("printer: after=N takes 0 to 1000000 requests, not " + args[2].substr(6));
    const uint8_t now = state_;
    Result r = Control({"state", args[1]});
    if (!r.ok) return r;
    state_next_ = state_;
    state_ = now;
    state_after_ = static_cast<int>(n);
    if (n == 0) {
      state_ = state_next_;
      state_after_ = -1;
    }
    return r;
  }
  if (what == "state" && args.size() == 2) {
    // A state set now wins over one set to come.
    for (const StateName& s : kStates) {
      if (args[1] == s.name) {
        state_ = s.state;
        state_after_ = -1;
        return {};
      }
    }
    long v;
    if (!ParseInt(args[1], 0, 255, &v)) return Error("printer: bad state " + args[1]);
    state_ = static_cast<uint8_t>(v);
    state_after_ = -1;
    return {};
  }
  if (what == "text-reply" && args.size() <= 2) {
    Bytes body = {0x01};
    if (args.size() == 2 && !ParseHex(args[1], &body)) return Error("bad hex: " + args[1]);
    if (body.size() > kFrameMax - kFrameOverhead)
      return Error("printer: reply body too long");
    text_reply_ = body;
    return {};
  }
  return Error("printer: unknown control " + what);
}

std::string Printer::Help() const {
  std::string help =
      "printer receipt                # query: what was printed and set, one line per request\n"
      "printer clear-receipt          # a fresh roll: what was printed goes, the settings stay\n";
#if PTSIM_HAVE_RECEIPT
  // Only a build with the renderer offers it (ptsim run looks for this line).
  help +=
      "printer render FILE.png        # the receipt as a 58 mm, 384-dot thermal printer puts\n"
      "                               #   it on paper; answers its length and what did not\n"
      "                               #   print as sent (ptsim run --out: DIR/receipt.png)\n";
#endif
  help +=
      "printer state [STATE]          # what queState reports: ready paper-out overheated\n"
      "                               #   cover-open or 0..255 (no STATE: query); paper-out,\n"
      "                               #   overheated and cover-open refuse text, print,\n"
      "                               #   pictures, feeds and codes with flag 2, 3, 4\n"
      "printer state STATE after=N    # the same once N more printer requests are answered\n"
      "                               #   (the cover opened in the middle of a receipt)\n"
      "printer text-reply [HEX]       # reply body to command 80 (callback), result byte\n"
      "                               #   first; no HEX: back to 01\n";
  return help;
}

}  // namespace ptsim

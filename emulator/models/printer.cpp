/*
 * Answers requests to an emulated receipt printer and lets a test steer it by control lines.
 * Handle looks a request up in the command table, refuses it when the state forbids printing,
 * parses it into a job and records it twice: as text in receipt_ and as a job in jobs_. The two
 * lists can differ, since a command to the printer itself adds a receipt line but no job. Control
 * changes the state, the text reply and both lists, which later requests and drawings then use.
 * Draw builds the picture anew from jobs_ at each call.
 */
#include "models/printer.h"

#include "files.h"

#if PTSIM_HAVE_RECEIPT
#include "render/codes.h"
#include "render/receipt.h"
#endif

namespace ptsim {

namespace {

struct StateName {
  uint8_t state;
  const char* name;
};
// A state listed here, other than 0, makes Handle refuse printing, so a new row also adds a
// refusing state. A number outside the table, such as 7, shows in the state query but printing
// goes on.
const StateName kStates[] = {{0, "ready"}, {1, "paper-out"}, {2, "overheated"}, {3, "cover-open"}};

// Text that opens with DLE, ESC or GS is a command to the printer itself
// (the pass-through's status queries, say): it is answered in any state.
bool IsPrinterCommand(const PrinterCommand& c, const Bytes& body) {
  constexpr uint8_t kDle = 0x10, kEsc = 0x1B, kGs = 0x1D;
  return c.op == PrinterOp::kText && !body.empty() &&
         (body[0] == kDle || body[0] == kEsc || body[0] == kGs);
}

}  // namespace

std::string Printer::CommandName(uint8_t command) const {
  const PrinterCommand* c = FindPrinterCommand(command);
  return c != nullptr ? c->name : std::to_string(command);
}

// The countdown runs before the lookup, so unknown, malformed and refused requests use it up as
// well as accepted ones. With after=2, state_after_ goes from 2 to 1 to 0 over two requests that
// see the old state; the third finds 0 and switches to state_next_.
std::optional<Reply> Printer::Handle(const Request& request) {
  // A state set to come after N more requests: this request is the one after.
  if (state_after_ == 0) {
    state_ = state_next_;
    // Left at 0, the state query in Control would go on reporting a pending change.
    state_after_ = -1;
  } else if (state_after_ > 0) {
    --state_after_;
  }
  const PrinterCommand* c = FindPrinterCommand(request.command);
  if (c == nullptr) return Refused();
  if (c->body == Body::kQuery) {
    if (!request.body.empty()) return Refused();
    // Ready (0) answers 1 and cover-open (3) answers 4. The query has to be answered before the
    // parsing below, which yields no job for it.
    return Answer(static_cast<uint8_t>(state_ + 1));
  }
  const bool to_printer = IsPrinterCommand(*c, request.body);
  if (c->prints && !to_printer) {
    for (const StateName& s : kStates) {
      if (s.state == state_ && state_ != 0) {
        Reply r = Refused();
        r.flag = static_cast<uint8_t>(state_ + 1);
        r.note = std::string("refused: the printer is ") + s.name;
        return r;
      }
    }
  }
  // The language is read now and kept in the job, so a later change of the setting leaves earlier
  // text as it was.
  std::optional<PrintJob> job = ParsePrintJob(*c, request.body, language_ ? language_() : 0);
  if (!job) {
    Reply r = Refused();
    r.note = "refused: malformed " + std::string(c->name) + " request";
    return r;
  }
  // The line is made while the job is still whole; further down the job is moved into jobs_.
  const std::string line = ReceiptLine(*job);
  if (!line.empty()) receipt_.push_back(line);
  std::string note;
#if PTSIM_HAVE_RECEIPT
  // A printer takes a code it cannot encode and prints nothing for it.
  if (c->code) {
    // A failed check changes the note and nothing else: the code keeps its receipt line, joins
    // jobs_ and is answered with result 1.
    const Result check = CheckCode(*job);
    if (!check.ok) note = "prints nothing: " + check.text;
  }
#endif
  // A command to the printer itself (a status query through the callback)
  // puts nothing on the paper, and neither does an empty text.
  if (!to_printer && !(c->op == PrinterOp::kText && job->data.empty()))
    jobs_.push_back(std::move(*job));
  Reply r = Answer(1);
  if (c->op == PrinterOp::kText) r.body = text_reply_;
  r.note = note;
  return r;
}

std::string Printer::Receipt() const {
  std::string out;
  for (const std::string& line : receipt_) out += line + "\n";
  return out;
}

Result Printer::Draw(Picture* picture) const {
#if PTSIM_HAVE_RECEIPT
  const Rendered r = RenderReceipt(jobs_);
  picture->png.clear();
  picture->dots = r.paper.height();
  picture->problems = r.problems;
  // Height 0 leaves the PNG empty, but dots and problems are already filled in, so the caller can
  // still report what did not print.
  if (r.paper.height() == 0) return Ok();
  return EncodePng(ReceiptPicture(r.paper),
                   {"", "receipt: libpng could not write it", "libpng: out of memory"},
                   &picture->png);
#else
  (void)picture;
  return Error(
      "this build of the emulator renders no receipts (built without libpng, FreeType "
      "or libzint)");
#endif
}

// The path is checked before anything is drawn, and the file is written only if there is paper to
// show, so an empty drawing leaves an existing file as it was. Problems are added to the answer in
// both cases.
Result Printer::RenderPng(const std::string& path) const {
  if (Result refused = RefuseDevice(path); !refused.ok) return refused;
  Picture picture;
  if (const Result r = Draw(&picture); !r.ok) return r;
  std::string text;
  if (picture.dots == 0) {
    text = "nothing reached the paper; " + path + " not written";
  } else {
    if (const Result written = WriteFile(path, picture.png); !written.ok) return written;
    // Adding 4 before dividing by 8 dots per mm rounds to the nearest: 100 dots give 104 / 8 = 13
    // mm, 99 give 103 / 8 = 12 mm.
    text = path + ": " + std::to_string(picture.dots) + " dots of paper (" +
           std::to_string((picture.dots + 4) / 8) + " mm)";
  }
  for (const std::string& p : picture.problems) text += "\n" + p;
  return Ok(text);
}

// Branches also test the number of words, so a known word with too few or too many, such as render
// without a file, ends at the unknown control answer.
Result Printer::Control(const Args& args) {
  if (args.empty()) return Error("printer: receipt|clear-receipt|state|text-reply|render");
  const std::string& what = args[0];
  if (what == "receipt" && args.size() == 1) return Ok(Receipt());
  if (what == "clear-receipt" && args.size() == 1) {
    // The text receipt loses its setting lines too, while jobs_ keeps the setting jobs: text sent
    // after a bold 1 is still drawn bold.
    receipt_.clear();
    // The paper goes; the settings stay in force for what prints next.
    std::erase_if(jobs_, [](const PrintJob& j) { return PrinterCommandOf(j.op).prints; });
    return Ok();
  }
  if (what == "render" && args.size() == 2) return RenderPng(args[1]);
  if (what == "state" && args.size() == 1) {
    auto name = [](uint8_t state) {
      for (const StateName& s : kStates) {
        if (s.state == state) return std::string(s.name);
      }
      return std::to_string(state);
    };
    if (state_after_ < 0) return Ok(name(state_));
    return Ok(name(state_) + " (" + name(state_next_) + " after " +
              std::to_string(state_after_) + " more printer requests)");
  }
  // STATE after=N: the next N requests find the state as it is, the one
  // after them STATE (the cover opened in the middle of a receipt).
  if (what == "state" && args.size() == 3 && args[2].rfind("after=", 0) == 0) {
    long n;
    if (!ParseInt(args[2].substr(6), 0, 1000000, &n))
      return Error("printer: after=N takes 0 to 1000000 requests, not " + args[2].substr(6));
    // The two-word form checks and parses STATE, but it also writes state_ and drops a pending
    // change, so the current state is saved first and put back. From ready, "cover-open after=2"
    // ends with state_ 0, state_next_ 3 and state_after_ 2. A bad STATE returns with nothing
    // changed.
    const uint8_t now = state_;
    Result r = Control({"state", args[1]});
    if (!r.ok) return r;
    state_next_ = state_;
    state_ = now;
    state_after_ = static_cast<int>(n);
    // With after=0 the change is made at once, so a query shows the new state without waiting for
    // a request.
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
        return Ok();
      }
    }
    long v;
    // Names are tried first. A number that has a name acts the same: 3 is cover-open and refuses
    // printing.
    if (!ParseInt(args[1], 0, 255, &v)) {
      std::string valid;
      for (const StateName& s : kStates) valid += std::string(s.name) + ", ";
      return Error("printer: bad state " + args[1] + " (" + valid + "or a number 0..255)");
    }
    state_ = static_cast<uint8_t>(v);
    state_after_ = -1;
    return Ok();
  }
  if (what == "text-reply" && args.size() <= 2) {
    Bytes body = {0x01};
    if (args.size() == 2 && !ParseHex(args[1], &body)) return Error("bad hex: " + args[1]);
    // Tested before text_reply_ is assigned, so a body too long for a frame leaves the old reply
    // in force.
    if (body.size() > kFrameMax - kFrameOverhead) return Error("printer: reply body too long");
    text_reply_ = body;
    return Ok();
  }
  return Error("printer: unknown control " + what);
}

std::string Printer::Help() const {
  std::string help =
      "printer receipt                # query: what was printed and set, one line per request\n"
      "printer clear-receipt          # a fresh roll: what was printed goes, the settings stay\n";
#if PTSIM_HAVE_RECEIPT
  // Only a build with the renderer offers it.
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

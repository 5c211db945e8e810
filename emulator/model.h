// A module of the peripheral controller: a small state machine that answers
// one request with at most one reply.
#ifndef PTSIM_MODEL_H
#define PTSIM_MODEL_H

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "result.h"

namespace ptsim {

struct Request {
  int port = 0;  // UART index, 2 or 3
  uint8_t module = 0;
  uint8_t command = 0;
  Bytes body;
};

struct Reply {
  uint8_t flag = 1;  // 1 = accepted
  Bytes body;        // for most commands: result byte, then the reply data
  // The body as the transcript shows it, when it holds card data that must
  // not appear there (same length, secrets masked); and a note beside it.
  std::optional<Bytes> shown;
  std::string note;
  // Sent only if no request with this command reaches the same module within
  // kWithdrawWindow (a reader's answer to a poll that a stop right behind it
  // shows nobody waits on); the model hears of it through Withdrawn().
  std::optional<uint8_t> unless_followed_by;
  // No frame now: the model's card answers on a thread of its own, and the
  // reply comes with TakeLateReply once the model has called its wake
  // function (or never, when the card misses its deadline).
  bool later = false;
};

// How long a reply with unless_followed_by waits for that request.
inline constexpr std::chrono::milliseconds kWithdrawWindow{50};

// A reply owed to an earlier request that a model gives only later (a reader
// that answers the poll it holds when a card is swiped).
struct LateReply {
  uint8_t command = 0;  // the command it answers
  Reply reply;
};

// An accepted reply with result byte `result` followed by `data`.
inline Reply Answer(uint8_t result, Bytes data = {}) {
  Reply r;
  r.body.reserve(data.size() + 1);
  r.body.push_back(result);
  r.body.insert(r.body.end(), data.begin(), data.end());
  return r;
}

// A refused request: flag 0, no body.
inline Reply Refused() {
  Reply r;
  r.flag = 0;
  return r;
}


using Args = std::vector<std::string>;

class Model {
 public:
  virtual ~Model() = default;
  // The word that addresses this model in control lines ("sam8", "printer").
  virtual std::string name() const = 0;
  // The answer to one request; nullopt sends nothing.
  virtual std::optional<Reply> Handle(const Request& request) = 0;
  // One control line, without the model's name: programs the model or queries it.
  virtual Result Control(const Args& args) = 0;
  // Words that address the model with the whole line, the word included
  // ("store a 0102" reaches the system model as {"store", "a", "0102"}).
  virtual std::vector<std::string> verbs() const { return {}; }
  // The request body as the transcript shows it; models mask secrets here.
  virtual Bytes Redact(const Request& request) const { return request.body; }
  // Said after the command's name when Redact masked something ("PIN data
  // masked"); empty: nothing is said.
  virtual std::string MaskNote(const Request& request) const {
    (void)request;
    return {};
  }
  // A control line of this model (the words Control() takes) as the
  // transcript shows it: the words that the model's grammar makes secret (a
  // card number, a key, a PIN block) masked, the others as they are.
  // Nothing when the model cannot tell; the line is then shown as its verb
  // and "(masked)".
  virtual std::optional<Args> ShownControl(const Args& args) const { return args; }
  // A short name for a command, for the transcript ("activate"). Its first
  // word also names the command in fault lines ("fault sam8 activate ...").
  virtual std::string CommandName(uint8_t command) const { return std::to_string(command); }
  // The model's control lines, as `ptsim help` prints them and docs/emulator.md
  // shows them: one line per form, "NAME ARGS...   # what it does", with
  // continuation lines starting with blanks and '#'. The one place a model's
  // control language is written down.
  virtual std::string Help() const { return {}; }
  // Notes the last Handle() left for whoever reads the transcript (a card
  // that blocked itself for good); the controller puts them after the
  // request. Taking them empties the list.
  virtual std::vector<std::string> TakeNotes() { return {}; }
  // Given once the model is served: a function that any thread may call
  // when the model has a late reply or notes for the transcript; the
  // controller then asks for them.
  virtual void SetWake(std::function<void()> wake) { (void)wake; }
  // Asked after every control line and after a wake: a reply to send now, unasked.
  virtual std::optional<LateReply> TakeLateReply() { return std::nullopt; }
  // Told when a raw fault answered `request` in the model's place, so that a
  // model holding a request open (an armed reader) no longer does.
  virtual void AnsweredByFault(const Request& /*request*/) {}
  // Told when a reply it gave with unless_followed_by was withdrawn, unsent,
  // because `request` followed in time; returns the transcript's note.
  virtual std::string Withdrawn(const Request& /*request*/) { return {}; }
};

}  // namespace ptsim

namespace ptsim {

// Helpers for models' control lines.
// Splits a line at blanks; '#' starts a comment. The line is one CheckLine
// has passed (a quote left open runs to the end of the line).
Args SplitLine(const std::string& line);
// Words as one line that SplitLine splits into the same words (a word with a
// blank or a '#' in it, or an empty one, in double quotes).
std::string JoinLine(const Args& words);
// Whether `line` is one the language takes: at most 16 KiB, no NUL byte in it
// (a message quoting its words would be cut short there), and no double
// quote left open. Terminal::Control, where every line enters, asks it
// first, for the devices' lines and the controller's alike.
Result CheckLine(const std::string& line);
// Decimal or 0x-prefixed hexadecimal, within [lo, hi].
bool ParseInt(const std::string& text, long lo, long hi, long* out);

}  // namespace ptsim

#endif

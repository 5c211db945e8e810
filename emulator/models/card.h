// A card that speaks APDUs, as the SAM slots, the contact slot and the
// contactless reader each hold one: whether it is in, whether it is powered
// (activated), its answer to reset, the rules it answers command APDUs by,
// and the last command APDU it was sent.
//
// Its control lines, the same for every model that holds one (NAME is the
// model's name: sam8, sam9, iccard, nfc):
//   NAME atr [HEX]          the answer to reset (no HEX: none)
//   NAME apdu PREFIX RESP   answer RESP to every command APDU starting with
//                           PREFIX (the latest matching rule wins; unmatched:
//                           6D00). RESP is passed on as it is, so 61xx and
//                           6Cxx answers are rules too.
//   NAME clear-apdus
//   NAME load FILE          the card from a card file (models/card_file.h):
//                           its answer to reset, its rules, and the chip card
//                           the file describes, if any
//   NAME last-apdu          query: the last command APDU, in hex
//   NAME card-state         query: the chip card's counters and selection
// (the contactless reader's APDU card has no answer to reset: nfc takes the
// apdu, clear-apdus, last-apdu and card-state lines, and its own line for a
// card file).
//
// The rules are tried first: a command APDU that a rule matches is answered
// by the rule, and the chip card does not see it (its state stays as it
// was). Behind the rules the card holds a HeldCard: the chip card of a card
// file, or a card from elsewhere (Hold). Without one, unmatched APDUs get
// 6D00.
//
// The same card file loaded again into the same holder is the same card: it
// keeps its try counters and ATCs (models/card_engine.h says what else
// survives a power-down or a removal).
//
// A card file holds the same lines without the model's name, one a line
// (and the lines of a chip card, models/card_file.h); blank lines and '#'
// comments are skipped:
//   # the test team's loyalty card
//   atr 3B680000544553544341524431
//   apdu 00A4040007A0000009990101 6F098407A00000099901019000
//   apdu 0020008008 63C2          # any PIN: wrong, two tries left
//   apdu 00200080082412345FFFFFFFFF 9000   # but this one is right
//   apdu 00B2 6A83
// At most one atr line; without one the card keeps the answer to reset it
// has. The file's rules replace the card's, in the file's order (a later line
// wins over an earlier one, as with control lines). A file that cannot be
// read, or that has a bad line, changes nothing and is refused with the line's
// number and what is wrong with it (the line itself is not repeated).
//
// What a card answers is shown as its own grammar allows: the chip card of a
// card file masks the cardholder data of its records (models/card_mask.h),
// and a rule's response is masked the same way when it parses as data
// objects.
//
// PINs and keys never reach the transcript or the last-apdu query: the data
// of VERIFY (INS 20, 21), CHANGE REFERENCE DATA (24, 25) and RESET RETRY
// COUNTER (2C, 2D), of any class, and of PUT KEY (D8) and STORE DATA (E2) in
// a proprietary class (80 to FF), are shown as 00 (** in last-apdu) from the
// byte after P3 (Lc) on, and so are the data of the card's response to them
// (its result byte and status word stay).
#ifndef PTSIM_MODELS_CARD_H
#define PTSIM_MODELS_CARD_H

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "models/apdu_rules.h"
#include "models/card_engine.h"

namespace ptsim {

// A card as a slot holds it, behind the slot's rules: the chip card of a card
// file (the card engine), or a card from elsewhere (a card behind a PC/SC
// reader). Whatever it is, it answers command APDUs, starts a fresh session
// when told, and says how its answers may be shown.
class HeldCard {
 public:
  virtual ~HeldCard() = default;
  // A fresh session: the card was powered up, powered down or taken out.
  virtual void Reset() {}
  // The response APDU (data and status word) to one command APDU.
  virtual Bytes Exchange(const Bytes& apdu) = 0;
  // That response as the transcript shows it, the same length, with the
  // bytes the card knows to be cardholder data masked. Asked once for every
  // exchange, right after it, so that a card may follow an answer that
  // comes in pieces.
  virtual Bytes Shown(const Bytes& apdu, const Bytes& response) {
    (void)apdu;
    return response;
  }
  // What the card noted in the last exchanges; taking them empties the list.
  virtual std::vector<std::string> TakeNotes() { return {}; }
  // The card-state query's answer; nothing when the card keeps no such state.
  virtual std::optional<std::string> State() const { return std::nullopt; }
};

// A card that answers later, on a thread of its own (a card in a PC/SC
// reader): the slot starts each step and answers the UART at once with
// nothing; the step's outcome is taken once the card has called the wake
// function, and given to the app as the reply it waited for. A step the card
// cannot finish by its deadline gives no outcome at all (the app's own wait
// runs out, as with a card that does not answer).
class RemoteCard : public HeldCard {
 public:
  enum class Step { kPowerUp, kExchange };
  struct Outcome {
    Step step;
    Bytes command;                 // the command APDU of an exchange
    std::optional<Bytes> answer;   // the ATR or the response; none: result 0
  };
  Bytes Exchange(const Bytes& apdu) override {
    (void)apdu;
    return {0x6F, 0x00};  // never asked: the slot begins exchanges instead
  }
  // Called (from any thread) when an outcome or a note waits to be taken.
  virtual void SetWake(std::function<void()> wake) = 0;
  // Whether the card is in the reader (it may be pulled out at any time).
  virtual bool Present() const = 0;
  // Whether the session the slot powered up is still on.
  virtual bool Live() const = 0;
  // The ATR the reader reports for the card in it (empty: none), known
  // without powering the card.
  virtual Bytes ReaderAtr() const = 0;
  // Start a step, to be finished within `budget`; false when the card is
  // busy with an earlier one (the reply is then result 0 at once).
  virtual bool Begin(Step step, const Bytes& command, std::chrono::milliseconds budget) = 0;
  // Powers the card down; returns at once.
  virtual void BeginPowerDown() = 0;
  virtual std::optional<Outcome> TakeOutcome() = 0;
  // The step begun last is answered otherwise (a fault): its outcome, come
  // or to come, is nobody's.
  virtual void Forget() = 0;
};

class ApduCard {
 public:
  using Holder = CardEngine::Holder;

  explicit ApduCard(Bytes atr = {}, bool present = false, Holder holder = Holder::kContact)
      : atr_(std::move(atr)), present_(present), holder_(holder) {}

  bool present() const { return present_ && (remote() == nullptr || remote()->Present()); }
  bool powered() const {
    return powered_ && present() && (remote() == nullptr || remote()->Live());
  }
  void Insert() { present_ = true; }
  // The card leaves: it is powered down with it.
  void Remove() {
    present_ = false;
    PowerDown();
  }
  void PowerDown() {
    if (RemoteCard* r = remote(); r != nullptr && powered_) r->BeginPowerDown();
    powered_ = false;
    if (held_) held_->Reset();
  }
  // Powers the card and gives its answer to reset; nothing when no card is in.
  std::optional<Bytes> PowerUp();
  // The response APDU of a powered card; nothing when the card is out or not
  // powered. Every command APDU is kept as the last one, answered or not.
  std::optional<Bytes> Exchange(const Bytes& apdu);

  const Bytes& atr() const { return atr_; }
  void set_atr(Bytes atr) { atr_ = std::move(atr); }

  // The card's control lines (args[0] is atr, apdu, clear-apdus, load or
  // last-apdu; `name` is the model's, for messages). Nothing when args[0] is
  // none of them, or is atr or load and `with_atr` is false.
  std::optional<Result> Control(const std::string& name, const Args& args,
                                       bool with_atr = true);
  // Those lines as the transcript shows them: in "apdu PREFIX RESP" the data
  // of a command that carries a PIN or a key, and of its response, as **,
  // and the cardholder data of a response as **. Nothing for a rule line
  // that is not hex.
  static std::optional<Args> ShownControl(const Args& args);
  // The help lines of those, for `name`; `with_atr` as for Control.
  static std::string Help(const std::string& name, bool with_atr = true);
  // The card from a card file; `where` starts the messages about the file
  // as a whole ("nfc card chip FILE"). A bad file changes nothing.
  Result LoadFile(const std::string& where, const std::string& path);
  // Whether a card is held behind the rules (a card file's chip card, say).
  bool chip() const { return held_ != nullptr; }
  // Holds `card` behind the rules from now on, in place of any chip card a
  // card file gave (null: none; unmatched APDUs then get 6D00).
  void Hold(std::unique_ptr<HeldCard> card) { held_ = std::move(card); }
  // The held card when it is one that answers later, else null.
  RemoteCard* remote() const { return dynamic_cast<RemoteCard*>(held_.get()); }
  // Powers a remote card up: false when it is out or busy (result 0).
  bool BeginPowerUp(std::chrono::milliseconds budget);
  // The reply to an APDU request when the held card answers later: the rules'
  // answer, result 0 for a card out, unpowered or busy, or nothing (the
  // reply comes with TakeLateReply).
  std::optional<Reply> BeginApdu(const Bytes& apdu, std::chrono::milliseconds budget);
  // The remote card's finished step as the reply to the request it answers
  // (the command is the slot's to fill in).
  std::optional<std::pair<RemoteCard::Step, Reply>> TakeRemoteReply();
  // What the held card noted in the last exchange.
  std::vector<std::string> TakeNotes() {
    return held_ ? held_->TakeNotes() : std::vector<std::string>{};
  }

  // A command APDU as the transcript shows it: the data of a command that
  // carries a PIN or a key masked with 00, everything else as it is.
  static Bytes RedactCommand(const Bytes& apdu);
  // True when `apdu` is such a command.
  static bool CarriesSecret(const Bytes& apdu);
  // What the transcript says of such a command ("PIN data masked", "key
  // data masked"); empty for any other.
  static std::string MaskNote(const Bytes& apdu);
  // A reply body (result byte, then the response APDU) to `apdu` as the
  // transcript shows it: for a command that carries a secret, the response
  // data masked and the result byte and status word kept.
  static Bytes RedactReply(const Bytes& apdu, const Bytes& body);
  // The reply to an APDU request, exchanged with this card: result 1 and the
  // response, or result 0 when there is none; shown masked when `apdu`
  // carries a secret or the response holds cardholder data.
  Reply ApduReply(const Bytes& apdu);

 private:
  // The reply carrying `response` to `apdu`, masked as ApduReply masks it.
  Reply ResponseReply(const Bytes& apdu, const Bytes& response) const;

  Result Load(const std::string& name, const std::string& path);

  Bytes atr_;
  bool present_;
  Holder holder_;
  bool powered_ = false;
  ApduRules rules_;
  std::unique_ptr<HeldCard> held_;
  Bytes last_apdu_;
  // The last response, as the transcript may show it.
  std::optional<Bytes> last_shown_;
};

}  // namespace ptsim

#endif

#include "models/card.h"

#include "models/card_file.h"

#include <limits.h>
#include <stdlib.h>

#include <utility>

#include "files.h"
#include "models/card_mask.h"

namespace ptsim {

namespace {

// A card file is a few dozen lines; anything near this is not one.
constexpr size_t kMaxCardFile = 1 << 20;

// Instructions whose data are a PIN (both codings of each), of any class.
bool IsPinIns(uint8_t ins) {
  switch (ins) {
    case 0x20:  // VERIFY
    case 0x21:
    case 0x24:  // CHANGE REFERENCE DATA
    case 0x25:
    case 0x2C:  // RESET RETRY COUNTER
    case 0x2D: return true;
    default: return false;
  }
}

// Commands whose data carry keys: PUT KEY (INS D8) and STORE DATA (INS E2,
// which carries them while a card is personalised), in a proprietary class
// (its top bit set: 80, 84 ...). In the interindustry class E2 is APPEND
// RECORD, whose data are a record, not a key.
bool IsKeyCommand(uint8_t cla, uint8_t ins) {
  return (cla & 0x80) != 0 && (ins == 0xD8 || ins == 0xE2);
}

// An issuer's script command whose data end with its MAC: APPLICATION BLOCK
// (1E) and UNBLOCK (18), CARD BLOCK (16) and PUT DATA (DA) with secure
// messaging (class 84, or 04). PIN CHANGE/UNBLOCK (84 24) is a PIN command.
bool IsScriptMacCommand(uint8_t cla, uint8_t ins) {
  return (cla == 0x84 || cla == 0x04) && (ins == 0x16 || ins == 0x18 || ins == 0x1E || ins == 0xDA);
}

// The data of a command APDU start after CLA INS P1 P2 and the first byte
// of Lc. Everything from there is masked: the rest of an extended Lc (it
// tells no more than the frame's length does), the data, and a trailing Le
// with them, so that an Lc that understates the data cannot leave PIN digits
// in view.
constexpr size_t kSecretFrom = 5;

// The chip card of a card file, as a slot holds it: the card engine, with
// its answers shown with their cardholder data masked.
class ChipCard : public HeldCard {
 public:
  ChipCard(std::unique_ptr<CardEngine> engine, CardEngine::Holder holder)
      : engine_(std::move(engine)), holder_(holder) {}
  CardEngine& engine() { return *engine_; }

  void Reset() override {
    engine_->Reset();
    mask_ = AnswerMask();
  }
  Bytes Exchange(const Bytes& apdu) override { return engine_->Exchange(apdu, holder_); }
  Bytes Shown(const Bytes& apdu, const Bytes& response) override {
    std::vector<const Bytes*> records, contents;
    const CardImage& image = engine_->image();
    auto add = [&](const CardDf& df) {
      records.push_back(&df.fci);
      for (const CardEf& ef : df.efs) {
        if (!ef.records) contents.push_back(&ef.data);
        for (const auto& [number, record] : ef.record) records.push_back(&record);
      }
    };
    add(image.mf);
    for (const CardDf& df : image.dfs) add(df);
    return mask_.Shown(apdu, response, records, contents);
  }
  std::vector<std::string> TakeNotes() override { return engine_->TakeNotes(); }
  std::optional<std::string> State() const override { return engine_->State(); }

 private:
  std::unique_ptr<CardEngine> engine_;
  CardEngine::Holder holder_;
  AnswerMask mask_;
};

}  // namespace

std::optional<Bytes> ApduCard::PowerUp() {
  if (!present_) return std::nullopt;
  powered_ = true;
  if (held_) held_->Reset();
  return atr_;
}

std::optional<Bytes> ApduCard::Exchange(const Bytes& apdu) {
  last_apdu_ = apdu;
  last_shown_.reset();
  if (!present_ || !powered_) return std::nullopt;
  if (std::optional<Bytes> ruled = rules_.Match(apdu)) {
    last_shown_ = MaskResponse(*ruled);
    return ruled;
  }
  if (held_) {
    Bytes response = held_->Exchange(apdu);
    last_shown_ = held_->Shown(apdu, response);
    return response;
  }
  return Bytes{0x6D, 0x00};
}

bool ApduCard::CarriesSecret(const Bytes& apdu) {
  return apdu.size() > kSecretFrom && (IsPinIns(apdu[1]) || IsKeyCommand(apdu[0], apdu[1]) ||
                                       IsScriptMacCommand(apdu[0], apdu[1]));
}

std::string ApduCard::MaskNote(const Bytes& apdu) {
  if (!CarriesSecret(apdu)) return {};
  if (IsScriptMacCommand(apdu[0], apdu[1])) return "script data and MAC masked";
  return IsPinIns(apdu[1]) ? "PIN data masked" : "key data masked";
}

Bytes ApduCard::RedactCommand(const Bytes& apdu) {
  Bytes shown = apdu;
  if (CarriesSecret(apdu)) {
    for (size_t i = kSecretFrom; i < shown.size(); ++i) shown[i] = 0;
  }
  return shown;
}

Bytes ApduCard::RedactReply(const Bytes& apdu, const Bytes& body) {
  Bytes shown = body;
  if (!CarriesSecret(apdu) || shown.size() < 2) return shown;
  // Keep the result byte and, when there is one, the status word.
  const size_t end = shown.size() >= 3 ? shown.size() - 2 : shown.size();
  for (size_t i = 1; i < end; ++i) shown[i] = 0;
  return shown;
}

Reply ApduCard::ApduReply(const Bytes& apdu) {
  const std::optional<Bytes> response = Exchange(apdu);
  if (!response) return Answer(0);
  return ResponseReply(apdu, *response);
}

bool ApduCard::BeginPowerUp(std::chrono::milliseconds budget) {
  RemoteCard* r = remote();
  if (r == nullptr || !present()) return false;
  if (!r->Begin(RemoteCard::Step::kPowerUp, {}, budget)) return false;
  powered_ = false;  // powered once the card has answered
  return true;
}

std::optional<Reply> ApduCard::BeginApdu(const Bytes& apdu, std::chrono::milliseconds budget) {
  RemoteCard* r = remote();
  last_apdu_ = apdu;
  last_shown_.reset();
  if (!powered()) return Answer(0);
  if (std::optional<Bytes> ruled = rules_.Match(apdu)) {
    last_shown_ = MaskResponse(*ruled);
    return ResponseReply(apdu, *ruled);
  }
  if (!r->Begin(RemoteCard::Step::kExchange, apdu, budget)) return Answer(0);
  return std::nullopt;
}

std::optional<std::pair<RemoteCard::Step, Reply>> ApduCard::TakeRemoteReply() {
  RemoteCard* r = remote();
  if (r == nullptr) return std::nullopt;
  std::optional<RemoteCard::Outcome> done = r->TakeOutcome();
  if (!done) return std::nullopt;
  if (!done->answer) return std::make_pair(done->step, Answer(0));
  if (done->step == RemoteCard::Step::kPowerUp) {
    powered_ = present();
    return std::make_pair(done->step, Answer(1, *done->answer));
  }
  last_shown_ = r->Shown(done->command, *done->answer);
  return std::make_pair(done->step, ResponseReply(done->command, *done->answer));
}

Reply ApduCard::ResponseReply(const Bytes& apdu, const Bytes& resp) const {
  const std::optional<Bytes> response = resp;
  Reply r = Answer(1, *response);
  Bytes shown = RedactReply(apdu, r.body);
  if (shown == r.body && last_shown_ && last_shown_->size() == response->size() &&
      *last_shown_ != *response) {
    shown = Answer(1, *last_shown_).body;
    r.note = "cardholder data masked";
  }
  if (shown != r.body) r.shown = std::move(shown);
  return r;
}

namespace {

// Hex without blanks, as control lines write it, with the masked bytes as **.
std::string MaskedHex(const Bytes& b, const std::vector<bool>& masked) {
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) out += masked[i] ? std::string("**") : Hex(&b[i], 1);
  return out;
}

}  // namespace

std::optional<Args> ApduCard::ShownControl(const Args& args) {
  if (args.empty() || args[0] != "apdu") return args;
  Bytes prefix, response;
  if (args.size() != 3 || !ParseHex(args[1], &prefix) || !ParseHex(args[2], &response))
    return std::nullopt;
  std::vector<bool> command_mask(prefix.size(), false), response_mask(response.size(), false);
  if (CarriesSecret(prefix) ||
      (prefix.size() == kSecretFrom && (IsPinIns(prefix[1]) || IsKeyCommand(prefix[0], prefix[1]) ||
                                        IsScriptMacCommand(prefix[0], prefix[1])))) {
    for (size_t i = kSecretFrom; i < prefix.size(); ++i) command_mask[i] = true;
    // The response's data, not its status word.
    for (size_t i = 0; i + 2 < response.size(); ++i) response_mask[i] = true;
  } else if (response.size() > 2) {
    const Bytes data(response.begin(), response.end() - 2);
    const std::vector<bool> cardholder = CardholderBytes(data);
    std::copy(cardholder.begin(), cardholder.end(), response_mask.begin());
  }
  return Args{args[0], MaskedHex(prefix, command_mask), MaskedHex(response, response_mask)};
}

std::optional<Result> ApduCard::Control(const std::string& name, const Args& args, bool with_atr) {
  if (args.empty()) return std::nullopt;
  const std::string& what = args[0];
  if (with_atr && what == "atr") {
    Bytes atr;  // no argument: an empty answer to reset
    if (args.size() > 2 || (args.size() == 2 && !ParseHex(args[1], &atr))) {
      return Error(name + " atr [HEX]: the answer to reset in hex");
    }
    atr_ = std::move(atr);
    return Ok();
  }
  if (what == "apdu") return rules_.Add(args);
  if (what == "clear-apdus" && args.size() == 1) {
    rules_.Clear();
    return Ok();
  }
  if (with_atr && what == "load") {
    if (args.size() != 2) return Error(name + " load FILE");
    return Load(name, args[1]);
  }
  if (what == "last-apdu" && args.size() == 1) {
    // Hex as everywhere, with the masked bytes of a secret shown as **.
    const Bytes shown = RedactCommand(last_apdu_);
    const size_t from = CarriesSecret(last_apdu_) ? kSecretFrom : last_apdu_.size();
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
      out += (i > 0 ? " " : "") + (i >= from ? std::string("**") : Hex(&shown[i], 1));
    }
    return Ok(out);
  }
  if (what == "card-state" && args.size() == 1) {
    const std::optional<std::string> state = held_ ? held_->State() : std::nullopt;
    if (!state) return Error(name + " card-state: the card is no chip card (load a card file)");
    return Ok(*state);
  }
  return std::nullopt;
}

Result ApduCard::Load(const std::string& name, const std::string& path) {
  return LoadFile(name + " load " + path, path);
}

Result ApduCard::LoadFile(const std::string& where, const std::string& path) {
  std::string text;
  if (const Result r = ReadFile(path, kMaxCardFile, &text); !r.ok) {
    // ReadFile's reason comes after the path it names.
    return Error(where + ": cannot read it (" + r.text.substr(path.size() + 2) + ")");
  }
  // A message quoting a word would be cut short at a NUL byte.
  if (const size_t nul = text.find('\0'); nul != std::string::npos)
    return Error(where + ": not a card file (a NUL byte at byte " + std::to_string(nul + 1) + ")");

  CardImage image;
  Result r = ParseCardFile(path, text, &image);
  if (!r.ok) return r;
  // The card is known by its file's real path: the same file again is the
  // same card, whichever way it is named.
  char real[PATH_MAX];
  const std::string source = realpath(path.c_str(), real) ? std::string(real) : path;
  if (image.atr) atr_ = std::move(*image.atr);
  rules_ = std::move(image.rules);
  if (!image.chip) {
    held_.reset();
    return Ok();
  }
  auto engine = std::make_unique<CardEngine>(std::move(image), source);
  if (auto* earlier = dynamic_cast<ChipCard*>(held_.get());
      earlier != nullptr && earlier->engine().source() == source) {
    engine->KeepCountersOf(earlier->engine());
  }
  held_ = std::make_unique<ChipCard>(std::move(engine), holder_);
  return Ok();
}

std::string ApduCard::Help(const std::string& name, bool with_atr) {
  // Columns as every model's help: the form, then "# what it does" at 31.
  auto row = [](std::string form, const std::string& what) {
    if (form.size() < 31)
      form.resize(31, ' ');
    else
      form += ' ';
    return form + "# " + what + "\n";
  };
  const std::string more(31, ' ');
  std::string out;
  if (with_atr) out += row(name + " atr [HEX]", "the card's answer to reset (no HEX: none)");
  out += row(name + " apdu PREFIX RESP", "answer RESP (passed on as is: 9000, 611A, 6C1C ...) to") +
         more + "#   command APDUs starting with PREFIX; latest rule wins,\n" + more +
         "#   unmatched: 6D00\n";
  out += name + " clear-apdus\n";
  if (with_atr) {
    out += row(name + " load FILE", "the card's ATR and rules from a card file: lines") + more +
           "#   \"apdu PREFIX RESP\" (later wins) and at most one \"atr HEX\"\n" + more +
           "#   (none: the ATR is kept); '#' comments. Its rules replace the\n" + more +
           "#   card's; a bad line changes nothing (error: FILE:LINE: why).\n" + more +
           "#   Files, PIN, keys, payment application: a chip card (docs/cards.md);\n" + more +
           "#   rules are tried first. The same file again: the same card\n";
  }
  if (with_atr) {
    out += row(name + " pcsc \"READER NAME\"", "the card in that PC/SC reader is the slot's: its") +
           more + "#   ATR, its answers (docs/cards.md); a card pulled out is\n" + more +
           "#   out of the slot\n";
    out += row(name + " pcsc off", "the reader's card taken back (the slot is empty)");
  }
  out += row(name + " last-apdu", "query: the last command APDU (PINs, keys, MACs shown as **)");
  out += row(name + " card-state", "query: the chip card's try counters, selection and, per") +
         more + "#   payment application, ATC, last online ATC, last cryptogram,\n" + more +
         "#   issuer-auth, cda, blocks (card, app-state) and issuer scripts\n" + more +
         "#   (script-*; docs/cards.md)\n";
  return out;
}

}  // namespace ptsim

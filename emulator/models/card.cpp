#include "models/card.h"

#include <sstream>
#include <utility>

#include "files.h"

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
bool IsKeyCommand(uint8_t cla, uint8_t ins) { return (cla & 0x80) != 0 && (ins == 0xD8 || ins == 0xE2); }

// The data of a command APDU start after CLA INS P1 P2 and the first byte
// of Lc. Everything from there is masked: the rest of an extended Lc (it
// tells no more than the frame's length does), the data, and a trailing Le
// with them, so that an Lc that understates the data cannot leave PIN digits
// in view.
constexpr size_t kSecretFrom = 5;

}  // namespace

std::optional<Bytes> ApduCard::PowerUp() {
  if (!present_) return std::nullopt;
  powered_ = true;
  return atr_;
}

std::optional<Bytes> ApduCard::Exchange(const Bytes& apdu) {
  last_apdu_ = apdu;
  if (!present_ || !powered_) return std::nullopt;
  return rules_.Respond(apdu);
}

bool ApduCard::CarriesSecret(const Bytes& apdu) {
  return apdu.size() > kSecretFrom && (IsPinIns(apdu[1]) || IsKeyCommand(apdu[0], apdu[1]));
}

std::string ApduCard::MaskNote(const Bytes& apdu) {
  if (!CarriesSecret(apdu)) return {};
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

Reply ApduCard::ApduReply(const Bytes& apdu, const std::optional<Bytes>& response) {
  if (!response) return Answer(0);
  Reply r = Answer(1, *response);
  Bytes shown = RedactReply(apdu, r.body);
  if (shown != r.body) r.shown = std::move(shown);
  return r;
}

std::optional<Result> ApduCard::Control(const std::string& name, const Args& args,
                                               bool with_atr) {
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
  return std::nullopt;
}

Result ApduCard::Load(const std::string& name, const std::string& path) {
  std::string text;
  if (const Result r = ReadFile(path, kMaxCardFile, &text); !r.ok) {
    // ReadFile's reason comes after the path it names.
    return Error(name + " load " + path + ": cannot read it (" + r.text.substr(path.size() + 2) +
                 ")");
  }
  std::istringstream in(text);

  std::optional<Bytes> atr;
  ApduRules rules;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string at = path + ":" + std::to_string(number) + ": ";
    if (const Result r = CheckLine(line); !r.ok) return Error(at + r.text);
    const Args words = SplitLine(line);
    if (words.empty()) continue;
    if (words[0] == "atr") {
      Bytes hex;
      if (words.size() > 2 || (words.size() == 2 && !ParseHex(words[1], &hex))) {
        return Error(at + "atr takes one word of hex");
      }
      if (atr) return Error(at + "a second atr line");
      atr = std::move(hex);
    } else if (words[0] == "apdu") {
      const Result r = rules.Add(words);
      if (!r.ok) return Error(at + r.text);
    } else {
      return Error(at + "neither an atr nor an apdu line");
    }
  }
  if (atr) atr_ = std::move(*atr);
  rules_ = std::move(rules);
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
           "#   card's; a bad line changes nothing (error: FILE:LINE: why)\n";
  }
  out += row(name + " last-apdu", "query: the last command APDU (PINs and keys shown as **)");
  return out;
}

}  // namespace ptsim

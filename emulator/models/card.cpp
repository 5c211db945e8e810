#include "models/card.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

namespace ptsim {

namespace {

// A card file is a few dozen lines; anything near this is not one.
constexpr std::streamoff kMaxCardFile = 1 << 20;

// Instructions whose data are a PIN or a key (both codings of each).
bool IsSecretIns(uint8_t ins) {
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
  return apdu.size() > kSecretFrom && IsSecretIns(apdu[1]);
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
  const std::string where = name + " load " + path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return Error(where + ": cannot read it (" + std::strerror(errno) + ")");
  }
  if (!S_ISREG(st.st_mode)) return Error(where + ": not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(where + ": cannot read it (" + std::strerror(errno) + ")");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxCardFile) {
    return Error(where + ": not a card file (larger than 1 MiB)");
  }
  in.seekg(0, std::ios::beg);

  std::optional<Bytes> atr;
  ApduRules rules;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string at = path + ":" + std::to_string(number) + ": ";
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
  if (in.bad()) return Error(where + ": read error");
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
  out += row(name + " last-apdu", "query: the last command APDU (PIN data shown as **)");
  return out;
}

}  // namespace ptsim

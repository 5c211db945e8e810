#include "models/card.h"

#include "models/card_file.h"

#include <limits.h>
#include <stdlib.h>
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
  if (engine_) engine_->Reset();
  return atr_;
}

std::optional<Bytes> ApduCard::Exchange(const Bytes& apdu) {
  last_apdu_ = apdu;
  if (!present_ || !powered_) return std::nullopt;
  if (std::optional<Bytes> ruled = rules_.Match(apdu)) return ruled;
  if (engine_) return engine_->Exchange(apdu, holder_);
  return Bytes{0x6D, 0x00};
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
  if (what == "card-state" && args.size() == 1) {
    if (!engine_) return Error(name + " card-state: the card is no chip card (load a card file)");
    return Ok(engine_->State());
  }
  return std::nullopt;
}

Result ApduCard::Load(const std::string& name, const std::string& path) {
  return LoadFile(name + " load " + path, path);
}

Result ApduCard::LoadFile(const std::string& where, const std::string& path) {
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
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.read(&text[0], static_cast<std::streamsize>(size))) return Error(where + ": read error");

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
    engine_.reset();
    return Ok();
  }
  auto engine = std::make_unique<CardEngine>(std::move(image), source);
  if (engine_ && engine_->source() == source) engine->KeepCountersOf(*engine_);
  engine_ = std::move(engine);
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
           "#   Files, PIN, keys, payment application: a chip card (README);\n" + more +
           "#   rules are tried first. The same file again: the same card\n";
  }
  out += row(name + " last-apdu", "query: the last command APDU (PIN data shown as **)");
  out += row(name + " card-state", "query: the chip card's try counters, selection and, per") +
         more + "#   payment application, ATC, last online ATC, last cryptogram\n";
  return out;
}

}  // namespace ptsim

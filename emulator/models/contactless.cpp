#include "models/contactless.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ptsim {

namespace {

constexpr uint8_t kDefaultApduType = 2;
const Bytes kDefaultApduData = {0x08, 0xA1, 0xB2, 0xC3};
constexpr uint8_t kDefaultMifareType = 1;
const Bytes kDefaultUid = {0x5A, 0x1F, 0x3C, 0x7E};

bool IsTrailer(int block) { return MifareClassic::IsTrailer(block); }

// The historical bytes of an ATR (ISO/IEC 7816-3: after T0 and the
// interface bytes its Y nibbles announce; for a contactless card PC/SC puts
// the ATS's historical bytes there, or ATQB's application data and protocol
// information). Empty when the ATR is too short to hold them.
Bytes HistoricalBytes(const Bytes& atr) {
  if (atr.size() < 2) return {};
  const size_t count = atr[1] & 0x0F;
  size_t at = 1;
  uint8_t y = atr[1];
  for (;;) {
    at += static_cast<size_t>(__builtin_popcount(y & 0xF0));
    if ((y & 0x80) == 0 || at >= atr.size()) break;
    y = atr[at];
  }
  ++at;  // past the last interface byte (or T0)
  if (at > atr.size() || atr.size() - at < count) return {};
  return Bytes(atr.begin() + static_cast<long>(at), atr.begin() + static_cast<long>(at + count));
}

// "name=value" options of a control line, from args[from] on.
bool TakeOption(const std::string& arg, const char* name, std::string* value) {
  const std::string prefix = std::string(name) + "=";
  if (arg.compare(0, prefix.size(), prefix) != 0) return false;
  *value = arg.substr(prefix.size());
  return true;
}

}  // namespace

std::string ContactlessReader::CommandName(uint8_t command) const {
  switch (command) {
    case kSeek: return "seek";
    case kActivate: return "activate";
    case kApdu: return "apdu";
    case kMove: return "move";
    case kVerify: return "verify (key masked)";
    case kRead: return "read";
    case kWrite: return "write";
    default: return std::to_string(command);
  }
}

Bytes ContactlessReader::Redact(const Request& request) const {
  Bytes body = request.body;
  auto mask = [&body](size_t from, size_t n) {
    for (size_t i = from; i < from + n && i < body.size(); ++i) body[i] = 0;
  };
  if (request.command == kApdu) {
    return CardSlot::Redact(request);
  } else if (request.command == kVerify) {
    mask(2, body.size());
  } else if (request.command == kWrite && !body.empty() && IsTrailer(body[0])) {
    // the block data start after the block number
    mask(1 + MifareClassic::kKeyAAt, MifareClassic::kKeySize);
    mask(1 + MifareClassic::kKeyBAt, MifareClassic::kKeySize);
  }
  return body;
}

Reply ContactlessReader::Activate() {
  if (!card_ || card_->mifare || !card_->selected) return Answer(0);
  card().PowerUp();
  return Answer(1);
}

Reply ContactlessReader::Move() {
  if (card_) {
    card_->selected = false;
    card().PowerDown();
    if (card_->mifare) card_->mifare->Halt();
  }
  return Answer(1);
}

std::optional<Reply> ContactlessReader::HandleOther(const Request& request) {
  switch (request.command) {
    case kSeek: {
      if (card().remote() != nullptr) return SeekReaderCard();
      if (!card_) return Refused();
      card_->selected = true;
      card().PowerDown();
      if (card_->mifare) card_->mifare->Select();
      return Answer(card_->type, card_->data);
    }
    case kVerify:
    case kRead:
    case kWrite:
      if (!card_ || !card_->mifare) return Answer(0);
      if (request.command == kVerify) return card_->mifare->Verify(request.body);
      if (request.command == kRead) return card_->mifare->Read(request.body);
      return card_->mifare->Write(request.body);
    default: return Refused();
  }
}

Reply ContactlessReader::PoweredUp(Reply reply) {
  // The field's activate answers with its result alone.
  return Answer(reply.body.empty() ? 0 : reply.body[0]);
}

void ContactlessReader::PcscHeld(bool held) {
  if (!held) {
    card_.reset();
    return;
  }
  card_ = Card{};
  card_->type = kDefaultApduType;
}

std::optional<Reply> ContactlessReader::SeekReaderCard() {
  if (!card_ || !card().present()) return Refused();
  const Bytes atr = card().remote()->ReaderAtr();
  const Bytes history = HistoricalBytes(atr);
  // PC/SC's ATR of a storage card (Mifare Classic and the like): 80 4F and
  // the registered application identifier of PC/SC.
  static const Bytes kStorage = {0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};
  if (history.size() >= kStorage.size() &&
      std::equal(kStorage.begin(), kStorage.end(), history.begin())) {
    if (!storage_noted_) notes_.push_back("nfc reader: a storage card (Mifare Classic ...) is no APDU card: the field stays empty");
    storage_noted_ = true;
    return Refused();
  }
  storage_noted_ = false;
  card_->type = kDefaultApduType;
  card_->data = history;
  card_->selected = true;
  card().PowerDown();
  return Answer(card_->type, card_->data);
}

Result ContactlessReader::ControlCard(const Args& args) {
  // args: card apdu|mifare [options] / card chip FILE [options]
  if (args.size() < 2 || (args[1] != "apdu" && args[1] != "mifare" && args[1] != "chip")) {
    return Error("nfc card apdu|mifare [type=N] [data=HEX] [uid=HEX], nfc card chip FILE");
  }
  const bool mifare = args[1] == "mifare";
  const bool chip = args[1] == "chip";
  if (chip && args.size() < 3) return Error("nfc card chip FILE [type=N] [data=HEX]");
  Card entering;
  entering.type = mifare ? kDefaultMifareType : kDefaultApduType;
  Bytes uid = kDefaultUid;
  std::optional<Bytes> data;
  for (size_t i = chip ? 3 : 2; i < args.size(); ++i) {
    std::string value;
    long v;
    Bytes b;
    if (TakeOption(args[i], "type", &value)) {
      if (!ParseInt(value, 0, 255, &v)) return Error("bad card type: " + value);
      entering.type = static_cast<uint8_t>(v);
    } else if (TakeOption(args[i], "data", &value)) {
      if (!ParseHex(value, &b)) return Error("bad hex in data=");
      data = b;
    } else if (mifare && TakeOption(args[i], "uid", &value)) {
      if (!ParseHex(value, &b) || (b.size() != 4 && b.size() != 7))
        return Error("uid= takes 4 or 7 bytes of hex");
      uid = b;
    } else {
      return Error("unknown card option: " + args[i]);
    }
  }
  if (mifare) {
    entering.data = data ? *data : uid;
    entering.mifare.emplace(uid);
  } else {
    entering.data = data ? *data : kDefaultApduData;
  }
  if (chip) {
    // A bad file leaves the field as it was.
    const Result loaded = card().LoadFile("nfc card chip " + args[2], args[2]);
    if (!loaded.ok) return loaded;
  }
  card_ = entering;
  card().Remove();
  if (!mifare) card().Insert();
  return Ok();
}

// nfc load FILE [type=N] [uid-size=4|7] / nfc save FILE
Result ContactlessReader::ControlDump(const Args& args) {
  if (args[0] == "save") {
    if (args.size() != 2) return Error("nfc save FILE");
    if (!card_ || !card_->mifare) return Error("no Mifare card in the field");
    if (Result r = card_->mifare->Save(args[1]); !r.ok) return Error("nfc save: " + r.text);
    return Ok();
  }
  if (args.size() < 2) return Error("nfc load FILE [type=N] [uid-size=4|7]");
  long type = kDefaultMifareType, uid_size = 0;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string value;
    if (TakeOption(args[i], "type", &value)) {
      if (!ParseInt(value, 0, 255, &type)) return Error("bad card type: " + value);
    } else if (TakeOption(args[i], "uid-size", &value)) {
      if (value != "4" && value != "7") return Error("uid-size= is 4 or 7");
      uid_size = value[0] - '0';
    } else {
      return Error("unknown load option: " + args[i]);
    }
  }
  std::optional<MifareClassic> loaded;
  if (Result r = MifareClassic::Load(args[1], static_cast<size_t>(uid_size), &loaded); !r.ok)
    return Error("nfc load: " + r.text);
  Card entering;
  entering.type = static_cast<uint8_t>(type);
  entering.data = loaded->uid();
  entering.mifare = std::move(loaded);
  card_ = std::move(entering);
  card().Remove();
  return Ok("UID " + Hex(card_->data));
}

std::vector<std::string> ContactlessReader::TakeNotes() {
  std::vector<std::string> out = std::move(notes_);
  notes_.clear();
  if (card().remote() != nullptr) {
    // A reader's card notes what happens at the reader whether or not the
    // field holds it now.
    for (std::string& note : card().TakeNotes()) out.push_back(std::move(note));
    return out;
  }
  if (!card_) return out;
  for (std::string& note : card_->mifare ? card_->mifare->TakeNotes() : card().TakeNotes())
    out.push_back(std::move(note));
  return out;
}

std::optional<Result> ContactlessReader::SlotControl(const Args& args) {
  const std::string& what = args[0];
  if (what == "card") return ControlCard(args);
  if (what == "load" || what == "save") return ControlDump(args);
  if (what == "remove" && args.size() == 1) {
    card_.reset();
    card().Remove();
    return Ok();
  }
  if (what == "block" || what == "sector" || what == "value") {
    if (!card_ || !card_->mifare) return Error("no Mifare card in the field");
    return card_->mifare->Control(args);
  }
  return std::nullopt;
}

std::string ContactlessReader::State() const {
  if (!card_) return "empty";
  if (card_->mifare) return "mifare " + card_->mifare->State();
  std::string s = "apdu";
  s += card_->selected ? " selected" : " idle";
  if (card().powered()) s += " active";
  return s;
}

std::optional<Args> ContactlessReader::ShownControl(const Args& args) const {
  if (!args.empty() && (args[0] == "sector" || args[0] == "block"))
    return MifareClassic::ShownControl(args);
  return CardSlot::ShownControl(args);
}

std::string ContactlessReader::Help() const {
  const std::string reader =
      // clang-format off
      "nfc card mifare [type=N] [uid=HEX] [data=HEX]   # a fresh Mifare Classic 1K card\n"
      "                               #   enters the field (type 1, UID 5A1F3C7E; uid=: 4\n"
      "                               #   or 7 bytes; seek data: the UID unless data= says)\n"
      "nfc card apdu [type=N] [data=HEX]  # or a card that speaks APDUs (seek: type, then data)\n"
      "nfc card chip FILE [type=N] [data=HEX]   # the chip card of a card file as that APDU\n"
      "                               #   card (files, PIN, keys, payment application; no\n"
      "                               #   T=0 in the field). The same file again: the same\n"
      "                               #   card, its counters kept\n"
      "nfc load FILE [type=N] [uid-size=4|7]   # a Mifare Classic 1K card from a 1024-byte\n"
      "                               #   dump (blocks 0-63 in order, keys in the trailers);\n"
      "                               #   UID: block 0's first 4 bytes when byte 4 is their\n"
      "                               #   check byte, else its first 7\n"
      "nfc save FILE                  # the Mifare card in the field to such a dump (mode 0600)\n"
      "nfc remove                     # the field is empty again (seek is refused: -1)\n"
      "nfc pcsc \"READER NAME\"         # the card of that contactless PC/SC reader is the\n"
      "                               #   field's APDU card (seek: type 2, then its ATR's\n"
      "                               #   historical bytes; docs/cards.md); nfc pcsc off\n"
      "nfc sector S KEYA KEYB ACCESS  # sector trailer: keys, access conditions of blocks 0-2\n"
      "                               #   and trailer as octal C1C2C3 digits (fresh card: 0001)\n"
      "nfc block N HEX | nfc value N V   # set a block (16 bytes) / make it a value block\n"
      "nfc state | nfc block N | nfc value N   # queries (keys shown as **)\n";
  // clang-format on
  return reader + ApduCard::Help(name(), false);
}

}  // namespace ptsim

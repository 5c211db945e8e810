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
constexpr size_t kUidSize = 4;

// Trailer layout.
constexpr size_t kKeyAAt = 0;
constexpr size_t kAccessAt = 6;  // three access bytes and the user byte
constexpr size_t kAccessSize = 4;
constexpr size_t kKeyBAt = 10;

constexpr uint8_t kFreshTrailer[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                       0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kFreshUserByte = 0x69;

int SectorOf(int block) { return block / 4; }
bool IsTrailer(int block) { return block % 4 == 3; }
int TrailerOf(int sector) { return sector * 4 + 3; }

// Who may do a thing: key A, key B, either, or nobody.
enum Who : uint8_t { kNever = 0, kByA = 1, kByB = 2, kByAB = 3 };

// Both tables are indexed by a block's condition C1C2C3 read as a binary
// number (C1 the high bit).
struct DataRule {
  Who read, write;
};
constexpr DataRule kDataRules[8] = {
    {kByAB, kByAB},    // 000
    {kByAB, kNever},   // 001
    {kByAB, kNever},   // 010
    {kByB, kByB},      // 011
    {kByAB, kByB},     // 100
    {kByB, kNever},    // 101
    {kByAB, kByB},     // 110
    {kNever, kNever},  // 111
};

struct TrailerRule {
  Who key_a_write, access_read, access_write, key_b_read, key_b_write;
};
constexpr TrailerRule kTrailerRules[8] = {
    {kByA, kByA, kNever, kByA, kByA},         // 000
    {kByA, kByA, kByA, kByA, kByA},           // 001
    {kNever, kByA, kNever, kByA, kNever},     // 010
    {kByB, kByAB, kByB, kNever, kByB},        // 011
    {kByB, kByAB, kNever, kNever, kByB},      // 100
    {kNever, kByAB, kByB, kNever, kNever},    // 101
    {kNever, kByAB, kNever, kNever, kNever},  // 110
    {kNever, kByAB, kNever, kNever, kNever},  // 111
};

using Conditions = std::array<uint8_t, 4>;  // blocks 0, 1, 2 and the trailer

// Access bytes 6-8 of a trailer carry the bits C1, C2, C3 of the four blocks
// (bit b for block b) together with their inverses:
//   [6] = ~C2 << 4 | ~C1    [7] = C1 << 4 | ~C3    [8] = C3 << 4 | C2
// Returns nothing when an inverse does not match.
std::optional<Conditions> DecodeAccess(const uint8_t* trailer) {
  const unsigned b6 = trailer[kAccessAt], b7 = trailer[kAccessAt + 1], b8 = trailer[kAccessAt + 2];
  const unsigned c1 = b7 >> 4, c2 = b8 & 0xF, c3 = b8 >> 4;
  if ((~b6 & 0xF) != c1 || ((~b6 >> 4) & 0xF) != c2 || (~b7 & 0xF) != c3) return std::nullopt;
  Conditions out{};
  for (unsigned b = 0; b < 4; ++b) {
    out[b] = static_cast<uint8_t>(((c1 >> b) & 1) << 2 | ((c2 >> b) & 1) << 1 | ((c3 >> b) & 1));
  }
  return out;
}

void EncodeAccess(const Conditions& cond, uint8_t* trailer) {
  unsigned c1 = 0, c2 = 0, c3 = 0;
  for (unsigned b = 0; b < 4; ++b) {
    c1 |= ((cond[b] >> 2) & 1u) << b;
    c2 |= ((cond[b] >> 1) & 1u) << b;
    c3 |= (cond[b] & 1u) << b;
  }
  trailer[kAccessAt] = static_cast<uint8_t>((~c2 & 0xF) << 4 | (~c1 & 0xF));
  trailer[kAccessAt + 1] = static_cast<uint8_t>(c1 << 4 | (~c3 & 0xF));
  trailer[kAccessAt + 2] = static_cast<uint8_t>(c3 << 4 | c2);
}

// What an authentication lets one block's sector do.
struct Grant {
  uint8_t condition;  // of the block addressed
  uint8_t key;        // kKeyA or kKeyB
  bool key_b_readable;
};

// A readable key B is data: nothing done under it is granted.
bool Allowed(Who who, const Grant& g) {
  if (g.key == ContactlessReader::kKeyB && g.key_b_readable) return false;
  return (who & (g.key == ContactlessReader::kKeyA ? kByA : kByB)) != 0;
}

bool ParseBlockIndex(const std::string& text, long* out) {
  return ParseInt(text, 0, ContactlessReader::kBlocks - 1, out);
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
    return ApduCard::RedactCommand(body);
  } else if (request.command == kVerify) {
    mask(2, body.size());
  } else if (request.command == kWrite && !body.empty() && IsTrailer(body[0])) {
    mask(1 + kKeyAAt, kKeySize);  // the block data start after the block number
    mask(1 + kKeyBAt, kKeySize);
  }
  return body;
}

std::string ContactlessReader::MaskNote(const Request& request) const {
  return request.command == kApdu ? "PIN data masked" : "";
}

std::optional<Reply> ContactlessReader::Handle(const Request& request) {
  switch (request.command) {
    case kSeek: {
      if (!card_) return Refused();
      card_->selected = true;
      apdu_.PowerDown();
      card_->auth.reset();
      return Answer(card_->type, card_->data);
    }
    case kActivate:
      if (!card_ || card_->kind != Kind::kApdu || !card_->selected) return Answer(0);
      apdu_.PowerUp();
      return Answer(1);
    case kApdu: return ApduCard::ApduReply(request.body, apdu_.Exchange(request.body));
    case kMove:
      if (card_) {
        card_->selected = false;
        apdu_.PowerDown();
        card_->auth.reset();
      }
      return Answer(1);
    case kVerify:
    case kRead:
    case kWrite:
      if (!card_ || card_->kind != Kind::kMifare || !card_->selected) return Answer(0);
      if (request.command == kVerify) return Verify(*card_, request.body);
      if (request.command == kRead) return Read(*card_, request.body);
      return Write(*card_, request.body);
    default: return Refused();
  }
}

std::optional<Reply> ContactlessReader::Verify(Card& card, const Bytes& body) {
  card.auth.reset();  // a failed attempt leaves no sector open
  if (body.size() != 2 + kKeySize || body[1] >= kBlocks) return Answer(0);
  const uint8_t key_type = body[0];
  if (key_type != kKeyA && key_type != kKeyB) return Answer(0);
  const int sector = SectorOf(body[1]);
  const Block& trailer = card.blocks[static_cast<size_t>(TrailerOf(sector))];
  const size_t at = key_type == kKeyA ? kKeyAAt : kKeyBAt;
  if (!std::equal(body.begin() + 2, body.end(), trailer.begin() + static_cast<long>(at))) {
    return Answer(0);
  }
  card.auth = std::make_pair(sector, key_type);
  return Answer(1);
}

namespace {

// The grant for `block` when the card is authenticated for its sector and
// the sector's access bits are well formed.
template <typename Card>
std::optional<Grant> GrantFor(const Card& card, int block) {
  if (!card.auth || card.auth->first != SectorOf(block)) return std::nullopt;
  const auto& trailer = card.blocks[static_cast<size_t>(TrailerOf(SectorOf(block)))];
  const std::optional<Conditions> cond = DecodeAccess(trailer.data());
  if (!cond) return std::nullopt;
  const bool key_b_readable = kTrailerRules[(*cond)[3]].key_b_read != kNever;
  return Grant{(*cond)[static_cast<size_t>(block % 4)], card.auth->second, key_b_readable};
}

}  // namespace

std::optional<Reply> ContactlessReader::Read(const Card& card, const Bytes& body) const {
  if (body.size() != 1 || body[0] >= kBlocks) return Answer(0);
  const int block = body[0];
  const std::optional<Grant> g = GrantFor(card, block);
  if (!g) return Answer(0);
  const Block& stored = card.blocks[static_cast<size_t>(block)];
  if (!IsTrailer(block)) {
    if (!Allowed(kDataRules[g->condition].read, *g)) return Answer(0);
    return Answer(1, Bytes(stored.begin(), stored.end()));
  }
  const TrailerRule& rule = kTrailerRules[g->condition];
  if (!Allowed(rule.access_read, *g)) return Answer(0);
  // Key A never shows; key B only where it is readable.
  Bytes view(kBlockSize, 0);
  std::copy_n(stored.begin() + kAccessAt, kAccessSize, view.begin() + kAccessAt);
  if (Allowed(rule.key_b_read, *g)) {
    std::copy_n(stored.begin() + kKeyBAt, kKeySize, view.begin() + kKeyBAt);
  }
  return Answer(1, view);
}

std::optional<Reply> ContactlessReader::Write(Card& card, const Bytes& body) {
  if (body.size() != 1 + kBlockSize || body[0] >= kBlocks) return Answer(0);
  const int block = body[0];
  if (block == 0) return Answer(0);  // the manufacturer block
  const std::optional<Grant> g = GrantFor(card, block);
  if (!g) return Answer(0);
  Block& stored = card.blocks[static_cast<size_t>(block)];
  const auto data = body.begin() + 1;
  if (!IsTrailer(block)) {
    if (!Allowed(kDataRules[g->condition].write, *g)) return Answer(0);
    std::copy_n(data, kBlockSize, stored.begin());
    return Answer(1);
  }
  const TrailerRule& rule = kTrailerRules[g->condition];
  const bool key_a = Allowed(rule.key_a_write, *g);
  const bool access = Allowed(rule.access_write, *g);
  const bool key_b = Allowed(rule.key_b_write, *g);
  if (!key_a && !access && !key_b) return Answer(0);
  Block next = stored;
  if (key_a) std::copy_n(data + kKeyAAt, kKeySize, next.begin() + kKeyAAt);
  if (access) {
    std::copy_n(data + kAccessAt, kAccessSize, next.begin() + kAccessAt);
    if (!DecodeAccess(next.data())) return Answer(0);
  }
  if (key_b) std::copy_n(data + kKeyBAt, kKeySize, next.begin() + kKeyBAt);
  stored = next;
  return Answer(1);
}

ControlResult ContactlessReader::ControlCard(const Args& args) {
  // args: card apdu|mifare [options]
  if (args.size() < 2 || (args[1] != "apdu" && args[1] != "mifare")) {
    return ControlError("nfc card apdu|mifare [type=N] [data=HEX] [uid=HEX]");
  }
  Card card;
  card.kind = args[1] == "apdu" ? Kind::kApdu : Kind::kMifare;
  card.type = card.kind == Kind::kApdu ? kDefaultApduType : kDefaultMifareType;
  Bytes uid = kDefaultUid;
  std::optional<Bytes> data;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string value;
    long v;
    Bytes b;
    if (TakeOption(args[i], "type", &value)) {
      if (!ParseInt(value, 0, 255, &v)) return ControlError("bad card type: " + value);
      card.type = static_cast<uint8_t>(v);
    } else if (TakeOption(args[i], "data", &value)) {
      if (!ParseHex(value, &b)) return ControlError("bad hex in data=");
      data = b;
    } else if (card.kind == Kind::kMifare && TakeOption(args[i], "uid", &value)) {
      if (!ParseHex(value, &b) || b.size() != kUidSize)
        return ControlError("uid= takes 4 bytes of hex");
      uid = b;
    } else {
      return ControlError("unknown card option: " + args[i]);
    }
  }
  if (card.kind == Kind::kApdu) {
    card.data = data ? *data : kDefaultApduData;
  } else {
    card.data = data ? *data : uid;
    // Block 0: UID, its check byte (XOR of the UID bytes), SAK, ATQA and
    // eight bytes of manufacturer data.
    Block& b0 = card.blocks[0];
    std::copy(uid.begin(), uid.end(), b0.begin());
    b0[4] = static_cast<uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]);
    b0[5] = 0x08;
    b0[6] = 0x04;
    b0[7] = 0x00;
    std::memcpy(b0.data() + 8, "PTSIM-1K", 8);
    for (int s = 0; s < kSectors; ++s) {
      std::copy_n(kFreshTrailer, kBlockSize,
                  card.blocks[static_cast<size_t>(TrailerOf(s))].begin());
    }
  }
  card_ = card;
  apdu_.Remove();
  if (card.kind == Kind::kApdu) apdu_.Insert();
  return {};
}

ControlResult ContactlessReader::ControlMifare(const Args& args) {
  if (!card_ || card_->kind != Kind::kMifare) return ControlError("no Mifare card in the field");
  Card& card = *card_;
  const std::string& what = args[0];
  long n;
  if (what == "block" && (args.size() == 2 || args.size() == 3)) {
    if (!ParseBlockIndex(args[1], &n)) return ControlError("bad block number: " + args[1]);
    Block& block = card.blocks[static_cast<size_t>(n)];
    if (args.size() == 3) {
      Bytes b;
      // Not echoed: a trailer's bytes hold its keys.
      if (!ParseHex(args[2], &b) || b.size() != kBlockSize) {
        return ControlError("block data are 16 bytes of hex");
      }
      std::copy(b.begin(), b.end(), block.begin());
      return {};
    }
    std::string out;
    for (size_t i = 0; i < kBlockSize; ++i) {
      const bool key = IsTrailer(static_cast<int>(n)) && (i < kKeyAAt + kKeySize || i >= kKeyBAt);
      out += (i > 0 ? " " : "") + (key ? std::string("**") : Hex(&block[i], 1));
    }
    return {true, out};
  }
  if (what == "sector" && args.size() == 5) {
    if (!ParseInt(args[1], 0, kSectors - 1, &n)) return ControlError("bad sector: " + args[1]);
    Bytes key_a, key_b;
    if (!ParseHex(args[2], &key_a) || key_a.size() != kKeySize || !ParseHex(args[3], &key_b) ||
        key_b.size() != kKeySize) {
      return ControlError("keys are 6 bytes of hex");
    }
    const std::string& digits = args[4];
    Conditions cond{};
    if (digits.size() != 4)
      return ControlError("access: four octal digits, blocks 0 to 2 and trailer");
    for (size_t i = 0; i < 4; ++i) {
      if (digits[i] < '0' || digits[i] > '7') return ControlError("access: octal digits 0 to 7");
      cond[i] = static_cast<uint8_t>(digits[i] - '0');
    }
    Block& trailer = card.blocks[static_cast<size_t>(TrailerOf(static_cast<int>(n)))];
    std::copy(key_a.begin(), key_a.end(), trailer.begin() + kKeyAAt);
    EncodeAccess(cond, trailer.data());
    trailer[kAccessAt + 3] = kFreshUserByte;
    std::copy(key_b.begin(), key_b.end(), trailer.begin() + kKeyBAt);
    return {};
  }
  if (what == "value" && (args.size() == 2 || args.size() == 3)) {
    if (!ParseBlockIndex(args[1], &n) || IsTrailer(static_cast<int>(n)) || n == 0) {
      return ControlError("bad value block: " + args[1]);
    }
    Block& block = card.blocks[static_cast<size_t>(n)];
    // Value block: the value (little-endian), its inverse, the value again,
    // then an address byte, its inverse, the address, its inverse.
    if (args.size() == 3) {
      long v;
      if (!ParseInt(args[2], INT32_MIN, INT32_MAX, &v))
        return ControlError("bad value: " + args[2]);
      const uint32_t u = static_cast<uint32_t>(v);
      for (size_t i = 0; i < 4; ++i) {
        const uint8_t byte = static_cast<uint8_t>(u >> (8 * i));
        block[i] = byte;
        block[4 + i] = static_cast<uint8_t>(~byte);
        block[8 + i] = byte;
      }
      const uint8_t addr = static_cast<uint8_t>(n);
      block[12] = addr;
      block[13] = static_cast<uint8_t>(~addr);
      block[14] = addr;
      block[15] = static_cast<uint8_t>(~addr);
      return {};
    }
    for (size_t i = 0; i < 4; ++i) {
      if (block[i] != block[8 + i] || block[i] != static_cast<uint8_t>(~block[4 + i])) {
        return {true, "not a value block"};
      }
    }
    if (block[12] != block[14] || block[13] != block[15] ||
        block[12] != static_cast<uint8_t>(~block[13])) {
      return {true, "not a value block"};
    }
    uint32_t u = 0;
    for (size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(block[i]) << (8 * i);
    return {true, std::to_string(static_cast<int32_t>(u))};
  }
  return ControlError("nfc " + what + ": wrong arguments");
}

ControlResult ContactlessReader::Control(const Args& args) {
  if (args.empty()) {
    return ControlError("nfc: card|remove|apdu|clear-apdus|block|sector|value|state|last-apdu");
  }
  const std::string& what = args[0];
  if (what == "card") return ControlCard(args);
  if (what == "remove" && args.size() == 1) {
    card_.reset();
    apdu_.Remove();
    return {};
  }
  if (std::optional<ControlResult> r = apdu_.Control(name(), args, false)) return *r;
  if (what == "state" && args.size() == 1) {
    if (!card_) return {true, "empty"};
    std::string s = card_->kind == Kind::kApdu ? "apdu" : "mifare";
    s += card_->selected ? " selected" : " idle";
    if (apdu_.powered()) s += " active";
    if (card_->auth) {
      s += " sector " + std::to_string(card_->auth->first) +
           (card_->auth->second == kKeyA ? " key A" : " key B");
    }
    return {true, s};
  }
  if (what == "block" || what == "sector" || what == "value") return ControlMifare(args);
  return ControlError("nfc: unknown control " + what);
}

std::string ContactlessReader::Help() const {
  const std::string reader =
      "nfc card mifare [type=N] [uid=HEX] [data=HEX]   # a fresh Mifare Classic 1K card\n"
      "                               #   enters the field (type 1, UID 5A1F3C7E)\n"
      "nfc card apdu [type=N] [data=HEX]  # or a card that speaks APDUs (seek: type, then data)\n"
      "nfc remove                     # the field is empty again (seek is refused: -1)\n"
      "nfc sector S KEYA KEYB ACCESS  # sector trailer: keys, access conditions of blocks 0-2\n"
      "                               #   and trailer as octal C1C2C3 digits (fresh card: 0001)\n"
      "nfc block N HEX | nfc value N V   # set a block (16 bytes) / make it a value block\n"
      "nfc state | nfc block N | nfc value N   # queries (keys shown as **)\n";
  return reader + ApduCard::Help(name(), false);
}

}  // namespace ptsim

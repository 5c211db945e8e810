/*
 * Emulates a Mifare Classic 1K card as an array of blocks plus a selected flag and the sector and
 * key type last authenticated. A reader's path is Select, Verify, then Read or Write; these last
 * two ask GrantFor, which decodes the access bits in the sector's stored trailer, and the rule
 * tables settle what the key may do. A refusal in Verify, Read or Write ends the selection, so the
 * path starts again at Select. Control, Load and Save work on the memory directly and consult
 * neither the selection nor the access rules.
 */
#include "models/mifare_classic.h"

#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace ptsim {

namespace {

// Trailer layout, besides the keys' (MifareClassic::kKeyAAt ...).
constexpr size_t kAccessAt = 6;  // three access bytes and the user byte
constexpr size_t kAccessSize = 4;

// FF 07 80 decodes to condition 000 for the data blocks and 001 for the trailer. Under 001 key B
// is readable, so on a fresh card only key A gets anything granted.
constexpr uint8_t kFreshTrailer[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                       0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kFreshUserByte = 0x69;

// Block 13 lies in sector 3, whose trailer is block 15.
int SectorOf(int block) { return block / 4; }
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

// The parts of a trailer have separate rights, so one write may change some and leave others.
// key_b_read has a second use: unless it is kNever, GrantFor marks key B as readable and
// Grant::Allows turns that key away.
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
  // The masks are needed because ~ also sets the upper bits of the unsigned. FF 07 80 gives c1 =
  // 0, c2 = 0 and c3 = 8, and the inverses taken from b6 and b7 agree.
  if ((~b6 & 0xF) != c1 || ((~b6 >> 4) & 0xF) != c2 || (~b7 & 0xF) != c3) return std::nullopt;
  Conditions out{};
  for (unsigned b = 0; b < 4; ++b) {
    out[b] = static_cast<uint8_t>(((c1 >> b) & 1) << 2 | ((c2 >> b) & 1) << 1 | ((c3 >> b) & 1));
  }
  return out;
}

// The reverse of DecodeAccess; it sets three bytes and leaves the user byte and the keys alone.
// Conditions 4, 4, 4, 3 give c1 = 7, c2 = 8, c3 = 8 and so the bytes 78 77 88.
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

bool ParseBlockIndex(const std::string& text, long* out) {
  return ParseInt(text, 0, MifareClassic::kBlocks - 1, out);
}

}  // namespace

// What an authentication lets one block's sector do.
struct MifareClassic::Grant {
  uint8_t condition;  // of the block addressed
  uint8_t key;        // kKeyA or kKeyB
  bool key_b_readable;

  // A readable key B is data: nothing done under it is granted.
  bool Allows(uint8_t who) const {
    if (key == kKeyB && key_b_readable) return false;
    // The rules are bit masks: kByAB holds both keys' bits, kNever holds none.
    return (who & (key == kKeyA ? kByA : kByB)) != 0;
  }
};

MifareClassic::MifareClassic(const Bytes& uid) : uid_(uid) {
  // A UID of any length but 7 is cut or zero-filled to 4 bytes. For 5A1F3C7E the check byte in
  // b0[4] comes to 07.
  if (uid_.size() != 7) uid_.resize(4);
  Block& b0 = blocks_[0];
  std::copy(uid_.begin(), uid_.end(), b0.begin());
  if (uid_.size() == 4) {
    // UID, its check byte, SAK, ATQA, manufacturer data.
    b0[4] = static_cast<uint8_t>(b0[0] ^ b0[1] ^ b0[2] ^ b0[3]);
    b0[5] = 0x08;
    b0[6] = 0x04;
    b0[7] = 0x00;
    std::memcpy(b0.data() + 8, "PTSIM-1K", 8);
  } else {
    // UID, SAK, ATQA, manufacturer data.
    b0[7] = 0x08;
    b0[8] = 0x44;
    b0[9] = 0x00;
    std::memcpy(b0.data() + 10, "PTSIM1", 6);
  }
  for (int s = 0; s < kSectors; ++s) {
    std::copy_n(kFreshTrailer, kBlockSize, blocks_[static_cast<size_t>(TrailerOf(s))].begin());
  }
}

void MifareClassic::Select() {
  selected_ = true;
  auth_.reset();
}

void MifareClassic::Halt() {
  selected_ = false;
  auth_.reset();
}

// Also drops the selection, so a retry is refused too until Select is called.
Reply MifareClassic::Refuse() {
  Halt();
  return Answer(0);
}

// Hands the notes over and leaves the list empty, so each is reported once.
std::vector<std::string> MifareClassic::TakeNotes() { return std::exchange(notes_, {}); }

Reply MifareClassic::Verify(const Bytes& body) {
  if (!selected_) return Refuse();
  auth_.reset();
  // The length is tested first, so body[1] exists when it is read. Any block of a sector will do
  // to name it, the trailer included.
  if (body.size() != 2 + kKeySize || body[1] >= kBlocks) return Refuse();
  const uint8_t key_type = body[0];
  if (key_type != kKeyA && key_type != kKeyB) return Refuse();
  const int sector = SectorOf(body[1]);
  const Block& trailer = blocks_[static_cast<size_t>(TrailerOf(sector))];
  const size_t at = key_type == kKeyA ? kKeyAAt : kKeyBAt;
  // The key is compared with the trailer as it stands now: a rewritten key counts from the next
  // Verify, while an authentication already made stays in force.
  if (!std::equal(body.begin() + 2, body.end(), trailer.begin() + static_cast<long>(at))) {
    return Refuse();
  }
  auth_ = std::make_pair(sector, key_type);
  return Answer(1);
}

// The grant for `block` when the card is authenticated for its sector and
// the sector's access bits are well formed.
std::optional<MifareClassic::Grant> MifareClassic::GrantFor(int block) const {
  // An authentication covers one sector: after Verify on block 13, blocks 12 to 15 can be reached
  // and block 16 cannot.
  if (!selected_ || !auth_ || auth_->first != SectorOf(block)) return std::nullopt;
  const Block& trailer = blocks_[static_cast<size_t>(TrailerOf(SectorOf(block)))];
  // Decoded anew on each call, so changed access bits apply to the very next Read or Write without
  // another Verify.
  const std::optional<Conditions> cond = DecodeAccess(trailer.data());
  if (!cond) return std::nullopt;
  const bool key_b_readable = kTrailerRules[(*cond)[3]].key_b_read != kNever;
  return Grant{(*cond)[static_cast<size_t>(block % 4)], auth_->second, key_b_readable};
}

Reply MifareClassic::Read(const Bytes& body) {
  if (body.size() != 1 || body[0] >= kBlocks) return Refuse();
  const int block = body[0];
  const std::optional<Grant> g = GrantFor(block);
  if (!g) return Refuse();
  const Block& stored = blocks_[static_cast<size_t>(block)];
  if (!IsTrailer(block)) {
    if (!g->Allows(kDataRules[g->condition].read)) return Refuse();
    return Answer(1, Bytes(stored.begin(), stored.end()));
  }
  const TrailerRule& rule = kTrailerRules[g->condition];
  if (!g->Allows(rule.access_read)) return Refuse();
  // Key A never shows; key B only where it is readable.
  Bytes view(kBlockSize, 0);
  std::copy_n(stored.begin() + kAccessAt, kAccessSize, view.begin() + kAccessAt);
  // The key B bytes stay zero when this right is missing; the read still succeeds, so zeros there
  // don't mean that the stored key is zero.
  if (g->Allows(rule.key_b_read)) {
    std::copy_n(stored.begin() + kKeyBAt, kKeySize, view.begin() + kKeyBAt);
  }
  return Answer(1, view);
}

Reply MifareClassic::Write(const Bytes& body) {
  if (body.size() != 1 + kBlockSize || body[0] >= kBlocks) return Refuse();
  const int block = body[0];
  // Refused whatever key is authenticated; only Control and Load can change block 0.
  if (block == 0) return Refuse();  // the manufacturer block
  const std::optional<Grant> g = GrantFor(block);
  if (!g) return Refuse();
  Block& stored = blocks_[static_cast<size_t>(block)];
  const auto data = body.begin() + 1;
  if (!IsTrailer(block)) {
    if (!g->Allows(kDataRules[g->condition].write)) return Refuse();
    std::copy_n(data, kBlockSize, stored.begin());
    return Answer(1);
  }
  const TrailerRule& rule = kTrailerRules[g->condition];
  // All three rights come from the old trailer, before anything is stored, so the new access bits
  // can't affect the write that brings them.
  const bool key_a = g->Allows(rule.key_a_write);
  const bool access = g->Allows(rule.access_write);
  const bool key_b = g->Allows(rule.key_b_write);
  // One right is enough for a result of 1, and the parts without a right silently keep their old
  // bytes. Under condition 100 key B replaces both keys, but the access bytes sent are dropped.
  if (!key_a && !access && !key_b) return Refuse();
  Block next = stored;
  if (key_a) std::copy_n(data + kKeyAAt, kKeySize, next.begin() + kKeyAAt);
  if (access) std::copy_n(data + kAccessAt, kAccessSize, next.begin() + kAccessAt);
  if (key_b) std::copy_n(data + kKeyBAt, kKeySize, next.begin() + kKeyBAt);
  stored = next;
  // From here on GrantFor finds no valid conditions for this sector and every Read and Write in it
  // is refused. Control can still set a good trailer.
  if (access && !DecodeAccess(stored.data())) {
    notes_.push_back("nfc: SECTOR " + std::to_string(SectorOf(block)) +
                     " BLOCKED FOR GOOD: its trailer (block " + std::to_string(block) +
                     ") was written with malformed access bits " +
                     Hex(stored.data() + kAccessAt, 3) +
                     "; a real card now refuses every read and write in the sector");
  }
  return Answer(1);
}

// Builds the card aside and moves it into *loaded only at the end, so a failure leaves the
// caller's card as it was. A uid_size of 0 means the size is worked out from block 0.
Result MifareClassic::Load(const std::string& path, size_t uid_size,
                           std::optional<MifareClassic>* loaded) {
  if (Result r = RefuseDevice(path); !r.ok) return r;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat below then
  // turns away whatever is not a regular file, judging the descriptor that will be read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Error(path + ": " + strerror(errno));
  struct stat st {};
  uint8_t dump[kDumpSize + 1];
  size_t got = 0;
  Result r = Ok();
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r = Error(path + ": not a regular file");
  } else {
    // One byte more than a dump, so that a longer file shows.
    for (ssize_t n; got < sizeof dump && (n = read(fd, dump + got, sizeof dump - got)) != 0;) {
      // An interrupted read is retried; n is -1 here and must not reach the addition to got.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r = Error(path + ": " + strerror(errno));
        break;
      }
      got += static_cast<size_t>(n);
    }
    if (r.ok && got != kDumpSize) {
      r = Error(path + ": a Mifare Classic 1K dump is " + std::to_string(kDumpSize) +
                " bytes, this file " +
                (got > kDumpSize ? std::string("is longer") : "has " + std::to_string(got)));
    }
  }
  close(fd);
  if (!r.ok) return r;
  MifareClassic card;
  for (size_t b = 0; b < kBlocks; ++b)
    std::copy_n(dump + b * kBlockSize, kBlockSize, card.blocks_[b].begin());
  const uint8_t* b0 = dump;
  // A fifth byte equal to the XOR of the first four marks a 4-byte UID: 5A 1F 3C 7E 07 gives 4.
  // Otherwise the first 7 bytes are taken.
  if (uid_size == 0) uid_size = (b0[0] ^ b0[1] ^ b0[2] ^ b0[3]) == b0[4] ? 4 : 7;
  card.uid_.assign(b0, b0 + uid_size);
  *loaded = std::move(card);
  return Ok();
}

// The dump holds the sector keys in clear, hence the owner-only mode 0600.
Result MifareClassic::Save(const std::string& path) const {
  std::string dump;
  dump.reserve(kDumpSize);
  for (const Block& block : blocks_) dump.append(block.begin(), block.end());
  return WriteFile(path, dump, 0600);
}

std::string MifareClassic::State() const {
  if (!selected_) return "idle";
  std::string s = "selected";
  if (auth_) {
    s += " sector " + std::to_string(auth_->first) + (auth_->second == kKeyA ? " key A" : " key B");
  }
  return s;
}

// Gives the control line with its key bytes starred. It returns nothing for words other than
// sector and block, and also when a line is too malformed to tell where its keys are.
std::optional<Args> MifareClassic::ShownControl(const Args& args) {
  const std::string what = args.empty() ? std::string() : args[0];
  long n;
  if (what == "sector") {
    if (args.size() != 5) return std::nullopt;
    // Always twelve stars a key, so the length of what was typed doesn't show either.
    return Args{args[0], args[1], std::string(2 * kKeySize, '*'), std::string(2 * kKeySize, '*'),
                args[4]};
  }
  if (what != "block") return std::nullopt;
  if (args.size() < 2 || !ParseBlockIndex(args[1], &n)) return std::nullopt;
  if (args.size() == 2) return args;
  Bytes b;
  if (args.size() != 3 || !ParseHex(args[2], &b)) return std::nullopt;
  if (!IsTrailer(static_cast<int>(n))) return args;
  if (b.size() != kBlockSize) return std::nullopt;
  std::string data;
  for (size_t i = 0; i < kBlockSize; ++i) {
    // Bytes 0 to 5 and 10 to 15 are keys; the access bytes and the user byte between them stay
    // visible.
    const bool key = i < kKeyAAt + kKeySize || i >= kKeyBAt;
    data += key ? std::string("**") : Hex(&b[i], 1);
  }
  return Args{args[0], args[1], data};
}

// For block and value, two arguments query and three set. Arguments are checked in full before the
// first byte is stored, so an error leaves the memory unchanged.
Result MifareClassic::Control(const Args& args) {
  const std::string what = args.empty() ? std::string() : args[0];
  long n;
  if (what == "block" && (args.size() == 2 || args.size() == 3)) {
    if (!ParseBlockIndex(args[1], &n)) return Error("bad block number: " + args[1]);
    Block& block = blocks_[static_cast<size_t>(n)];
    if (args.size() == 3) {
      Bytes b;
      // Not echoed: a trailer's bytes hold its keys.
      if (!ParseHex(args[2], &b) || b.size() != kBlockSize) {
        return Error("block data are 16 bytes of hex");
      }
      std::copy(b.begin(), b.end(), block.begin());
      return Ok();
    }
    std::string out;
    for (size_t i = 0; i < kBlockSize; ++i) {
      const bool key = IsTrailer(static_cast<int>(n)) && (i < kKeyAAt + kKeySize || i >= kKeyBAt);
      out += (i > 0 ? " " : "") + (key ? std::string("**") : Hex(&block[i], 1));
    }
    return Ok(out);
  }
  if (what == "sector" && args.size() == 5) {
    if (!ParseInt(args[1], 0, kSectors - 1, &n)) return Error("bad sector: " + args[1]);
    Bytes key_a, key_b;
    if (!ParseHex(args[2], &key_a) || key_a.size() != kKeySize || !ParseHex(args[3], &key_b) ||
        key_b.size() != kKeySize) {
      return Error("keys are 6 bytes of hex");
    }
    const std::string& digits = args[4];
    Conditions cond{};
    if (digits.size() != 4)
      return Error("access: four octal digits, blocks 0 to 2 and trailer");
    for (size_t i = 0; i < 4; ++i) {
      if (digits[i] < '0' || digits[i] > '7') return Error("access: octal digits 0 to 7");
      cond[i] = static_cast<uint8_t>(digits[i] - '0');
    }
    Block& trailer = blocks_[static_cast<size_t>(TrailerOf(static_cast<int>(n)))];
    std::copy(key_a.begin(), key_a.end(), trailer.begin() + kKeyAAt);
    EncodeAccess(cond, trailer.data());
    // EncodeAccess doesn't touch this byte, so the trailer's former user byte would otherwise
    // remain.
    trailer[kAccessAt + 3] = kFreshUserByte;
    std::copy(key_b.begin(), key_b.end(), trailer.begin() + kKeyBAt);
    return Ok();
  }
  if (what == "value" && (args.size() == 2 || args.size() == 3)) {
    if (!ParseBlockIndex(args[1], &n) || IsTrailer(static_cast<int>(n)) || n == 0) {
      return Error("bad value block: " + args[1]);
    }
    Block& block = blocks_[static_cast<size_t>(n)];
    // Value block: the value (little-endian), its inverse, the value again,
    // then an address byte, its inverse, the address, its inverse.
    if (args.size() == 3) {
      long v;
      if (!ParseInt(args[2], INT32_MIN, INT32_MAX, &v))
        return Error("bad value: " + args[2]);
      // The unsigned form gives the two's complement bytes: -2 is stored as FE FF FF FF, its
      // inverse as 01 00 00 00.
      const uint32_t u = static_cast<uint32_t>(v);
      for (size_t i = 0; i < 4; ++i) {
        const uint8_t byte = static_cast<uint8_t>(u >> (8 * i));
        block[i] = byte;
        block[4 + i] = static_cast<uint8_t>(~byte);
        block[8 + i] = byte;
      }
      // The address is the block's own number: block 5 ends in 05 FA 05 FA.
      const uint8_t addr = static_cast<uint8_t>(n);
      block[12] = addr;
      block[13] = static_cast<uint8_t>(~addr);
      block[14] = addr;
      block[15] = static_cast<uint8_t>(~addr);
      return Ok();
    }
    for (size_t i = 0; i < 4; ++i) {
      if (block[i] != block[8 + i] || block[i] != static_cast<uint8_t>(~block[4 + i])) {
        return Ok("not a value block");
      }
    }
    // The address bytes need only agree with each other; they are not compared with n, so a block
    // whose address names another block still counts.
    if (block[12] != block[14] || block[13] != block[15] ||
        block[12] != static_cast<uint8_t>(~block[13])) {
      return Ok("not a value block");
    }
    uint32_t u = 0;
    for (size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(block[i]) << (8 * i);
    // The cast brings the sign back: FFFFFFFE prints as -2.
    return Ok(std::to_string(static_cast<int32_t>(u)));
  }
  return Error("nfc " + what + ": wrong arguments");
}

}  // namespace ptsim

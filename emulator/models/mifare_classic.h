// A Mifare Classic 1K card in the contactless reader's field: its memory,
// its access conditions and the authentication that opens one sector.
//
// Memory: 16 sectors of 4 blocks, blocks numbered 0 to 63; the last block of
// each sector is its trailer: key A (bytes 0-5), access bits (6-8), a user
// byte (9) and key B (10-15). Reads and writes need a selected card and a
// valid authentication of the block's sector, and are then granted or
// refused by the sector's access bits, as the card's access condition tables
// say: per data block read/write by A, B, both or never; per trailer who may
// write key A, read and write the access bits, read and write key B. Key A
// always reads as zeros; key B reads as zeros unless readable, and a readable
// key B is data, not a key: it authenticates, but every access made under it
// is refused. Block 0 (UID, check byte or not, manufacturer data) is
// read-only. Writing a trailer changes the parts the key may write and keeps
// the rest; it is refused when the key may write none of them.
//
// As a real card does:
// - A refused authentication, read or write leaves the card idle: it grants
//   nothing more, not even a verify, until it is selected again (seek) and
//   a sector authenticated anew. A refused command changes no memory.
// - A trailer write that the key may make is stored even when its access
//   bits are malformed (an inverted copy does not match); the sector is then
//   blocked for good: its keys still authenticate, every read and write in it
//   is refused. The transcript gets a note in capitals when that happens.
//
// A fresh card has keys FFFFFFFFFFFF and access bits FF0780 with user byte
// 69 in every trailer (data blocks: A or B; trailer: A writes everything,
// key B readable), zeros in every data block and the UID in block 0: a
// 4-byte UID, its check byte (XOR of the four), SAK 08, ATQA 0400 and
// "PTSIM-1K"; or a 7-byte UID, SAK 08, ATQA 4400 and "PTSIM1".
//
// Dump files (nfc load / nfc save): the 1024 bytes of the card's 64 blocks in
// order, trailers with their keys, as card tools read and write them. The
// UID is block 0's first 4 bytes when byte 4 is their check byte, else its
// first 7, unless the loader is told its size.
#ifndef PTSIM_MODELS_MIFARE_CLASSIC_H
#define PTSIM_MODELS_MIFARE_CLASSIC_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model.h"

namespace ptsim {

class MifareClassic {
 public:
  enum : uint8_t { kKeyA = 0x60, kKeyB = 0x61 };
  static constexpr int kSectors = 16;
  static constexpr int kBlocks = kSectors * 4;
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kKeySize = 6;
  // Where the keys lie in a trailer.
  static constexpr size_t kKeyAAt = 0;
  static constexpr size_t kKeyBAt = 10;

  static bool IsTrailer(int block) { return block % 4 == 3; }

  static constexpr size_t kDumpSize = kBlocks * kBlockSize;

  // A fresh card with a 4- or 7-byte UID in block 0.
  explicit MifareClassic(const Bytes& uid);
  // A card from a dump file, into *card; `uid_size` 4 or 7, or 0 to tell it
  // from block 0.
  static Result Load(const std::string& path, size_t uid_size, std::optional<MifareClassic>* card);
  // The card's memory into a dump file (mode 0600: it holds the keys).
  Result Save(const std::string& path) const;
  const Bytes& uid() const { return uid_; }

  // What the reader does with the card; each command's reply is result 1
  // (with the block for a read) or 0.
  void Select();  // seek: the card answers, nothing is open
  void Halt();    // move: the card sleeps until selected again
  Reply Verify(const Bytes& body);
  Reply Read(const Bytes& body);
  Reply Write(const Bytes& body);

  // Control lines "block ...", "sector ..." and "value ...", args[0] being
  // the word.
  Result Control(const Args& args);
  // Those lines as the transcript shows them: the keys of "sector" and the
  // key bytes of a trailer's "block" data as **. Nothing for a line that is
  // none of them, or whose numbers or hex do not parse.
  static std::optional<Args> ShownControl(const Args& args);
  // "selected sector 3 key A", "selected" or "idle".
  std::string State() const;
  // The transcript notes since the last call.
  std::vector<std::string> TakeNotes();

 private:
  using Block = std::array<uint8_t, kBlockSize>;
  struct Grant;
  MifareClassic() = default;
  std::optional<Grant> GrantFor(int block) const;
  // A refusal: the card goes idle.
  Reply Refuse();

  std::array<Block, kBlocks> blocks_{};
  Bytes uid_;
  bool selected_ = false;
  std::optional<std::pair<int, uint8_t>> auth_;  // sector and key type
  std::vector<std::string> notes_;
};

}  // namespace ptsim

#endif

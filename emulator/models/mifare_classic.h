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
// is refused. Block 0 (UID, check byte, manufacturer data) is read-only.
// Writing a trailer changes the parts the key may write and keeps the rest;
// it is refused when the key may write none of them, or when it would store
// access bits whose inverted copies do not match (a real card would lock the
// sector for good). A sector whose access bits are malformed (set with
// "nfc block") refuses every access. A refused command changes nothing.
//
// A fresh card has keys FFFFFFFFFFFF and access bits FF0780 with user byte
// 69 in every trailer (data blocks: A or B; trailer: A writes everything,
// key B readable), zeros in every data block and the UID in block 0.
#ifndef PTSIM_MODELS_MIFARE_CLASSIC_H
#define PTSIM_MODELS_MIFARE_CLASSIC_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

  // A fresh card with a 4-byte UID in block 0.
  explicit MifareClassic(const Bytes& uid);

  // What the reader does with the card; each command's reply is result 1
  // (with the block for a read) or 0.
  void Select();  // seek: the card answers, nothing is open
  void Halt();    // move: the card sleeps until selected again
  Reply Verify(const Bytes& body);
  Reply Read(const Bytes& body);
  Reply Write(const Bytes& body);

  // Control lines "block ...", "sector ..." and "value ...", args[0] being
  // the word.
  ControlResult Control(const Args& args);
  // "selected sector 3 key A", "selected" or "idle".
  std::string State() const;

 private:
  using Block = std::array<uint8_t, kBlockSize>;
  struct Grant;
  std::optional<Grant> GrantFor(int block) const;

  std::array<Block, kBlocks> blocks_{};
  bool selected_ = false;
  std::optional<std::pair<int, uint8_t>> auth_;  // sector and key type
};

}  // namespace ptsim

#endif

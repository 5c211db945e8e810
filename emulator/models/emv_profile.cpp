/*
 * Computes the keys and the MAC behind a chip card's cryptogram: issuer key to card key, card key
 * to the key of one transaction, then a MAC under such a key. No state is kept between calls, and
 * a failed step is handed back as a Result.
 */
#include "models/emv_profile.h"

#include "models/card_crypto.h"

namespace ptsim {

Result DeriveIccMasterKey(const Bytes& imk, const Bytes& pan, const std::optional<uint8_t>& psn,
                          Bytes* out) {
  std::string digits;
  for (uint8_t b : pan) {
    // F nibbles are skipped wherever they stand; A to E are an error.
    for (int nibble : {b >> 4, b & 0x0F}) {
      if (nibble <= 9) {
        digits += static_cast<char>('0' + nibble);
      } else if (nibble != 0xF) {
        return Error("the PAN is not BCD");
      }
    }
  }
  const uint8_t seq = psn ? *psn : 0;
  if ((seq >> 4) > 9 || (seq & 0x0F) > 9) return Error("the PSN is not BCD");
  digits += static_cast<char>('0' + (seq >> 4));
  digits += static_cast<char>('0' + (seq & 0x0F));
  // Leaves exactly 16 digits: a 13-digit PAN with its two PSN digits gets one leading zero, a
  // 16-digit PAN loses its first two digits.
  if (digits.size() < 16) digits.insert(0, 16 - digits.size(), '0');
  digits = digits.substr(digits.size() - 16);
  Bytes y(8);
  for (size_t i = 0; i < 8; ++i) {
    y[i] = static_cast<uint8_t>(((digits[2 * i] - '0') << 4) | (digits[2 * i + 1] - '0'));
  }
  Bytes y_inv = y;
  for (uint8_t& b : y_inv) b = static_cast<uint8_t>(~b);
  const CardKey key{Cipher::kDes3, imk};
  Bytes left, right;
  Result r = EcbEncrypt(key, y, &left);
  if (r.ok) r = EcbEncrypt(key, y_inv, &right);
  if (!r.ok) return r;
  left.insert(left.end(), right.begin(), right.end());
  *out = std::move(left);
  return Ok();
}

Result DeriveSessionKey(const Bytes& master_key, uint16_t atc, Bytes* out) {
  const uint8_t hi = static_cast<uint8_t>(atc >> 8), lo = static_cast<uint8_t>(atc);
  // ATC 0012 gives the blocks 00 12 F0 00.. and 00 12 0F 00..; the third byte keeps the two key
  // halves different.
  const Bytes r = {hi, lo, 0xF0, 0, 0, 0, 0, 0, hi, lo, 0x0F, 0, 0, 0, 0, 0};
  return EcbEncrypt(CardKey{Cipher::kDes3, master_key}, r, out);
}

Result MacAlgorithm3(const Bytes& key16, const Bytes& data, Bytes* out) {
  if (key16.size() != 16) return Error("MAC algorithm 3 takes a 16-byte key");
  const Bytes left(key16.begin(), key16.begin() + 8), right(key16.begin() + 8, key16.end());
  Bytes padded = data;
  // The 80 goes in even when the data already fill whole blocks: 8 bytes become 16, and empty data
  // become one block.
  padded.push_back(0x80);
  while (padded.size() % 8 != 0) padded.push_back(0x00);
  Bytes chain(8, 0), block;
  for (size_t at = 0; at < padded.size(); at += 8) {
    for (size_t i = 0; i < 8; ++i) chain[i] ^= padded[at + i];
    Result r = DesEncrypt(left, chain, &block);
    if (!r.ok) return r;
    chain = block;
  }
  Result r = DesDecrypt(right, chain, &block);
  if (r.ok) r = DesEncrypt(left, block, &chain);
  if (!r.ok) return r;
  *out = std::move(chain);
  return Ok();
}

const char* AcName(AcType type) {
  switch (type) {
    case AcType::kTc: return "TC";
    case AcType::kArqc: return "ARQC";
    default: return "AAC";
  }
}

}  // namespace ptsim

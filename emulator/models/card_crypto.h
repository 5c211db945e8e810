// Block ciphers of the emulated chip cards, through OpenSSL's libcrypto:
// two- and three-key triple DES and AES in ECB mode, and single DES where a
// MAC needs it (as triple DES with one key three times); the RSA private
// key operation and SHA-1 of offline data authentication. Nothing here keeps
// a key beyond the call.
#ifndef PTSIM_MODELS_CARD_CRYPTO_H
#define PTSIM_MODELS_CARD_CRYPTO_H

#include <string>

#include "frame.h"
#include "result.h"

namespace ptsim {

enum class Cipher { kDes3, kAes };

struct CardKey {
  Cipher cipher = Cipher::kDes3;
  Bytes value;  // DES3: 16 or 24 bytes; AES: 16, 24 or 32
};

// 8 for DES3, 16 for AES.
size_t BlockSize(Cipher cipher);
// "des3" or "aes".
const char* CipherName(Cipher cipher);
// Whether `size` bytes make a key of `cipher`; the error says which sizes do
// (and never shows the key).
Result CheckKeySize(Cipher cipher, size_t size);

// ECB over whole blocks of `data` (a size that is no multiple of the block
// size is refused).
Result EcbEncrypt(const CardKey& key, const Bytes& data, Bytes* out);
Result EcbDecrypt(const CardKey& key, const Bytes& data, Bytes* out);

// Single DES of whole blocks with an 8-byte key.
Result DesEncrypt(const Bytes& key8, const Bytes& data, Bytes* out);
Result DesDecrypt(const Bytes& key8, const Bytes& data, Bytes* out);

// RSA as offline data authentication uses it: raw blocks, no padding.
struct RsaKey {
  Bytes modulus;           // big-endian, no leading zero byte
  Bytes exponent;          // 03 or 01 00 01
  Bytes private_exponent;  // never shown
};
// The checks of a card file's key: a modulus of 512 to 1984 bits whose top
// byte is at least 80 (every block signed starts 6A and must be below it),
// exponent 3 or 65537, a private exponent no longer than the modulus. The
// error never shows the key.
Result CheckRsaKey(const RsaKey& key);
// The private key's operation on one block as long as the modulus.
Result RsaSign(const RsaKey& key, const Bytes& block, Bytes* out);
// The same operation on a block enciphered under the public key (any value
// below the modulus): the plain block back.
Result RsaDecipher(const RsaKey& key, const Bytes& block, Bytes* out);
Result Sha1(const Bytes& data, Bytes* out);

// Random bytes for a challenge.
Result RandomBytes(size_t n, Bytes* out);

}  // namespace ptsim

#endif

/*
 * Runs the emulated cards' cryptography on libcrypto: block ciphers, the raw RSA private
 * operation, SHA-1 and random bytes. The cipher calls pass through a helper that brings the key
 * into the form the cipher takes, then through one ECB routine; both RSA calls end in the same
 * private operation. Each call stands alone and reports failure as a Result, writing its output
 * argument only once everything has succeeded.
 */
#include "models/card_crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace ptsim {

namespace {

// Frees the context on each early return of Ecb.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// One ECB pass without padding. Two-key triple DES is run as three-key
// K1 K2 K1, so that every DES form goes through the default provider's
// DES-EDE3.
Result Ecb(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& data, bool encrypt,
           Bytes* out) {
  const int block = EVP_CIPHER_get_block_size(cipher);
  // Empty data passes as zero blocks and gives an empty result; 20 bytes for an 8-byte block leave
  // a remainder of 4 and are refused.
  if (block <= 0 || data.size() % static_cast<size_t>(block) != 0) {
    return Error("data of " + std::to_string(data.size()) + " bytes: not whole blocks of " +
                 std::to_string(block));
  }
  // The cap of 1 MiB keeps the length far inside the int that EVP_CipherUpdate takes.
  if (data.size() > (1u << 20)) return Error("data too long for the cipher");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  // EVP pads by default: left on, encrypting 16 bytes of triple DES would give 24.
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return Error("the cipher did not start (libcrypto)");
  }
  // EVP_CipherUpdate may need up to a block more room than its input, so the buffer has one spare;
  // the resize below cuts it back to what was written.
  Bytes result(data.size() + static_cast<size_t>(block));
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), result.data(), &n, data.data(), static_cast<int>(data.size())) !=
          1 ||
      EVP_CipherFinal_ex(ctx.get(), result.data() + n, &tail) != 1) {
    return Error("the cipher failed (libcrypto)");
  }
  result.resize(static_cast<size_t>(n + tail));
  *out = std::move(result);
  return Ok();
}

// The size is checked first because EVP_CipherInit_ex gets a bare pointer and would read past the
// end of a short key.
Result Run(const CardKey& key, const Bytes& data, bool encrypt, Bytes* out) {
  Result size = CheckKeySize(key.cipher, key.value.size());
  if (!size.ok) return size;
  if (key.cipher == Cipher::kDes3) {
    Bytes k = key.value;
    // The first half is appended again, 16 bytes becoming 24. It is copied from key.value and not
    // from k, since a vector must not insert a range of itself.
    if (k.size() == 16) k.insert(k.end(), key.value.begin(), key.value.begin() + 8);
    return Ecb(EVP_des_ede3_ecb(), k, data, encrypt, out);
  }
  // CheckKeySize has left 16, 24 or 32 bytes, so the last branch means 32.
  const EVP_CIPHER* aes = key.value.size() == 16   ? EVP_aes_128_ecb()
                          : key.value.size() == 24 ? EVP_aes_192_ecb()
                                                   : EVP_aes_256_ecb();
  return Ecb(aes, key.value, data, encrypt, out);
}

// With one key in all three places the first two of the encrypt, decrypt, encrypt passes cancel
// out, which leaves a single DES.
Result Des(const Bytes& key8, const Bytes& data, bool encrypt, Bytes* out) {
  if (key8.size() != 8) return Error("a DES key is 8 bytes");
  Bytes k;
  for (int i = 0; i < 3; ++i) k.insert(k.end(), key8.begin(), key8.end());
  return Ecb(EVP_des_ede3_ecb(), k, data, encrypt, out);
}

}  // namespace

size_t BlockSize(Cipher cipher) { return cipher == Cipher::kAes ? 16 : 8; }

const char* CipherName(Cipher cipher) { return cipher == Cipher::kAes ? "aes" : "des3"; }

Result CheckKeySize(Cipher cipher, size_t size) {
  if (cipher == Cipher::kDes3) {
    if (size == 16 || size == 24) return Ok();
    return Error("a des3 key is 16 or 24 bytes, this one " + std::to_string(size));
  }
  if (size == 16 || size == 24 || size == 32) return Ok();
  return Error("an aes key is 16, 24 or 32 bytes, this one " + std::to_string(size));
}

Result EcbEncrypt(const CardKey& key, const Bytes& data, Bytes* out) {
  return Run(key, data, true, out);
}

Result EcbDecrypt(const CardKey& key, const Bytes& data, Bytes* out) {
  return Run(key, data, false, out);
}

Result DesEncrypt(const Bytes& key8, const Bytes& data, Bytes* out) {
  return Des(key8, data, true, out);
}

Result DesDecrypt(const Bytes& key8, const Bytes& data, Bytes* out) {
  return Des(key8, data, false, out);
}

Result CheckRsaKey(const RsaKey& key) {
  const size_t n = key.modulus.size();
  if (n < 64 || n > 248) {
    return Error("an RSA modulus is 64 to 248 bytes (512 to 1984 bits), this one " +
                 std::to_string(n));
  }
  if (key.modulus[0] < 0x80) return Error("an RSA modulus has its top bit set (no leading 00)");
  if (key.exponent != Bytes{0x03} && key.exponent != Bytes{0x01, 0x00, 0x01}) {
    return Error("an RSA exponent is 03 or 010001");
  }
  if (key.private_exponent.empty() || key.private_exponent.size() > n) {
    return Error("an RSA private exponent is no longer than its modulus");
  }
  return Ok();
}

namespace {

// BN_clear_free wipes the number before freeing it, as these hold the private exponent and the
// blocks.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn ToBn(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

}  // namespace

namespace {

// m^d mod n for a block as long as the modulus and below it.
Result PrivateOperation(const RsaKey& key, const Bytes& block, Bytes* out) {
  Result checked = CheckRsaKey(key);
  if (!checked.ok) return checked;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn n = ToBn(key.modulus), d = ToBn(key.private_exponent), m = ToBn(block), s(BN_new());
  if (!ctx || !n || !d || !m || !s) return Error("no memory for RSA (libcrypto)");
  // Results of the operation lie below the modulus, so a larger block could not be recovered from
  // its result.
  if (block.size() != key.modulus.size() || BN_cmp(m.get(), n.get()) >= 0) {
    return Error("an RSA block is as long as the modulus and below it");
  }
  // Marks the secret exponent for libcrypto's constant-time code.
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp_mont_consttime(s.get(), m.get(), d.get(), n.get(), ctx.get(), nullptr) != 1) {
    return Error("RSA failed (libcrypto)");
  }
  Bytes result(key.modulus.size());
  // Pads with zeros on the left: a result whose top byte happens to be 00 still comes out as long
  // as the modulus.
  if (BN_bn2binpad(s.get(), result.data(), static_cast<int>(result.size())) < 0) {
    return Error("RSA failed (libcrypto)");
  }
  *out = std::move(result);
  return Ok();
}

}  // namespace

Result RsaSign(const RsaKey& key, const Bytes& block, Bytes* out) {
  // Stricter than the comparison of whole numbers: a block whose first byte equals the modulus's
  // is refused even when it is below it. The empty checks come first, as both first bytes are
  // read.
  if (block.empty() || key.modulus.empty() || block[0] >= key.modulus[0]) {
    return Error("an RSA block is as long as the modulus and below it");
  }
  return PrivateOperation(key, block, out);
}

// Leaves out RsaSign's test of the first byte, because an enciphered block may take any value
// below the modulus.
Result RsaDecipher(const RsaKey& key, const Bytes& block, Bytes* out) {
  return PrivateOperation(key, block, out);
}

Result Sha1(const Bytes& data, Bytes* out) {
  Bytes digest(20);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_sha1(), nullptr) != 1 ||
      n != 20) {
    return Error("SHA-1 failed (libcrypto)");
  }
  *out = std::move(digest);
  return Ok();
}

Result RandomBytes(size_t n, Bytes* out) {
  Bytes b(n);
  // A request for no bytes succeeds with an empty result and does not call libcrypto.
  if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) {
    return Error("no random bytes (libcrypto)");
  }
  *out = std::move(b);
  return Ok();
}

}  // namespace ptsim

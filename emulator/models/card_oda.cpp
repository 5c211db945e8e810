#include "models/card_oda.h"

namespace ptsim {

namespace {

constexpr uint8_t kHeader = 0x6A;
constexpr uint8_t kTrailer = 0xBC;
constexpr uint8_t kPad = 0xBB;
constexpr uint8_t kSha1 = 0x01;
constexpr uint8_t kRsa = 0x01;
constexpr size_t kHashSize = 20;

void Append(Bytes* to, const Bytes& b) { to->insert(to->end(), b.begin(), b.end()); }

// 6A, `body` (format on), its hash over body || `hashed_after`, BC, signed:
// the one shape of every block here. `body` is already N - 22 bytes.
Result Seal(const RsaKey& key, const Bytes& body, const Bytes& hashed_after, bool wrong_hash,
            Bytes* out) {
  if (body.size() + 2 + kHashSize != key.modulus.size()) {
    return Error("the signed block does not fill the key");
  }
  Bytes hashed = body;
  Append(&hashed, hashed_after);
  Bytes digest;
  Result r = Sha1(hashed, &digest);
  if (!r.ok) return r;
  if (wrong_hash) digest[kHashSize - 1] ^= 0x01;
  Bytes block = {kHeader};
  Append(&block, body);
  Append(&block, digest);
  block.push_back(kTrailer);
  return RsaSign(key, block, out);
}

// The modulus's leftmost `room` bytes, BB-padded to `room`.
Bytes Shown(const Bytes& modulus, size_t room) {
  Bytes b(modulus.begin(), modulus.begin() + static_cast<long>(std::min(room, modulus.size())));
  b.resize(room, kPad);
  return b;
}

}  // namespace

Bytes Remainder(const Bytes& modulus, size_t room) {
  if (modulus.size() <= room) return {};
  return Bytes(modulus.begin() + static_cast<long>(room), modulus.end());
}

Result SignStaticData(const RsaKey& issuer, const Bytes& dac, const Bytes& static_data,
                      bool wrong_hash, Bytes* out) {
  if (dac.size() != 2) return Error("a data authentication code is two bytes");
  Bytes body = {0x03, kSha1};
  Append(&body, dac);
  body.resize(issuer.modulus.size() - 2 - kHashSize, kPad);
  return Seal(issuer, body, static_data, wrong_hash, out);
}

Result CertifyIccKey(const RsaKey& issuer, const RsaKey& icc, const Bytes& pan,
                     const Bytes& expiry, const Bytes& serial, const Bytes& static_data,
                     bool wrong_hash, IccCertificate* out) {
  if (pan.empty() || pan.size() > 10 || expiry.size() != 2 || serial.size() != 3) {
    return Error("an ICC certificate takes a PAN of up to 10 bytes, MMYY and a 3-byte serial");
  }
  if (issuer.modulus.size() <= kIccCertificateOverhead) {
    return Error("the issuer key is too short for an ICC certificate");
  }
  const size_t room = issuer.modulus.size() - kIccCertificateOverhead;
  Bytes body = {0x04};
  Append(&body, pan);
  body.resize(1 + 10, 0xFF);
  Append(&body, expiry);
  Append(&body, serial);
  Append(&body, {kSha1, kRsa, static_cast<uint8_t>(icc.modulus.size()),
                 static_cast<uint8_t>(icc.exponent.size())});
  Append(&body, Shown(icc.modulus, room));
  IccCertificate result;
  result.remainder = Remainder(icc.modulus, room);
  Bytes after = result.remainder;
  Append(&after, icc.exponent);
  Append(&after, static_data);
  Result r = Seal(issuer, body, after, wrong_hash, &result.certificate);
  if (!r.ok) return r;
  *out = std::move(result);
  return Ok();
}

Result SignDynamicData(const RsaKey& icc, const Bytes& icc_dynamic_number,
                       const Bytes& ddol_data, bool wrong_hash, Bytes* out) {
  const size_t n = icc_dynamic_number.size();
  if (n < 2 || n > 8) return Error("an ICC dynamic number is 2 to 8 bytes");
  Bytes body = {0x05, kSha1, static_cast<uint8_t>(n + 1), static_cast<uint8_t>(n)};
  Append(&body, icc_dynamic_number);
  body.resize(icc.modulus.size() - 2 - kHashSize, kPad);
  return Seal(icc, body, ddol_data, wrong_hash, out);
}

Result SignCombinedData(const RsaKey& icc, const Bytes& icc_dynamic_number, uint8_t cid,
                        const Bytes& cryptogram, const Bytes& transaction_hash,
                        const Bytes& unpredictable, Bytes* out) {
  const size_t n = icc_dynamic_number.size();
  if (n < 2 || n > 8) return Error("an ICC dynamic number is 2 to 8 bytes");
  if (cryptogram.size() != 8 || transaction_hash.size() != kHashSize) {
    return Error("a combined signature takes an 8-byte cryptogram and a 20-byte hash");
  }
  const size_t length = 1 + n + 1 + cryptogram.size() + kHashSize;
  if (4 + length + kHashSize + 1 > icc.modulus.size()) {
    return Error("the ICC key is too short for a combined signature");
  }
  Bytes body = {0x05, kSha1, static_cast<uint8_t>(length), static_cast<uint8_t>(n)};
  Append(&body, icc_dynamic_number);
  body.push_back(cid);
  Append(&body, cryptogram);
  Append(&body, transaction_hash);
  body.resize(icc.modulus.size() - 2 - kHashSize, kPad);
  return Seal(icc, body, unpredictable, false, out);
}

Result StaticData(const Bytes& afl, const std::function<const Bytes*(int sfi, int n)>& record,
                  const std::optional<Bytes>& tag_list, const Bytes& aip, Bytes* out) {
  Bytes data;
  for (size_t i = 0; i + 3 < afl.size(); i += 4) {
    const int sfi = afl[i] >> 3;
    for (int n = afl[i + 1]; n < afl[i + 1] + afl[i + 3]; ++n) {
      const Bytes* rec = record(sfi, n);
      const std::string which = "record " + std::to_string(n) + " of SFI " + std::to_string(sfi);
      if (rec == nullptr) return Error(which + " is missing");
      if (sfi > 10) {
        Append(&data, *rec);
        continue;
      }
      // One 70 template, its length in one to three bytes.
      size_t at = 2, length = rec->size() >= 2 ? (*rec)[1] : 0;
      if (rec->size() >= 3 && (*rec)[1] == 0x81) {
        at = 3;
        length = (*rec)[2];
      }
      if (rec->size() < 2 || (*rec)[0] != 0x70 || at + length != rec->size()) {
        return Error(which + " is marked for offline authentication but is no single 70 template");
      }
      data.insert(data.end(), rec->begin() + static_cast<long>(at), rec->end());
    }
  }
  if (tag_list) {
    if (*tag_list != Bytes{0x82}) {
      return Error("the static data authentication tag list (9F4A) may name the AIP (82) only");
    }
    Append(&data, aip);
  }
  *out = std::move(data);
  return Ok();
}

}  // namespace ptsim

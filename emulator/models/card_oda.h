// Offline data authentication of an emulated payment card: the certificates
// and signatures a kernel recovers with the CA's public key, the issuer's and
// the card's. Each is one RSA block, the private key's operation on the
// plain block below (as big as the signer's modulus: N bytes), SHA-1 (hash
// algorithm 01), RSA (key algorithm 01).
//
// Issuer public key certificate (tag 90; signed by the CA, N = CA key size)
//   0      6A header
//   1      02 format
//   2..5   issuer identifier: the leftmost 3 to 8 PAN digits, F-padded
//   6..7   expiry MMYY       8..10  serial number
//   11     01 hash algorithm 12     01 key algorithm
//   13     issuer key length 14     issuer exponent length (1 or 3)
//   15..   the issuer modulus, its leftmost N - 36 bytes (BB-padded when
//          shorter); what does not fit is the remainder (tag 92)
//   N-21   SHA-1 of bytes 1 to N-22, the remainder and the exponent (9F32)
//   N-1    BC trailer
// This one is made with the CA's private key by scripts/test-ca; the card
// file carries it. The card builds the rest at load:
//
// ICC public key certificate (tag 9F46; signed by the issuer, N its size)
//   0 6A, 1 04 format, 2..11 the PAN (F-padded), 12..13 expiry MMYY,
//   14..16 serial, 17 01, 18 01, 19 ICC key length, 20 ICC exponent length,
//   21.. the ICC modulus, its leftmost N - 42 bytes (BB-padded; the rest is
//   tag 9F48), N-21 SHA-1 of bytes 1 to N-22, the remainder, the exponent
//   (9F47) and the static data to be authenticated, N-1 BC
//
// Signed static application data (tag 93; signed by the issuer)
//   0 6A, 1 03 format, 2 01 hash algorithm, 3..4 data authentication code,
//   5..N-22 BB, N-21 SHA-1 of bytes 1 to N-22 and the static data, N-1 BC
//
// Signed dynamic application data (9F4B, INTERNAL AUTHENTICATE; signed with
// the ICC key, N its size)
//   0 6A, 1 05 format, 2 01 hash algorithm, 3 ICC dynamic data length L,
//   4..3+L the ICC dynamic data (the ICC dynamic number's length and the
//   number, fresh for every signature), then BB to N-22, N-21 SHA-1 of bytes
//   1 to N-22 and the terminal's DDOL data, N-1 BC
//
// ICC PIN encipherment public key certificate (tag 9F2D, exponent 9F2E,
// remainder 9F2F; signed by the issuer): the ICC certificate's layout for
// the PIN key, its hash without the static data
//
// Combined signature (9F4B in GENERATE AC's answer, CDA; signed with the
// ICC key)
//   0 6A, 1 05 format, 2 01 hash algorithm, 3 ICC dynamic data length L (38
//   with an 8-byte number), 4.. the ICC dynamic data: the number's length and
//   the number, the cryptogram information data (9F27), the cryptogram (8
//   bytes), the transaction data hash code (20); then BB to N-22, N-21 SHA-1
//   of bytes 1 to N-22 and the unpredictable number (9F37) of the command,
//   N-1 BC. The transaction data hash code: SHA-1 of the PDOL data of GET
//   PROCESSING OPTIONS, the CDOL1 data of the first GENERATE AC (and for the
//   second, its CDOL2 data after them), then the answer's data objects but
//   9F4B, tag, length and value, in their order.
//
// The static data to be authenticated: the records the AFL marks for
// offline authentication, in its order (of SFI 1 to 10 the value of their
// 70 template, of SFI 11 to 30 the whole record), then the values of the
// tags of the static data authentication tag list (9F4A; only the AIP, 82,
// may be listed).
#ifndef PTSIM_MODELS_CARD_ODA_H
#define PTSIM_MODELS_CARD_ODA_H

#include <functional>
#include <optional>
#include <string>

#include "frame.h"
#include "models/card_crypto.h"
#include "result.h"

namespace ptsim {

// Faults a card file can plant in what the card builds.
struct OdaFaults {
  bool ssad_hash = false;         // 93: a hash that is not the data's
  bool icc_hash = false;          // 9F46: likewise
  bool icc_expired = false;       // 9F46: expiry 12/20
  bool icc_pan = false;           // 9F46: a PAN one digit off the card's
  bool issuer_remainder = false;  // 92: its last byte changed
  bool icc_remainder = false;     // 9F48: likewise
  bool dda_hash = false;          // 9F4B: a hash that is not the data's
  bool cda_transaction_hash = false;  // 9F4B of CDA: a transaction data hash code off by a bit
  bool cda_cryptogram = false;        // 9F4B of CDA: a cryptogram not the one computed
};

// The part of `modulus` that a certificate with `room` bytes for it leaves
// out (empty when it fits): room is the signer's size less the overhead.
Bytes Remainder(const Bytes& modulus, size_t room);
constexpr size_t kIssuerCertificateOverhead = 36;
constexpr size_t kIccCertificateOverhead = 42;

// `static_data` as above; `dac` two bytes.
Result SignStaticData(const RsaKey& issuer, const Bytes& dac, const Bytes& static_data,
                      bool wrong_hash, Bytes* out);

struct IccCertificate {
  Bytes certificate, remainder;
};
// `pan` as tag 5A holds it; `expiry` and `serial` as the layout says.
Result CertifyIccKey(const RsaKey& issuer, const RsaKey& icc, const Bytes& pan,
                     const Bytes& expiry, const Bytes& serial, const Bytes& static_data,
                     bool wrong_hash, IccCertificate* out);

// `icc_dynamic_number` 2 to 8 bytes; `ddol_data` as the terminal sent them.
Result SignDynamicData(const RsaKey& icc, const Bytes& icc_dynamic_number,
                       const Bytes& ddol_data, bool wrong_hash, Bytes* out);

// CDA: `cryptogram` 8 bytes, `transaction_hash` 20, `unpredictable` as the
// command carried it (9F37; empty when the CDOL names none).
Result SignCombinedData(const RsaKey& icc, const Bytes& icc_dynamic_number, uint8_t cid,
                        const Bytes& cryptogram, const Bytes& transaction_hash,
                        const Bytes& unpredictable, Bytes* out);

// The static data to be authenticated over `afl`; `record` gives a record's
// bytes (null when the card has none). The error names the record or tag
// that cannot be part of it.
Result StaticData(const Bytes& afl, const std::function<const Bytes*(int sfi, int n)>& record,
                  const std::optional<Bytes>& tag_list, const Bytes& aip, Bytes* out);

}  // namespace ptsim

#endif

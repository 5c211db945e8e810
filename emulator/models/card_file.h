// Card files: what an emulated card is, as a readable text file. One
// statement a line; blank lines and '#' comments are skipped; a statement
// whose braces are open goes on over the next lines.
//
// A card that only answers by rules (the form every earlier card file has):
//   atr HEX                 its answer to reset, at most 33 bytes (at most
//                           one line; none: the holder's default is kept)
//   apdu PREFIX RESP        a rule: RESP to command APDUs starting with
//                           PREFIX (later rules win); rules are tried before
//                           anything else the card does
//
// A chip card with files, a PIN and keys (any line below makes one):
//   protocol t0|t1          t0: long answers come by 61xx and GET RESPONSE,
//                           a wrong Le gets 6Cxx (in a contact or SAM slot;
//                           never in the contactless field). Default t1.
//   pin DIGITS [tries=N]    the PIN (4 to 12 digits) and its try limit
//                           (1 to 15, default 3)
//   puk DIGITS [tries=N]    the unblocking code of RESET RETRY COUNTER
//                           (default 10 tries; only with a pin line)
//   key auth des3|aes HEX   the key of INTERNAL and EXTERNAL AUTHENTICATE
//   fci DATA                the FCI that SELECT answers for the MF, or for
//                           the DF of the df line before it
//   df FID [name=AID]       a DF under the MF, selected by its two-byte
//                           identifier or by name (an AID of 5 to 16
//                           bytes); ef, fci, record and emv
//                           lines after it belong to it
//   ef [FID] [sfi=N] [read=ACCESS] [update=ACCESS] binary DATA
//                           a transparent EF holding DATA
//   ef [FID] [sfi=N] [read=ACCESS] [update=ACCESS] records
//                           a record EF; its records follow:
//   record N DATA           record N (1 to 254) of the record EF above
//                           ACCESS: always, pin (after a right PIN), auth
//                           (after EXTERNAL AUTHENTICATE), never. Default
//                           read=always update=never. An EF needs an
//                           identifier or an SFI (1 to 30).
//
// A payment application (the DF above it is one; it needs a name):
//   emv
//   aip HEX                 application interchange profile, two bytes
//   afl HEX                 application file locator: four bytes a group
//                           (SFI << 3, first record, last record, records
//                           for offline authentication); every record it
//                           names must be in the DF, each one 70 template
//   key imk des3 HEX        the issuer master key, from which the card's
//                           own keys are derived (option A, PAN and PSN from
//                           the records: tags 5A and 5F34): the AC key, and
//                           the MAC and encryption keys unless given apart
//   key imk-ac|imk-mac|imk-enc des3 HEX
//                           the issuer master key of one purpose
//   key icc des3 HEX        the card's AC master key itself (16 bytes); so
//   key icc-ac|icc-mac|icc-enc des3 HEX  for each purpose. One key a
//                           purpose: imk-X or icc-X. EMV keys are two-key
//                           DES3 (16 bytes). The AC key is needed.
//   arpc 1|2                how the issuer's answer is checked: method 1
//                           (ARPC 8 bytes || ARC) or 2 (ARPC 4 bytes || CSU
//                           || 0 to 8 bytes of proprietary data). Default 1
//   issuer-auth required|optional   required: no TC after an ARQC without
//                           a right issuer answer (default optional)
//   cvn 1|2                 the cryptogram version: 1 (default) the iad line
//                           as 9F10 and a cryptogram without it; 2 the CVR
//                           in 9F10, which the cryptogram covers (the iad
//                           line: the issuer's 15 bytes of it)
//   atc N, last-online-atc N   counters at the start (default 0)
//   offline-limit N         amounts (9F02, minor units) up to N may be
//                           approved offline; above it the card goes online
//                           (default 0: never offline)
//   iad HEX                 issuer application data returned with a
//                           cryptogram (tag 9F10)
//   Offline data authentication (models/card_oda.h), for an AIP that
//   claims SDA (byte 1 bit 7), DDA (bit 6) or CDA (bit 1); a file whose AIP
//   claims one without these lines is refused (and one that claims CDA
//   whose CDOL1 or CDOL2 names no unpredictable number, 9F37):
//   ca-index HEX            the CA public key index (8F) the issuer key is
//                           certified under
//   issuer-certificate HEX  that certificate (90), as scripts/test-ca makes it
//   rsa issuer|icc|pin EXPONENT MODULUS PRIVATE-EXPONENT
//                           the issuer's key pair (it signs the ICC
//                           certificate and the static data), the card's
//                           (DDA, CDA) and the card's PIN encipherment key
//                           pair (optional; without it an enciphered PIN
//                           comes under the card's key); hex, exponent 03
//                           or 010001
//   certificates sfi=N      the card makes the record EF of SFI N with what
//                           a kernel reads: record 1 70{ 8F 9F32 [92] },
//                           2 70{ 90 }, then for SDA 70{ 93 }, then for
//                           DDA or CDA 70{ 9F47 [9F48] } and 70{ 9F46 },
//                           then with rsa pin 70{ 9F2E [9F2F] } and
//                           70{ 9F2D }. The AFL must name them all, none
//                           for offline authentication.
//                           The remainders are there when a key does not fit
//                           its certificate.
//   dda-answer 80|77        INTERNAL AUTHENTICATE answers 80{ SDAD } (the
//                           default) or 77{ 9F4B=SDAD }
//   fault NAME...           plants a fault in what the card builds:
//                           ssad-hash, icc-hash, dda-hash (a hash that is
//                           not the data's), icc-expired (the ICC certificate
//                           expired 12/20), icc-pan (another PAN in it),
//                           issuer-remainder, icc-remainder (a wrong byte in
//                           92 or 9F48), cda-transaction-hash (a wrong
//                           transaction data hash code in GENERATE AC's
//                           combined signature), cda-cryptogram (a
//                           cryptogram in it that is not the card's).
//                           Faults of the issuer certificate itself
//                           (expiry, serial, issuer identifier, hash) are
//                           made with scripts/test-ca.
//   The ICC certificate expires with the application (5F24), serial 000001;
//   the PIN key's likewise, serial 000002.
//   The static data to be authenticated: the records the AFL marks, and the
//   AIP when the records' tag list 9F4A names it. The DDOL is 9F49 of the
//   records (INTERNAL AUTHENTICATE then takes exactly its data).
//   The PDOL is the FCI's tag 9F38, CDOL1 and CDOL2 the records' 8C and
//   8D. The PSE (contact) and the PPSE (contactless) are made from the
//   applications, with their labels (50) and priorities (87) from the FCIs.
//
// DATA is a sequence of data objects and plain bytes:
//   5A=5413330089020011     a data object: hex tag, '=', hex value
//   50="DEBIT"              ... or a value in quotes, as text
//   70{ 5A=... 5F34=01 }    a constructed object: its tag, the objects inside
//                           (written TAG=HEX, its value must be whole objects)
//   9000                    hex bytes as they are
//
// A bad file is refused as a whole with "FILE:LINE: why", LINE the line of
// the statement at fault (the fci line of a bad PDOL, the record line of a
// bad CDOL); keys, PINs and the file's bytes are never repeated in the
// message. A file without a statement is refused too.
#ifndef PTSIM_MODELS_CARD_FILE_H
#define PTSIM_MODELS_CARD_FILE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/apdu_rules.h"
#include "models/card_crypto.h"
#include "models/tlv.h"
#include "result.h"

namespace ptsim {

enum class Access { kAlways, kPin, kAuth, kNever };

struct CardEf {
  uint16_t fid = 0;  // 0: none (reached by SFI only)
  uint8_t sfi = 0;   // 0: none
  bool records = false;
  Bytes data;                   // a transparent EF's contents
  std::map<int, Bytes> record;  // a record EF's, by record number
  Access read = Access::kAlways;
  Access update = Access::kNever;
};

struct EmvImage {
  Bytes aip, afl;
  std::vector<DolEntry> pdol, cdol1;
  std::optional<std::vector<DolEntry>> cdol2;
  Bytes master_key;  // the ICC master key for cryptograms (AC), 16 bytes
  // The ICC master keys for secure messaging: MAC and encryption; empty when
  // the file gives none.
  Bytes mac_key, enc_key;
  Bytes iad;
  int arpc_method = 1;                // 1 or 2
  bool issuer_auth_required = false;  // no passed issuer authentication: AAC
  int cvn = 1;                        // 1: the cryptogram without CVR; 2: with it
  uint64_t offline_limit = 0;
  uint16_t atc = 0, last_online_atc = 0;
  bool blocked = false;  // by the issuer's APPLICATION BLOCK
  Bytes label;           // the FCI's 50, for the PSE and PPSE
  Bytes priority;        // its 87
  // DDA: the card's key pair, the DDOL (from the records' 9F49) and how
  // INTERNAL AUTHENTICATE answers.
  std::optional<RsaKey> icc_rsa;
  std::optional<std::vector<DolEntry>> ddol;
  bool dda_in_77 = false;
  bool dda_wrong_hash = false;
  // CDA (the AIP claims it): GENERATE AC signs its cryptogram with the ICC
  // key; the faults a file can plant in that signature.
  bool cda = false;
  bool cda_wrong_transaction_hash = false, cda_wrong_cryptogram = false;
  // The ICC PIN encipherment key (rsa pin); without one an enciphered PIN
  // comes under the ICC key.
  std::optional<RsaKey> pin_rsa;
};

struct CardDf {
  uint16_t fid = 0;
  Bytes name;  // the AID; may be empty
  Bytes fci;
  std::vector<CardEf> efs;
  std::optional<EmvImage> emv;
  // The PSE is offered in a contact or SAM slot only, the PPSE in the
  // contactless field only.
  bool contact_only = false, field_only = false;
};

struct Secret {
  std::string digits;
  int tries = 0;  // the limit; the counter starts there
};

struct CardImage {
  std::optional<Bytes> atr;
  ApduRules rules;
  bool chip = false;  // a line beyond atr and apdu made a chip card of it
  bool t0 = false;
  std::optional<Secret> pin, puk;
  std::optional<CardKey> auth_key;
  CardDf mf;  // 3F00
  std::vector<CardDf> dfs;
};

// Parses the text of a card file; `path` names it in errors.
Result ParseCardFile(const std::string& path, const std::string& text, CardImage* out);

}  // namespace ptsim

#endif

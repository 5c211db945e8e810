// The payment application of an emulated chip card: application selection
// through the PSE (contact) or PPSE (contactless), GET PROCESSING OPTIONS,
// GET DATA and GENERATE AC, with the card's application cryptogram.
//
// The cryptogram: the ICC master key MK is the card file's, or derived from
// the issuer master key IMK (option A): Y is the rightmost 16 digits of PAN
// and PSN (two digits, 00 without a PSN), packed as 8 bytes;
// MK = DES3(IMK)[Y] || DES3(IMK)[Y xor FF..FF]. The session key for an ATC
// is DES3(MK)[ATC || F0 || 00 00 00 00 00] || DES3(MK)[ATC || 0F || 00 ..].
// The cryptogram is the ISO/IEC 9797-1 MAC algorithm 3 (single DES CBC with
// the key's left half, then decrypt with the right half and encrypt with the
// left; padding method 2: 80 and zeros to whole blocks) under the session key
// over the CDOL data as the terminal sent them, then the AIP, then the ATC
// (cryptogram version 1, the default) or then the AIP, the ATC and the 32
// bytes of 9F10 (version 2). 9F10 of version 2: 0F, the version 02, the key
// index 00, the CVR (5 bytes), 8 bytes of counters (zeros); 0F and the
// issuer's 15 bytes (the card file's iad, zero-filled). The CVR:
//   byte 1  b8-7 the second GENERATE AC's type (00 AAC, 01 TC, 10 none yet),
//           b6-5 the first's (00 AAC, 01 TC, 10 ARQC), b2 issuer
//           authentication not done, b1 issuer authentication failed
//   byte 2  b8-5 the PIN tries left, b4 offline PIN verified since GET
//           PROCESSING OPTIONS,
//           b3 ... and the last one wrong, b2 PIN blocked
//   byte 4  b8-5 issuer script commands of the transaction before, b4 one of
//           them failed, b1 the terminal could not go online (8A Y. or Z.)
//   bytes 3 and 5 zero.
//
// The issuer's answer to an ARQC, checked under the session key of the
// transaction's ATC by the card file's ARPC method:
//   method 1  ARPC (8) || ARC (2); ARPC = DES3(session key)[ARQC xor ARC 00..]
//   method 2  ARPC (4) || CSU (4) || proprietary data (0 to 8); ARPC = the
//             first 4 bytes of MAC algorithm 3 over ARQC || CSU || data. A
//             CSU without "issuer approves" (byte 2 b8) declines.
// It comes in tag 91 when CDOL2 names it (as long as CDOL2 says; all zeros:
// no answer) or, before, as EXTERNAL AUTHENTICATE's data in the selected
// application (9000 right, 6300 wrong, 6985 for a second try; one answer a
// transaction, the first counts). A wrong one, or none when the card file
// says issuer-auth required, makes the second GENERATE AC an AAC.
//
// What the card decides for GENERATE AC (P1: 00 AAC, 40 TC, 80 ARQC; the
// card never answers above what was asked, TC > ARQC > AAC):
//   first GENERATE AC (after GET PROCESSING OPTIONS; adds 1 to the ATC)
//     AAC asked                          AAC
//     PIN blocked                        AAC
//     TC asked, amount (9F02) above the
//       offline limit                    ARQC
//     otherwise                          what was asked
//   second GENERATE AC (after an ARQC; data by CDOL2)
//     ARQC asked                         refused, 6985
//     TC asked and the authorisation
//       response code (8A) is "00"       TC, unless the issuer's answer
//                                        was wrong, declined by its CSU,
//                                        or required and missing: AAC
//     otherwise                          AAC
//     the last online ATC becomes the ATC unless the code says the terminal
//     could not go online (a code starting with Y or Z)
//   any other GENERATE AC                6985
// The answer is 77{ 9F27=CID 9F36=ATC 9F26=cryptogram [9F10=IAD] }, CID 00
// AAC, 40 TC, 80 ARQC. P1 b5 asks for a combined signature (CDA): a card
// whose AIP claims CDA answers a TC or an ARQC with
// 77{ 9F27 9F36 9F4B=signed dynamic data [9F10] }, the cryptogram inside
// 9F4B only (models/card_oda.h); an AAC, and any answer of a card without
// CDA, comes as without the bit. GET PROCESSING OPTIONS takes 83{PDOL data} and
// answers 77{ 82=AIP 94=AFL }. GET DATA answers 9F36 (ATC), 9F17 (PIN try
// counter), 9F13 (last online ATC) and 9F54 (the offline limit, 6 bytes of
// BCD as 9F02).
//
// Issuer script commands, with secure messaging, in the selected application
// after this transaction's first GENERATE AC (before the second one or after
// it; otherwise 6985):
//   84 1E 00 00  APPLICATION BLOCK     the application answers SELECT with
//                                      6283 (and its FCI) and every GENERATE
//                                      AC with an AAC, until
//   84 18 00 00  APPLICATION UNBLOCK
//   84 16 00 00  CARD BLOCK            every SELECT: 6A81; every GENERATE AC
//                                      of this session: AAC
//   84 24 00 P2  PIN CHANGE/UNBLOCK    P2 00 the PIN's tries restored; 01 a
//                                      new PIN enciphered with the current
//                                      one, 02 without it (tries restored too)
//   04|84 DA P1 P2  PUT DATA           the data object P1 P2 (P1 00: the tag
//                                      P2): 9F54, the offline limit, or one in
//                                      the application's records (all but 57,
//                                      5A, 5F34, 8C and 8D); else 6A88
// The data end with an 8-byte MAC: MAC algorithm 3 under the MAC session key
// (the session key derivation above from the card's MAC master key, at the
// transaction's ATC) over CLA INS P1 P2 Lc (Lc counting the MAC), the ATC,
// the cryptogram of the first GENERATE AC (the ARQC; for a blocked
// application, which only gives an AAC, that AAC) and the data before the
// MAC. A wrong one: 6988, and nothing changes. PIN CHANGE's PIN data (16
// bytes, before the MAC): triple DES CBC (zero IV) under the encryption
// session key of 08 || X || 80 00 00 00 00 00 00, where X is the new PIN as
// a block 0N, its digits, F fill, xor 00 00 00 00 and the last four bytes of
// the left half of the card's AC master key, and with P2 01 xor the current
// PIN's digits, 0 filled. PIN data that decipher to no PIN: 6A80. A card file
// without a MAC key (key imk or imk-mac, icc-mac): 6985.
// The CVR's byte 4 b8-5 counts the script commands of the transaction before
// (up to 15); b4: one of them failed.
#ifndef PTSIM_MODELS_EMV_PROFILE_H
#define PTSIM_MODELS_EMV_PROFILE_H

#include <cstdint>
#include <optional>
#include <string>

#include "frame.h"
#include "result.h"

namespace ptsim {

// Option A: `pan` in BCD (F-padded), `psn` one byte of BCD.
Result DeriveIccMasterKey(const Bytes& imk, const Bytes& pan, const std::optional<uint8_t>& psn,
                          Bytes* out);
// The common session key of `atc` under the 16-byte ICC master key.
Result DeriveSessionKey(const Bytes& master_key, uint16_t atc, Bytes* out);
// ISO/IEC 9797-1 MAC algorithm 3 with DES and padding method 2, 8 bytes.
Result MacAlgorithm3(const Bytes& key16, const Bytes& data, Bytes* out);

enum class AcType : uint8_t { kAac = 0x00, kTc = 0x40, kArqc = 0x80 };
const char* AcName(AcType type);

}  // namespace ptsim

#endif

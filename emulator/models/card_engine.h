// The chip card engine: an ISO 7816-4 card with state, as a card file
// describes it (models/card_file.h), held by a contact slot, a SAM slot or
// the contactless field.
//
//   SELECT (A4)            P1 00 by identifier (none or 3F00: the MF), 02 an
//                          EF of the current DF, 03 the parent DF (the MF
//                          above a DF; 6A82 in the MF), 04 by name (a name
//                          that starts the DF's; P2 02: the next such DF).
//                          The FCI as the card file gives it; an EF answers
//                          an FCP: 80 its bytes, 82 its descriptor (a record
//                          EF's with the longest record and the record
//                          count), 83, 88
//   READ BINARY (B0), UPDATE BINARY (D6), READ RECORD (B2, "record P1" or,
//                          P2 ...101, records P1 to the last one after the
//                          other; by SFI in P2, or the current EF)
//   VERIFY (20), CHANGE REFERENCE DATA (24, P1 00 old and new, 01 new after
//                          a right PIN), RESET RETRY COUNTER (2C, P1 00 PUK
//                          and new PIN, 01 PUK): P2 80, each PIN or PUK an
//                          8-byte format 2 block (2N then the digits, F fill).
//                          A wrong one: 63Cx, x tries left; 6983 once none
//                          are; a right one restores the tries.
//                          VERIFY P2 88, in a payment application with an
//                          RSA key: the enciphered PIN, one block under the
//                          ICC PIN encipherment key (rsa pin) or else the
//                          ICC key, after GET CHALLENGE (Le 8 or 00); plain:
//                          7F, the PIN block, the 8-byte challenge, random
//                          padding to the key's size. Each challenge takes
//                          one VERIFY (none: 6985); a block that does not
//                          carry 7F, a PIN block and the challenge counts
//                          as a wrong PIN.
//   GET CHALLENGE (84, Le 8 or 16; 00: 8), INTERNAL AUTHENTICATE (88: the
//                          data encrypted, ECB, with the card's key; in a
//                          payment application that does DDA, the signed
//                          dynamic application data over the DDOL data and a
//                          fresh ICC dynamic number, models/card_oda.h),
//                          EXTERNAL AUTHENTICATE (82: the last challenge
//                          encrypted with it; 6300 when not). In a selected
//                          payment application after an ARQC it takes the
//                          issuer's answer instead (models/emv_profile.h)
//   GET RESPONSE (C0)      the rest of an answer held back
//   the payment application's GET PROCESSING OPTIONS, GET DATA, GENERATE AC
//                          and its issuer script commands (APPLICATION
//                          BLOCK and UNBLOCK, CARD BLOCK, PIN CHANGE/UNBLOCK,
//                          PUT DATA): models/emv_profile.h
//
// Status words: 6E00 wrong class (6881 logical channel, 6882 secure
// messaging), 6D00 unknown instruction, 6A86 wrong P1 P2, 6700 wrong length,
// 6A82 file not found, 6A83 record not found, 6A88 data not found, 6981 not
// that kind of file, 6982 security status not satisfied, 6983 blocked, 6985
// conditions of use not satisfied, 6986 no current EF, 6B00 offset outside
// the file, 6282 end of file before Le bytes, 6A84 no room.
//
// The Le rule, for every command that answers data. T=0 (a card file's
// "protocol t0", not in the field): a command with data whose answer has
// data gets 61xx and the data by GET RESPONSE; a command without data whose
// Le is not the answer's length gets 6Cxx. Elsewhere (T=1, the field): never
// more than Le bytes (00: up to 256); a longer answer gives its first Le
// bytes and 61xx, the rest kept for GET RESPONSE. A command without Le gets
// the whole answer up to 256 bytes (as with Le 00). GET RESPONSE with
// nothing held: 6985.
//
// What survives power-down and removal: the PIN and PUK try counters, a
// changed PIN, written EFs, the applications' ATC and last online ATC, what
// issuer scripts did (a blocked application or card, data put) and their
// counters.
// What does not: the selection, a verified PIN, an external
// authentication, the challenge, a held answer, a transaction and its
// issuer authentication.
#ifndef PTSIM_MODELS_CARD_ENGINE_H
#define PTSIM_MODELS_CARD_ENGINE_H

#include <optional>
#include <string>
#include <vector>

#include "models/card_file.h"
#include "models/emv_profile.h"

namespace ptsim {

class CardEngine {
 public:
  enum class Holder { kContact, kSam, kField };

  // `source` names the card (its file) for "the same card again".
  CardEngine(CardImage image, std::string source);

  const std::string& source() const { return source_; }
  // The card's files as they are now (what its answers are made of).
  const CardImage& image() const { return image_; }
  // A fresh session: power-up, power-down and removal.
  void Reset();
  // The response APDU (data and status word) to one command APDU.
  Bytes Exchange(const Bytes& apdu, Holder holder);
  // Takes the counters of the same card loaded before (its tries, the
  // applications' ATCs by AID), so that loading the file again does not
  // give a fresh card.
  void KeepCountersOf(const CardEngine& earlier);
  // "pin-tries=3/3 puk-tries=10/10 selected=MF app=A0000000041010 atc=0001
  // last-online-atc=0000 last-ac=ARQC": never a key or a PIN. After the
  // second GENERATE AC of a card that authenticates its issuer (or got an
  // answer): issuer-auth=passed|passed-declined|failed|none. After a
  // GENERATE AC that asked for a combined signature (CDA): cda=signed, or
  // cda=asked-not-given (a card that does no CDA, or an AAC).
  // A blocked application: app-state=blocked after its counters; a blocked
  // card: card=blocked. After issuer script commands in the last
  // transaction: script-commands=N (with a right MAC, done) script-failed=N
  // and script-results=71:RR,72:RR, the result of the commands before (71)
  // and after (72) the second GENERATE AC as a terminal reports them (the
  // first byte of 9F5B): 20 all done, 1n the n-th failed.
  std::string State() const;
  // What the last exchanges did that a transcript reader should know (a
  // PIN blocked, a cryptogram given); taking them empties the list.
  std::vector<std::string> TakeNotes();

 private:
  struct Command {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    bool has_data = false;
    bool has_le = false;
    size_t le = 0;  // 1 to 256 when has_le (00 is 256)
  };
  struct Answer {
    Bytes data;
    uint16_t sw = 0x9000;
  };
  enum class Transaction { kNone, kStarted, kOnline, kDone };
  // The issuer's answer to this transaction's ARQC: none yet, checked and
  // right (its CSU, with ARPC method 2, approving or declining), or wrong.
  enum class IssuerAuth { kNone, kPassed, kPassedDeclined, kFailed };

  Answer Dispatch(const Command& c, Holder holder);
  Answer Select(const Command& c, Holder holder);
  Answer ReadBinary(const Command& c);
  Answer UpdateBinary(const Command& c);
  Answer ReadRecord(const Command& c);
  Answer Verify(const Command& c);
  // VERIFY P2 88: the PIN block enciphered under `key`.
  Answer VerifyEnciphered(const Command& c, const RsaKey& key);
  // A PIN the terminal gave: right (the tries restored) or one try less.
  Answer CheckPin(const std::string& pin);
  Answer ChangeReferenceData(const Command& c);
  Answer ResetRetryCounter(const Command& c);
  Answer GetChallenge(const Command& c);
  Answer InternalAuthenticate(const Command& c);
  Answer ExternalAuthenticate(const Command& c);
  // INTERNAL AUTHENTICATE of a payment application that does DDA.
  Answer DynamicSignature(const Command& c);
  Answer GetData(const Command& c);
  Answer GetProcessingOptions(const Command& c);
  Answer GenerateAc(const Command& c);
  // An issuer script command: its MAC checked, then what it asks for.
  Answer IssuerScript(const Command& c);
  Answer PerformScript(const Command& c, const Bytes& data);
  // The new PIN of PIN CHANGE in its enciphered PIN data; nothing when they
  // do not decipher to a PIN.
  std::optional<std::string> DecipherPin(const Bytes& enciphered, bool with_current);
  Answer PutData(uint16_t tag, const Bytes& value);
  Answer GetResponse(const Command& c, bool t0);
  // The response APDU of an answer, by the Le rule: on T=0 6Cxx and 61xx;
  // elsewhere never more than Le bytes, the rest kept for GET RESPONSE.
  Bytes Deliver(const Command& c, Answer a, bool t0);
  // EXTERNAL AUTHENTICATE after an ARQC: the issuer's ARPC.
  Answer IssuerAuthenticate(const Command& c);
  IssuerAuth CheckArpc(const Bytes& answer);

  CardDf& Df();
  const CardDf& Df() const;
  EmvImage* App();
  const EmvImage* App() const;
  // The EF a command names by SFI (sfi > 0) or the current one; it becomes
  // the current one. Nothing: sw says why.
  CardEf* TargetEf(uint8_t sfi, uint16_t* sw);
  // The transparent EF and the offset that READ or UPDATE BINARY names: an
  // SFI in P1 (bit 8 set) and the offset in P2, or a 15-bit offset into the
  // current EF. Null, with *sw, when P1 or the EF refuses it.
  CardEf* BinaryTarget(const Command& c, size_t* offset, uint16_t* sw);
  bool Allowed(Access access) const;
  // A wrong PIN or PUK: one try less.
  Answer WrongSecret(int* tries, const char* what);
  // The ATC and the cryptogram of one GENERATE AC over `data` (`second`:
  // the second GENERATE AC; `offline_only`: the terminal could not go online).
  Answer Cryptogram(AcType type, const Bytes& data, bool second, bool offline_only);
  // The card verification results for a cryptogram of `type`.
  Bytes Cvr(AcType type, bool second, bool offline_only) const;
  // CDA: the signed dynamic data (9F4B) of `cryptogram` for a GENERATE AC
  // with `cdol_data` whose answer holds `objects` beside it.
  bool CombinedSignature(AcType type, const Bytes& cryptogram, const Bytes& cdol_data, bool second,
                         const Bytes& objects, Bytes* out);
  void AddPse();

  CardImage image_;
  std::string source_;
  int pin_tries_ = 0, puk_tries_ = 0;
  // The session.
  int df_ = -1;  // index into image_.dfs; -1: the MF
  int ef_ = -1;  // index into the DF's efs; -1: none
  bool pin_verified_ = false, authenticated_ = false;
  bool pin_tried_ = false, pin_failed_ = false;  // VERIFY with a PIN block, and its outcome
  Bytes challenge_;
  std::optional<Answer> held_;  // T=0: what GET RESPONSE gives
  Transaction transaction_ = Transaction::kNone;
  std::optional<AcType> last_ac_, first_ac_;
  Bytes arqc_;  // this transaction's ARQC
  IssuerAuth issuer_auth_ = IssuerAuth::kNone;
  std::optional<IssuerAuth> last_issuer_auth_;  // of the last second GENERATE AC
  bool cda_asked_ = false;   // the last GENERATE AC asked for a combined signature
  bool cda_signed_ = false;  // ... and its answer has one
  // What the terminal sent in this transaction, which a combined signature
  // covers: the PDOL data and the first GENERATE AC's CDOL1 data.
  Bytes pdol_data_, cdol1_data_;
  Bytes ac_;                // the cryptogram of this transaction's first GENERATE AC
  bool card_blocked_ = false;
  // The issuer script commands of a transaction: before the second GENERATE
  // AC (71) and after it (72), each with the number of the first that failed.
  struct Scripts {
    int done = 0, failed = 0;
    int before = 0, before_failed = 0, after = 0, after_failed = 0;
  };
  Scripts scripts_;       // of the last transaction that was started
  Scripts last_scripts_;  // of the one before it, for the CVR
  std::vector<std::string> notes_;
};

}  // namespace ptsim

#endif

/*
 * Answers short command APDUs from a card image, as a chip card with files, a PIN and payment
 * applications. A command is parsed, its class checked and one handler run; the answer is then
 * fitted to the protocol, and what does not fit waits for GET RESPONSE. Handlers share the
 * selection, the session's PIN and authentication flags and the payment transaction. A payment
 * goes from SELECT through GET PROCESSING OPTIONS to a first GENERATE AC and, after an ARQC, a
 * second; issuer scripts need a cryptogram first. A reset ends the session but keeps try counters,
 * ATCs and blocks.
 */
#include "models/card_engine.h"

#include "models/card_oda.h"

#include <algorithm>

namespace ptsim {

namespace {

// Status words.
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kEndOfFile = 0x6282;
constexpr uint16_t kInvalidated = 0x6283;  // a blocked application, selected all the same
constexpr uint16_t kAuthFailed = 0x6300;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kChannelUnsupported = 0x6881;
constexpr uint16_t kSecureMessagingUnsupported = 0x6882;
constexpr uint16_t kChainingUnsupported = 0x6884;
constexpr uint16_t kIncompatibleFile = 0x6981;
constexpr uint16_t kSecurityStatus = 0x6982;
constexpr uint16_t kBlocked = 0x6983;
constexpr uint16_t kConditions = 0x6985;
constexpr uint16_t kNoCurrentEf = 0x6986;
constexpr uint16_t kWrongMac = 0x6988;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kNotSupported = 0x6A81;  // a blocked card
constexpr uint16_t kFileNotFound = 0x6A82;
constexpr uint16_t kRecordNotFound = 0x6A83;
constexpr uint16_t kNoRoom = 0x6A84;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kDataNotFound = 0x6A88;
constexpr uint16_t kWrongOffset = 0x6B00;
constexpr uint16_t kUnknownIns = 0x6D00;
constexpr uint16_t kWrongClass = 0x6E00;

// Instructions.
enum : uint8_t {
  kCardBlock = 0x16,
  kApplicationUnblock = 0x18,
  kApplicationBlock = 0x1E,
  kVerify = 0x20,
  kChangeReferenceData = 0x24,
  kResetRetryCounter = 0x2C,
  kExternalAuthenticate = 0x82,
  kGetChallenge = 0x84,
  kInternalAuthenticate = 0x88,
  kSelect = 0xA4,
  kGetProcessingOptions = 0xA8,
  kGenerateAc = 0xAE,
  kReadBinary = 0xB0,
  kReadRecord = 0xB2,
  kGetResponse = 0xC0,
  kGetData = 0xCA,
  kUpdateBinary = 0xD6,
  kPutData = 0xDA,
};

// The MAC takes the last eight bytes of a script command's data.
constexpr size_t kScriptMacSize = 8;
// GET DATA and PUT DATA serve this tag from the application's offline_limit and not from a record.
const Bytes kOfflineLimitTag = {0x9F, 0x54};

// An issuer script command: secure messaging in the payment class (84), or
// PUT DATA's interindustry 04.
bool IsScriptCommand(uint8_t cla, uint8_t ins) {
  switch (ins) {
    case kCardBlock:
    case kApplicationUnblock:
    case kApplicationBlock:
    // The class tells two commands apart here: 84 24 is the issuer's script, while 00 24 is the
    // cardholder's own change of PIN and goes to ChangeReferenceData.
    case kChangeReferenceData: return cla == 0x84;
    case kPutData: return cla == 0x84 || cla == 0x04;
    default: return false;
  }
}

const char* ScriptName(uint8_t ins) {
  switch (ins) {
    case kCardBlock: return "CARD BLOCK";
    case kApplicationUnblock: return "APPLICATION UNBLOCK";
    case kApplicationBlock: return "APPLICATION BLOCK";
    case kChangeReferenceData: return "PIN CHANGE/UNBLOCK";
    // IsScriptCommand lets no other instruction through, so what is left is PUT DATA.
    default: return "PUT DATA";
  }
}

constexpr uint8_t kPinReference = 0x80;   // P2 of the PIN commands: the card's PIN
constexpr uint8_t kEncipheredPin = 0x88;  // P2 of VERIFY: the PIN enciphered (RSA)
constexpr uint8_t kEncipheredHeader = 0x7F;
constexpr size_t kPinChallenge = 8;  // the challenge an enciphered PIN carries

const Bytes kPseName = {'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};
const Bytes kPpseName = {'2', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// Hex without blanks, as card files write it.
std::string Compact(const Bytes& b) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t x : b) {
    out += kDigits[x >> 4];
    out += kDigits[x & 0x0F];
  }
  return out;
}

std::string Hex4(uint16_t v) { return Compact(U16(v)); }

// The digits of an eight-byte PIN block of `format`: its control nibble, N,
// N digits, F to the end (format 2 in VERIFY, 0 in the issuer's PIN data).
std::optional<std::string> PinBlock(const uint8_t* b, int format = 2) {
  // In format 2 the block 24 12 34 FF FF FF FF FF has N = 4, so the first four nibbles give 1234
  // and the other ten must be F. The caller makes sure that eight bytes can be read.
  if ((b[0] >> 4) != format) return std::nullopt;
  const int n = b[0] & 0x0F;
  if (n < 4 || n > 12) return std::nullopt;
  std::string digits;
  for (int i = 0; i < 14; ++i) {
    const int nibble = (i % 2 == 0) ? b[1 + i / 2] >> 4 : b[1 + i / 2] & 0x0F;
    if (i < n) {
      if (nibble > 9) return std::nullopt;
      digits += static_cast<char>('0' + nibble);
    } else if (nibble != 0xF) {
      return std::nullopt;
    }
  }
  return digits;
}

// A BCD amount (9F02) in minor units.
uint64_t Amount(const Bytes& bcd) {
  // 00 00 00 01 23 45 gives 12345. The nibbles are not checked here.
  uint64_t v = 0;
  for (uint8_t b : bcd) v = v * 100 + static_cast<uint64_t>((b >> 4) * 10 + (b & 0x0F));
  return v;
}

// The classes an instruction takes: 00 for the interindustry ones, 80 for
// the payment application's (GET DATA either). Anything else is refused by
// what it asks for that this card does not do.
uint16_t CheckClass(uint8_t cla, bool proprietary, bool either = false) {
  // For SELECT, class 80 gives 6E00, 10 gives 6884, 0C gives 6882 and 01 gives 6881.
  const uint8_t want = proprietary ? 0x80 : 0x00;
  if (cla == want || (either && (cla == 0x00 || cla == 0x80))) return kOk;
  // The foreign classes go first, so that the bits tested below are read only in a class whose
  // coding gives them that meaning.
  if ((cla & 0x60) != 0 || (!either && (cla & 0x80) != want)) return kWrongClass;
  if (cla & 0x10) return kChainingUnsupported;
  if (cla & 0x0C) return kSecureMessagingUnsupported;
  if (cla & 0x03) return kChannelUnsupported;
  return kWrongClass;
}

}  // namespace

// The counters start full; KeepCountersOf may lower them afterwards. AddPse comes last because it
// reads the applications out of the image.
CardEngine::CardEngine(CardImage image, std::string source)
    : image_(std::move(image)), source_(std::move(source)) {
  if (image_.pin) pin_tries_ = image_.pin->tries;
  if (image_.puk) puk_tries_ = image_.puk->tries;
  AddPse();
}

// Adds the two directories in which a terminal looks for applications, each only when the image
// has no DF of that name. They go to the end of the list, so a SELECT by partial name meets the
// card file's own DFs first.
void CardEngine::AddPse() {
  // The directory entries of the applications: 61{ 4F=AID [50=label] [87=priority] }.
  std::vector<Bytes> entries;
  bool have_pse = false, have_ppse = false;
  for (const CardDf& d : image_.dfs) {
    have_pse = have_pse || d.name == kPseName;
    have_ppse = have_ppse || d.name == kPpseName;
    if (!d.emv) continue;
    Bytes inner = Tlv({0x4F}, d.name);
    if (!d.emv->label.empty()) inner = Concat({inner, Tlv({0x50}, d.emv->label)});
    if (!d.emv->priority.empty()) inner = Concat({inner, Tlv({0x87}, d.emv->priority)});
    entries.push_back(Tlv({0x61}, inner));
  }
  // The entries were gathered before any DF is added, since push_back may move the DFs that the
  // loop above refers to. A card without a payment application gets no directory.
  if (entries.empty()) return;
  if (!have_pse) {
    CardDf pse;
    pse.name = kPseName;
    pse.contact_only = true;
    // The 88 object names SFI 1, which has to match the SFI of the record file built below.
    pse.fci = Tlv({0x6F}, Concat({Tlv({0x84}, kPseName), Tlv({0xA5}, Tlv({0x88}, {0x01}))}));
    CardEf dir;
    dir.sfi = 1;
    dir.records = true;
    int n = 1;
    // One application a record, numbered from 1, so a terminal can read upwards until it gets
    // 6A83.
    for (const Bytes& e : entries) dir.record[n++] = Tlv({0x70}, e);
    pse.efs.push_back(std::move(dir));
    image_.dfs.push_back(std::move(pse));
  }
  if (!have_ppse) {
    CardDf ppse;
    ppse.name = kPpseName;
    // In the field the whole directory travels in the answer to SELECT, and there are no records
    // to read.
    ppse.field_only = true;
    Bytes all;
    for (const Bytes& e : entries) all.insert(all.end(), e.begin(), e.end());
    ppse.fci = Tlv({0x6F}, Concat({Tlv({0x84}, kPpseName), Tlv({0xA5}, Tlv({0xBF, 0x0C}, all))}));
    image_.dfs.push_back(std::move(ppse));
  }
}

// Ends the session only. Try counters, ATCs, block flags and changed files stay, and so do the
// last cryptogram type and script results, which State and the next transaction's CVR still need.
void CardEngine::Reset() {
  df_ = -1;
  ef_ = -1;
  pin_verified_ = false;
  authenticated_ = false;
  challenge_.clear();
  held_.reset();
  transaction_ = Transaction::kNone;
  pin_tried_ = pin_failed_ = false;
  issuer_auth_ = IssuerAuth::kNone;
  first_ac_.reset();
  arqc_.clear();
  pdol_data_.clear();
  cdol1_data_.clear();
  ac_.clear();
}

// Carries over what a card must not forget when its file is loaded again. A PIN, a limit or a
// record that a command changed is not among it: those come from the new image.
void CardEngine::KeepCountersOf(const CardEngine& earlier) {
  // The smaller value wins: with 4 tries left and a new limit of 3, the card has 3. Raising the
  // limit in the file gives no tries back.
  if (image_.pin && earlier.image_.pin)
    pin_tries_ = std::min(earlier.pin_tries_, image_.pin->tries);
  if (image_.puk && earlier.image_.puk)
    puk_tries_ = std::min(earlier.puk_tries_, image_.puk->tries);
  for (CardDf& d : image_.dfs) {
    if (!d.emv) continue;
    for (const CardDf& e : earlier.image_.dfs) {
      // Applications are matched by AID; one that the earlier card did not have keeps the counters
      // of its own image.
      if (e.emv && e.name == d.name) {
        d.emv->atc = e.emv->atc;
        d.emv->last_online_atc = e.emv->last_online_atc;
        d.emv->blocked = e.emv->blocked;
      }
    }
  }
  last_ac_ = earlier.last_ac_;
  last_issuer_auth_ = earlier.last_issuer_auth_;
  cda_asked_ = earlier.cda_asked_;
  cda_signed_ = earlier.cda_signed_;
  card_blocked_ = earlier.card_blocked_;
  scripts_ = earlier.scripts_;
  last_scripts_ = earlier.last_scripts_;
}

// Builds one line of name=value fields parted by blanks, leaving out what the card does not have.
// PIN and PUK appear as counts, not as digits.
std::string CardEngine::State() const {
  std::string s = card_blocked_ ? "card=blocked" : "";
  if (image_.pin) {
    s += (s.empty() ? "" : " ") + std::string("pin-tries=") + std::to_string(pin_tries_) + "/" +
         std::to_string(image_.pin->tries);
  }
  if (image_.puk) {
    s += (s.empty() ? "" : " ") + std::string("puk-tries=") + std::to_string(puk_tries_) + "/" +
         std::to_string(image_.puk->tries);
  }
  // A DF without a name is shown by its two-byte identifier.
  s += (s.empty() ? "" : " ") + std::string("selected=") +
       (df_ < 0 ? std::string("MF") : Compact(Df().name.empty() ? U16(Df().fid) : Df().name));
  for (const CardDf& d : image_.dfs) {
    if (!d.emv) continue;
    s += " app=" + Compact(d.name) + " atc=" + Hex4(d.emv->atc) +
         " last-online-atc=" + Hex4(d.emv->last_online_atc);
    if (d.emv->blocked) s += " app-state=blocked";
  }
  if (last_ac_) s += std::string(" last-ac=") + AcName(*last_ac_);
  if (last_issuer_auth_) {
    const IssuerAuth a = *last_issuer_auth_;
    s += std::string(" issuer-auth=") + (a == IssuerAuth::kNone     ? "none"
                                         : a == IssuerAuth::kFailed ? "failed"
                                         : a == IssuerAuth::kPassed ? "passed"
                                                                    : "passed-declined");
  }
  if (last_ac_ && cda_signed_) s += " cda=signed";
  if (last_ac_ && cda_asked_ && !cda_signed_) s += " cda=asked-not-given";
  const Scripts& sc = scripts_;
  if (sc.before + sc.after > 0) {
    // Takes the number of the first command that failed, 0 for none: 0 gives 20, 2 gives 12, and
    // from 15 on the result stays 1F.
    auto result = [](int failed) {
      return failed ? Compact({static_cast<uint8_t>(0x10 | std::min(failed, 15))}) : "20";
    };
    s += " script-commands=" + std::to_string(sc.done) +
         " script-failed=" + std::to_string(sc.failed) + " script-results=";
    if (sc.before) s += "71:" + result(sc.before_failed);
    if (sc.after) s += std::string(sc.before ? "," : "") + "72:" + result(sc.after_failed);
  }
  return s;
}

std::vector<std::string> CardEngine::TakeNotes() {
  std::vector<std::string> out;
  out.swap(notes_);
  return out;
}

CardDf& CardEngine::Df() { return df_ < 0 ? image_.mf : image_.dfs[static_cast<size_t>(df_)]; }
const CardDf& CardEngine::Df() const {
  return df_ < 0 ? image_.mf : image_.dfs[static_cast<size_t>(df_)];
}
// Null when the MF or a DF without payment data is selected. The pointer leads into the image, so
// what a handler writes through it lasts beyond the session.
EmvImage* CardEngine::App() { return Df().emv ? &*Df().emv : nullptr; }
const EmvImage* CardEngine::App() const { return Df().emv ? &*Df().emv : nullptr; }

bool CardEngine::Allowed(Access access) const {
  switch (access) {
    case Access::kAlways: return true;
    case Access::kPin: return pin_verified_;
    case Access::kAuth: return authenticated_;
    // Any other access condition is refused, so a new kind stays closed until it gets a case here.
    default: return false;
  }
}

Bytes CardEngine::Exchange(const Bytes& apdu, Holder holder) {
  // The T=0 rules for lengths apply when the image asks for them, but not in the contactless
  // field.
  const bool t0 = image_.t0 && holder != Holder::kField;
  Command c;
  auto sw_only = [](uint16_t sw) { return U16(sw); };
  if (apdu.size() < 4) return sw_only(kWrongLength);
  c.cla = apdu[0];
  c.ins = apdu[1];
  c.p1 = apdu[2];
  c.p2 = apdu[3];
  // Five bytes are a header and an Le, and an Le of 00 stands for 256.
  if (apdu.size() == 5) {
    c.has_le = true;
    c.le = apdu[4] == 0 ? 256 : apdu[4];
  } else if (apdu.size() > 5) {
    const size_t lc = apdu[4];
    // Short APDUs only: an Lc of 00 opens an extended length.
    if (lc == 0 || (apdu.size() != 5 + lc && apdu.size() != 6 + lc)) {
      held_.reset();
      return sw_only(kWrongLength);
    }
    c.has_data = true;
    c.data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<long>(lc));
    if (apdu.size() == 6 + lc) {
      c.has_le = true;
      c.le = apdu[5 + lc] == 0 ? 256 : apdu[5 + lc];
    }
  }
  // This return comes before held_ is dropped, so an answer waiting for GET RESPONSE outlives a
  // command of class FF.
  if (c.cla == 0xFF) return sw_only(kWrongClass);
  // Handled apart from the others because it reads held_, which any command that reaches Dispatch
  // throws away first.
  if (c.ins == kGetResponse) {
    const Answer a = GetResponse(c, t0);
    return Concat({a.data, U16(a.sw)});
  }
  held_.reset();
  return Deliver(c, Dispatch(c, holder), t0);
}

namespace {

// 20 bytes left give 6114; 256 or more give 6100, as one byte cannot say more.
uint16_t MoreData(size_t left) { return static_cast<uint16_t>(0x6100 | (left >= 256 ? 0 : left)); }

}  // namespace

Bytes CardEngine::Deliver(const Command& c, Answer a, bool t0) {
  const size_t n = a.data.size();
  // Without data there is nothing to fit, so errors and bare status words go out at once.
  if (n == 0) return U16(a.sw);
  if (t0) {
    // Case 2: the Le must be the answer's length; 6Cxx tells it. Case 4:
    // 61xx, and the answer by GET RESPONSE.
    if (!c.has_data && c.has_le) {
      // An answer of 20 bytes asked for with Le 00 gets 6C14. The terminal's repeat runs the
      // handler again: GET CHALLENGE with Le 00 gets 6C08, and the repeat with Le 08 draws a new
      // challenge.
      if (c.le != n) return U16(static_cast<uint16_t>(0x6C00 | (n & 0xFF)));
      return Concat({a.data, U16(a.sw)});
    }
    // The status word is kept with the data and goes out with its last piece.
    held_ = std::move(a);
    return U16(MoreData(n));
  }
  // Never more than Le bytes: the first Le, and the rest for GET RESPONSE.
  // Without an Le the answer comes whole, up to the 256 bytes a short
  // response has.
  const size_t le = c.has_le ? c.le : 256;
  // An answer of 300 bytes to Le 00 gives the first 256 and 612C, and the remaining 44 wait in
  // held_.
  if (n <= le) return Concat({a.data, U16(a.sw)});
  Bytes first(a.data.begin(), a.data.begin() + static_cast<long>(le));
  a.data.erase(a.data.begin(), a.data.begin() + static_cast<long>(le));
  held_ = std::move(a);
  return Concat({first, U16(MoreData(held_->data.size()))});
}

CardEngine::Answer CardEngine::GetResponse(const Command& c, bool t0) {
  if (uint16_t sw = CheckClass(c.cla, false); sw != kOk) return {{}, sw};
  // Nothing is waiting. The refusals below this line leave held_ alone, so the terminal can ask
  // again properly.
  if (!held_) return {{}, kConditions};
  if (c.p1 != 0 || c.p2 != 0) return {{}, kWrongP1P2};
  if (c.has_data || !c.has_le) return {{}, kWrongLength};
  const size_t rest = held_->data.size();
  // T=0 names the length it has; elsewhere fewer bytes than Le are the rest.
  if (c.le > rest && t0) return {{}, static_cast<uint16_t>(0x6C00 | (rest & 0xFF))};
  const size_t n = std::min(c.le, rest);
  Answer out;
  out.data.assign(held_->data.begin(), held_->data.begin() + static_cast<long>(n));
  held_->data.erase(held_->data.begin(), held_->data.begin() + static_cast<long>(n));
  // The last piece carries the command's own status word, for instance 6283 after the FCI of a
  // blocked application.
  if (held_->data.empty()) {
    out.sw = held_->sw;
    held_.reset();
  } else {
    out.sw = MoreData(held_->data.size());
  }
  return out;
}

CardEngine::Answer CardEngine::Dispatch(const Command& c, Holder holder) {
  // Must come before the class check, which would refuse class 84 with 6882.
  if (IsScriptCommand(c.cla, c.ins)) return IssuerScript(c);
  const bool proprietary = c.ins == kGetProcessingOptions || c.ins == kGenerateAc;
  // Sorts out unknown instructions before the class is judged: an unknown one gets 6D00 in class
  // 00 or in 80 and above, and the class's own error in the others. A new command needs a case in
  // both switches.
  switch (c.ins) {
    case kSelect:
    case kReadBinary:
    case kUpdateBinary:
    case kReadRecord:
    case kVerify:
    case kChangeReferenceData:
    case kResetRetryCounter:
    case kGetChallenge:
    case kInternalAuthenticate:
    case kExternalAuthenticate:
    case kGetProcessingOptions:
    case kGenerateAc:
    case kGetData: break;
    default: return {{}, (c.cla & 0x80) || c.cla == 0 ? kUnknownIns : CheckClass(c.cla, false)};
  }
  if (uint16_t sw = CheckClass(c.cla, proprietary, c.ins == kGetData); sw != kOk) return {{}, sw};
  switch (c.ins) {
    case kSelect: return Select(c, holder);
    case kReadBinary: return ReadBinary(c);
    case kUpdateBinary: return UpdateBinary(c);
    case kReadRecord: return ReadRecord(c);
    case kVerify: return Verify(c);
    case kChangeReferenceData: return ChangeReferenceData(c);
    case kResetRetryCounter: return ResetRetryCounter(c);
    case kGetChallenge: return GetChallenge(c);
    case kInternalAuthenticate: return InternalAuthenticate(c);
    case kExternalAuthenticate: return ExternalAuthenticate(c);
    case kGetData: return GetData(c);
    case kGetProcessingOptions: return GetProcessingOptions(c);
    // The first switch let through no other instruction than GENERATE AC.
    default: return GenerateAc(c);
  }
}

// ---- Files ----

CardEngine::Answer CardEngine::Select(const Command& c, Holder holder) {
  const uint8_t answer = c.p2 & 0x0C;  // 00 FCI, 04 FCP, 08 FMD, 0C none
  // CARD BLOCK sets this flag and Reset does not lift it, so the card stays unselectable after a
  // power-down too.
  if (card_blocked_) return {{}, kNotSupported};
  // Leaves 00, 02, 04, 06, 0C and 0E as values of P2; the forms below narrow that further.
  if ((c.p2 & ~0x0E) != 0 || answer == 0x08) return {{}, kWrongP1P2};
  // Hides the contact directory from the field and the contactless one from the contacts, as if
  // the card did not have them.
  auto offered = [holder](const CardDf& d) {
    return !(d.contact_only && holder == Holder::kField) &&
           !(d.field_only && holder != Holder::kField);
  };
  auto select_df = [&](int index) -> Answer {
    // A new DF has no current EF and no transaction. A verified PIN and an external authentication
    // hold for the whole card and stay.
    df_ = index;
    ef_ = -1;
    transaction_ = Transaction::kNone;
    // A blocked application is selected all the same, with a warning.
    const uint16_t sw = App() && App()->blocked ? kInvalidated : kOk;
    if (answer == 0x0C) return {{}, sw};
    return {Df().fci, sw};
  };
  if (c.p1 == 0x04) {
    if (!c.has_data || c.data.size() > 16) return {{}, kWrongLength};
    // P2 02: the next DF whose name starts with the data, after the current.
    const bool next = (c.p2 & 0x03) == 0x02;
    if ((c.p2 & 0x03) != 0x00 && !next) return {{}, kWrongP1P2};
    // With the MF selected df_ is -1, so "next" starts at the first DF. Repeating the command
    // walks through all matching DFs until 6A82.
    const int from = next ? df_ + 1 : 0;
    for (int i = std::max(from, 0); i < static_cast<int>(image_.dfs.size()); ++i) {
      const CardDf& d = image_.dfs[static_cast<size_t>(i)];
      // The data may be shorter than the name: the first five bytes of an AID select the first
      // application that starts with them.
      if (offered(d) && d.name.size() >= c.data.size() &&
          std::equal(c.data.begin(), c.data.end(), d.name.begin())) {
        return select_df(i);
      }
    }
    return {{}, kFileNotFound};
  }
  if (c.p1 == 0x03) {
    // The parent of the current DF: the MF above a DF; the MF has none.
    if (c.has_data) return {{}, kWrongLength};
    if (df_ < 0) return {{}, kFileNotFound};
    return select_df(-1);
  }
  if (c.p1 != 0x00 && c.p1 != 0x02) return {{}, kWrongP1P2};
  // No data and the identifier 3F00 both mean the MF, which P1 02 cannot select because it asks
  // for an EF.
  if (!c.has_data || (c.data.size() == 2 && c.data[0] == 0x3F && c.data[1] == 0x00)) {
    if (c.p1 == 0x02) return {{}, kWrongLength};
    return select_df(-1);
  }
  if (c.data.size() != 2) return {{}, kWrongLength};
  const uint16_t fid = static_cast<uint16_t>((c.data[0] << 8) | c.data[1]);
  // An EF of the current DF, or (P1 00) of the MF above it.
  for (const int in : {df_, -1}) {
    // The second turn looks in the MF, and only for P1 00 with a DF selected.
    if (in != df_ && (c.p1 != 0x00 || df_ < 0)) break;
    CardDf& d = in < 0 ? image_.mf : image_.dfs[static_cast<size_t>(in)];
    for (size_t i = 0; i < d.efs.size(); ++i) {
      const CardEf& ef = d.efs[i];
      if (ef.fid != fid) continue;
      // ef_ is an index into the files of the current DF, so finding the file in the MF has to
      // move df_ there too, which ends a transaction.
      if (in != df_) {
        df_ = -1;
        transaction_ = Transaction::kNone;
      }
      ef_ = static_cast<int>(i);
      if (answer == 0x0C) return {};
      // FCP: the bytes it holds (80), its descriptor (82: 01 transparent; a record EF 02
      // linear fixed or 04 linear variable, data coding 21, the longest record in two
      // bytes and the number of records), identifier (83), SFI (88).
      size_t size = ef.data.size(), longest = 0, shortest = 255;
      // Records of 20 and 20 bytes make a linear fixed file (02), records of 20 and 30 a variable
      // one (04).
      if (ef.records) {
        size = 0;
        for (const auto& [n, r] : ef.record) {
          size += r.size();
          longest = std::max(longest, r.size());
          shortest = std::min(shortest, r.size());
        }
      }
      const Bytes descriptor =
          ef.records ? Bytes{static_cast<uint8_t>(longest == shortest ? 0x02 : 0x04), 0x21, 0x00,
                             static_cast<uint8_t>(longest), static_cast<uint8_t>(ef.record.size())}
                     : Bytes{0x01};
      Bytes fcp = Concat({Tlv({0x80}, U16(static_cast<uint16_t>(size))), Tlv({0x82}, descriptor),
                          Tlv({0x83}, U16(fid))});
      // The SFI sits in the upper five bits, so SFI 1 is coded 08. A file without one leaves the
      // object out.
      if (ef.sfi) fcp = Concat({fcp, Tlv({0x88}, {static_cast<uint8_t>(ef.sfi << 3)})});
      return {Tlv({0x62}, fcp), kOk};
    }
  }
  if (c.p1 == 0x00) {
    // DFs are tried after the files, so an EF with the same identifier wins. A fid of 0 means that
    // the DF has none, which keeps the identifier 0000 from matching it.
    for (size_t i = 0; i < image_.dfs.size(); ++i) {
      const CardDf& d = image_.dfs[i];
      if (d.fid != 0 && d.fid == fid && offered(d)) return select_df(static_cast<int>(i));
    }
  }
  return {{}, kFileNotFound};
}

// Finds the EF that a command means: by SFI in the current DF, or the current EF when the SFI is
// 0. An EF found by SFI becomes the current one, even if the command is then refused for its
// access condition. *sw is set only when null is returned.
CardEf* CardEngine::TargetEf(uint8_t sfi, uint16_t* sw) {
  CardDf& d = Df();
  if (sfi != 0) {
    for (size_t i = 0; i < d.efs.size(); ++i) {
      if (d.efs[i].sfi == sfi) {
        ef_ = static_cast<int>(i);
        return &d.efs[i];
      }
    }
    *sw = kFileNotFound;
    return nullptr;
  }
  if (ef_ < 0) {
    *sw = kNoCurrentEf;
    return nullptr;
  }
  return &d.efs[static_cast<size_t>(ef_)];
}

// Reads the two forms of P1 and P2: 81 10 is SFI 1 at offset 16, while 01 10 is the current EF at
// offset 272. Record files are refused with 6981.
CardEf* CardEngine::BinaryTarget(const Command& c, size_t* offset, uint16_t* sw) {
  uint8_t sfi = 0;
  if (c.p1 & 0x80) {
    if (c.p1 & 0x60) {
      *sw = kWrongP1P2;
      return nullptr;
    }
    sfi = c.p1 & 0x1F;
    *offset = c.p2;
  } else {
    *offset = static_cast<size_t>(((c.p1 & 0x7F) << 8) | c.p2);
  }
  CardEf* ef = TargetEf(sfi, sw);
  if (ef != nullptr && ef->records) {
    *sw = kIncompatibleFile;
    return nullptr;
  }
  return ef;
}

CardEngine::Answer CardEngine::ReadBinary(const Command& c) {
  if (c.has_data) return {{}, kWrongLength};
  size_t offset = 0;
  uint16_t sw = kOk;
  CardEf* ef = BinaryTarget(c, &offset, &sw);
  if (!ef) return {{}, sw};
  // Checked after the file is found and before its size shows, so a locked file does not tell its
  // length through 6B00.
  if (!Allowed(ef->read)) return {{}, kSecurityStatus};
  // The first byte asked for must be in the file.
  if (offset >= ef->data.size()) return {{}, kWrongOffset};
  const size_t want = c.has_le ? c.le : 256;
  // From offset 90 of a 100-byte file, Le 14 gets the last ten bytes with 6282, and Le 00 gets the
  // same ten with 9000.
  const size_t n = std::min(want, ef->data.size() - offset);
  Answer a;
  a.data.assign(ef->data.begin() + static_cast<long>(offset),
                ef->data.begin() + static_cast<long>(offset + n));
  // Le 00 asks for whatever there is, up to 256 bytes.
  if (n < want && want != 256) a.sw = kEndOfFile;
  return a;
}

CardEngine::Answer CardEngine::UpdateBinary(const Command& c) {
  if (!c.has_data || c.has_le) return {{}, kWrongLength};
  size_t offset = 0;
  uint16_t sw = kOk;
  CardEf* ef = BinaryTarget(c, &offset, &sw);
  if (!ef) return {{}, sw};
  if (!Allowed(ef->update)) return {{}, kSecurityStatus};
  if (offset > ef->data.size()) return {{}, kWrongOffset};
  // Data that does not fit whole is refused and nothing is written. An offset right at the end
  // passes the check above and ends here with 6A84.
  if (offset + c.data.size() > ef->data.size()) return {{}, kNoRoom};
  std::copy(c.data.begin(), c.data.end(), ef->data.begin() + static_cast<long>(offset));
  return {};
}

CardEngine::Answer CardEngine::ReadRecord(const Command& c) {
  if (c.has_data) return {{}, kWrongLength};
  // P2 ...100: record P1; ...101: records P1 to the last, one after the other.
  const bool to_last = (c.p2 & 0x07) == 0x05;
  // P2 0C reads record P1 of SFI 1, and 0D reads from that record to the last. SFI 0 means the
  // current EF.
  if (((c.p2 & 0x07) != 0x04 && !to_last) || c.p1 == 0 || c.p1 == 0xFF || (c.p2 >> 3) == 31) {
    return {{}, kWrongP1P2};
  }
  uint16_t sw = kOk;
  CardEf* ef = TargetEf(static_cast<uint8_t>(c.p2 >> 3), &sw);
  if (!ef) return {{}, sw};
  if (!ef->records) return {{}, kIncompatibleFile};
  if (!Allowed(ef->read)) return {{}, kSecurityStatus};
  auto it = ef->record.find(c.p1);
  // Holds for both forms: reading to the last record also needs record P1 to exist.
  if (it == ef->record.end()) return {{}, kRecordNotFound};
  if (!to_last) return {it->second, kOk};
  Answer a;
  // The joined records may pass 256 bytes; Deliver then sends them in pieces.
  for (; it != ef->record.end(); ++it)
    a.data.insert(a.data.end(), it->second.begin(), it->second.end());
  return a;
}

// ---- PIN and PUK ----

CardEngine::Answer CardEngine::WrongSecret(int* tries, const char* what) {
  // The count stops at 0 and is sent as the low nibble of 63Cx: the third wrong try of three gives
  // 63C0, and the next VERIFY gets 6983. It has to fit in one nibble.
  if (*tries > 0) --*tries;
  if (*tries == 0) notes_.push_back(std::string(what) + " blocked");
  // A wrong PUK leaves a verified PIN as it is.
  if (std::string(what) == "PIN") pin_verified_ = false;
  return {{}, static_cast<uint16_t>(0x63C0 | *tries)};
}

CardEngine::Answer CardEngine::Verify(const Command& c) {
  if (c.p1 != 0x00) return {{}, kWrongP1P2};
  const RsaKey* pin_key = nullptr;
  if (c.p2 == kEncipheredPin && App()) {
    // The key made for PINs goes first, then the one that signs dynamic data. With neither, P2 88
    // is answered like an unknown reference, 6A88.
    pin_key = App()->pin_rsa ? &*App()->pin_rsa : App()->icc_rsa ? &*App()->icc_rsa : nullptr;
  }
  if ((c.p2 != kPinReference && !pin_key) || !image_.pin) return {{}, kDataNotFound};
  // Tested before the data is looked at, so even the right PIN does not open a blocked card. RESET
  // RETRY COUNTER or the issuer's script can.
  if (pin_tries_ == 0) return {{}, kBlocked};
  if (!c.has_data) {
    // No data: how many tries are left (or that the PIN is verified).
    if (c.has_le) return {{}, kWrongLength};
    return {{}, pin_verified_ ? kOk : static_cast<uint16_t>(0x63C0 | pin_tries_)};
  }
  if (pin_key) return VerifyEnciphered(c, *pin_key);
  if (c.data.size() != 8 || c.has_le) return {{}, kWrongLength};
  const std::optional<std::string> pin = PinBlock(c.data.data());
  // A malformed block costs no try in this form, unlike in the enciphered one.
  if (!pin) return {{}, kWrongData};
  return CheckPin(*pin);
}

CardEngine::Answer CardEngine::VerifyEnciphered(const Command& c, const RsaKey& key) {
  // A wrong length is refused before the challenge is used up, so the terminal may still use it.
  if (c.data.size() != key.modulus.size() || c.has_le) return {{}, kWrongLength};
  // One enciphered PIN per challenge, right or wrong.
  const Bytes challenge = challenge_;
  challenge_.clear();
  // GET CHALLENGE also hands out 16 bytes, but such a challenge does not serve here and is spent
  // by the attempt.
  if (challenge.size() != kPinChallenge) return {{}, kConditions};
  // 7F, the PIN block, the challenge, random padding. Anything else is what
  // a wrong key, a replayed block or a guess gives: a wrong PIN, one try
  // less, so that nobody probes for free.
  Bytes plain;
  std::optional<std::string> pin;
  // Byte 0 is the header, 1 to 8 the PIN block and 9 to 16 the challenge. The size is checked
  // before these are read.
  if (RsaDecipher(key, c.data, &plain).ok && plain.size() >= 1 + 8 + kPinChallenge &&
      plain[0] == kEncipheredHeader &&
      std::equal(challenge.begin(), challenge.end(), plain.begin() + 9)) {
    pin = PinBlock(plain.data() + 1);
  }
  // Wipes the deciphered PIN block before either way out.
  std::fill(plain.begin(), plain.end(), 0);
  if (!pin) {
    // CheckPin is not reached on this path, so the flags that the CVR reads are set here.
    pin_tried_ = pin_failed_ = true;
    return WrongSecret(&pin_tries_, "PIN");
  }
  return CheckPin(*pin);
}

CardEngine::Answer CardEngine::CheckPin(const std::string& pin) {
  // Both flags go into the CVR of the next cryptogram; GET PROCESSING OPTIONS clears them.
  pin_tried_ = true;
  pin_failed_ = pin != image_.pin->digits;
  if (pin_failed_) return WrongSecret(&pin_tries_, "PIN");
  // A right PIN gives back all tries, not just the last one lost.
  pin_tries_ = image_.pin->tries;
  pin_verified_ = true;
  return {};
}

CardEngine::Answer CardEngine::ChangeReferenceData(const Command& c) {
  if (c.p1 > 0x01) return {{}, kWrongP1P2};
  if (c.p2 != kPinReference || !image_.pin) return {{}, kDataNotFound};
  if (pin_tries_ == 0) return {{}, kBlocked};
  // P1 00 brings the old PIN and the new one, 16 bytes; P1 01 brings the new one alone and relies
  // on a PIN verified earlier in the session.
  const size_t want = c.p1 == 0x00 ? 16 : 8;
  if (c.data.size() != want || c.has_le) return {{}, kWrongLength};
  // The new PIN is the last block in both forms.
  const std::optional<std::string> fresh = PinBlock(c.data.data() + want - 8);
  std::optional<std::string> old;
  if (c.p1 == 0x00) old = PinBlock(c.data.data());
  // Malformed blocks are refused before the old PIN is compared, so they cost no try.
  if (!fresh || (c.p1 == 0x00 && !old)) return {{}, kWrongData};
  if (c.p1 == 0x01 && !pin_verified_) return {{}, kSecurityStatus};
  // A wrong old PIN counts like a wrong VERIFY: it takes a try and ends the verified state.
  if (old && *old != image_.pin->digits) return WrongSecret(&pin_tries_, "PIN");
  image_.pin->digits = *fresh;
  pin_tries_ = image_.pin->tries;
  pin_verified_ = true;
  return {};
}

CardEngine::Answer CardEngine::ResetRetryCounter(const Command& c) {
  if (c.p1 > 0x01) return {{}, kWrongP1P2};
  if (c.p2 != kPinReference || !image_.pin || !image_.puk) return {{}, kDataNotFound};
  if (puk_tries_ == 0) return {{}, kBlocked};
  // P1 00 brings the PUK and a new PIN; P1 01 brings only the PUK, and the old PIN stays valid.
  const size_t want = c.p1 == 0x00 ? 16 : 8;
  if (c.data.size() != want || c.has_le) return {{}, kWrongLength};
  const std::optional<std::string> puk = PinBlock(c.data.data());
  std::optional<std::string> fresh;
  if (c.p1 == 0x00) fresh = PinBlock(c.data.data() + 8);
  if (!puk || (c.p1 == 0x00 && !fresh)) return {{}, kWrongData};
  // Takes from the PUK's own counter. At 0 this command answers 6983 and can no longer free the
  // PIN.
  if (*puk != image_.puk->digits) return WrongSecret(&puk_tries_, "PUK");
  puk_tries_ = image_.puk->tries;
  if (fresh) image_.pin->digits = *fresh;
  // The PIN has its tries back but does not count as verified: after a block, VERIFY still has to
  // follow.
  pin_tries_ = image_.pin->tries;
  return {};
}

// ---- Authentication ----

CardEngine::Answer CardEngine::GetChallenge(const Command& c) {
  if (c.p1 != 0 || c.p2 != 0) return {{}, kWrongP1P2};
  // Le 00: the eight bytes a payment terminal asks for.
  const size_t n = c.le == 256 ? 8 : c.le;
  if (c.has_data || !c.has_le || (n != 8 && n != 16)) return {{}, kWrongLength};
  Bytes challenge;
  if (!RandomBytes(n, &challenge).ok) return {{}, kConditions};
  // Replaces an earlier challenge, which can then no longer be answered.
  challenge_ = challenge;
  return {std::move(challenge), kOk};
}

CardEngine::Answer CardEngine::InternalAuthenticate(const Command& c) {
  if (c.p1 != 0 || c.p2 != 0) return {{}, kWrongP1P2};
  // In a payment application that does DDA: the signed dynamic data.
  if (App() && App()->icc_rsa) return DynamicSignature(c);
  if (!image_.auth_key) return {{}, kDataNotFound};
  const size_t block = BlockSize(image_.auth_key->cipher);
  // Data of 20 bytes is refused under either cipher, 24 bytes work with a DES3 key but not with
  // AES.
  if (!c.has_data || c.data.size() % block != 0) return {{}, kWrongLength};
  Answer a;
  if (!EcbEncrypt(*image_.auth_key, c.data, &a.data).ok) return {{}, kConditions};
  return a;
}

CardEngine::Answer CardEngine::DynamicSignature(const Command& c) {
  const EmvImage& app = *App();
  // With a DDOL the data must have exactly the length it asks for; without one any length is
  // signed.
  if (!c.has_data || (app.ddol && c.data.size() != DolDataSize(*app.ddol))) {
    return {{}, kWrongLength};
  }
  // A fresh ICC dynamic number for every signature: two answers to one
  // unpredictable number differ.
  Bytes number, sdad;
  if (!RandomBytes(8, &number).ok ||
      !SignDynamicData(*app.icc_rsa, number, c.data, app.dda_wrong_hash, &sdad).ok) {
    return {{}, kConditions};
  }
  notes_.push_back("INTERNAL AUTHENTICATE: dynamic data signed");
  // The signature goes out as a tagged object inside 77 or bare inside 80, as the card file chose.
  if (app.dda_in_77) return {Tlv({0x77}, Tlv({0x9F, 0x4B}, sdad)), kOk};
  return {Tlv({0x80}, sdad), kOk};
}

CardEngine::Answer CardEngine::ExternalAuthenticate(const Command& c) {
  if (c.p1 != 0 || c.p2 != 0) return {{}, kWrongP1P2};
  // After an ARQC the payment application takes the issuer's answer.
  if (App() && transaction_ == Transaction::kOnline) return IssuerAuthenticate(c);
  if (!image_.auth_key) return {{}, kDataNotFound};
  if (!c.has_data || c.has_le) return {{}, kWrongLength};
  const Bytes challenge = challenge_;
  challenge_.clear();  // one answer per challenge, right or wrong
  // Dropped before the comparison, so a failed new attempt also ends an earlier successful one.
  authenticated_ = false;
  // An AES key needs a 16-byte challenge, and the 8 bytes that Le 00 gives end in 6985. A DES3 key
  // takes both.
  if (challenge.empty() || challenge.size() % BlockSize(image_.auth_key->cipher) != 0) {
    return {{}, kConditions};
  }
  if (c.data.size() != challenge.size()) return {{}, kWrongLength};
  Bytes expected;
  // The other side proves that it has the key by enciphering the challenge; the card does the same
  // and compares.
  if (!EcbEncrypt(*image_.auth_key, challenge, &expected).ok) return {{}, kConditions};
  if (expected != c.data) return {{}, kAuthFailed};
  authenticated_ = true;
  return {};
}

// ---- The payment application ----

CardEngine::Answer CardEngine::GetData(const Command& c) {
  if (c.has_data) return {{}, kWrongLength};
  const Bytes tag = {c.p1, c.p2};
  const EmvImage* app = App();
  // The PIN counter belongs to the card and can be read with no application selected, unlike the
  // three values below.
  if (c.p1 == 0x9F && c.p2 == 0x17 && image_.pin) {
    return {Tlv(tag, {static_cast<uint8_t>(pin_tries_)}), kOk};
  }
  if (c.p1 == 0x9F && c.p2 == 0x36 && app) return {Tlv(tag, U16(app->atc)), kOk};
  if (c.p1 == 0x9F && c.p2 == 0x13 && app) return {Tlv(tag, U16(app->last_online_atc)), kOk};
  if (tag == kOfflineLimitTag && app) {
    // Packs two digits a byte from the right: 12345 becomes 00 00 00 01 23 45, the reverse of
    // Amount.
    Bytes bcd(6, 0);
    uint64_t v = app->offline_limit;
    for (int i = 5; i >= 0; --i, v /= 100)
      bcd[static_cast<size_t>(i)] = static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
    return {Tlv(tag, bcd), kOk};
  }
  return {{}, kDataNotFound};
}

CardEngine::Answer CardEngine::GetProcessingOptions(const Command& c) {
  EmvImage* app = App();
  // One transaction for each selection: another needs a new SELECT, which sets the state back to
  // kNone.
  if (!app || transaction_ != Transaction::kNone) return {{}, kConditions};
  if (c.p1 != 0 || c.p2 != 0) return {{}, kWrongP1P2};
  if (!c.has_data || c.data.size() < 2 || c.data[0] != 0x83) return {{}, kWrongData};
  // The length byte after 83 must agree both with the data sent and with the PDOL: for a PDOL of
  // six bytes the data is 83 06 and those six.
  if (c.data[1] != c.data.size() - 2 || c.data[1] != DolDataSize(app->pdol)) {
    return {{}, kWrongLength};
  }
  // The old transaction's state is cleared only from here on, so a refused command leaves it
  // alone.
  transaction_ = Transaction::kStarted;
  issuer_auth_ = IssuerAuth::kNone;
  first_ac_.reset();
  cda_asked_ = cda_signed_ = false;
  pdol_data_.assign(c.data.begin() + 2, c.data.end());
  cdol1_data_.clear();
  pin_tried_ = pin_failed_ = false;  // the CVR tells of this transaction's PIN
  ac_.clear();
  // The CVR tells of the scripts of the transaction before this one.
  last_scripts_ = scripts_;
  scripts_ = Scripts();
  return {Tlv({0x77}, Concat({Tlv({0x82}, app->aip), Tlv({0x94}, app->afl)})), kOk};
}

// Builds the card verification results for the issuer. Byte 1 holds the second cryptogram's type
// in its top two bits, 10 while there is none, and the first's in the next two: A0 for a first
// ARQC, then 60 for a TC after it, before the issuer authentication bits. Bytes 3 and 5 stay 00.
Bytes CardEngine::Cvr(AcType type, bool second, bool offline_only) const {
  auto bits = [](AcType t) -> uint8_t {
    return t == AcType::kTc ? 0x01 : t == AcType::kArqc ? 0x02 : 0x00;
  };
  Bytes cvr(5, 0);
  const AcType first = second && first_ac_ ? *first_ac_ : type;
  cvr[0] = static_cast<uint8_t>((second ? bits(type) << 6 : 0x80) | bits(first) << 4);
  if (second && issuer_auth_ == IssuerAuth::kNone) cvr[0] |= 0x02;
  if (second && issuer_auth_ == IssuerAuth::kFailed) cvr[0] |= 0x01;
  if (image_.pin) {
    // With two tries left after a wrong PIN this byte is 2C: 2 in the upper nibble, 08 for tried
    // and 04 for failed.
    cvr[1] = static_cast<uint8_t>((pin_tries_ & 0x0F) << 4);
    if (pin_tried_) cvr[1] |= 0x08;
    if (pin_tried_ && pin_failed_) cvr[1] |= 0x04;
    if (pin_tries_ == 0) cvr[1] |= 0x02;
  }
  const int scripts = last_scripts_.before + last_scripts_.after;
  // Counts the scripts of the previous transaction, at most 15, because GET PROCESSING OPTIONS has
  // moved them to last_scripts_.
  cvr[3] = static_cast<uint8_t>(std::min(scripts, 15) << 4);
  if (last_scripts_.failed) cvr[3] |= 0x08;
  if (offline_only) cvr[3] |= 0x01;
  return cvr;
}

CardEngine::Answer CardEngine::Cryptogram(AcType type, const Bytes& data, bool second,
                                          bool offline_only) {
  EmvImage& app = *App();
  Bytes iad = app.iad;
  if (app.cvn == 2) {
    // 0F, the cryptogram version, the key index, the CVR and eight bytes of
    // counters; then 0F and fifteen bytes of the issuer's (the iad line).
    iad = Concat({{0x0F, 0x02, 0x00}, Cvr(type, second, offline_only), Bytes(8, 0), {0x0F}});
    Bytes issuer = app.iad;
    // Shorter issuer data is filled with 00 and longer data cut, so the whole is always 3 + 5 + 8
    // + 1 + 15 = 32 bytes.
    issuer.resize(15, 0x00);
    iad = Concat({iad, issuer});
  }
  Bytes session, mac;
  // For version 2 the MAC also covers the issuer application data, and with it the CVR; otherwise
  // a changed CVR does not change the cryptogram.
  const Bytes covered = app.cvn == 2 ? Concat({data, app.aip, U16(app.atc), iad})
                                     : Concat({data, app.aip, U16(app.atc)});
  if (!DeriveSessionKey(app.master_key, app.atc, &session).ok ||
      !MacAlgorithm3(session, covered, &mac).ok) {
    return {{}, kConditions};
  }
  const Bytes cid_atc =
      Concat({Tlv({0x9F, 0x27}, {static_cast<uint8_t>(type)}), Tlv({0x9F, 0x36}, U16(app.atc))});
  const Bytes tail = iad.empty() ? Bytes() : Tlv({0x9F, 0x10}, iad);
  // A combined signature for a TC or an ARQC; an AAC is never signed.
  const bool sign = cda_asked_ && app.cda && type != AcType::kAac;
  Bytes body;
  if (sign) {
    Bytes sdad;
    // The objects hashed are those sent beside the signature, in the same order. A change to the
    // body below has to be made here as well, or terminals will find a wrong hash.
    if (!CombinedSignature(type, mac, data, second, Concat({cid_atc, tail}), &sdad)) {
      return {{}, kConditions};
    }
    // The cryptogram has no object of its own here: the terminal takes it out of the signature.
    body = Concat({cid_atc, Tlv({0x9F, 0x4B}, sdad), tail});
  } else {
    body = Concat({cid_atc, Tlv({0x9F, 0x26}, mac), tail});
  }
  last_ac_ = type;
  cda_signed_ = sign;
  // Script MACs cover the first cryptogram of the transaction, so the second one must not replace
  // it.
  if (!second) {
    first_ac_ = type;
    ac_ = mac;  // what the MACs of the issuer's scripts cover
  }
  // CheckArpc needs this ARQC to test the issuer's answer.
  if (type == AcType::kArqc) arqc_ = mac;
  notes_.push_back(std::string("GENERATE AC: ") + AcName(type) + ", ATC " + Hex4(app.atc) +
                   (sign ? ", signed (CDA)" : ""));
  if (cda_asked_ && !sign) {
    notes_.push_back(app.cda ? "GENERATE AC: a combined signature (CDA) asked for and not "
                               "given: an AAC is not signed"
                             : "GENERATE AC: a combined signature (CDA) asked for and not "
                               "given: this card does no CDA");
  }
  return {Tlv({0x77}, body), kOk};
}

bool CardEngine::CombinedSignature(AcType type, const Bytes& cryptogram, const Bytes& cdol_data,
                                   bool second, const Bytes& objects, Bytes* out) {
  const EmvImage& app = *App();
  // The transaction data hash code: what the terminal sent for this
  // transaction, then what the card answers beside the signature.
  Bytes hashed = Concat({pdol_data_, second ? cdol1_data_ : cdol_data});
  if (second) hashed = Concat({hashed, cdol_data});
  hashed = Concat({hashed, objects});
  Bytes hash, number;
  if (!Sha1(hashed, &hash).ok || !RandomBytes(8, &number).ok) return false;
  // When the card file asks for it, one bit is flipped before signing: the signature itself still
  // opens, but the hash in it does not match.
  if (app.cda_wrong_transaction_hash) hash.back() ^= 0x01;
  // Only the signed copy changes; the cryptogram that scripts and issuer authentication use stays
  // right.
  Bytes signed_cryptogram = cryptogram;
  if (app.cda_wrong_cryptogram) signed_cryptogram.back() ^= 0x01;
  // The unpredictable number comes from the data of this same command. cdol2 is there on the
  // second one, as GenerateAc has checked it.
  const std::optional<Bytes> un =
      DolValue(second ? *app.cdol2 : app.cdol1, cdol_data, {0x9F, 0x37});
  return SignCombinedData(*app.icc_rsa, number, static_cast<uint8_t>(type), signed_cryptogram, hash,
                          un.value_or(Bytes()), out)
      .ok;
}

CardEngine::IssuerAuth CardEngine::CheckArpc(const Bytes& answer) {
  const EmvImage& app = *App();
  Bytes session;
  // The session key comes from the same ATC as the ARQC, which moves only at the first GENERATE
  // AC.
  if (arqc_.size() != 8 || !DeriveSessionKey(app.master_key, app.atc, &session).ok) {
    return IssuerAuth::kFailed;
  }
  Bytes expected;
  bool approves = true;
  if (app.arpc_method == 1) {
    // ARPC (8) || ARC (2): the ARQC xor the ARC, encrypted under the session key.
    if (answer.size() != 10) return IssuerAuth::kFailed;
    Bytes block = arqc_;
    // The ARC is two bytes and changes the first two of the block: an ARC of 30 30 turns A1 B2
    // into 91 82.
    block[0] ^= answer[8];
    block[1] ^= answer[9];
    if (!EcbEncrypt(CardKey{Cipher::kDes3, session}, block, &expected).ok)
      return IssuerAuth::kFailed;
    // The ARC is put behind the computed value, so that one comparison covers the whole answer.
    expected.insert(expected.end(), answer.begin() + 8, answer.end());
  } else {
    // ARPC (4) || CSU (4) || proprietary data (0 to 8): the MAC of the ARQC,
    // the CSU and the data, its first four bytes.
    if (answer.size() < 8 || answer.size() > 16) return IssuerAuth::kFailed;
    const Bytes rest(answer.begin() + 4, answer.end());
    if (!MacAlgorithm3(session, Concat({arqc_, rest}), &expected).ok) return IssuerAuth::kFailed;
    expected.resize(4);
    expected.insert(expected.end(), rest.begin(), rest.end());
    // The CSU is bytes 4 to 7 of the answer, so this is the top bit of its second byte. It counts
    // only if the MAC below matches.
    approves = (answer[5] & 0x80) != 0;  // the CSU's "issuer approves"
  }
  if (expected != answer) {
    notes_.push_back("issuer authentication failed: the ARPC is not the card's");
    return IssuerAuth::kFailed;
  }
  notes_.push_back(approves ? "issuer authentication passed"
                            : "issuer authentication passed; the CSU declines");
  return approves ? IssuerAuth::kPassed : IssuerAuth::kPassedDeclined;
}

CardEngine::Answer CardEngine::IssuerAuthenticate(const Command& c) {
  const EmvImage& app = *App();
  if (!c.has_data || c.has_le) return {{}, kWrongLength};
  const size_t n = c.data.size();
  // Refused before issuer_auth_ changes, so a wrong length does not use up the transaction's one
  // answer.
  if (app.arpc_method == 1 ? n != 10 : (n < 8 || n > 16)) return {{}, kWrongLength};
  // One answer a transaction, right or wrong.
  if (issuer_auth_ != IssuerAuth::kNone) return {{}, kConditions};
  issuer_auth_ = CheckArpc(c.data);
  // An answer that is genuine but declines still gets 9000; the refusal shows in the second
  // GENERATE AC.
  return {{}, issuer_auth_ == IssuerAuth::kFailed ? kAuthFailed : kOk};
}

CardEngine::Answer CardEngine::GenerateAc(const Command& c) {
  EmvImage* app = App();
  if (!app || transaction_ == Transaction::kNone || transaction_ == Transaction::kDone) {
    return {{}, kConditions};
  }
  // The top two bits of P1 name the cryptogram and 10 asks for a combined signature, so 50 is a TC
  // with CDA. C0 is no type, and the other bits must be 0.
  if (c.p2 != 0 || (c.p1 & 0x2F) != 0 || (c.p1 & 0xC0) == 0xC0) return {{}, kWrongP1P2};
  const AcType asked = static_cast<AcType>(c.p1 & 0xC0);
  cda_asked_ = (c.p1 & 0x10) != 0;
  if (transaction_ == Transaction::kStarted) {
    if (c.data.size() != DolDataSize(app->cdol1)) return {{}, kWrongLength};
    if (app->atc == 0xFFFF) return {{}, kConditions};  // the ATC is spent: the card is done
    AcType type = asked;
    // The card may turn a request down but not up: a blocked PIN, application or card makes an AAC
    // of whatever was asked.
    if (asked == AcType::kAac || (image_.pin && pin_tries_ == 0) || app->blocked || card_blocked_) {
      type = AcType::kAac;
    } else if (asked == AcType::kTc) {
      const std::optional<Bytes> amount = DolValue(app->cdol1, c.data, {0x9F, 0x02});
      // With a limit of 5000, an amount of 5000 still gets a TC offline and 5001 goes online. A
      // CDOL1 without the amount goes online too.
      if (!amount || Amount(*amount) > app->offline_limit) type = AcType::kArqc;
    }
    // Counted up before the cryptogram, whose session key and MAC use the new value. The second
    // cryptogram and the scripts use it unchanged.
    ++app->atc;
    cdol1_data_ = c.data;
    last_issuer_auth_.reset();
    // Only an ARQC leaves the transaction open for a second GENERATE AC; a TC or an AAC ends it.
    transaction_ = type == AcType::kArqc ? Transaction::kOnline : Transaction::kDone;
    return Cryptogram(type, c.data, false, false);
  }
  // The second GENERATE AC, after an ARQC.
  if (!app->cdol2 || asked == AcType::kArqc) return {{}, kConditions};
  if (c.data.size() != DolDataSize(*app->cdol2)) return {{}, kWrongLength};
  const std::optional<Bytes> arc = DolValue(*app->cdol2, c.data, {0x8A});
  const bool approved = arc && *arc == Bytes{'0', '0'};
  // Codes starting with Y or Z are set by the terminal itself when no issuer answered, so they do
  // not count as having been online.
  const bool offline_only = arc && !arc->empty() && ((*arc)[0] == 'Y' || (*arc)[0] == 'Z');
  const bool went_online = arc && !arc->empty() && !offline_only;
  // The issuer's answer (91), unless EXTERNAL AUTHENTICATE brought it; zeros
  // are what a terminal sends when it has none.
  const std::optional<Bytes> answer = DolValue(*app->cdol2, c.data, {0x91});
  // An answer already judged by EXTERNAL AUTHENTICATE stands and is not judged again from this
  // data.
  if (issuer_auth_ == IssuerAuth::kNone && answer &&
      std::any_of(answer->begin(), answer->end(), [](uint8_t b) { return b != 0; })) {
    issuer_auth_ = CheckArpc(*answer);
  }
  // Done before the cryptogram and whatever the decision: a declined transaction was online too.
  if (went_online) app->last_online_atc = app->atc;
  transaction_ = Transaction::kDone;
  // Shown for a card that authenticates its issuer, or when an answer came.
  if (issuer_auth_ != IssuerAuth::kNone || app->issuer_auth_required || (app->aip[0] & 0x04)) {
    last_issuer_auth_ = issuer_auth_;
  }
  // A TC needs both the terminal asking for it and the ARC 00. A failed issuer authentication
  // declines only where the card requires it, in the test below.
  bool decline = !(asked == AcType::kTc && approved) || app->blocked || card_blocked_;
  if (issuer_auth_ == IssuerAuth::kPassedDeclined) decline = true;
  if (app->issuer_auth_required && issuer_auth_ != IssuerAuth::kPassed) {
    if (issuer_auth_ == IssuerAuth::kNone) notes_.push_back("issuer authentication missing");
    decline = true;
  }
  return Cryptogram(decline ? AcType::kAac : AcType::kTc, c.data, true, offline_only);
}

// ---- Issuer scripts ----

CardEngine::Answer CardEngine::IssuerScript(const Command& c) {
  EmvImage* app = App();
  // Only in a transaction that gave a cryptogram: the MAC covers it.
  if (!app || ac_.empty() ||
      (transaction_ != Transaction::kOnline && transaction_ != Transaction::kDone)) {
    return {{}, kConditions};
  }
  // Scripts before the second GENERATE AC are counted apart from those after it; State shows them
  // as 71 and 72.
  const bool before = transaction_ == Transaction::kOnline;
  Scripts& sc = scripts_;
  int& count = before ? sc.before : sc.after;
  int& first_failed = before ? sc.before_failed : sc.after_failed;
  // Counted before any check, so a refused command has a number too. Numbers start at 1, which
  // leaves 0 to mean that none failed.
  ++count;
  const Answer a = [&]() -> Answer {
    // The MAC, and for PUT DATA at least one byte of the value before it.
    const size_t least = kScriptMacSize + (c.ins == kPutData ? 1 : 0);
    if (c.has_le || c.data.size() < least) return {{}, kWrongLength};
    const Bytes data(c.data.begin(), c.data.end() - static_cast<long>(kScriptMacSize));
    const Bytes mac(c.data.end() - static_cast<long>(kScriptMacSize), c.data.end());
    if (app->mac_key.empty()) return {{}, kConditions};
    Bytes session, expected;
    // The Lc goes into the MAC as it was sent, counting the MAC itself: 18 for 16 bytes of data.
    const Bytes header = {c.cla, c.ins, c.p1, c.p2, static_cast<uint8_t>(c.data.size())};
    // With the ATC and the cryptogram under the MAC, a script made for one transaction does not
    // pass in another.
    if (!DeriveSessionKey(app->mac_key, app->atc, &session).ok ||
        !MacAlgorithm3(session, Concat({header, U16(app->atc), ac_, data}), &expected).ok) {
      return {{}, kConditions};
    }
    // Nothing on the card has changed up to this point, and a wrong MAC keeps it so.
    if (expected != mac) return {{}, kWrongMac};
    return PerformScript(c, data);
  }();
  const bool ok = a.sw == kOk;
  if (ok) {
    ++sc.done;
  } else {
    ++sc.failed;
    // Later failures leave the number of the first one in place.
    if (first_failed == 0) first_failed = count;
  }
  notes_.push_back(std::string("issuer script: ") + ScriptName(c.ins) +
                   (ok                  ? " done"
                    : a.sw == kWrongMac ? ": the MAC is wrong, nothing done"
                                        : " refused, " + Hex4(a.sw)));
  return a;
}

CardEngine::Answer CardEngine::PerformScript(const Command& c, const Bytes& data) {
  EmvImage& app = *App();
  switch (c.ins) {
    case kApplicationBlock:
    case kApplicationUnblock:
    case kCardBlock:
      if (c.p1 != 0 || c.p2 != 0) return {{}, kWrongP1P2};
      if (!data.empty()) return {{}, kWrongLength};
      if (c.ins == kCardBlock) {
        card_blocked_ = true;
      } else {
        // A blocked application can still be selected and answers GENERATE AC with an AAC, which
        // is how an unblock script can reach it.
        app.blocked = c.ins == kApplicationBlock;
      }
      return {};
    case kChangeReferenceData: {
      if (c.p1 != 0 || c.p2 > 0x02) return {{}, kWrongP1P2};
      if (!image_.pin) return {{}, kDataNotFound};
      // P2 00 only gives the tries back and carries no data; 01 and 02 bring a new PIN in 16
      // enciphered bytes.
      if (data.size() != (c.p2 == 0x00 ? 0u : 16u)) return {{}, kWrongLength};
      if (c.p2 != 0x00) {
        const std::optional<std::string> fresh = DecipherPin(data, c.p2 == 0x01);
        if (!fresh) return {{}, kWrongData};
        image_.pin->digits = *fresh;
      }
      // Reached in all three forms, so setting a new PIN also unblocks it.
      pin_tries_ = image_.pin->tries;
      return {};
    }
    default: {
      const uint16_t tag = static_cast<uint16_t>(c.p1 << 8 | c.p2);
      return PutData(tag, data);
    }
  }
}

// Recovers a new PIN from the issuer's script: deciphers it, checks the padding, undoes the XOR
// with part of the master key and, if with_current, with the current PIN, then reads a format 0
// block. Any failure gives nothing, which the caller answers with 6A80.
std::optional<std::string> CardEngine::DecipherPin(const Bytes& enciphered, bool with_current) {
  const EmvImage& app = *App();
  if (app.enc_key.empty()) return std::nullopt;
  Bytes session, plain;
  if (!DeriveSessionKey(app.enc_key, app.atc, &session).ok) return std::nullopt;
  // CBC with a zero IV, block by block.
  const CardKey key{Cipher::kDes3, session};
  Bytes chain(8, 0);
  // The caller has checked for 16 bytes, so the loop takes two whole blocks.
  for (size_t at = 0; at < enciphered.size(); at += 8) {
    const Bytes block(enciphered.begin() + static_cast<long>(at),
                      enciphered.begin() + static_cast<long>(at + 8));
    Bytes out;
    if (!EcbDecrypt(key, block, &out).ok) return std::nullopt;
    // Each block is XORed with the enciphered block before it, the first with zeros.
    for (size_t i = 0; i < 8; ++i) out[i] ^= chain[i];
    plain.insert(plain.end(), out.begin(), out.end());
    chain = block;
  }
  // 08, the PIN data, 80 and zeros.
  if (plain.size() != 16 || plain[0] != 0x08 || plain[9] != 0x80 ||
      std::any_of(plain.begin() + 10, plain.end(), [](uint8_t b) { return b != 0; })) {
    return std::nullopt;
  }
  Bytes x(plain.begin() + 1, plain.begin() + 9);
  // Only the last four of the eight bytes are changed, by bytes 4 to 7 of the master key.
  for (size_t i = 4; i < 8; ++i) x[i] ^= app.master_key[i];
  if (with_current) {
    const std::string& pin = image_.pin->digits;
    // The digits are laid two to a byte from the left: a current PIN of 1234 changes the first two
    // bytes by 12 and 34.
    for (size_t i = 0; i < pin.size() && i < 16; ++i) {
      const uint8_t d = static_cast<uint8_t>(pin[i] - '0');
      x[i / 2] ^= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
    }
  }
  // 0N, the digits, F fill: a format 0 block.
  return PinBlock(x.data(), 0);
}

CardEngine::Answer CardEngine::PutData(uint16_t tag16, const Bytes& value) {
  EmvImage& app = *App();
  // P1 P2 of 00 57 is the one-byte tag 57, and 9F 54 is a tag of two bytes.
  const Bytes tag = tag16 > 0xFF ? U16(tag16) : Bytes{static_cast<uint8_t>(tag16)};
  // The tag must fill P1 P2 exactly and be primitive, as replacing a template would swap all the
  // objects in it.
  if (tag.empty() || TagSize(tag) != tag.size() || IsConstructed(tag)) return {{}, kWrongP1P2};
  if (tag == kOfflineLimitTag) {
    if (value.size() != 6) return {{}, kWrongLength};
    // Amount does not check its nibbles, so bytes that are not BCD are refused here.
    for (uint8_t b : value) {
      if ((b >> 4) > 9 || (b & 0x0F) > 9) return {{}, kWrongData};
    }
    app.offline_limit = Amount(value);
    return {};
  }
  // What the card took its keys and its DOLs from stays as it was loaded.
  static const std::vector<Bytes> kFixed = {{0x57}, {0x5A}, {0x5F, 0x34}, {0x8C}, {0x8D}};
  if (std::find(kFixed.begin(), kFixed.end(), tag) != kFixed.end()) return {{}, kDataNotFound};
  // Every record of the application that holds it; all or nothing.
  std::vector<std::pair<Bytes*, Bytes>> changed;
  for (CardEf& ef : Df().efs) {
    if (!ef.records) continue;
    for (auto& [n, record] : ef.record) {
      int count = 0;
      std::optional<Bytes> fresh = ReplaceTag(record, tag, value, &count);
      // A record without the tag, or one in which it could not be replaced, is passed over.
      if (!fresh || count == 0) continue;
      if (fresh->size() > 254) return {{}, kNoRoom};
      changed.emplace_back(&record, std::move(*fresh));
    }
  }
  // PUT DATA changes objects that are there; it does not create new ones.
  if (changed.empty()) return {{}, kDataNotFound};
  for (auto& [record, fresh] : changed) *record = std::move(fresh);
  return {};
}

}  // namespace ptsim

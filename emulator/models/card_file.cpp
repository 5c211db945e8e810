/*
 * Turns the text of a card file into a CardImage, or into one error of the form path:LINE: reason.
 * Control runs in three passes: the text is cut into statements, a Reader applies them in file
 * order to the MF or the latest DF, and a closing pass checks each payment application, derives
 * its keys and signs its certificate records. The Reader keeps raw pointers to DFs and keys its
 * maps by DF address, so the DF list must not move while it works. Line numbers are kept beside
 * the image so that errors found in the closing pass can still name the statement at fault.
 */
#include "models/card_file.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "models/card_oda.h"
#include "models/emv_profile.h"

namespace ptsim {

namespace {

// A word keeps the quotes it was written with: ParseData needs them to tell "1234" as text from
// 1234 as hex.
struct Token {
  enum Kind { kWord, kOpen, kClose } kind = kWord;
  std::string text;
  int line = 0;
};

// One statement: its words and braces, from its first line on.
struct Statement {
  std::vector<Token> tokens;
  int line = 0;
};

// Splits a file into statements. Words end at blanks and braces outside
// double quotes; '#' outside quotes ends the line.
Result Tokenize(const std::string& text, std::vector<Statement>* out) {
  // `depth` decides where a statement ends: a newline closes it only at depth 0, so DATA in braces
  // may run over several lines. At depth 0 a { on the line after its tag therefore starts a
  // statement of its own, which Read refuses.
  int line = 1, depth = 0;
  Statement current;
  std::string word;
  bool quoted = false, have = false;
  // `have` is kept apart from `word` to mark that a word has begun; flushing with nothing begun
  // adds no token, so runs of blanks are harmless.
  auto flush = [&] {
    if (have) current.tokens.push_back({Token::kWord, word, line});
    word.clear();
    have = false;
  };
  auto end_line = [&]() -> Result {
    if (quoted) return Error(std::to_string(line) + ": a quote that does not end on its line");
    flush();
    // Lines that are blank or hold only a comment leave no tokens and make no statement. Read
    // relies on this when it takes tokens[0] without a check.
    if (depth == 0 && !current.tokens.empty()) {
      out->push_back(std::move(current));
      current = Statement();
    }
    return Ok();
  };
  // The loop runs one step past the text and sees a newline there, so a last line without its own
  // newline is still flushed, checked for an open quote and stored.
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    if (c == '\n') {
      Result r = end_line();
      if (!r.ok) return r;
      ++line;
      continue;
    }
    if (c == '"') {
      // Quotes are toggled and stay in the word, so 50="MY CARD" is one token: blanks, braces and
      // # inside the quotes lose their meaning.
      quoted = !quoted;
      word += c;
      have = true;
    } else if (quoted) {
      word += c;
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      flush();
    } else if (c == '{' || c == '}') {
      flush();
      if (current.tokens.empty()) current.line = line;
      if (c == '{') {
        ++depth;
      } else if (--depth < 0) {
        return Error(std::to_string(line) + ": a } without its {");
      }
      current.tokens.push_back({c == '{' ? Token::kOpen : Token::kClose, std::string(1, c), line});
    } else {
      if (current.tokens.empty() && !have) current.line = line;
      word += c;
      have = true;
    }
  }
  // An open brace is reported at the first line of its statement, since everything after that line
  // was taken into it.
  if (depth > 0) return Error(std::to_string(current.line) + ": a { that is never closed");
  return Ok();
}

// `a` is a copy that is extended and returned, so the caller's bytes stay as they were and calls
// can be chained.
Bytes Concat2(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives "LINE: why". ParseCardFile puts the path and a colon before it, so text from here must
// start with the line number.
Result At(int line, const std::string& why) { return Error(std::to_string(line) + ": " + why); }

// Refuses the empty word, so that a tag before = or { cannot be missing.
bool HexWord(const std::string& s, Bytes* out) { return !s.empty() && ParseHex(s, out); }

// The bytes must be one tag and nothing more: a tag with a byte left over after it is refused, as
// is an empty one.
bool ValidTag(const Bytes& tag) { return !tag.empty() && TagSize(tag) == tag.size(); }

// DATA from tokens[at] to the end (or to the matching brace).
Result ParseData(const std::vector<Token>& t, size_t* at, bool nested, Bytes* out) {
  // `*at` is one cursor shared by all levels of the recursion: a nested call starts just after its
  // { and returns with the cursor past the matching }. For example 70{ 5A=1234 } first gives the
  // inner bytes 5A 02 12 34, then 70 04 5A 02 12 34 is appended to the outer output.
  while (*at < t.size()) {
    const Token& tok = t[*at];
    if (tok.kind == Token::kClose) {
      if (!nested) return At(tok.line, "a } without its {");
      ++*at;
      return Ok();
    }
    if (tok.kind == Token::kOpen) return At(tok.line, "a { without a tag before it");
    ++*at;
    // Only the first = splits the word, so a quoted text may hold further = signs. 50="AB" becomes
    // 50 02 41 42.
    const size_t eq = tok.text.find('=');
    if (eq != std::string::npos) {
      Bytes tag, value;
      if (!HexWord(tok.text.substr(0, eq), &tag) || !ValidTag(tag)) {
        return At(tok.line, "unknown tag syntax: a tag is 1 to 3 bytes of hex (TAG=VALUE)");
      }
      const std::string v = tok.text.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        value.assign(v.begin() + 1, v.end() - 1);
      } else if (!v.empty() && !ParseHex(v, &value)) {
        return At(tok.line, "unknown tag syntax: a value is hex or \"text\" (TAG=VALUE)");
      }
      // Quoted text is refused here even if its characters happened to form objects. Without the
      // check on hex, a template could be stored that a later tag search cannot walk.
      if (IsConstructed(tag) && ((!v.empty() && v.front() == '"') || !WellFormed(value))) {
        return At(tok.line,
                  "a constructed tag's value is data objects: TAG{ ... }, or hex that "
                  "holds whole objects");
      }
      const Bytes tlv = Tlv(tag, value);
      out->insert(out->end(), tlv.begin(), tlv.end());
      continue;
    }
    Bytes bytes;
    if (!HexWord(tok.text, &bytes)) {
      return At(tok.line, "unknown tag syntax: hex, TAG=VALUE or TAG{ ... } expected");
    }
    // The cursor already stands on the next token, so this looks one ahead: a hex word is a tag
    // only when a { follows, otherwise it is raw bytes.
    if (*at < t.size() && t[*at].kind == Token::kOpen) {
      if (!ValidTag(bytes)) return At(tok.line, "unknown tag syntax: not a tag before {");
      if (!IsConstructed(bytes)) {
        return At(tok.line, "unknown tag syntax: a primitive tag takes =VALUE, not { }");
      }
      ++*at;
      Bytes inner;
      Result r = ParseData(t, at, true, &inner);
      if (!r.ok) return r;
      const Bytes tlv = Tlv(bytes, inner);
      out->insert(out->end(), tlv.begin(), tlv.end());
      continue;
    }
    // Plain hex goes in as written, with no check that it forms objects. Transparent EFs and
    // records may hold any bytes.
    out->insert(out->end(), bytes.begin(), bytes.end());
  }
  if (nested) return At(t.back().line, "a { that is never closed");
  return Ok();
}

// Words only (no braces) from tokens[from].
bool WordsOf(const Statement& s, size_t from, std::vector<std::string>* out) {
  // Stops at the first brace with false, which Read turns into an error. The statement's own name
  // is included when `from` is 0, so handlers find it in w[0] and their arguments from w[1].
  for (size_t i = from; i < s.tokens.size(); ++i) {
    if (s.tokens[i].kind != Token::kWord) return false;
    out->push_back(s.tokens[i].text);
  }
  return true;
}

bool Option(const std::string& word, const char* name, std::string* value) {
  // The = is part of what is compared, so "sfi=3" matches "sfi" and gives "3", while a longer name
  // with the same start does not match. "sfi=" matches with an empty value, which the caller then
  // has to refuse.
  const std::string prefix = std::string(name) + "=";
  if (word.compare(0, prefix.size(), prefix) != 0) return false;
  *value = word.substr(prefix.size());
  return true;
}

bool Fid(const std::string& word, uint16_t* out) {
  // High byte first: 2F01 becomes 0x2F01. On false `*out` is untouched, which lets Ef try a word
  // as an identifier without harming the EF it builds.
  Bytes b;
  if (!ParseHex(word, &b) || b.size() != 2) return false;
  *out = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

bool ParseAccess(const std::string& word, Access* out) {
  // The words are matched exactly, in lower case. An unknown word leaves `*out` as it was, and the
  // caller reports it.
  if (word == "always")
    *out = Access::kAlways;
  else if (word == "pin")
    *out = Access::kPin;
  else if (word == "auth")
    *out = Access::kAuth;
  else if (word == "never")
    *out = Access::kNever;
  else
    return false;
  return true;
}

bool Digits(const std::string& s) {
  // The length limits are those of a PIN in a format 2 block, which has room for 4 to 12 digits.
  if (s.size() < 4 || s.size() > 12) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// pin/puk DIGITS [tries=N]
Result ParseSecret(const Statement& s, const std::vector<std::string>& w, int default_tries,
                   std::optional<Secret>* out) {
  const std::string& what = w[0];
  // Shared by pin and puk: w[0] supplies the name for the messages, and `out` being set already
  // shows a repeated line.
  if (*out) return At(s.line, "a second " + what + " line");
  if (w.size() < 2 || w.size() > 3 || !Digits(w[1])) {
    return At(s.line, what + " DIGITS [tries=N]: 4 to 12 digits");
  }
  Secret secret{w[1], default_tries};
  if (w.size() == 3) {
    std::string v;
    long n;
    // 15 is the most that fits the one hex digit of the status word 63Cx, which tells the tries
    // left.
    if (!Option(w[2], "tries", &v) || !ParseInt(v, 1, 15, &n)) {
      return At(s.line, what + ": tries=N, 1 to 15");
    }
    secret.tries = static_cast<int>(n);
  }
  *out = std::move(secret);
  return Ok();
}

// The keys of one payment application as the file gives them: the issuer
// master key for every purpose, or one by purpose, or the card's own.
enum KeyUse { kAc, kMac, kEnc, kUses };
// In the order of KeyUse, as the key slots are in CheckApp; a purpose added to one has to be added
// to all three. The names are also what follows the dash in a role such as imk-mac.
const char* const kUseNames[kUses] = {"ac", "mac", "enc"};

// For one purpose `issuer` and `card` are never both set, as Key refuses the second. `imk` may
// stand beside either and fills only the purposes that have neither.
struct AppKeys {
  std::optional<Bytes> imk;  // key imk: every purpose not given on its own
  std::optional<Bytes> issuer[kUses], card[kUses];
  int line = 0;  // the last key line, for a derivation that fails
};

// Offline data authentication of one application as the file gives it.
struct OdaLines {
  // Optional rather than a plain byte, as 00 is an index a file may give. certificates_sfi can use
  // 0 for "not given", because the statement accepts 1 to 30 only.
  std::optional<uint8_t> ca_index;
  Bytes issuer_certificate;
  std::optional<RsaKey> issuer, icc, pin;
  int certificates_sfi = 0;
  OdaFaults faults;
  int line = 0;  // the last of these lines
  // The certificates and fault statements record their line here and leave `line` alone. Each is 0
  // while its statement is absent, which AddCertificateRecords uses to choose the line it reports.
  int certificates_line = 0, fault_line = 0;
};

// The faults of a `fault` line, by name.
struct FaultName {
  // The name as written in the file and a pointer to the flag it sets, so one loop serves every
  // fault. A new fault needs an entry in the table and, in BuildOda, both its effect and a refusal
  // where it could change nothing.
  const char* name;
  bool OdaFaults::*flag;
};
const FaultName kFaults[] = {
    {"ssad-hash", &OdaFaults::ssad_hash},
    {"icc-hash", &OdaFaults::icc_hash},
    {"icc-expired", &OdaFaults::icc_expired},
    {"icc-pan", &OdaFaults::icc_pan},
    {"issuer-remainder", &OdaFaults::issuer_remainder},
    {"icc-remainder", &OdaFaults::icc_remainder},
    {"dda-hash", &OdaFaults::dda_hash},
    {"cda-transaction-hash", &OdaFaults::cda_transaction_hash},
    {"cda-cryptogram", &OdaFaults::cda_cryptogram},
};

// The AIP's claims (byte 1).
constexpr uint8_t kAipSda = 0x40;
constexpr uint8_t kAipDda = 0x20;
constexpr uint8_t kAipCda = 0x01;

// The methods an AIP claims. DDA and CDA both need the ICC key and its
// certificate.
struct Claims {
  // Read from the AIP alone. The statements in the file are then held against these claims, not
  // the other way round.
  bool sda, dda, cda;
  bool icc() const { return dda || cda; }
  // For messages only, and it names one method: an AIP that claims SDA and DDA is reported as DDA.
  const char* method() const { return dda ? "DDA" : cda ? "CDA" : "SDA"; }
  // The certificate records: 8F 9F32 [92], 90, [93], [9F47 9F48, 9F46],
  // [9F2E 9F2F, 9F2D].
  int records(bool pin_key) const {
    // Has to agree with the records BuildOda writes. SDA with DDA and no PIN key gives 2 + 1 + 2 =
    // 5 records; a PIN key makes it 7.
    return 2 + (sda ? 1 : 0) + (icc() ? 2 : 0) + (pin_key ? 2 : 0);
  }
};
// Needs a non-empty AIP; CheckApp makes sure of that before the first call. A first byte of 61 has
// the bits 40, 20 and 01 set, so it claims all three methods.
Claims ClaimsOf(const Bytes& aip) {
  return {(aip[0] & kAipSda) != 0, (aip[0] & kAipDda) != 0, (aip[0] & kAipCda) != 0};
}

// The reader's state while it goes through the statements.
struct Reader {
  // Handlers change `image` as they go, so after an error it is half built and must be dropped, as
  // ParseCardFile does.
  CardImage image;
  // Not null while statements are read: ParseCardFile sets it to the MF first, so lines before the
  // first df line belong to the MF.
  CardDf* df = nullptr;       // the MF or the DF of the last df line
  // Points into df->efs, a vector that may move its elements when it grows. Df and Ef therefore
  // set it anew each time; it is null when the last EF is not a record EF.
  CardEf* records = nullptr;  // the EF that record lines go to
  int puk_line = 0;
  // Where the statements were, for errors found once the file is read.
  std::map<const CardDf*, int> emv_line, afl_line, fci_line, iad_line;
  // Filled only for EFs with an SFI, since the AFL, whose checks use it, names records by SFI.
  std::map<std::pair<const CardDf*, int>, std::map<int, int>>
      record_line;  // (DF, SFI) -> N -> line
  std::map<const CardDf*, AppKeys> keys;
  std::map<const CardDf*, OdaLines> oda;
  std::map<const CardDf*, int> aip_line;

  using Words = std::vector<std::string>;
  Result Read(const Statement& s);
  Result Finish();
  Result CheckApp(CardDf& df);
  // Before the AFL is checked: the certificates' EF, its records still empty.
  Result AddCertificateRecords(CardDf& df);
  // Once the records and keys are known: the certificates and signatures.
  Result BuildOda(CardDf& df, const std::function<std::optional<Bytes>(const Bytes&)>& find);

  // One statement each; `w` holds its words (none for the DATA statements).
  Result Atr(const Statement& s, Words& w);
  Result Apdu(const Statement& s, Words& w);
  Result Protocol(const Statement& s, Words& w);
  Result Pin(const Statement& s, Words& w);
  Result Puk(const Statement& s, Words& w);
  Result Key(const Statement& s, Words& w);
  Result Df(const Statement& s, Words& w);
  Result Fci(const Statement& s, Words& w);
  Result Ef(const Statement& s, Words& w);
  Result Record(const Statement& s, Words& w);
  Result Emv(const Statement& s, Words& w);
  Result Aip(const Statement& s, Words& w);
  Result Afl(const Statement& s, Words& w);
  Result Counter(const Statement& s, Words& w);
  Result OfflineLimit(const Statement& s, Words& w);
  Result Iad(const Statement& s, Words& w);
  Result Arpc(const Statement& s, Words& w);
  Result IssuerAuth(const Statement& s, Words& w);
  Result Cvn(const Statement& s, Words& w);
  Result CaIndex(const Statement& s, Words& w);
  Result IssuerCertificate(const Statement& s, Words& w);
  Result Rsa(const Statement& s, Words& w);
  Result Certificates(const Statement& s, Words& w);
  Result DdaAnswer(const Statement& s, Words& w);
  Result Fault(const Statement& s, Words& w);
};

// The statements: how each is read, whether it makes a chip card of the
// file and whether it belongs to a payment application.
struct StatementRule {
  // The handler is a member function pointer, so a new statement takes a handler and one row in
  // the table; Read itself stays as it is.
  const char* name;
  bool data;  // DATA with braces follows; otherwise words only
  bool chip;
  bool app;
  Result (Reader::*read)(const Statement&, Reader::Words&);
};

// The first row with an equal name wins, and the order shows only in the list of names in Read's
// error. `key` is not marked as an application statement because `key auth` belongs to the card;
// Key checks for the emv line itself.
const StatementRule kStatements[] = {
    {"atr", false, false, false, &Reader::Atr},
    {"apdu", false, false, false, &Reader::Apdu},
    {"protocol", false, true, false, &Reader::Protocol},
    {"pin", false, true, false, &Reader::Pin},
    {"puk", false, true, false, &Reader::Puk},
    {"key", false, true, false, &Reader::Key},
    {"df", false, true, false, &Reader::Df},
    {"fci", true, true, false, &Reader::Fci},
    {"ef", true, true, false, &Reader::Ef},
    {"record", true, true, false, &Reader::Record},
    {"emv", false, true, false, &Reader::Emv},
    {"aip", false, true, true, &Reader::Aip},
    {"afl", false, true, true, &Reader::Afl},
    {"atc", false, true, true, &Reader::Counter},
    {"last-online-atc", false, true, true, &Reader::Counter},
    {"offline-limit", false, true, true, &Reader::OfflineLimit},
    {"iad", false, true, true, &Reader::Iad},
    {"arpc", false, true, true, &Reader::Arpc},
    {"issuer-auth", false, true, true, &Reader::IssuerAuth},
    {"cvn", false, true, true, &Reader::Cvn},
    {"ca-index", false, true, true, &Reader::CaIndex},
    {"issuer-certificate", false, true, true, &Reader::IssuerCertificate},
    {"rsa", false, true, true, &Reader::Rsa},
    {"certificates", false, true, true, &Reader::Certificates},
    {"dda-answer", false, true, true, &Reader::DdaAnswer},
    {"fault", false, true, true, &Reader::Fault},
};

Result Reader::Read(const Statement& s) {
  const Token& first = s.tokens[0];
  if (first.kind != Token::kWord) return At(s.line, "a statement starts with a word");
  for (const StatementRule& rule : kStatements) {
    if (first.text != rule.name) continue;
    Words w;
    // For DATA statements `w` stays empty and the handler walks s.tokens, where the braces are.
    // The others can then count and index plain words.
    if (!rule.data && !WordsOf(s, 0, &w)) {
      return At(s.line, "braces belong in DATA only (fci, ef, record)");
    }
    // Has to come before the handler: handlers of application statements use df->emv without
    // looking.
    if (rule.app && !df->emv) return At(s.line, first.text + ": belongs after an emv line");
    if (rule.chip) image.chip = true;
    return (this->*rule.read)(s, w);
  }
  std::string names;
  for (const StatementRule& rule : kStatements)
    names += (names.empty() ? "" : ", ") + std::string(rule.name);
  return At(s.line, "not a card file line (" + names + ")");
}

// The word may be left out: `atr` alone stores an empty answer to reset, which still counts as the
// one atr line allowed.
Result Reader::Atr(const Statement& s, Words& w) {
  Bytes hex;
  if (w.size() > 2 || (w.size() == 2 && !ParseHex(w[1], &hex))) {
    return At(s.line, "atr takes one word of hex");
  }
  if (hex.size() > 33) return At(s.line, "atr: an answer to reset is at most 33 bytes");
  if (image.atr) return At(s.line, "a second atr line");
  image.atr = std::move(hex);
  return Ok();
}

Result Reader::Apdu(const Statement& s, Words& w) {
  // The rule set gets all the words, the leading apdu included, and does its own syntax check;
  // only the line number is added to its error.
  Result r = image.rules.Add(w);
  return r.ok ? r : At(s.line, r.text);
}

Result Reader::Protocol(const Statement& s, Words& w) {
  if (w.size() != 2 || (w[1] != "t0" && w[1] != "t1")) return At(s.line, "protocol t0|t1");
  image.t0 = w[1] == "t0";
  return Ok();
}

Result Reader::Pin(const Statement& s, Words& w) { return ParseSecret(s, w, 3, &image.pin); }

Result Reader::Puk(const Statement& s, Words& w) {
  // Kept because the pin line may come after the puk line: whether there is a PIN to unblock is
  // known only in Finish.
  puk_line = s.line;
  return ParseSecret(s, w, 10, &image.puk);
}

Result Reader::Key(const Statement& s, Words& w) {
  const char* const kForm =
      "key auth|imk|icc|imk-ac|imk-mac|imk-enc|icc-ac|icc-mac|icc-enc des3|aes HEX";
  if (w.size() != 4 || (w[2] != "des3" && w[2] != "aes")) return At(s.line, kForm);
  CardKey key;
  key.cipher = w[2] == "aes" ? Cipher::kAes : Cipher::kDes3;
  if (!ParseHex(w[3], &key.value)) return At(s.line, "key: the key in hex");
  const std::string& role = w[1];
  // The external authentication key belongs to the whole card and may be DES3 or AES, so it is
  // settled here, before the stricter rules for application keys.
  if (role == "auth") {
    Result r = CheckKeySize(key.cipher, key.value.size());
    if (!r.ok) return At(s.line, "key of the wrong length: " + r.text);
    if (image.auth_key) return At(s.line, "a second auth key");
    image.auth_key = std::move(key);
    return Ok();
  }
  // imk, icc (the AC key), or either with the purpose after a '-'.
  const std::string kind = role.substr(0, 3);
  // "imk-mac" gives kind "imk", use "mac" and u = 1. Plain "icc" stands for the AC key, so u
  // starts at kAc; plain "imk" keeps u = -1 and has its own branch below. "imk-" and "iccmac"
  // leave `use` empty in a role longer than three letters and are refused.
  const std::string use = role.size() > 4 && role[3] == '-' ? role.substr(4) : "";
  int u = role == "icc" ? kAc : -1;
  for (int i = 0; i < kUses; ++i) {
    if (use == kUseNames[i]) u = i;
  }
  if ((kind != "imk" && kind != "icc") || (role != "imk" && u < 0) ||
      (role.size() > 3 && use.empty())) {
    return At(s.line, kForm);
  }
  if (!df->emv) return At(s.line, "key " + role + ": belongs after an emv line");
  if (key.cipher != Cipher::kDes3) {
    return At(s.line, "key " + role + ": an EMV key is des3, not " + CipherName(key.cipher));
  }
  if (key.value.size() != 16) {
    return At(s.line, "key of the wrong length: an EMV key is des3 of 16 bytes, this one " +
                          std::to_string(key.value.size()));
  }
  AppKeys& k = keys[df];
  k.line = s.line;
  // The general issuer key has a slot of its own, so it can stand beside keys for single purposes
  // in any order of lines.
  if (role == "imk") {
    if (k.imk) return At(s.line, "a second key imk");
    k.imk = std::move(key.value);
    return Ok();
  }
  // `slot` is where this key goes, `other` the same purpose from the other source. Having both
  // would leave it open whether the card's key is derived or given, so the second one is refused
  // whichever comes first.
  std::optional<Bytes>& slot = (kind == "imk" ? k.issuer : k.card)[u];
  std::optional<Bytes>& other = (kind == "imk" ? k.card : k.issuer)[u];
  if (slot) return At(s.line, "a second " + kind + " key for " + kUseNames[u]);
  if (other) {
    return At(s.line, std::string("key imk-") + kUseNames[u] + " and key icc-" + kUseNames[u] +
                          ": one of them");
  }
  slot = std::move(key.value);
  return Ok();
}

Result Reader::Df(const Statement& s, Words& w) {
  CardDf d;
  // 0000 is refused because an identifier of 0 means "none" in this reader. Names are 5 to 16
  // bytes, the length ISO 7816-4 gives an AID.
  if (w.size() < 2 || w.size() > 3 || !Fid(w[1], &d.fid) || d.fid == 0x3F00 || d.fid == 0 ||
      d.fid == 0xFFFF) {
    return At(s.line, "df FID [name=AID]: FID is two bytes of hex, not 3F00");
  }
  if (w.size() == 3) {
    std::string v;
    if (!Option(w[2], "name", &v) || !ParseHex(v, &d.name) || d.name.size() < 5 ||
        d.name.size() > 16) {
      return At(s.line, "df: name=AID, 5 to 16 bytes of hex");
    }
  }
  for (const CardDf& other : image.dfs) {
    if (other.fid == d.fid) return At(s.line, "df: a second DF with that identifier");
    if (!d.name.empty() && other.name == d.name)
      return At(s.line, "df: a second DF with that name");
  }
  // DFs and the MF's own EFs share one set of identifiers. Ef makes the same check from its side,
  // so the clash is found in either order of lines.
  for (const CardEf& ef : image.mf.efs) {
    if (ef.fid == d.fid) return At(s.line, "df: an EF of the MF has that identifier");
  }
  // Must stay within the reserved capacity: a reallocation here would leave `df` and all map keys
  // pointing at freed memory.
  image.dfs.push_back(std::move(d));
  // ParseCardFile reserved room for every DF: this pointer, and the maps'
  // keys, stay valid while the reader goes on.
  df = &image.dfs.back();
  // The last record EF belongs to the DF before this one; without the reset, a record line right
  // after df would land there.
  records = nullptr;
  return Ok();
}

Result Reader::Fci(const Statement& s, Words&) {
  Bytes data;
  // Starts behind the word fci. ParseData reports the line of the token at fault, so an error deep
  // in a statement of many lines names the right one.
  size_t at = 1;
  Result r = ParseData(s.tokens, &at, false, &data);
  if (!r.ok) return r;
  if (data.size() > 254) return At(s.line, "an FCI holds at most 254 bytes");
  df->fci = std::move(data);
  fci_line[df] = s.line;
  return Ok();
}

// ef [FID] [sfi=N] [read=A] [update=A] binary DATA | records
Result Reader::Ef(const Statement& s, Words&) {
  CardEf ef;
  bool kind = false;
  size_t at = 1;
  // When the loop ends after binary or records, the increment has already run, so `at` is the
  // first token of DATA. In `ef 0101 sfi=1 binary 1234` it leaves with 4, the token 1234.
  for (; at < s.tokens.size() && !kind; ++at) {
    const Token& tok = s.tokens[at];
    std::string v;
    long n;
    if (tok.kind != Token::kWord) return At(tok.line, "ef: a { before binary");
    if (tok.text == "binary") {
      kind = true;
    } else if (tok.text == "records") {
      kind = true;
      ef.records = true;
    } else if (Option(tok.text, "sfi", &v)) {
      if (!ParseInt(v, 1, 30, &n)) return At(tok.line, "ef: sfi=N, 1 to 30");
      ef.sfi = static_cast<uint8_t>(n);
    } else if (Option(tok.text, "read", &v)) {
      if (!ParseAccess(v, &ef.read)) return At(tok.line, "ef: read=always|pin|auth|never");
    } else if (Option(tok.text, "update", &v)) {
      // An identifier is looked for only directly after ef. Anywhere else four hex digits fall
      // through to the syntax error.
      if (!ParseAccess(v, &ef.update)) return At(tok.line, "ef: update=always|pin|auth|never");
    } else if (at == 1 && Fid(tok.text, &ef.fid)) {
      // 0 marks an EF without an identifier further down, so a file may not write 0000 itself.
      if (ef.fid == 0x3F00 || ef.fid == 0x0000 || ef.fid == 0xFFFF) {
        return At(tok.line, "ef: 3F00, 0000 and FFFF are no EF identifiers");
      }
    } else {
      return At(tok.line, "ef [FID] [sfi=N] [read=ACCESS] [update=ACCESS] binary DATA | records");
    }
  }
  if (!kind) return At(s.line, "ef: binary DATA or records at the end");
  if (ef.fid == 0 && ef.sfi == 0) return At(s.line, "ef: an identifier or an sfi= is needed");
  if (ef.records) {
    if (at != s.tokens.size())
      return At(s.line, "ef ... records: its records follow on record lines");
  } else {
    Result r = ParseData(s.tokens, &at, false, &ef.data);
    if (!r.ok) return r;
    // 0x7FFF is the largest offset in the 15 bits that READ and UPDATE BINARY have for one.
    if (ef.data.size() > 0x7FFF) return At(s.line, "a transparent EF holds at most 32767 bytes");
  }
  // Identifiers and SFIs must be unique within their DF only; the value 0 is skipped, since
  // several EFs may go without one or the other.
  for (const CardEf& other : df->efs) {
    if (ef.fid != 0 && other.fid == ef.fid)
      return At(s.line, "ef: a second EF with that identifier here");
    if (ef.sfi != 0 && other.sfi == ef.sfi) return At(s.line, "ef: a second EF with that SFI here");
  }
  for (const CardDf& other : image.dfs) {
    if (ef.fid != 0 && df == &image.mf && other.fid == ef.fid) {
      return At(s.line, "ef: a DF has that identifier");
    }
  }
  df->efs.push_back(std::move(ef));
  // Taken after the push, from the element in the vector: `ef` is local and has been moved from,
  // and the push may have moved the EFs already there. After a binary EF it is null, so a record
  // line is refused instead of going to an older EF.
  records = df->efs.back().records ? &df->efs.back() : nullptr;
  return Ok();
}

Result Reader::Record(const Statement& s, Words&) {
  long n;
  if (s.tokens.size() < 2 || s.tokens[1].kind != Token::kWord ||
      !ParseInt(s.tokens[1].text, 1, 254, &n)) {
    return At(s.line, "record N DATA: N is 1 to 254");
  }
  if (!records) return At(s.line, "a record line without an \"ef ... records\" line before it");
  // Records may come in any order and with gaps, but a number may be given once only.
  if (records->record.count(static_cast<int>(n)))
    return At(s.line, "record " + std::to_string(n) + " twice");
  Bytes data;
  size_t at = 2;
  Result r = ParseData(s.tokens, &at, false, &data);
  if (!r.ok) return r;
  if (data.size() > 254) return At(s.line, "a record holds at most 254 bytes");
  records->record[static_cast<int>(n)] = std::move(data);
  if (records->sfi != 0) record_line[{df, records->sfi}][static_cast<int>(n)] = s.line;
  return Ok();
}

Result Reader::Emv(const Statement& s, Words& w) {
  if (w.size() != 1) return At(s.line, "emv takes no words");
  // Applications are selected by name, so neither the MF nor a DF without a name can hold one.
  if (df == &image.mf) return At(s.line, "emv: belongs after a df line");
  if (df->name.empty()) return At(s.line, "emv: the DF needs a name= (its AID)");
  if (df->emv) return At(s.line, "a second emv line for this DF");
  df->emv.emplace();
  emv_line[df] = s.line;
  return Ok();
}

Result Reader::Aip(const Statement& s, Words& w) {
  Bytes hex;
  if (w.size() != 2 || !ParseHex(w[1], &hex) || hex.size() != 2) {
    return At(s.line, "aip: two bytes of hex");
  }
  df->emv->aip = hex;
  aip_line[df] = s.line;
  return Ok();
}

Result Reader::Afl(const Statement& s, Words& w) {
  // The AFL may be written a group a word.
  std::string all;
  for (size_t i = 1; i < w.size(); ++i) all += w[i];
  Bytes hex;
  if (!ParseHex(all, &hex) || hex.empty() || hex.size() % 4 != 0 || hex.size() > 252) {
    return At(s.line, "afl: groups of four bytes of hex");
  }
  // A group such as 08 01 02 01 reads SFI 1 (08 >> 3), records 1 to 2, one of them for offline
  // authentication. The last number may not be below the first, and the count not above last -
  // first + 1: 10 01 01 02 claims two out of one record and is refused. Whether the records exist
  // is checked in CheckApp, as their lines may follow.
  for (size_t i = 0; i < hex.size(); i += 4) {
    const int sfi = hex[i] >> 3;
    if ((hex[i] & 7) != 0 || sfi < 1 || sfi > 30 || hex[i + 1] == 0 || hex[i + 2] < hex[i + 1] ||
        hex[i + 3] > hex[i + 2] - hex[i + 1] + 1) {
      return At(s.line, "afl: group " + std::to_string(i / 4 + 1) +
                            " is no SFI << 3, first, last, offline count");
    }
  }
  df->emv->afl = hex;
  afl_line[df] = s.line;
  return Ok();
}

// atc N, last-online-atc N
Result Reader::Counter(const Statement& s, Words& w) {
  // Serves both counters, told apart by w[0]. The upper limit is that of the two bytes an ATC has.
  long n;
  if (w.size() != 2) return At(s.line, w[0] + " takes one word");
  if (!ParseInt(w[1], 0, 0xFFFF, &n)) return At(s.line, w[0] + ": 0 to 65535");
  (w[0] == "atc" ? df->emv->atc : df->emv->last_online_atc) = static_cast<uint16_t>(n);
  return Ok();
}

Result Reader::OfflineLimit(const Statement& s, Words& w) {
  if (w.size() != 2) return At(s.line, "offline-limit takes one word");
  // Up to the 12 digits an amount has (wider than a long of 32 bits).
  if (w[1].empty() || w[1].size() > 12 ||
      w[1].find_first_not_of("0123456789") != std::string::npos) {
    return At(s.line, "offline-limit: 0 to 999999999999");
  }
  // Cannot throw: the word holds 1 to 12 digits and nothing else, far below the limit of 64 bits.
  df->emv->offline_limit = std::stoull(w[1]);
  return Ok();
}

Result Reader::Iad(const Statement& s, Words& w) {
  Bytes hex;
  if (w.size() != 2) return At(s.line, "iad takes one word");
  // This is the widest limit. The tighter one for cvn 2 waits for CheckApp, because the cvn line
  // may come later.
  if (!ParseHex(w[1], &hex) || hex.size() > 32) return At(s.line, "iad: up to 32 bytes of hex");
  df->emv->iad = hex;
  iad_line[df] = s.line;
  return Ok();
}

Result Reader::Arpc(const Statement& s, Words& w) {
  if (w.size() != 2 || (w[1] != "1" && w[1] != "2")) return At(s.line, "arpc 1|2");
  df->emv->arpc_method = w[1] == "1" ? 1 : 2;
  return Ok();
}

Result Reader::IssuerAuth(const Statement& s, Words& w) {
  if (w.size() != 2 || (w[1] != "required" && w[1] != "optional")) {
    return At(s.line, "issuer-auth required|optional");
  }
  df->emv->issuer_auth_required = w[1] == "required";
  return Ok();
}

Result Reader::Cvn(const Statement& s, Words& w) {
  if (w.size() != 2 || (w[1] != "1" && w[1] != "2")) return At(s.line, "cvn 1|2");
  df->emv->cvn = w[1] == "1" ? 1 : 2;
  return Ok();
}

Result Reader::CaIndex(const Statement& s, Words& w) {
  Bytes hex;
  if (w.size() != 2 || !ParseHex(w[1], &hex) || hex.size() != 1) {
    return At(s.line, "ca-index: one byte of hex");
  }
  OdaLines& o = oda[df];
  if (o.ca_index) return At(s.line, "a second ca-index line");
  o.ca_index = hex[0];
  o.line = s.line;
  return Ok();
}

// The one certificate that is taken ready-made: signing it would need the CA's private key, which
// the file does not hold. Its length also tells the CA key's size, from which BuildOda works out
// how much of the issuer's modulus it covers.
Result Reader::IssuerCertificate(const Statement& s, Words& w) {
  Bytes hex;
  if (w.size() != 2 || !ParseHex(w[1], &hex) || hex.size() < 64 || hex.size() > 248) {
    return At(s.line, "issuer-certificate: 64 to 248 bytes of hex (the CA key's size)");
  }
  OdaLines& o = oda[df];
  if (!o.issuer_certificate.empty()) return At(s.line, "a second issuer-certificate line");
  o.issuer_certificate = std::move(hex);
  o.line = s.line;
  return Ok();
}

// rsa issuer|icc|pin EXPONENT MODULUS PRIVATE-EXPONENT
Result Reader::Rsa(const Statement& s, Words& w) {
  if (w.size() != 5 || (w[1] != "issuer" && w[1] != "icc" && w[1] != "pin")) {
    return At(s.line, "rsa issuer|icc|pin EXPONENT MODULUS PRIVATE-EXPONENT");
  }
  RsaKey key;
  if (!ParseHex(w[2], &key.exponent) || !ParseHex(w[3], &key.modulus) ||
      !ParseHex(w[4], &key.private_exponent)) {
    return At(s.line, "rsa: the exponent, modulus and private exponent in hex");
  }
  Result r = CheckRsaKey(key);
  if (!r.ok) return At(s.line, "rsa " + w[1] + ": " + r.text);
  OdaLines& o = oda[df];
  // All three keys pass the same check and differ only in the slot. Holding the slot by reference
  // lets one test catch a repeated line for each.
  std::optional<RsaKey>& slot = w[1] == "issuer" ? o.issuer : w[1] == "icc" ? o.icc : o.pin;
  if (slot) return At(s.line, "a second rsa " + w[1] + " line");
  slot = std::move(key);
  o.line = s.line;
  return Ok();
}

Result Reader::Certificates(const Statement& s, Words& w) {
  std::string v;
  long n;
  if (w.size() != 2 || !Option(w[1], "sfi", &v) || !ParseInt(v, 1, 30, &n)) {
    return At(s.line, "certificates sfi=N, 1 to 30");
  }
  OdaLines& o = oda[df];
  if (o.certificates_sfi) return At(s.line, "a second certificates line");
  o.certificates_sfi = static_cast<int>(n);
  o.certificates_line = s.line;
  return Ok();
}

Result Reader::DdaAnswer(const Statement& s, Words& w) {
  if (w.size() != 2 || (w[1] != "80" && w[1] != "77")) return At(s.line, "dda-answer 80|77");
  df->emv->dda_in_77 = w[1] == "77";
  return Ok();
}

Result Reader::Fault(const Statement& s, Words& w) {
  if (w.size() < 2) return At(s.line, "fault NAME...");
  OdaLines& o = oda[df];
  // Several names may share a line, and further fault lines add to the set; nothing clears a flag
  // again.
  for (size_t i = 1; i < w.size(); ++i) {
    const FaultName* f = nullptr;
    for (const FaultName& k : kFaults) {
      if (w[i] == k.name) f = &k;
    }
    if (!f) {
      std::string names;
      for (const FaultName& k : kFaults) names += (names.empty() ? "" : ", ") + std::string(k.name);
      return At(s.line, "fault: " + w[i] + " is none of " + names);
    }
    o.faults.*(f->flag) = true;
  }
  o.fault_line = s.line;
  return Ok();
}

// Runs once all statements are read. It holds the given lines against the AIP, then adds the EF
// with as many records as BuildOda will fill, so BuildOda may dereference the required keys
// without testing them.
Result Reader::AddCertificateRecords(CardDf& d) {
  const EmvImage& app = *d.emv;
  const Claims claims = ClaimsOf(app.aip);
  OdaLines& o = oda[&d];
  const bool any = o.ca_index || !o.issuer_certificate.empty() || o.issuer || o.icc || o.pin ||
                   o.certificates_sfi || o.fault_line;
  if (!claims.sda && !claims.icc()) {
    if (any) {
      // The first line that is not 0 is reported; any of the three may be absent when only a
      // certificates or a fault line was given.
      return At(o.line                ? o.line
                : o.certificates_line ? o.certificates_line
                                      : o.fault_line,
                "offline authentication lines, but the AIP claims neither SDA nor DDA nor CDA");
    }
    return Ok();
  }
  const char* method = claims.method();
  std::string missing;
  // Gathers every missing statement into one message, so the file can be completed in one go. `rsa
  // pin` is not asked for, since the PIN encipherment key is optional whatever the AIP claims.
  auto need = [&](bool have, const char* what) {
    if (!have) missing += (missing.empty() ? "" : ", ") + std::string(what);
  };
  need(o.ca_index.has_value(), "ca-index");
  need(!o.issuer_certificate.empty(), "issuer-certificate");
  need(o.issuer.has_value(), "rsa issuer");
  if (claims.icc()) need(o.icc.has_value(), "rsa icc");
  need(o.certificates_sfi != 0, "certificates");
  if (!missing.empty()) {
    return At(aip_line[&d], std::string("the AIP claims ") + method + " and the card lacks: " +
                                missing);
  }
  if (!claims.icc() && o.icc) return At(o.line, "rsa icc: the AIP claims neither DDA nor CDA");
  for (const CardEf& e : d.efs) {
    if (e.sfi == o.certificates_sfi) {
      return At(o.certificates_line, "certificates: the DF has an EF with that SFI already");
    }
  }
  CardEf ef;
  ef.sfi = static_cast<uint8_t>(o.certificates_sfi);
  ef.records = true;
  const int count = claims.records(o.pin.has_value());
  for (int n = 1; n <= count; ++n) {
    // An empty 70 template passes CheckApp's test for records the AFL names and yields nothing to
    // a tag search. The line is that of the certificates statement, as these records have none of
    // their own.
    ef.record[n] = {0x70, 0x00};
    record_line[{&d, ef.sfi}][n] = o.certificates_line;
  }
  // May move the EFs already in the list, so pointers to them taken earlier are void. This is why
  // it runs before CheckApp looks any EF up.
  d.efs.push_back(std::move(ef));
  return Ok();
}

Result Reader::BuildOda(CardDf& d,
                        const std::function<std::optional<Bytes>(const Bytes&)>& find) {
  EmvImage& app = *d.emv;
  OdaLines& o = oda[&d];
  // No certificates line at this point means an AIP without claims: AddCertificateRecords has
  // refused every other way to get here.
  if (!o.certificates_sfi) return Ok();
  const Claims claims = ClaimsOf(app.aip);
  const bool sda = claims.sda;
  const int sfi = o.certificates_sfi;
  const int count = claims.records(o.pin.has_value());
  // The AFL names every certificate record and marks none: a kernel must
  // read them all, and they cannot sign themselves.
  std::vector<bool> named(static_cast<size_t>(count) + 1, false);
  for (size_t i = 0; i < app.afl.size(); i += 4) {
    if ((app.afl[i] >> 3) != sfi) continue;
    if (app.afl[i + 3] != 0) {
      return At(afl_line[&d], "the AFL marks certificate records (SFI " + std::to_string(sfi) +
                                  ") for offline authentication");
    }
    for (int n = app.afl[i + 1]; n <= app.afl[i + 2] && n <= count; ++n) {
      named[static_cast<size_t>(n)] = true;
    }
  }
  // Index 0 of `named` is not used, so that indexes equal record numbers. A record left out here
  // would never be read by a terminal that follows the AFL.
  for (int n = 1; n <= count; ++n) {
    if (!named[static_cast<size_t>(n)]) {
      return At(afl_line[&d], "the AFL does not name certificate record " + std::to_string(n) +
                                  " of SFI " + std::to_string(sfi) + " (records 1 to " +
                                  std::to_string(count) + ")");
    }
  }
  CardEf* ef = nullptr;
  for (CardEf& e : d.efs) {
    if (e.sfi == sfi) ef = &e;
  }

  // Gives a pointer into the image, null for a record the card lacks. It is good only while the
  // EF's records stay unchanged, so it is used before any certificate is written.
  auto record_of = [&](int s, int n) -> const Bytes* {
    for (const CardEf& e : d.efs) {
      if (e.sfi == s && e.records) {
        auto it = e.record.find(n);
        return it == e.record.end() ? nullptr : &it->second;
      }
    }
    return nullptr;
  };
  Bytes static_data;
  // The result goes into two signatures below, the signed static data and the ICC certificate.
  // Both must cover the same bytes, so it is built once.
  Result r = StaticData(app.afl, record_of, find({0x9F, 0x4A}), app.aip, &static_data);
  if (!r.ok) return At(afl_line[&d], r.text);

  const RsaKey& issuer = *o.issuer;
  const size_t ca_size = o.issuer_certificate.size();
  // Guards the subtraction that follows: with unsigned sizes a certificate shorter than the
  // overhead would wrap to a huge room.
  if (ca_size <= kIssuerCertificateOverhead) {
    return At(o.line, "issuer-certificate: too short for any key");
  }
  // The certificate has room for its size less the overhead. What does not fit of the issuer's
  // modulus goes into tag 92; when all of it fits the remainder is empty and the tag is left out.
  Bytes issuer_remainder = Remainder(issuer.modulus, ca_size - kIssuerCertificateOverhead);
  if (o.faults.issuer_remainder) {
    // With no remainder there is no byte to change, and the fault would silently do nothing. The
    // same rule holds for the ICC key's remainder.
    if (issuer_remainder.empty()) {
      return At(o.fault_line, "fault issuer-remainder: the issuer key fits its certificate");
    }
    issuer_remainder.back() ^= 0x01;
  }
  Bytes first = Concat2(Tlv({0x8F}, {*o.ca_index}), Tlv({0x9F, 0x32}, issuer.exponent));
  if (!issuer_remainder.empty()) first = Concat2(first, Tlv({0x92}, issuer_remainder));
  ef->record[1] = Tlv({0x70}, first);
  ef->record[2] = Tlv({0x70}, Tlv({0x90}, o.issuer_certificate));
  // Records 1 and 2 are fixed, the rest close up: the ICC pair is 3 and 4 without SDA, 4 and 5
  // with it, and the PIN pair follows. The last number must equal Claims::records, or an empty 70
  // stays behind.
  int next = 3;
  if (sda) {
    static const Bytes kDac = {0xDA, 0xC0};
    Bytes ssad;
    r = SignStaticData(issuer, kDac, static_data, o.faults.ssad_hash, &ssad);
    if (!r.ok) return At(o.line, r.text);
    ef->record[next++] = Tlv({0x70}, Tlv({0x93}, ssad));
  }
  std::optional<Bytes> pan = find({0x5A});
  Bytes expiry = {0x12, 0x49};
  if (std::optional<Bytes> end = find({0x5F, 0x24}); end && end->size() == 3) {
    // 5F24 is YYMMDD and a certificate holds MMYY, so month and year change places: 281231 gives
    // 12 28. Without a usable 5F24 the default, 12 49, stands for December 2049.
    expiry = {(*end)[1], (*end)[0]};
  }
  if (claims.icc()) {
    const RsaKey& icc = *o.icc;
    if (!pan || pan->empty() || pan->size() > 10) {
      return At(o.line, "rsa icc: no record the AFL names holds the PAN (5A)");
    }
    // `pan` is a copy, so the 5A record keeps the true number and the certificate disagrees with
    // it.
    if (o.faults.icc_pan) {
      // The last digit before the padding, one up.
      for (size_t i = pan->size() * 2; i-- > 0;) {
        // i counts half bytes from the end, even ones being the high half. With 12 34 5F the F at
        // i = 5 is passed over, and the 5 at i = 4 becomes 6, giving 12 34 6F. A 9 becomes 0 with
        // no carry, so exactly one digit changes.
        uint8_t& b = (*pan)[i / 2];
        const int shift = i % 2 == 0 ? 4 : 0;
        const int digit = (b >> shift) & 0x0F;
        if (digit == 0x0F) continue;
        b = static_cast<uint8_t>((b & ~(0x0F << shift)) | (((digit + 1) % 10) << shift));
        break;
      }
    }
    // A separate copy: the expired date is for the ICC key only, and the PIN key's certificate
    // below still uses `expiry`.
    Bytes icc_expiry = expiry;
    if (o.faults.icc_expired) icc_expiry = {0x12, 0x20};
    IccCertificate cert;
    r = CertifyIccKey(issuer, icc, *pan, icc_expiry, {0x00, 0x00, 0x01}, static_data,
                      o.faults.icc_hash, &cert);
    if (!r.ok) return At(o.line, r.text);
    if (o.faults.icc_remainder) {
      if (cert.remainder.empty()) {
        return At(o.fault_line, "fault icc-remainder: the ICC key fits its certificate");
      }
      cert.remainder.back() ^= 0x01;
    }
    Bytes icc_objects = Tlv({0x9F, 0x47}, icc.exponent);
    if (!cert.remainder.empty()) icc_objects = Concat2(icc_objects, Tlv({0x9F, 0x48}, cert.remainder));
    ef->record[next++] = Tlv({0x70}, icc_objects);
    ef->record[next++] = Tlv({0x70}, Tlv({0x9F, 0x46}, cert.certificate));
    // The card signs dynamic data while it runs, so it takes the private key along, with the
    // faults that concern those signatures. The other faults are already fixed in the records.
    app.icc_rsa = icc;
    app.cda = claims.cda;
    app.dda_wrong_hash = o.faults.dda_hash;
    app.cda_wrong_transaction_hash = o.faults.cda_transaction_hash;
    app.cda_wrong_cryptogram = o.faults.cda_cryptogram;
    if (claims.cda) {
      // The combined signature covers the unpredictable number of each
      // GENERATE AC: its CDOLs must ask for one.
      auto names_un = [](const std::vector<DolEntry>& dol) {
        return std::any_of(dol.begin(), dol.end(), [](const DolEntry& e) {
          return e.tag == Bytes{0x9F, 0x37};
        });
      };
      // The CDOL2 is optional; when the card has none, only the CDOL1 has to name the number.
      if (!names_un(app.cdol1) || (app.cdol2 && !names_un(*app.cdol2))) {
        return At(aip_line[&d],
                  "the AIP claims CDA and a CDOL (8C or 8D) names no "
                  "unpredictable number (9F37)");
      }
    }
    // A DDOL is optional too, but one that is present must name something, and its data is limited
    // to 128 bytes.
    if (std::optional<Bytes> ddol = find({0x9F, 0x49})) {
      std::optional<std::vector<DolEntry>> dol = ParseDol(*ddol);
      if (!dol || dol->empty() || DolDataSize(*dol) > 128) {
        return At(o.line, "the DDOL (9F49) is no data object list");
      }
      app.ddol = std::move(*dol);
    }
  } else if (o.faults.icc_hash || o.faults.icc_expired || o.faults.icc_pan ||
             o.faults.icc_remainder || o.faults.dda_hash) {
    return At(o.fault_line, "fault: the card does no DDA, it has no ICC certificate");
  }
  if ((o.faults.cda_transaction_hash || o.faults.cda_cryptogram) && !claims.cda) {
    return At(o.fault_line, "fault: the card does no CDA");
  }
  if (o.pin) {
    // The PIN encipherment key's certificate: the ICC certificate's layout
    // without the static data.
    if (!pan || pan->empty() || pan->size() > 10) {
      return At(o.line, "rsa pin: no record the AFL names holds the PAN (5A)");
    }
    IccCertificate cert;
    // No static data and no wrong hash here: the faults of the ICC certificate's hash and date do
    // not reach this one.
    r = CertifyIccKey(issuer, *o.pin, *pan, expiry, {0x00, 0x00, 0x02}, {}, false, &cert);
    if (!r.ok) return At(o.line, r.text);
    Bytes objects = Tlv({0x9F, 0x2E}, o.pin->exponent);
    if (!cert.remainder.empty()) objects = Concat2(objects, Tlv({0x9F, 0x2F}, cert.remainder));
    ef->record[next++] = Tlv({0x70}, objects);
    ef->record[next++] = Tlv({0x70}, Tlv({0x9F, 0x2D}, cert.certificate));
    app.pin_rsa = *o.pin;
  }
  // As with the other faults, one that could have no effect is an error, so a test card cannot
  // pass for faulty when it is not.
  if (!sda && o.faults.ssad_hash) {
    return At(o.fault_line, "fault ssad-hash: the card does no SDA");
  }
  return Ok();
}

Result Reader::CheckApp(CardDf& d) {
  EmvImage& app = *d.emv;
  const int line = emv_line[&d];
  // These three come first because later steps count on them: ClaimsOf reads the AIP's first byte,
  // and the records and tags are found by way of the AFL.
  if (app.aip.empty()) return At(line, "the application has no aip line");
  if (app.afl.empty()) return At(line, "the application has no afl line");
  if (d.fci.empty()) return At(line, "the application has no fci line");
  if (app.cvn == 2 && app.iad.size() > 15) {
    return At(iad_line[&d], "iad: with cvn 2 it is the issuer's part of 9F10, 15 bytes at most");
  }
  // Without a PDOL in the FCI the application simply asks for no data. One that is there must
  // parse and ask for at most 250 bytes, so that the terminal's answer fits a short command.
  if (std::optional<Bytes> pdol = FindTag(d.fci, {0x9F, 0x38})) {
    std::optional<std::vector<DolEntry>> dol = ParseDol(*pdol);
    if (!dol || DolDataSize(*dol) > 250)
      return At(fci_line[&d], "the FCI's PDOL (9F38) is no data object list");
    app.pdol = std::move(*dol);
  }
  if (std::optional<Bytes> label = FindTag(d.fci, {0x50})) app.label = *label;
  if (std::optional<Bytes> prio = FindTag(d.fci, {0x87})) app.priority = *prio;

  Result made = AddCertificateRecords(d);
  if (!made.ok) return made;
  // Every record the AFL names must be there, each one 70 template.
  for (size_t i = 0; i < app.afl.size(); i += 4) {
    const int sfi = app.afl[i] >> 3;
    const CardEf* ef = nullptr;
    for (const CardEf& e : d.efs) {
      if (e.sfi == sfi && e.records) ef = &e;
    }
    // An int counter, so a last record of 255 cannot wrap round. Certificate records go through
    // the same test, which their placeholders meet.
    for (int n = app.afl[i + 1]; n <= app.afl[i + 2]; ++n) {
      if (!ef || !ef->record.count(n)) {
        return At(afl_line[&d], "the AFL names record " + std::to_string(n) + " of SFI " +
                                    std::to_string(sfi) + ", which the card lacks");
      }
      if (!OneObject(ef->record.at(n), {0x70})) {
        return At(record_line[{&d, sfi}][n],
                  "record " + std::to_string(n) + " of SFI " + std::to_string(sfi) +
                      " is named by the AFL and is not one 70{ } template");
      }
    }
  }
  // Each record is one template; search them one by one. The line is the
  // record's.
  int found_line = line;
  auto find = [&](const Bytes& tag) -> std::optional<Bytes> {
    // The search follows the order of the AFL and the first hit wins. Data in records the AFL does
    // not name is not found, as a terminal would not read it either.
    for (size_t i = 0; i < app.afl.size(); i += 4) {
      const int sfi = app.afl[i] >> 3;
      for (const CardEf& e : d.efs) {
        if (e.sfi != sfi || !e.records) continue;
        for (int n = app.afl[i + 1]; n <= app.afl[i + 2]; ++n) {
          // at() throws for a missing record; the loop above has already made sure that each one
          // named is there.
          if (std::optional<Bytes> v = FindTag(e.record.at(n), tag)) {
            // Holds the line of the latest hit only, so an error about a found value must be made
            // before the next search. The checks of 8C and 8D below keep to that.
            found_line = record_line[{&d, sfi}][n];
            return v;
          }
        }
      }
    }
    return std::nullopt;
  };
  std::optional<Bytes> cdol1 = find({0x8C});
  if (!cdol1) return At(line, "no record the AFL names holds a CDOL1 (8C)");
  std::optional<std::vector<DolEntry>> dol1 = ParseDol(*cdol1);
  if (!dol1 || DolDataSize(*dol1) > 250) {
    return At(found_line, "the CDOL1 (8C) is no data object list");
  }
  app.cdol1 = std::move(*dol1);
  if (std::optional<Bytes> cdol2 = find({0x8D})) {
    std::optional<std::vector<DolEntry>> dol2 = ParseDol(*cdol2);
    if (!dol2 || DolDataSize(*dol2) > 250) {
      return At(found_line, "the CDOL2 (8D) is no data object list");
    }
    app.cdol2 = std::move(*dol2);
  }

  // The keys: the card's own, or derived from the issuer's (option A).
  const AppKeys& k = keys[&d];
  // In the order of KeyUse: ac, mac, enc. The loop fills each by its index.
  Bytes* const out[kUses] = {&app.master_key, &app.mac_key, &app.enc_key};
  // The card's own key goes first, then the issuer key for the purpose, then the general imk. With
  // `key imk` X and `key icc-mac` Y the MAC key is Y itself, while the AC and ENC keys are derived
  // from X.
  for (int u = 0; u < kUses; ++u) {
    if (k.card[u]) {
      *out[u] = *k.card[u];
      continue;
    }
    const std::optional<Bytes>& issuer = k.issuer[u] ? k.issuer[u] : k.imk;
    // A purpose without any key stays empty and is no error here; only the AC key is demanded
    // after the loop.
    if (!issuer) continue;
    std::optional<Bytes> pan = find({0x5A});
    if (!pan || pan->empty() || pan->size() > 10) {
      return At(k.line, "key imk: no record the AFL names holds the PAN (5A)");
    }
    std::optional<Bytes> psn = find({0x5F, 0x34});
    std::optional<uint8_t> seq;
    // The sequence number 5F34 may be absent. `seq` then stays empty, which tells the derivation
    // that there is none.
    if (psn && psn->size() == 1) seq = (*psn)[0];
    Result r = DeriveIccMasterKey(*issuer, *pan, seq, out[u]);
    if (!r.ok) return At(k.line, "key imk: " + r.text);
  }
  if (app.master_key.empty()) return At(line, "the application has no key (key imk or key icc)");
  // Last, as it needs the parsed CDOLs for the CDA check and the records that `find` searches.
  // `find` refers to locals of this call, so it must not be kept beyond it.
  return BuildOda(d, find);
}

Result Reader::Finish() {
  if (image.puk && !image.pin) return At(puk_line, "puk: the card has no pin line to unblock");
  // Works on the DFs in place, by reference: CheckApp fills in the keys, lists and certificate
  // records that the reader could not know line by line.
  for (CardDf& d : image.dfs) {
    if (d.emv) {
      Result r = CheckApp(d);
      if (!r.ok) return r;
    }
  }
  return Ok();
}

}  // namespace

Result ParseCardFile(const std::string& path, const std::string& text, CardImage* out) {
  std::vector<Statement> statements;
  Result r = Tokenize(text, &statements);
  if (!r.ok) return Error(path + ":" + r.text);
  // An empty file would replace a card with one that answers nothing.
  if (statements.empty()) return Error(path + ":1: no statement: the file describes no card");
  Reader reader;
  reader.image.mf.fid = 0x3F00;
  // DFs are kept where they are: the reader points at them while it reads.
  size_t dfs = 0;
  // Counts every statement that starts with df, including ones that will turn out wrong. That is
  // at least as many as Df ever adds, so its push never reallocates.
  for (const Statement& s : statements) {
    if (!s.tokens.empty() && s.tokens[0].text == "df") ++dfs;
  }
  reader.image.dfs.reserve(dfs);
  // Points into `reader` itself, so the reader must not be copied or moved from here on.
  reader.df = &reader.image.mf;
  // Stops at the first error. `*out` is written only after every check has passed, so on failure
  // the caller's card is unchanged.
  for (const Statement& s : statements) {
    r = reader.Read(s);
    if (!r.ok) return Error(path + ":" + r.text);
  }
  r = reader.Finish();
  if (!r.ok) return Error(path + ":" + r.text);
  *out = std::move(reader.image);
  return Ok();
}

}  // namespace ptsim

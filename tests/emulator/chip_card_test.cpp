// The chip card engine in the contact slot, the SAM slots and the
// contactless field: ISO files, PIN and PUK, authentication, T=0, counters
// that outlive a power-down, the payment application against known answers,
// and card files refused whole.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/models/emv_profile.h"
#include "emulator/models/tlv.h"
#include "emulator/terminal.h"
#include "front_end.h"
#include "harness.h"

namespace {

using ptsim::Bytes;
using pttest::Hex;

// Upper-case hex without blanks, two digits a byte: 6F 09 gives "6F09". The tests cut answers at
// fixed places, so an offset in a string is always twice the offset in bytes.
std::string Compact(const Bytes& b) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t x : b) {
    out += kDigits[x >> 4];
    out += kDigits[x & 0x0F];
  }
  return out;
}

// The build defines PT_SOURCE_DIR, so the sample cards and the vectors are found whatever folder
// the test runs in.
std::string Source(const std::string& rel) { return std::string(PT_SOURCE_DIR) + "/" + rel; }

// A card file in the test's temporary folder, removed at the end.
class CardFile {
 public:
  // Each object gets a path of its own, even for a text used before. One test depends on this: the
  // same text under a second path counts as another card.
  explicit CardFile(const std::string& text) {
    static int n = 0;
    path_ = ::testing::TempDir() + "ptsim_chip_" + std::to_string(getpid()) + "_" +
            std::to_string(n++) + ".card";
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~CardFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Where a card is held, and how it is put there and powered.
struct Holder {
  const char* name;
  // The file's path is appended after a blank, so this ends with the last word before it.
  std::string load;             // the control line's words before FILE
  std::vector<std::string> in;  // control lines after it
  std::vector<uint8_t> power_up;
  uint8_t apdu, power_down;
};

// Here the card is inserted after the load; the next two holders have no such line, because their
// load line alone puts the card in place.
const Holder kIccard = {"iccard", "iccard load", {"iccard insert"}, {65}, 66, 67};
const Holder kSam = {"sam9", "sam9 load", {}, {129}, 130, 131};
const Holder kField = {"nfc", "nfc card chip", {}, {48, 49}, 50, 51};

// A terminal with one chip card in one holder, talked to as its module.
class Chip {
 public:
  explicit Chip(const Holder& holder) : h_(holder) {}
  // Stops at the first line that is refused and returns its result, so a test can look at the
  // message. Loading again on the same Chip repeats the lines that put the card in.
  ptsim::Result Load(const std::string& path) {
    ptsim::Result r = t_.Control(h_.load + " " + path);
    if (!r.ok) return r;
    for (const std::string& line : h_.in) {
      r = t_.Control(line);
      if (!r.ok) return r;
    }
    return r;
  }
  void PowerUp() {
    // The replies are not looked at. A card that did not get its power shows in the next Send,
    // which then gives "-".
    for (uint8_t c : h_.power_up) Handle(c, "");
  }
  void PowerDown() { Handle(h_.power_down, ""); }
  // The response APDU in hex; "-" when the slot answered with result 0.
  std::string Send(const std::string& apdu) {
    const Bytes body = Handle(h_.apdu, apdu);
    // Result 0 becomes "-", which no status word can be, so a test can tell "the slot did not
    // reach the card" from "the card refused".
    if (body.empty() || body[0] != 1) return "-";
    return Compact(Bytes(body.begin() + 1, body.end()));
  }
  // As a terminal sends it: 61xx fetched with GET RESPONSE, 6Cxx sent again
  // with the Le it names.
  std::string Transmit(const std::string& apdu) {
    std::string r = Send(apdu);
    // Exactly four digits means a status word alone, so data that happens to begin with 6C is not
    // taken for a wrong Le.
    if (r.size() == 4 && r.compare(0, 2, "6C") == 0) {
      // The first eight digits are CLA INS P1 P2; the length the card named becomes the Le. Thus
      // 00B0000000 answered by 6C05 is sent again as 00B0000005. Any command data would be lost
      // here, which fits, since this is for commands that have none.
      r = Send(Compact(Hex(apdu)).substr(0, 8) + r.substr(2));
    }
    std::string data;
    // Takes the data off before each 61xx and asks for the xx bytes still held: 610B leads to
    // 00C000000B. The last piece ends with another status word, which stops the loop, so the
    // caller sees all the data and one final status.
    while (r.size() >= 4 && r.compare(r.size() - 4, 2, "61") == 0) {
      data += r.substr(0, r.size() - 4);
      r = Send("00C00000" + r.substr(r.size() - 2));
    }
    return data + r;
  }
  // For lines a test counts on: a refusal is a test failure. Where the refusal is what is tested,
  // the line goes through terminal() instead.
  std::string Control(const std::string& line) {
    const ptsim::Result r = t_.Control(line);
    EXPECT_TRUE(r.ok) << line << ": " << r.text;
    return r.text;
  }
  std::string State() { return Control(std::string(h_.name) + " card-state"); }
  ptsim::Terminal& terminal() { return t_; }

 private:
  // Passes the request straight to the model, without a frame. No reply at all becomes an empty
  // body, which Send turns into "-".
  Bytes Handle(uint8_t command, const std::string& body) {
    ptsim::Request r;
    r.port = 3;
    r.command = command;
    r.body = Hex(body);
    std::optional<ptsim::Reply> reply = t_.controller().FindModel(h_.name)->Handle(r);
    return reply ? reply->body : Bytes{};
  }
  Holder h_;
  // Each Chip has a whole terminal of its own, so tries and transaction counters start from the
  // card file's values in every test and every pass of a loop that makes a new one.
  ptsim::Terminal t_;
};

// PIN and PUK blocks (format 2) of the fixture's secrets.
const std::string kPin = "241234FFFFFFFFFF";
// The 2 is the format and the 4 the number of digits; F fills the block to eight bytes. The digits
// differ from the card's PIN, so each try costs one.
const std::string kWrongPin = "249999FFFFFFFFFF";
// The same form with eight digits: 28, then 12345678, then three bytes of fill.
const std::string kPuk = "2812345678FFFFFF";
const std::string kWrongPuk = "2887654321FFFFFF";

// The order of the lines matters: the EFs before the df line belong to the MF, and 5001 after it
// to the DF. 2F02 may be read freely but not written, 0012 needs the PIN for both, and 0013 can be
// read only after an authentication with the "auth" key. Without "protocol t0" the card speaks
// T=1. The tables below state sizes, identifiers and tries from these lines, so a change here
// changes their answers.
const char* const kIsoCard =
    "pin 1234 tries=3\n"
    "puk 12345678 tries=2\n"
    "key auth des3 0123456789ABCDEFFEDCBA9876543210\n"
    "ef 2F02 binary 0102030405\n"
    "ef 0010 sfi=3 records\n"
    "record 1 0A0B\n"
    "record 2 0C0D0E\n"
    "ef 0012 read=pin update=pin binary 0000\n"
    "ef 0013 read=auth binary 77\n"
    "df 5000 name=A0000009990101\n"
    "fci 6F{ 84=A0000009990101 }\n"
    "ef 5001 sfi=1 update=always binary 11223344\n";

struct Step {
  std::string apdu, answer;  // '.' in the answer: any hex digit (random bytes)
};

// `answer` with the digits where `pattern` has '.' replaced by '.', so that
// a comparison with the pattern shows the whole answer when it differs.
std::string Masked(std::string answer, const std::string& pattern) {
  // Digits are replaced only where both strings have one. An answer of another length keeps its
  // length and so still fails the comparison.
  for (size_t i = 0; i < answer.size() && i < pattern.size(); ++i) {
    if (pattern[i] == '.') answer[i] = '.';
  }
  return answer;
}
struct IsoCase {
  const char* name;
  // Sent in this order to one card: a step relies on the file selected, the tries used or the
  // challenge drawn by those before it.
  std::vector<Step> steps;
};

// 2F02 holds five bytes, so an offset of 3 with Le 2 gives 0405, an Le of 16 gives all five with
// 6282, and an offset of 5 or more gives 6B00. Its FCP is 62 0B: size 80 02 0005, descriptor 82 01
// 01 and identifier 83 02 2F02, 4 + 3 + 4 = 11 bytes. For a record P2 carries the SFI times 8 plus
// 4, so SFI 3 is 1C, and 1D reads on to the last record.
const std::vector<IsoCase> kIso = {
    {"select by identifier and read binary",
     {{"00A40000022F02", "620B8002000582010183022F029000"},
      {"00B0000000", "01020304059000"},
      {"00B0000302", "04059000"},
      {"00B0000010", "01020304056282"},
      {"00B0000600", "6B00"},
      {"00A4000C029999", "6A82"}}},
    {"select by name, whole or its start",
     {{"00A4040007A0000009990101", "6F098407A00000099901019000"},
      {"00A4040005A000000999", "6F098407A00000099901019000"},
      {"00A4040C07A0000009990101", "9000"},
      {"00A4040003A00001", "6A82"},
      {"00A4000C023F00", "9000"},
      {"00B0000000", "6986"}}},
    {"records by SFI and of the current EF",
     {{"00B2011C00", "0A0B9000"},
      {"00B2020400", "0C0D0E9000"},
      {"00B2031C00", "6A83"},
      {"00B2012400", "6A82"},
      {"00B2010C00", "6A82"},
      {"00B2001C00", "6A86"},
      {"00A4000C022F02", "9000"},
      {"00B2010400", "6981"}}},
    {"a PIN-protected EF",
     {{"00A4000C020012", "9000"},
      {"00B0000000", "6982"},
      {"00D6000002ABCD", "6982"},
      {"0020008008" + kPin, "9000"},
      {"00D6000002ABCD", "9000"},
      {"00B0000000", "ABCD9000"}}},
    {"update binary",
     {{"00A4040C07A0000009990101", "9000"},
      {"00A4020C025001", "9000"},
      {"00D6000102AABB", "9000"},
      {"00B0000000", "11AABB449000"},
      {"00D6000302AABB", "6A84"},
      {"00A4000C022F02", "9000"},
      {"00D6000001FF", "6982"}}},
    {"PIN tries: counted down, restored by the right PIN, then blocked",
     {{"00200080", "63C3"},
      {"0020008008" + kWrongPin, "63C2"},
      {"0020008008" + kWrongPin, "63C1"},
      {"0020008008" + kPin, "9000"},
      {"00200080", "9000"},
      {"0020008008" + kWrongPin, "63C2"},
      {"0020008008" + kWrongPin, "63C1"},
      {"0020008008" + kWrongPin, "63C0"},
      {"0020008008" + kPin, "6983"},
      {"00200080", "6983"}}},
    {"PUK unblocks the PIN and sets a new one",
     {{"0020008008" + kWrongPin, "63C2"},
      {"0020008008" + kWrongPin, "63C1"},
      {"0020008008" + kWrongPin, "63C0"},
      {"002C008010" + kWrongPuk + "244321FFFFFFFFFF", "63C1"},
      {"002C008010" + kPuk + "244321FFFFFFFFFF", "9000"},
      {"0020008008" + kPin, "63C2"},
      {"0020008008244321FFFFFFFFFF", "9000"}}},
    {"PUK tries run out",
     {{"002C018008" + kWrongPuk, "63C1"},
      {"002C018008" + kWrongPuk, "63C0"},
      {"002C018008" + kPuk, "6983"}}},
    {"change reference data",
     {{"0024018008244321FFFFFFFFFF", "6982"},
      {"0024008010" + kWrongPin + "244321FFFFFFFFFF", "63C2"},
      {"0024008010" + kPin + "244321FFFFFFFFFF", "9000"},
      {"0020008008" + kPin, "63C2"},
      {"0020008008244321FFFFFFFFFF", "9000"}}},
    {"malformed PIN commands",
     {{"0020008104" + std::string("31323334"), "6A88"},
      {"0020008004" + std::string("31323334"), "6700"},
      {"0020008008" + std::string("1234FFFFFFFFFFFF"), "6A80"},
      {"0020018008" + kPin, "6A86"}}},
    {"internal authenticate with a DES3 key",
     {{"008800001000000000000000001122334455667788", "08D7B4FB629D08853EB3B72576BBBE839000"},
      {"00880000070000000000000000", "6700"}}},
    {"external authenticate without a challenge",
     {{"00820000080000000000000000", "6985"},
      {"0084000005", "6700"},
      {"00A4000C020013", "9000"},
      {"00B0000000", "6982"}}},
    {"never more than Le bytes, the rest by GET RESPONSE",
     {{"00B2011C01", "0A6101"},
      {"00C0000001", "0B9000"},
      {"00C0000001", "6985"},
      {"00B2011C00", "0A0B9000"},
      {"00B2021C02", "0C0D6101"},
      {"00A4000C022F02", "9000"},
      {"00C0000001", "6985"},
      {"00A4040007A000000999010105", "6F098407A06106"},
      {"00C0000000", "0000099901019000"}}},
    {"get challenge: Le 00 is eight bytes",
     {{"0084000000", "................9000"},
      {"0084000008", "................9000"},
      {"0084000010", "................................9000"},
      {"0084000004", "6700"}}},
    {"read binary at the end of the file",
     {{"00A4000C022F02", "9000"},
      {"00B0000401", "059000"},
      {"00B0000501", "6B00"},
      {"00B0000500", "6B00"}}},
    {"records from P1 to the last",
     {{"00B2011D00", "0A0B0C0D0E9000"},
      {"00B2021D00", "0C0D0E9000"},
      {"00B2011D03", "0A0B0C6102"},
      {"00C0000002", "0D0E9000"},
      {"00B2031D00", "6A83"},
      {"00B2011E00", "6A86"}}},
    {"FCP of a record EF: bytes in 80, records in 82",
     {{"00A40004020010", "62128002000582050421000302830200108801189000"},
      {"00A40004022F02", "620B8002000582010183022F029000"}}},
    {"select the parent DF",
     {{"00A4040C07A0000009990101", "9000"},
      {"00A4030C023F00", "6700"},
      {"00A4030C", "9000"},
      {"00B2011C00", "0A0B9000"},
      {"00A4030C", "6A82"}}},
    {"status words",
     {{"A0A40000023F00", "6E00"},
      {"0CA40000023F00", "6882"},
      {"01A40000023F00", "6881"},
      {"FFA40000023F00", "6E00"},
      {"0012000000", "6D00"},
      {"00A4080000", "6A86"},
      {"00A40000013F", "6700"},
      {"00B000000100", "6700"},
      {"0020008000000431323334", "6700"},
      {"0020", "6700"},
      {"80A80000028300", "6985"},
      {"80CA9F3600", "6A88"},
      {"00C0000000", "6985"}}},
};

class IsoCard : public ::testing::TestWithParam<IsoCase> {};

// The card runs in the contact slot and in the field, a fresh one each time, and must give the
// same answers, since neither case uses T=0. The mask hides only the random digits of a challenge.
TEST_P(IsoCard, AnswersAsTheStandardSays) {
  const CardFile file(kIsoCard);
  for (const Holder* h : {&kIccard, &kField}) {
    Chip chip(*h);
    ASSERT_TRUE(chip.Load(file.path()).ok);
    chip.PowerUp();
    for (const Step& s : GetParam().steps) {
      EXPECT_EQ(Masked(chip.Send(s.apdu), s.answer), s.answer) << h->name << ": " << s.apdu;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chip, IsoCard, ::testing::ValuesIn(kIso), pttest::ByRowName());

TEST(IsoCard, InternalAuthenticateWithAnAesKey) {
  // One key line is a whole card file: no EF or DF is needed for an authentication.
  const CardFile file("key auth aes 000102030405060708090A0B0C0D0E0F\n");
  Chip chip(kSam);
  ASSERT_TRUE(chip.Load(file.path()).ok);
  chip.PowerUp();
  // The AES-128 example of its standard.
  EXPECT_EQ(chip.Send("008800001000112233445566778899AABBCCDDEEFF00"),
            "69C4E0D86A7B0430D8CDB78070B4C55A9000");
}

// What a terminal with the card's key computes for EXTERNAL AUTHENTICATE.
std::string Des3(const std::string& key16, const std::string& data) {
  Bytes k = Hex(key16);
  // A key of 16 bytes is two DES keys, while this cipher takes three. The first eight bytes are
  // repeated as the third, K1 K2 K1, which is what two-key triple DES means.
  k.insert(k.end(), k.begin(), k.begin() + 8);
  const Bytes in = Hex(data);
  // One block of spare room, as EncryptUpdate may write more than it was given for ciphers that
  // pad.
  Bytes out(in.size() + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k.data(), nullptr);
  // Has to follow the init, and without it a padding block would be added: an 8-byte challenge
  // must give exactly 8 bytes. The input must therefore be whole blocks of eight.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return Compact(out);
}

TEST(IsoCard, ExternalAuthenticateAnswersTheLastChallengeOnce) {
  const CardFile file(kIsoCard);
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(file.path()).ok);
  chip.PowerUp();
  // The "auth" key of kIsoCard. The two must stay equal for the right answers below to be right.
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  std::string challenge = chip.Send("0084000008");
  // Eight random bytes and the status word: 16 + 4 digits. The resize below leaves the bytes
  // alone.
  ASSERT_EQ(challenge.size(), 20u);
  EXPECT_EQ(challenge.substr(16), "9000");
  challenge.resize(16);
  EXPECT_NE(chip.Send("0084000008").substr(0, 16), challenge) << "a fresh challenge each time";

  // A new challenge replaces the earlier ones. A wrong answer uses it up as well, so the right
  // answer sent after the 6300 gets 6985 and the next try needs a challenge of its own.
  challenge = chip.Send("0084000008").substr(0, 16);
  EXPECT_EQ(chip.Send("0082000008" + Des3(key, "FFFFFFFFFFFFFFFF")), "6300");
  EXPECT_EQ(chip.Send("0082000008" + Des3(key, challenge)), "6985") << "the challenge is spent";

  challenge = chip.Send("0084000008").substr(0, 16);
  EXPECT_EQ(chip.Send("0082000008" + Des3(key, challenge)), "9000");
  EXPECT_EQ(chip.Send("00A4000C020013"), "9000");
  EXPECT_EQ(chip.Send("00B0000000"), "779000") << "readable once authenticated";
  // The right gained by the authentication lasts only for the session, so the same two commands
  // that just read the EF are now refused at the read.
  chip.PowerDown();
  chip.PowerUp();
  EXPECT_EQ(chip.Send("00A4000C020013"), "9000");
  EXPECT_EQ(chip.Send("00B0000000"), "6982") << "not after a power-down";
}

// The FCI is 6F 09 and nine bytes, 11 in all, hence 610B. GET RESPONSE with 10 is told 6C0B and
// loses nothing; with 04 it gets four bytes and 6107, and with 07 the rest and 9000, after which
// nothing is held and 6985 comes. Any other command between drops the held bytes too. Commands
// without data get 6Cxx with the true length instead, such as 6C05 for the five bytes of 2F02.
const std::vector<IsoCase> kT0 = {
    {"long answer by GET RESPONSE",
     {{"00A4040007A0000009990101", "610B"}, {"00C000000B", "6F098407A00000099901019000"}}},
    {"GET RESPONSE in parts, and with a wrong Le",
     {{"00A4040007A0000009990101", "610B"},
      {"00C0000010", "6C0B"},
      {"00C0000004", "6F0984076107"},
      {"00C0000007", "A00000099901019000"},
      {"00C0000007", "6985"}}},
    {"wrong Le of a command without data",
     {{"00A4000C022F02", "9000"},
      {"00B0000000", "6C05"},
      {"00B0000005", "01020304059000"},
      {"00B2011C05", "6C02"}}},
    {"get challenge with Le 00: 6C08 first",
     {{"0084000000", "6C08"}, {"0084000008", "................9000"}}},
    {"a record EF's answer longer than Le: 6Cxx",
     {{"00B2011C01", "6C02"}, {"00B2011C02", "0A0B9000"}}},
    {"another command drops the held answer",
     {{"00A4040007A0000009990101", "610B"}, {"00A4000C023F00", "9000"}, {"00C000000B", "6985"}}},
};

class T0Card : public ::testing::TestWithParam<IsoCase> {};

// The same ISO card with "protocol t0" in front. Only the contact holders are tried here; the
// field has a test of its own below.
TEST_P(T0Card, InContactAndSamSlots) {
  const CardFile file(std::string("protocol t0\n") + kIsoCard);
  for (const Holder* h : {&kIccard, &kSam}) {
    Chip chip(*h);
    ASSERT_TRUE(chip.Load(file.path()).ok);
    chip.PowerUp();
    for (const Step& s : GetParam().steps) {
      EXPECT_EQ(Masked(chip.Send(s.apdu), s.answer), s.answer) << h->name << ": " << s.apdu;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chip, T0Card, ::testing::ValuesIn(kT0), pttest::ByRowName());

// The protocol line concerns the contacts only. In the field the same file answers a SELECT with
// the whole FCI at once, so nothing is kept for a GET RESPONSE.
TEST(T0Card, NeverInTheField) {
  const CardFile file(std::string("protocol t0\n") + kIsoCard);
  Chip chip(kField);
  ASSERT_TRUE(chip.Load(file.path()).ok);
  chip.PowerUp();
  EXPECT_EQ(chip.Send("00A4040007A0000009990101"), "6F098407A00000099901019000");
  EXPECT_EQ(chip.Send("00C000000B"), "6985") << "nothing held";
}

// ---- Rules and counters ----

TEST(ChipCard, RulesComeFirstAndLeaveTheCardAsItWas) {
  // A card file may hold rules beside its chip. This one answers a wrong PIN with 9000, which the
  // chip itself would count as a failed try.
  const CardFile file(std::string(kIsoCard) + "apdu 0020008008" + kWrongPin + " 9000\n");
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(file.path()).ok);
  chip.PowerUp();
  EXPECT_EQ(chip.Send("0020008008" + kWrongPin), "9000") << "the file's rule";
  // The prefix stops before the Le and names record 1, so record 2 still reaches the chip.
  chip.Control("iccard apdu 00B2011C 6A83");
  EXPECT_EQ(chip.Send("00B2011C00"), "6A83") << "a control line's rule";
  EXPECT_EQ(chip.Send("00B2021C00"), "0C0D0E9000") << "the chip answers the rest";
  // The chip never saw the PIN that the rule answered: no try is gone, and 63C3 below rather than
  // 9000 shows that the PIN does not count as verified either.
  EXPECT_EQ(chip.State(), "pin-tries=3/3 puk-tries=2/2 selected=MF");
  EXPECT_EQ(chip.Send("00200080"), "63C3");
}

TEST(ChipCard, CountersOutliveThePowerTheSlotAndALoadOfTheSameFile) {
  const std::string text = std::string(kIsoCard);
  // Two files with the same text but different paths, to show below that the path and not the
  // content decides whether it is the same card.
  const CardFile file(text), other(text);
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(file.path()).ok);
  chip.PowerUp();
  EXPECT_EQ(chip.Send("0020008008" + kWrongPin), "63C2");
  EXPECT_EQ(chip.Send("00A4040C07A0000009990101"), "9000");
  EXPECT_EQ(chip.State(), "pin-tries=2/3 puk-tries=2/2 selected=A0000009990101");
  chip.PowerDown();
  // The power-down ends the session, which returns the selection to the MF, while the try counter
  // belongs to the card and stays at 2.
  EXPECT_EQ(chip.State(), "pin-tries=2/3 puk-tries=2/2 selected=MF") << "the selection goes";
  chip.Control("iccard remove");
  chip.Control("iccard insert");
  chip.PowerUp();
  // The count goes on from 2 to 1 after the card was out of the slot, so taking a card out does
  // not make a new one.
  EXPECT_EQ(chip.Send("0020008008" + kWrongPin), "63C1");
  ASSERT_TRUE(chip.Load(file.path()).ok);
  // Loading the path again finds the card it already was, with one try left. That keeps a scenario
  // from restoring the tries by repeating its load line.
  EXPECT_EQ(chip.State(), "pin-tries=1/3 puk-tries=2/2 selected=MF") << "the same card again";
  ASSERT_TRUE(chip.Load(other.path()).ok);
  EXPECT_EQ(chip.State(), "pin-tries=3/3 puk-tries=2/2 selected=MF") << "another card";
}

TEST(ChipCard, ARulesOnlyFileMakesNoChip) {
  const CardFile chip_file(kIsoCard), rules("apdu 00 9000\n");
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(chip_file.path()).ok);
  // The second file holds rules alone and replaces the chip. A command its rule does not match
  // gets the rule card's 6D00 and not an answer of the earlier chip.
  ASSERT_TRUE(chip.Load(rules.path()).ok);
  chip.PowerUp();
  EXPECT_EQ(chip.Send("00B2011C00"), "9000");
  EXPECT_EQ(chip.Send("80B2011C00"), "6D00");
  // Asked through the terminal, since the refusal is expected and Chip::Control would count it as
  // a failure.
  const ptsim::Result r = chip.terminal().Control("iccard card-state");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "iccard card-state: the card is no chip card (load a card file)");
}

// ---- The payment application ----

// The known answers, computed independently: "label   value" lines.
std::map<std::string, std::string> Vectors() {
  std::ifstream in(Source("tests/emulator/emv_vectors.txt"));
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Labels contain single blanks, as in "session key, ATC 0001", so the first pair of blanks
    // marks the end of the label. A line without such a gap, or with nothing after it, is passed
    // over.
    const size_t gap = line.find("  ");
    const size_t value = line.find_first_not_of(' ', gap);
    if (gap == std::string::npos || value == std::string::npos) continue;
    // A label that comes again overwrites the earlier value. The two lines that begin with
    // "cryptogram" share one label and so leave one entry, which is why the test below reads the
    // file a second time for them.
    out[line.substr(0, gap)] = line.substr(value);
  }
  return out;
}

TEST(EmvCrypto, EveryStepGivesTheKnownAnswer) {
  std::map<std::string, std::string> v = Vectors();
  // Eight labels are used by name below: the issuer key, PAN, PSN, ICC key, and two session keys
  // and two data lines. The shared cryptogram label makes nine. A missing label would otherwise go
  // unnoticed, as operator[] makes an empty entry for it.
  ASSERT_EQ(v.size(), 9u) << "the vectors file (its two cryptogram lines are read below)";
  Bytes icc, session, mac;
  ASSERT_TRUE(
      ptsim::DeriveIccMasterKey(Hex(v["issuer master key"]), Hex(v["PAN"]), Hex(v["PSN"])[0], &icc)
          .ok);
  EXPECT_EQ(Compact(icc), v["ICC master key"]);
  for (const char* atc : {"0001", "002A"}) {
    // The label writes the counter in hex, so "002A" is 42.
    const uint16_t n = static_cast<uint16_t>(std::stoi(atc, nullptr, 16));
    ASSERT_TRUE(ptsim::DeriveSessionKey(icc, n, &session).ok);
    EXPECT_EQ(Compact(session), v[std::string("session key, ATC ") + atc]) << atc;
  }
  // The chain is followed once more from the card key to the cryptogram: the session key from the
  // counter, then the MAC over that counter's data line. The values are written out here so that
  // the check does not rest on the vectors file alone.
  const std::pair<const char*, const char*> macs[] = {{"0001", "D842C06B8313C8BB"},
                                                      {"002A", "DDDD7EBAC5908602"}};
  for (const auto& [atc, cryptogram] : macs) {
    const uint16_t n = static_cast<uint16_t>(std::stoi(atc, nullptr, 16));
    ASSERT_TRUE(ptsim::DeriveSessionKey(icc, n, &session).ok);
    ASSERT_TRUE(ptsim::MacAlgorithm3(session, Hex(v[std::string("data, ATC ") + atc]), &mac).ok);
    EXPECT_EQ(Compact(mac), cryptogram) << atc;
  }
  // The file's own cryptogram lines follow their data lines; both checked.
  std::ifstream in(Source("tests/emulator/emv_vectors.txt"));
  std::string line, data;
  int checked = 0;
  while (std::getline(in, line)) {
    // Remembers the data line, since a cryptogram line does not say which counter it is for.
    // "data, ATC " has ten characters, so the counter's four digits start at 10.
    if (line.rfind("data, ATC ", 0) == 0) data = line;
    if (line.rfind("cryptogram", 0) == 0) {
      const std::string atc = data.substr(10, 4);
      // The word "cryptogram" fills places 0 to 9, so the search for the value starts right after
      // it.
      const std::string want = line.substr(line.find_first_not_of(' ', 10));
      const uint16_t n = static_cast<uint16_t>(std::stoi(atc, nullptr, 16));
      ASSERT_TRUE(ptsim::DeriveSessionKey(icc, n, &session).ok);
      ASSERT_TRUE(ptsim::MacAlgorithm3(session, Hex(v["data, ATC " + atc]), &mac).ok);
      EXPECT_EQ(Compact(mac), want) << atc;
      ++checked;
    }
  }
  // Without this count the loop would pass in silence if the lines were renamed or gone.
  EXPECT_EQ(checked, 2);
}

// The terminal's data for CDOL1 (9F02 9F03 9F1A 95 5F2A 9A 9C 9F37).
std::string Cdol1(const std::string& amount, const std::string& tvr, const std::string& un) {
  // With an amount of 6 bytes, a TVR of 5 and an unpredictable number of 4 this is 6 + 6 + 2 + 5 +
  // 2 + 3 + 1 + 4 = 29 bytes, the 1D that the GENERATE AC commands give as Lc. An argument of
  // another length makes the card answer 6700.
  return amount + "000000000000" + "0276" + tvr + "0978" + "261231" + "00" + un;
}

TEST(EmvCard, ContactFlowGivesTheKnownCryptogram) {
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(Source("examples/cards/contact-debit.card")).ok);
  chip.PowerUp();
  // The name that starts with 2PAY is the directory of the contactless field, the one with 1PAY
  // that of the contact slot. The card shows only the one that fits where it is held.
  EXPECT_EQ(chip.Send("00A404000E325041592E5359532E4444463031"), "6A82") << "no PPSE in a slot";
  const std::string pse = chip.Transmit("00A404000E315041592E5359532E444446303100");
  EXPECT_EQ(pse, "6F15840E315041592E5359532E4444463031A5038801019000");
  EXPECT_EQ(chip.Transmit("00B2010C00"),
            "701861164F07A000000999101050085054204445424954870101"
            "9000");
  const std::string fci = chip.Transmit("00A4040007A000000999101000");
  EXPECT_NE(fci.find("9F3806"
                     "9F1A029F3704"),
            std::string::npos)
      << fci;
  // AIP 3900 (DDA, CDA); the AFL's third group is the certificates' SFI 3.
  EXPECT_EQ(chip.Transmit("80A800000883060276A1B2C3D400"),
            "771282023900940C080101001001020118010400"
            "9000");
  // P2 0C is SFI 1 and 14 is SFI 2, the first two groups of the AFL, whose bytes 08 and 10 hold
  // the SFI times 8.
  EXPECT_EQ(chip.Transmit("00B2010C00").substr(0, 4), "7021");
  EXPECT_EQ(chip.Transmit("00B2011400").substr(0, 4), "7023");
  EXPECT_NE(chip.Transmit("00B2021400").find("8C159F02069F03069F1A0295055F2A029A039C019F3704"),
            std::string::npos);
  EXPECT_EQ(chip.Transmit("0020008008" + kPin), "9000");
  // P1 80 asks for an ARQC. The answer is 77 1F: 4 bytes of 9F27, 5 of 9F36, 11 of 9F26 and 11 of
  // 9F10 make 31. The counter reads 002A, the value for which the vectors were computed.
  const std::string ac =
      chip.Transmit("80AE80001D" + Cdol1("000000001500", "0000000000", "A1B2C3D4") + "00");
  // 75F701D7567AD928: the MAC of emv_vectors.txt's "data, ATC 002A" with the AIP
  // 3900 for 1800, computed with javax.crypto (ptsim.IssuerHost.cryptogram).
  EXPECT_EQ(ac,
            "771F9F2701809F3602002A9F260875F701D7567AD9289F10080110A00000000000"
            "9000");
  // The second GENERATE AC: P1 40 asks for a TC, and its six bytes are the response code 3030,
  // approved, and a new unpredictable number. Only the start is compared, up to the cryptogram
  // information 40.
  EXPECT_EQ(chip.Transmit("80AE400006"
                          "3030"
                          "11223344"
                          "00")
                .substr(0, 14),
            "771F9F2701409F");
  EXPECT_EQ(chip.Transmit("80CA9F3600"), "9F3602002A9000");
  // The last online ATC has caught up with the ATC, because the issuer's approval was followed by
  // a TC.
  EXPECT_EQ(chip.Transmit("80CA9F1300"), "9F1302002A9000");
  EXPECT_EQ(chip.Transmit("80CA9F1700"), "9F1701039000");
  EXPECT_EQ(chip.State(),
            "pin-tries=3/3 puk-tries=10/10 selected=A0000009991010 app=A0000009991010 atc=002A "
            "last-online-atc=002A last-ac=TC");
  const std::string state = chip.State();
  // Pieces of keys and the PIN. The state line may tell counters and selections but none of these.
  for (const char* secret : {"0123456789ABCDEF", "404142434445", "73C4667545D8", "1234"}) {
    EXPECT_EQ(state.find(secret), std::string::npos) << secret;
  }
}

TEST(EmvCard, ContactlessFlowGivesTheKnownCryptogram) {
  Chip chip(kField);
  ASSERT_TRUE(chip.Load(Source("examples/cards/contactless-debit.card")).ok);
  chip.PowerUp();
  EXPECT_EQ(chip.Send("00A404000E315041592E5359532E4444463031"), "6A82") << "no PSE in the field";
  // Send and not Transmit in this test: the field gives whole answers, so there is no 61xx or 6Cxx
  // to follow.
  const std::string ppse = chip.Send("00A404000E325041592E5359532E444446303100");
  EXPECT_NE(ppse.find("BF0C"), std::string::npos) << ppse;
  EXPECT_NE(ppse.find("4F07A0000009992020"), std::string::npos) << ppse;
  EXPECT_EQ(chip.Send("00A4040007A000000999202000").substr(0, 4), "6F28");
  // 83 0C holds the twelve bytes this card's PDOL asks for: the amount in six, the currency 0978
  // in two and the unpredictable number in four. Lc counts the 83 and its length too, hence 0E.
  EXPECT_EQ(chip.Send("80A800000E830C00000000099909781122334400"),
            "770A82021800940408010200"
            "9000");
  // A fresh card counts this as transaction 0001, so the cryptogram is the known answer for that
  // counter. This card sends no 9F10, and 4 + 5 + 11 bytes make the 14 after 77.
  EXPECT_EQ(chip.Send("80AE80001D" + Cdol1("000000000999", "0000008000", "11223344") + "00"),
            "77149F2701809F360200019F2608D842C06B8313C8BB9000");
  EXPECT_EQ(chip.Send("80CA9F1700"), "6A88") << "no PIN on this card";
}

struct AcCase {
  const char* name;
  bool block_pin;
  // P1 in hex: 00 asks for an AAC, 40 for a TC and 80 for an ARQC. The CID in the answer uses the
  // same values, which makes a decision below the request easy to see.
  std::string first_p1, amount, first_cid;
  // An empty second_p1 means the transaction ends with the first cryptogram.
  std::string second_p1, arc, second;  // second: the CID, or a status word
  bool online;                         // the last online ATC follows the ATC
};

// The amounts 1500 and 2500 lie on the two sides of this card's offline limit: asked for a TC, it
// gives one for the first and an ARQC for the second. Response code 3030 approves and 3035
// declines, and both count as online. 5A33 says the terminal could not go online, so the card
// declines and the last online ATC stays 0000. A second ARQC is no valid request and gets 6985.
const std::vector<AcCase> kAcs = {
    {"AAC asked", false, "00", "000000001500", "00", "", "", "", false},
    {"TC within the offline limit", false, "40", "000000001500", "40", "", "", "", false},
    {"TC above the offline limit goes online", false, "40", "000000002500", "80", "40", "3030",
     "40", true},
    {"ARQC asked, approved online", false, "80", "000000000100", "80", "40", "3030", "40", true},
    {"declined online", false, "80", "000000000100", "80", "40", "3035", "00", true},
    {"could not go online", false, "80", "000000000100", "80", "40", "5A33", "00", false},
    {"AAC asked second", false, "80", "000000000100", "80", "00", "3030", "00", true},
    {"ARQC asked second", false, "80", "000000000100", "80", "80", "3030", "6985", false},
    {"PIN blocked declines", true, "40", "000000001500", "00", "", "", "", false},
};

class EmvGenerateAc : public ::testing::TestWithParam<AcCase> {};

TEST_P(EmvGenerateAc, TheCardDecidesNeverAboveTheRequest) {
  const AcCase& c = GetParam();
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(Source("examples/cards/contact-debit.card")).ok);
  chip.PowerUp();
  // Three wrong tries, all this card allows, block the PIN before the application is selected. The
  // block must still count in the transaction that follows.
  if (c.block_pin) {
    for (int i = 0; i < 3; ++i) chip.Transmit("0020008008" + kWrongPin);
  }
  ASSERT_EQ(chip.Transmit("00A4040007A000000999101000").substr(0, 2), "6F");
  const std::string cdol1 = Cdol1(c.amount, "0000000000", "A1B2C3D4");
  // These three refusals come before the real request, and the counter check after it shows that
  // none of them used up a transaction number: the ATC is still one more than the file's.
  EXPECT_EQ(chip.Transmit("80AE" + c.first_p1 + "001D" + cdol1 + "00"), "6985") << "before GPO";
  ASSERT_EQ(chip.Transmit("80A800000883060276A1B2C3D400").substr(0, 4), "7712");
  EXPECT_EQ(chip.Transmit("80A800000883060276A1B2C3D400"), "6985") << "one GPO a transaction";
  EXPECT_EQ(chip.Transmit("80AE" + c.first_p1 + "0005" + cdol1.substr(0, 10) + "00"), "6700");
  const std::string first = chip.Transmit("80AE" + c.first_p1 + "001D" + cdol1 + "00");
  EXPECT_EQ(first.substr(0, 12),
            "771F9F270"
            "1" +
                c.first_cid)
      << first;
  EXPECT_EQ(first.substr(12, 10), "9F3602002A") << "ATC: one more";
  if (!c.second_p1.empty()) {
    const std::string second =
        chip.Transmit("80AE" + c.second_p1 + "0006" + c.arc + "11223344" + "00");
    // Four digits are a status word, which must be the whole answer. Two are a CID, compared with
    // the start of the template together with an ATC that has not moved since the first
    // cryptogram.
    if (c.second.size() == 4) {
      EXPECT_EQ(second, c.second);
    } else {
      EXPECT_EQ(second.substr(0, 22), "771F9F2701" + c.second + "9F3602002A") << second;
    }
  }
  // Whether the transaction ended at once, was completed online or had its second request refused,
  // a further first request gets 6985 until a new selection.
  EXPECT_EQ(chip.Transmit("80AE" + c.first_p1 + "001D" + cdol1 + "00"), "6985") << "completed";
  EXPECT_EQ(chip.Transmit("80CA9F3600"), "9F3602002A9000") << "one ATC per first GENERATE AC";
  EXPECT_EQ(chip.Transmit("80CA9F1300"), c.online ? "9F1302002A9000" : "9F130200009000");
}

INSTANTIATE_TEST_SUITE_P(Chip, EmvGenerateAc, ::testing::ValuesIn(kAcs), pttest::ByRowName());

TEST(EmvCard, TheAtcOutlivesTheFieldAndTheTransactionDoesNot) {
  Chip chip(kField);
  const std::string card = Source("examples/cards/contactless-debit.card");
  for (int tap = 1; tap <= 2; ++tap) {
    // Loading the same path again is the same card, so the ATC goes on from 0001 to 0002. The
    // transaction starts anew, with a selection and a GPO that the first tap does not block.
    ASSERT_TRUE(chip.Load(card).ok);
    chip.PowerUp();
    EXPECT_EQ(chip.Send("00A4040007A000000999202000").substr(0, 4), "6F28");
    EXPECT_EQ(chip.Send("80A800000E830C00000000099909781122334400").substr(0, 4), "770A");
    const std::string ac =
        chip.Send("80AE40001D" + Cdol1("000000000999", "0000008000", "11223344") + "00");
    // The counter is built from one tap digit with two zeros in front: the literal ends in one
    // more zero, so tap 2 gives 9F3602 and 0002.
    EXPECT_EQ(ac.substr(0, 22), "77149F2701409F36020" + std::to_string(tap).insert(0, 2, '0'))
        << ac;
    chip.Control("nfc remove");
    EXPECT_NE(chip.State().find("atc=000" + std::to_string(tap)), std::string::npos)
        << chip.State();
  }
}

// `text` without its line that starts with `start`, or with that line
// replaced.
std::string Edit(const std::string& text, const std::string& start, const std::string& by = "") {
  // The search is for a line break and then `start`, so the text's first line cannot be named.
  // `start` must be there: find gives npos otherwise, plus one is 0, and the first line would be
  // changed instead. `by` brings its own line break and may hold several lines.
  const size_t at = text.find("\n" + start) + 1;
  const size_t end = text.find('\n', at) + 1;
  return text.substr(0, at) + by + text.substr(end);
}

// The ICC public key (exponent 3) of a card file's "rsa icc" line.
std::string IccModulus(const std::string& card) {
  // The search text with its leading line break is 12 characters, so this is the first digit of
  // the modulus. It ends at the next blank, before the private exponent.
  const size_t at = card.find("\nrsa icc 03 ") + 12;
  return card.substr(at, card.find(' ', at) - at);
}

// `signed_block` to the power 3 modulo `modulus` with libcrypto's BIGNUM (the
// verifier's side of RSA, which the card never runs), in hex.
std::string Recover(const std::string& signed_block, const std::string& modulus) {
  // BN_hex2bn makes the number itself when the pointer is null, so n, s and e start as null and
  // only m is made here. All four are freed below.
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *n = nullptr, *s = nullptr, *e = nullptr, *m = BN_new();
  BN_hex2bn(&n, modulus.c_str());
  BN_hex2bn(&s, signed_block.c_str());
  BN_hex2bn(&e, "03");
  BN_mod_exp(m, s, e, n, ctx);
  Bytes out(modulus.size() / 2);
  // Pads with zeros on the left to the length of the modulus. The caller reads fields at fixed
  // offsets, and a recovered value with a leading zero byte would otherwise shift them all.
  BN_bn2binpad(m, out.data(), static_cast<int>(out.size()));
  for (BIGNUM* b : {n, s, e, m}) BN_free(b);
  BN_CTX_free(ctx);
  return Compact(out);
}

std::string Sha1Hex(const std::string& hex) {
  const Bytes data = Hex(hex);
  Bytes digest(20);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_sha1(), nullptr);
  return Compact(digest);
}

// CDA on the contact debit card: the first GENERATE AC's known flow with P1
// 90, then a TC asked with 50. The cryptogram comes inside 9F4B only; what the
// signature recovers is checked here with libcrypto's own RSA and SHA-1, the
// cryptogram against the known answer of the flow without CDA.
struct CdaCase {
  const char* name;
  std::string fault;  // a fault line, or ""
  // What must still agree when the card is told to go wrong. The signature itself stays valid in
  // each row, so a verifier has to compare both fields and cannot stop at the recovered block.
  bool hash_right, cryptogram_right;
};

const std::vector<CdaCase> kCda = {
    {"as it should be", "", true, true},
    {"a wrong transaction data hash", "fault cda-transaction-hash", false, true},
    {"a wrong cryptogram", "fault cda-cryptogram", true, false},
};

class EmvCda : public ::testing::TestWithParam<CdaCase> {};

TEST_P(EmvCda, TheCardSignsItsCryptogramAndTheTransactionsData) {
  std::ifstream in(Source("examples/cards/contact-debit.card"));
  std::stringstream text;
  text << in.rdbuf();
  std::string card = text.str();
  // Writes the "ca-index" line again with the same value and puts the fault line after it, so the
  // rest of the card is as in the sample.
  if (!GetParam().fault.empty())
    card = Edit(card, "ca-index", "ca-index 91\n" + GetParam().fault + "\n");
  const CardFile file(card);
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(file.path()).ok);
  chip.PowerUp();
  ASSERT_EQ(chip.Transmit("00A4040007A000000999101000").substr(0, 2), "6F");
  // The data the PDOL asks for, kept apart because the transaction data hash of both cryptograms
  // starts with it.
  const std::string pdol = "0276A1B2C3D4";
  ASSERT_EQ(chip.Transmit("80A80000088306" + pdol + "00").substr(0, 4), "7712");
  const std::string n = IccModulus(card);
  // 77 81 A8: 9F27 9F36, 9F4B of 144 bytes, 9F10.
  auto check = [&](const std::string& answer, const std::string& cid, const std::string& hashed,
                   const std::string& un, const std::string& cryptogram) {
    // 77 81 A8 is three bytes before 168: 4 for 9F27, 5 for 9F36, 4 + 144 for 9F4B and 11 for
    // 9F10. The status word adds four digits. A failure here leaves the lambda only, before the
    // substr calls that need the length.
    ASSERT_EQ(answer.size(), 2 * (3 + 0xA8) + 4) << answer;
    EXPECT_EQ(answer.substr(0, 6), "7781A8");
    EXPECT_EQ(answer.substr(6, 18), "9F2701" + cid + "9F3602002A") << answer;
    EXPECT_EQ(answer.substr(24, 8), "9F4B8190");
    const std::string iad = answer.substr(32 + 288, 22);
    EXPECT_EQ(iad, "9F10080110A00000000000");
    EXPECT_EQ(answer.find("9F2608"), std::string::npos) << "no cryptogram in the clear";
    const std::string plain = Recover(answer.substr(32, 288), n);
    // 6A 05 01, 26 bytes of dynamic data (26 = 1 + 8 + 1 + 8 + 20), the
    // number's length 08, the number, the CID, the cryptogram, the hash.
    EXPECT_EQ(plain.substr(0, 10), "6A05012608") << plain;
    // The block in hex digits: 10 for the header, 16 for the number, so the CID is at 26, the
    // cryptogram at 28 to 43 and the data hash at 44 to 83. BB fills from 84 up to the last 42
    // digits, which are the block's own hash and BC.
    EXPECT_EQ(plain.substr(26, 2), cid);
    if (!cryptogram.empty()) {
      // The comparison itself is compared with the row's flag: with a faulty card the two must
      // differ, and an agreement would mean the fault was not applied. An empty cryptogram skips
      // the check, as no known answer exists for it.
      EXPECT_EQ(plain.substr(28, 16) == cryptogram, GetParam().cryptogram_right) << plain;
    }
    // The hash covers the terminal's data sent so far and the answer's objects in their order,
    // 9F27, 9F36 and 9F10, but not 9F4B, which cannot contain a hash of itself.
    const std::string tdhc = Sha1Hex(hashed + answer.substr(6, 18) + iad);
    EXPECT_EQ(plain.substr(44, 40) == tdhc, GetParam().hash_right) << plain;
    EXPECT_EQ(plain.substr(84, 288 - 84 - 42), std::string(288 - 84 - 42, 'B'));
    // From after the leading 6A up to before the hash is 288 - 44 digits. The unpredictable number
    // is appended although it is not in the block, which ties the signature to this one request.
    EXPECT_EQ(plain.substr(288 - 42), Sha1Hex(plain.substr(2, 288 - 44) + un) + "BC")
        << "the signature's own hash covers the unpredictable number";
  };
  const std::string cdol1 = Cdol1("000000001500", "0000000000", "A1B2C3D4");
  // P1 90 is the 80 of an ARQC with the bit 10, which asks for a combined signature.
  check(chip.Transmit("80AE90001D" + cdol1 + "00"), "80", pdol + cdol1, "A1B2C3D4",
        "75F701D7567AD928");
  EXPECT_NE(chip.State().find("last-ac=ARQC cda=signed"), std::string::npos) << chip.State();
  // The second: PDOL, CDOL1 and CDOL2 data. Its cryptogram is not a known
  // answer here (the payment example's test checks it against the issuer's).
  const std::string cdol2 =
      "3030"
      "55667788";
  // P1 50 is a TC, 40, with the same bit. CDOL2 has its own unpredictable number, and the second
  // signature must cover this one and not that of the first request.
  const std::string second = chip.Transmit("80AE500006" + cdol2 + "00");
  check(second, "40", pdol + cdol1 + cdol2, "55667788", "");
  EXPECT_NE(chip.State().find("last-ac=TC cda=signed"), std::string::npos) << chip.State();
}

INSTANTIATE_TEST_SUITE_P(Chip, EmvCda, ::testing::ValuesIn(kCda), pttest::ByRowName());

TEST(EmvCard, ACombinedSignatureIsNotGivenForAnAacNorByACardWithoutCda) {
  std::ifstream in(Source("examples/cards/contact-debit.card"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string cdol1 = Cdol1("000000001500", "0000000000", "A1B2C3D4");
  // Two reasons for no signature: the first card's AIP lacks the bit for CDA, and the second is
  // asked for an AAC. The second answer stops before the cryptogram, so only as many digits as the
  // row gives are compared.
  struct Row {
    std::string aip, p1, answer;
  } rows[] = {
      // The known answer of the flow above, as without the bit.
      {"aip 3800", "90", "771F9F2701809F3602002A9F2608E39CED4F0D63CB8A9F10080110A000000000009000"},
      {"aip 3900", "10", "771F9F2701009F3602002A9F2608"},
  };
  for (const Row& row : rows) {
    const CardFile file(Edit(text.str(), "aip", row.aip + "\n"));
    Chip chip(kIccard);
    ASSERT_TRUE(chip.Load(file.path()).ok);
    chip.PowerUp();
    ASSERT_EQ(chip.Transmit("00A4040007A000000999101000").substr(0, 2), "6F");
    ASSERT_EQ(chip.Transmit("80A800000883060276A1B2C3D400").substr(0, 4), "7712");
    EXPECT_EQ(chip.Transmit("80AE" + row.p1 + "001D" + cdol1 + "00").substr(0, row.answer.size()),
              row.answer)
        << row.aip;
    // The card notes that it was asked and did not sign, so a scenario can tell this from a
    // terminal that never asked.
    EXPECT_NE(chip.State().find("cda=asked-not-given"), std::string::npos) << chip.State();
  }
}

// VERIFY P2 88 on the contact debit card (its ICC key, 1152 bits: 144
// bytes). What it refuses before it counts, and a block that deciphers to
// noise (here: bytes 11, which decipher to no 7F block) counted as a wrong PIN; the
// PIN enciphered right is the payment example's test (javax.crypto).
TEST(EmvCard, AnEncipheredPinIsRefusedOrCounted) {
  // The Lc 90 is 144, the length of this card's ICC key, and 288 digits make that many bytes.
  const std::string noise =
      "00200088"
      "90" +
      std::string(288, '1');
  // `before` is a command sent first, here GET CHALLENGE, whose answer is eight bytes and 9000.
  // The rows run on one card and depend on their order.
  struct Row {
    const char* name;
    std::string before, apdu, sw;
  } rows[] = {
      {"no challenge", "", noise, "6985"},
      {"a block shorter than the key", "0084000000", "0020008808" + std::string(16, '1'), "6700"},
      {"noise under the challenge that length left: a wrong PIN", "", noise, "63C2"},
      {"the challenge taken by that try", "", noise, "6985"},
      {"the tries, asked", "", "00200088", "63C2"},
      {"the PIN in plain text, right", "", "0020008008" + kPin, "9000"},
  };
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(Source("examples/cards/contact-debit.card")).ok);
  chip.PowerUp();
  // The key belongs to the application, so the same command that later counts a try is refused
  // here without one.
  EXPECT_EQ(chip.Transmit(noise), "6A88") << "no application selected: no key";
  ASSERT_EQ(chip.Transmit("00A4040007A000000999101000").substr(0, 2), "6F");
  for (const Row& r : rows) {
    if (!r.before.empty()) {
      ASSERT_EQ(chip.Transmit(r.before).size(), 20u) << r.name;
    }
    EXPECT_EQ(chip.Transmit(r.apdu), r.sw) << r.name;
  }
  EXPECT_NE(chip.State().find("pin-tries=3/3"), std::string::npos) << chip.State();
}

// ---- Issuer authentication ----
//
// examples/cards/online-debit.card: a 19-digit PAN, its own issuer keys,
// CDOL1 with the unpredictable number first, CDOL2 9F37 91 8A, ARPC method 1,
// issuer authentication required, cryptogram version 2.
//
// The known answers below were computed with ptsim.IssuerHost (the JVM's
// javax.crypto DESede and DES, not this project's C++) from the file's issuer
// key (imk-ac 00112233445566778899AABBCCDDEEFF, PAN 6799998900000012345, PSN
// 02): ICC master key 28C9AB95599676A9FD5FA4CF1647FACF, session key of ATC
// 0100 AEF1241AF09AC360680C33D4249868C2; each cryptogram over the CDOL data,
// AIP 1C00, ATC 0100 and the 32 bytes of 9F10 shown. The method 1 ARPC was
// also checked with `openssl enc -des-ede3 -nopad` under that session key.
// IssuerHost itself gives the shared known answers (tests/emulator/emv_vectors.txt)
// for the sample card's keys and cryptogram.

// 9F10 of cryptogram version 2: 0F, version 02, key index 00, the CVR,
// eight bytes of counters; 0F and the issuer's fifteen bytes (none here).
std::string Iad2(const std::string& cvr) {
  // 0F counts fifteen bytes: version, key index, five of the CVR and eight of counters. The second
  // 0F counts the issuer's fifteen. That is 32 bytes, so `cvr` must be ten digits.
  return "0F0200" + cvr + std::string(16, '0') + "0F" + std::string(30, '0');
}

std::string Ac(const std::string& cid, const std::string& cryptogram, const std::string& cvr) {
  // 77 37 is 55 bytes: 4 for 9F27, 5 for 9F36, 11 for 9F26 and 35 for 9F10 with its tag and
  // length. The ATC is fixed at 0100, the card's first transaction.
  return "77379F2701" + cid + "9F360201009F2608" + cryptogram + "9F1020" + Iad2(cvr) + "9000";
}

// The second GENERATE AC asking for a TC: 9F37, then 91, then 8A "00".
std::string SecondAc(const std::string& issuer_data) {
  // The Lc of 10 is 4 bytes of unpredictable number, 10 of issuer data and 2 of response code, so
  // `issuer_data` has to be 20 digits. The last 00 is the Le.
  return "80AE40001055667788" + issuer_data + "303000";
}

const std::string kArpc1 = "CAAC1867F9C616B43030";  // ARPC || ARC "00"
const std::string kWrongArpc1 = "00112233445566773030";
// Four bytes of ARPC, four of CSU and two more, to fill the same ten bytes of 91 that method 1
// fills with eight and two.
const std::string kArpc2 = "5594504A80800000ABCD";          // ARPC || CSU (approves) || ABCD
const std::string kArpc2Declines = "61D9CB0280000000ABCD";  // ... CSU without "issuer approves"
// Ten zero bytes in the place of 91, which the card takes as no answer from the issuer rather than
// as a wrong one.
const std::string kNoAnswer(20, '0');

struct OnlineCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;  // line start -> new line
  // The answers may contain dots for digits that are not compared, as Masked has it.
  std::vector<Step> steps;                                 // after the ARQC
  std::string issuer_auth;                                 // in card-state afterwards
};

// The CID 40 comes only when the issuer's answer passed, or failed where the card file calls it
// optional. In the CVR the first digit is 6 with a TC and 2 with an AAC; the second is 0 after a
// good answer, 1 after a wrong one and 2 after none. One EXTERNAL AUTHENTICATE is allowed for a
// transaction, and its result stands: a right ARPC in the second GENERATE AC does not mend a wrong
// one before it.
const std::vector<OnlineCase> kOnline = {
    {"method 1 in CDOL2's 91",
     {},
     {{SecondAc(kArpc1), Ac("40", "88CDEB4B387938DC", "6038000000")}},
     "passed"},
    {"method 1, a wrong ARPC declines",
     {},
     {{SecondAc(kWrongArpc1), Ac("00", "DDABC18DA992D57B", "2138000000")}},
     "failed"},
    {"no answer declines",
     {},
     {{SecondAc(kNoAnswer), Ac("00", "744F61CB3B7B6789", "2238000000")}},
     "none"},
    {"a wrong ARPC where issuer authentication is optional",
     {{"issuer-auth", "issuer-auth optional"}},
     {{SecondAc(kWrongArpc1), Ac("40", "377405FB89A290CC", "6138000000")}},
     "failed"},
    {"the terminal could not go online",
     {},
     {{"80AE40001055667788" + kNoAnswer + "5A3300", Ac("00", "35143238B36898BB", "2238000100")}},
     "none"},
    {"method 2 in CDOL2's 91",
     {{"arpc", "arpc 2"}},
     {{SecondAc(kArpc2), Ac("40", "CBFA1FEC0B05A01B", "6038000000")}},
     "passed"},
    {"method 2, the CSU declines",
     {{"arpc", "arpc 2"}},
     {{SecondAc(kArpc2Declines), Ac("00", "041EE1A076BA1A2D", "2038000000")}},
     "passed-declined"},
    {"method 2 answer to a method 1 card",
     {},
     {{SecondAc(kArpc2), Ac("00", std::string(16, '.'), "2138000000")}},
     "failed"},
    {"EXTERNAL AUTHENTICATE, once a transaction",
     {},
     {{"0082000008" + kArpc1.substr(0, 16), "6700"},
      {"008200000A" + kArpc1, "9000"},
      {"008200000A" + kArpc1, "6985"},
      {SecondAc(kNoAnswer), Ac("40", "C9E8523CD3678D12", "6038000000")},
      {"008200000A" + kArpc1, "6A88"}},
     "passed"},
    {"EXTERNAL AUTHENTICATE, wrong, is not tried again",
     {},
     {{"008200000A" + kWrongArpc1, "6300"},
      {"008200000A" + kArpc1, "6985"},
      {SecondAc(kNoAnswer), Ac("00", "DE1A3701D2DE8EDC", "2138000000")}},
     "failed"},
    {"EXTERNAL AUTHENTICATE's answer stands against CDOL2's 91",
     {},
     {{"008200000A" + kWrongArpc1, "6300"},
      {SecondAc(kArpc1), Ac("00", std::string(16, '.'), "2138000000")}},
     "failed"},
};

class EmvOnline : public ::testing::TestWithParam<OnlineCase> {};

// The terminal's data for online-debit.card's CDOL1 (9F37 9F02 9F03 9F1A 95
// 5F2A 9A 9C 9F35).
const std::string kOnlineCdol1 =
    "11223344"
    "000000012345"
    "000000000000"
    "0276"
    "0000000000"
    "0978"
    "261231"
    "00"
    "22";

TEST_P(EmvOnline, TheCardTakesOnlyItsIssuersAnswer) {
  std::ifstream in(Source("examples/cards/online-debit.card"));
  std::stringstream text;
  text << in.rdbuf();
  std::string card = text.str();
  // The edits are made one after another on the sample's text, so a row changes only the setting
  // it is about.
  for (const auto& [start, line] : GetParam().edits) card = Edit(card, start, line + "\n");
  const CardFile file(card);
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(file.path()).ok);
  chip.PowerUp();
  ASSERT_EQ(chip.Send("00A4040007A000000999303000").substr(0, 2), "6F");
  // 83 03 holds the PDOL data, the country 0276 and one byte 22. The ATC is not in this answer; it
  // moves with the first GENERATE AC.
  ASSERT_EQ(chip.Send("80A8000005830322027600"),
            "770E82021C0094080801020018010100"
            "9000");
  EXPECT_EQ(chip.Send("008200000A" + kArpc1), "6A88") << "before an ARQC: the ISO form, no key";
  // The PIN goes first because the CVR reports it, and the CVR is part of the data under the
  // cryptogram: without this step the known answers would not match.
  ASSERT_EQ(chip.Send("0020008008244321FFFFFFFFFF"), "9000");
  // CVR A0 38 ...: no second GENERATE AC yet, an ARQC first; PIN tries 3, offline PIN verified.
  ASSERT_EQ(chip.Send("80AE80001E" + kOnlineCdol1 + "00"),
            Ac("80", "00B225A786B0123E", "A038000000"));
  for (const Step& s : GetParam().steps) {
    EXPECT_EQ(Masked(chip.Send(s.apdu), s.answer), s.answer) << s.apdu;
  }
  const std::string state = chip.State();
  // The word after the last blank, so "passed" cannot be satisfied by "passed-declined" in a
  // search over the whole line.
  EXPECT_EQ(state.substr(state.rfind(' ') + 1), "issuer-auth=" + GetParam().issuer_auth) << state;
}

INSTANTIATE_TEST_SUITE_P(Chip, EmvOnline, ::testing::ValuesIn(kOnline), pttest::ByRowName());

TEST(EmvOnline, TheCvrTellsOfAWrongPin) {
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(Source("examples/cards/online-debit.card")).ok);
  chip.PowerUp();
  ASSERT_EQ(chip.Send("00A4040007A000000999303000").substr(0, 2), "6F");
  ASSERT_EQ(chip.Send("80A8000005830322027600").substr(0, 4), "770E");
  // This PIN try comes before the cryptogram, so the CVR and therefore the cryptogram differ from
  // those of the other tests of this card with the same terminal data.
  ASSERT_EQ(chip.Send("0020008008249999FFFFFFFFFF"), "63C2");
  // CVR A0 2C: two tries left, offline PIN verified and wrong.
  EXPECT_EQ(chip.Send("80AE80001E" + kOnlineCdol1 + "00"),
            Ac("80", "C0534E836D4B2FC8", "A02C000000"));
}

// ---- Issuer scripts ----
//
// The MACs (and the PIN data) below were computed with openssl alone
// (enc -des-ede3, -des-ede3-cbc -nopad; single DES as one key three times):
// online-debit.card's MAC and encryption keys by option A, their session keys
// at ATC 0100, MAC algorithm 3 over header, Lc, ATC 0100, the ARQC
// 00B225A786B0123E and the data.
const std::string kArqc = "00B225A786B0123E";
// The tag 9F54 is in P1 P2. The Lc 0E is six bytes for the new limit and eight for the MAC.
const std::string kPutLimit = "84DA9F540E0000000500008DFAC3D68A4259B4";
// A command with no data but its MAC, so all eight bytes are the MAC.
const std::string kBlock = "841E0000082E87E007055A2C28";
// Only the last byte differs, 29 for 28, so the refusal shows that the whole MAC is compared.
const std::string kBlockWrongMac = "841E0000082E87E007055A2C29";
// New PIN 9876 enciphered with the current one (4321), P2 01.
const std::string kPinChange = "8424000118F2219E1BAAA44B3B2092BE37E31A52B056895BAF9B7D1A08";

TEST(EmvScripts, BeforeAndAfterTheSecondGenerateAcAndInTheNextTransaction) {
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(Source("examples/cards/online-debit.card")).ok);
  chip.PowerUp();
  ASSERT_EQ(chip.Send("00A4040007A000000999303000").substr(0, 2), "6F");
  ASSERT_EQ(chip.Send("80A8000005830322027600").substr(0, 4), "770E");
  // The MAC covers the ARQC of the transaction, so a script command cannot be checked before there
  // is one. This refusal is not among the failures counted below.
  EXPECT_EQ(chip.Send(kBlock), "6985") << "no cryptogram yet for the MAC to cover";
  ASSERT_EQ(chip.Send("0020008008244321FFFFFFFFFF"), "9000");
  ASSERT_EQ(chip.Send("80AE80001E" + kOnlineCdol1 + "00"), Ac("80", kArqc, "A038000000"));

  // Script commands are taken before the second GENERATE AC and after it. The new limit is read
  // back at once, a wrong MAC and an extra Le are refused, and after the block the card declines
  // although the ARPC is right. The PIN change afterwards shows that a blocked application still
  // takes scripts.
  const std::vector<Step> before = {
      {kPutLimit, "9000"},
      {"80CA9F5400", "9F54060000000500009000"},
      {kBlockWrongMac, "6988"},
      {kBlock + "00", "6700"},  // with an Le
      {kBlock, "9000"},
      // Blocked before it: the second GENERATE AC declines.
      {SecondAc(kArpc1), Ac("00", std::string(16, '.'), std::string(10, '.'))},
      {kPinChange, "9000"},
      {"841E000008" + std::string(16, '0'), "6988"},
  };
  for (const Step& s : before) EXPECT_EQ(Masked(chip.Send(s.apdu), s.answer), s.answer) << s.apdu;
  std::string state = chip.State();
  // Three commands did their work: the limit, the block and the PIN change. Three failed: the
  // wrong MAC, the Le and the MAC of zeros.
  EXPECT_NE(state.find("app-state=blocked"), std::string::npos) << state;
  EXPECT_NE(state.find("script-commands=3 script-failed=3 script-results=71:12,72:12"),
            std::string::npos)
      << state;

  // The next transaction: selected with 6283, the new PIN, an AAC whatever is
  // asked, and a CVR that counts the six script commands and that some failed.
  chip.PowerDown();
  chip.PowerUp();
  const std::string fci = chip.Send("00A4040007A000000999303000");
  // The first two and the last four digits: still an FCI, but with 6283 in place of 9000 to warn
  // that the application is blocked.
  EXPECT_EQ(fci.substr(0, 2) + fci.substr(fci.size() - 4), "6F6283") << fci;
  ASSERT_EQ(chip.Send("80A8000005830322027600").substr(0, 4), "770E");
  ASSERT_EQ(chip.Send("0020008008249876FFFFFFFFFF"), "9000");
  std::string aac = Ac("00", std::string(16, '.'), "8038006800");
  // Ac writes the ATC 0100 of a first transaction. This is the second, so the counter object is
  // replaced by 0101.
  aac.replace(aac.find("9F36020100"), 10, "9F36020101");
  EXPECT_EQ(Masked(chip.Send("80AE80001E" + kOnlineCdol1 + "00"), aac), aac);
  state = chip.State();
  // The counts of the last transaction are gone from the state line, although the CVR above still
  // reported them to the issuer.
  EXPECT_EQ(state.find("script-"), std::string::npos) << "a new transaction: " << state;
}

TEST(EmvScripts, RefusedWithoutAMacKeyOrOutsideTheApplication) {
  // A card with its own AC key and no MAC key.
  const CardFile file(
      "df 7F20 name=A0000009991010\n"
      "fci 6F{ 84=A0000009991010 }\n"
      "emv\n"
      "aip 1800\n"
      "afl 08010100\n"
      "key icc des3 73C4667545D891E887074A16BFBBCD75\n"
      "ef sfi=1 records\n"
      "record 1 70{ 8C=9F0206 }\n");
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(file.path()).ok);
  chip.PowerUp();
  // Refused because no payment application is selected. It is not counted, so the two failures
  // below are the refusal after the ARQC and the command cut short.
  EXPECT_EQ(chip.Send(kBlock), "6985") << "in the MF";
  ASSERT_EQ(chip.Send("00A4040007A000000999101000").substr(0, 2), "6F");
  // 83 00 is an empty list, as this card has no PDOL. Its CDOL1 asks for 9F02 alone, so the next
  // command carries six bytes.
  ASSERT_EQ(chip.Send("80A8000002830000").substr(0, 2), "77");
  ASSERT_EQ(chip.Send("80AE80000600000000100000").substr(0, 2), "77");
  EXPECT_EQ(chip.Send(kBlock), "6985");
  EXPECT_EQ(chip.Send("841E0000"), "6700");
  EXPECT_NE(chip.State().find("script-commands=0 script-failed=2 script-results=71:11"),
            std::string::npos)
      << chip.State();
}

TEST(Tlv, ReplaceTagRebuildsTheLengthsAround) {
  int count = 0;
  // Padding kept, a nested value grown past 127 bytes, and every occurrence.
  const Bytes record = Hex("70 0C 5F20 03 414243 00 A5 03 5F20 00 FF");
  // Two values of three and zero bytes become 130 each, which need the length form 81 82. The
  // inner A5 then holds 4 + 130 = 134 bytes, 81 86. The record holds 134, the padding byte and 3 +
  // 134, together 272, hence 82 01 10. The 00 between the objects and the FF after them stay where
  // they were.
  const std::optional<Bytes> out = ptsim::ReplaceTag(record, Hex("5F20"), Bytes(130, 0x41), &count);
  ASSERT_TRUE(out);
  EXPECT_EQ(count, 2);
  const Bytes name = Bytes(130, 0x41);
  Bytes want = Hex("70 82 01 10 5F20 81 82");
  want.insert(want.end(), name.begin(), name.end());
  want.push_back(0x00);
  for (uint8_t b : Hex("A5 81 86 5F20 81 82")) want.push_back(b);
  want.insert(want.end(), name.begin(), name.end());
  want.push_back(0xFF);
  EXPECT_EQ(Compact(*out), Compact(want));
  // The lengths claim more bytes than there are: 9 after 5F20 where one follows. A value that
  // cannot be walked to its end is refused as a whole and not patched in part.
  EXPECT_FALSE(ptsim::ReplaceTag(Hex("70 05 5F20 09 41"), Hex("5F20"), Hex("42"), &count));
}

// ---- Card files refused ----

const char* const kApp =
    "df 7F20 name=A0000009991010\n"
    "fci 6F{ 84=A0000009991010 }\n"
    "emv\n"
    "aip 1800\n"
    "afl 08010100\n"
    "key icc des3 73C4667545D891E887074A16BFBBCD75\n"
    "ef sfi=1 records\n"
    "record 1 70{ 8C=9F0206 }\n";

struct BadFile {
  const char* name;
  std::string text;
  // `hidden` must not occur in the message after the path. Rows with nothing to hide have "x", a
  // letter that their messages must then not contain.
  std::string where, why, hidden;
};

// An error seen only when the file is complete still names the line to mend: a lacking record the
// afl line (5 in kApp), a lacking key or CDOL1 the emv line (3), an unclosed brace the line that
// opened it. A malformed CDOL is blamed on its record line (8). Edits that add a line push the
// later numbers up, so "arpc 3" after the aip line is at 5.
const std::vector<BadFile> kBadFiles = {
    {"unknown tag syntax", "pin 1234\nfci 6F{ 8G=01 }\n", ":2: ", "unknown tag syntax", "8G"},
    {"tag of four bytes", "fci 9FFFFFFF01=00\n", ":1: ", "unknown tag syntax", "FFFFFF"},
    {"primitive tag with braces", "fci 5A{ 01 }\n", ":1: ", "primitive tag", "5A{"},
    {"value neither hex nor text", "fci 5A=12Z4\n", ":1: ", "unknown tag syntax", "12Z4"},
    {"brace never closed", "pin 1234\nfci 6F{\n  84=01\n", ":2: ", "never closed", "84"},
    {"brace without its opening", "fci 84=01 }\n", ":1: ", "without its {", "84"},
    {"record the AFL names but the file lacks", Edit(kApp, "afl", "afl 08010200\n"),
     ":5: ", "the AFL names record 2 of SFI 1, which the card lacks", "08010200"},
    {"auth key of the wrong length", "key auth des3 0011223344556677\n",
     ":1: ", "key of the wrong length", "0011223344"},
    {"AES key of the wrong length", "key auth aes 00112233445566778899AABBCCDDEE\n",
     ":1: ", "key of the wrong length", "00112233"},
    {"EMV key of the wrong length",
     Edit(kApp, "key icc", "key icc des3 73C4667545D891E887074A16BFBBCD750011223344556677\n"),
     ":6: ", "key of the wrong length", "73C4667545"},
    {"PIN not digits", "pin 12ab34\n", ":1: ", "4 to 12 digits", "12ab"},
    {"record without a record EF", "ef 2F02 binary 00\nrecord 1 00\n", ":2: ", "record line", "00"},
    {"emv in the MF", "emv\n", ":1: ", "belongs after a df line", "x"},
    {"application without a key", Edit(kApp, "key icc"), ":3: ", "no key", "x"},
    {"CDOL1 missing", Edit(kApp, "record 1", "record 1 70{ 5A=12 }\n"), ":3: ", "CDOL1", "x"},
    {"two EFs with one identifier", "ef 2F02 binary 00\nef 2F02 binary 01\n", ":2: ", "second EF",
     "x"},
    {"unknown line", "pin 1234\nsecret C0FFEE\n", ":2: ", "not a card file line", "C0FFEE"},
    {"PDOL malformed, at the fci line",
     Edit(kApp, "fci", "fci 6F{ 84=A0000009991010\n  A5{ 9F38=9F1A }\n}\n"), ":2: ", "PDOL",
     "9F1A"},
    {"CDOL1 malformed, at its record line", Edit(kApp, "record 1", "record 1 70{ 8C=9F02 }\n"),
     ":8: ", "CDOL1 (8C) is no data object list", "9F02"},
    {"CDOL2 malformed, at its record line",
     Edit(kApp, "record 1", "record 1 70{ 8C=9F0206 8D=8A }\n"), ":8: ", "CDOL2", "8A }"},
    {"constructed tag with bytes that are no objects", "fci 6F{ A5=0102 }\n",
     ":1: ", "constructed tag", "0102"},
    {"constructed tag with text", "fci A5=\"DEBIT\"\n", ":1: ", "constructed tag", "DEBIT"},
    {"AID of two bytes", "df 7F20 name=A000\n", ":1: ", "5 to 16 bytes", "A000"},
    {"ATR of 40 bytes", "atr 3B" + std::string(78, 'A') + "\n", ":1: ", "at most 33 bytes", "AAAA"},
    {"AFL record that is no 70 template", Edit(kApp, "record 1", "record 1 8C=9F0206\n"),
     ":8: ", "record 1 of SFI 1 is named by the AFL and is not one 70", "9F0206"},
    {"AFL record of two objects", Edit(kApp, "record 1", "record 1 70{ 8C=9F0206 } 5A=12\n"),
     ":8: ", "not one 70", "5A"},
    {"PUK without a PIN", "key auth des3 0123456789ABCDEFFEDCBA9876543210\npuk 12345678\n",
     ":2: ", "no pin line", "12345678"},
    {"empty file", "", ":1: ", "no statement", "x"},
    {"comments only", "# a card to come\n\n   # later\n", ":1: ", "no statement", "later"},
    {"EMV key of AES", Edit(kApp, "key icc", "key icc aes 73C4667545D891E887074A16BFBBCD75\n"),
     ":6: ", "key icc: an EMV key is des3, not aes", "73C4667545"},
    {"issuer key without a PAN, at the key line",
     Edit(kApp, "key icc", "key imk des3 0123456789ABCDEFFEDCBA9876543210\n"),
     ":6: ", "no record the AFL names holds the PAN", "0123456789"},
    {"issuer and card key for one purpose",
     Edit(kApp, "key icc",
          "key icc-mac des3 73C4667545D891E887074A16BFBBCD75\n"
          "key imk-mac des3 0123456789ABCDEFFEDCBA9876543210\n"),
     ":7: ", "key imk-mac and key icc-mac: one of them", "0123456789"},
    {"ARPC method 3", Edit(kApp, "aip", "aip 1C00\narpc 3\n"), ":5: ", "arpc 1|2", "x"},
    {"issuer data too long for cryptogram version 2",
     Edit(kApp, "aip", "aip 1800\ncvn 2\niad 00112233445566778899AABBCCDDEEFF\n"),
     ":6: ", "15 bytes at most", "0011223344"},
    {"cryptogram version 3", Edit(kApp, "aip", "aip 1800\ncvn 3\n"), ":5: ", "cvn 1|2", "x"},
    {"issuer authentication neither required nor optional",
     Edit(kApp, "aip", "aip 1C00\nissuer-auth sometimes\n"), ":5: ", "required|optional",
     "sometimes"},
};

class ChipFileRefused : public ::testing::TestWithParam<BadFile> {};

TEST_P(ChipFileRefused, ByLineAndNothingOfTheCardChanges) {
  const CardFile good(kIsoCard);
  Chip chip(kIccard);
  ASSERT_TRUE(chip.Load(good.path()).ok);
  chip.PowerUp();
  // One try is used first, so that the kept card can be told from a card made anew, which would
  // have all three.
  EXPECT_EQ(chip.Send("0020008008" + kWrongPin), "63C2");
  EXPECT_EQ(chip.Send("00A4000C020010"), "9000");

  const CardFile bad(GetParam().text);
  const ptsim::Result r = chip.terminal().Control("iccard load " + bad.path());
  EXPECT_FALSE(r.ok);
  // The message must begin with the path, directly followed by the line number, so that an editor
  // or a person can go to the place.
  EXPECT_EQ(r.text.find(bad.path() + GetParam().where), 0u) << r.text;
  EXPECT_NE(r.text.find(GetParam().why), std::string::npos) << r.text;
  // Nothing of the file is repeated after its name (the name may hold anything).
  EXPECT_EQ(r.text.substr(bad.path().size()).find(GetParam().hidden), std::string::npos) << r.text;

  // Tries and selection are as before the refused load. The file is checked to the end before
  // anything of the old card is given up.
  EXPECT_EQ(chip.State(), "pin-tries=2/3 puk-tries=2/2 selected=MF");
  EXPECT_EQ(chip.Send("00B2011C00"), "0A0B9000") << "the card, its EF still current";
}

INSTANTIATE_TEST_SUITE_P(Chip, ChipFileRefused, ::testing::ValuesIn(kBadFiles),
                         pttest::ByRowName());

// Offline data authentication lines that do not make a card: each sample
// card with one line changed (or dropped, for an empty `by`).
struct BadOda {
  const char* name;
  const char* sample;
  // `by` may hold more than the one line: the rows about faults repeat the line they replace and
  // add a fault line after it.
  std::string start, by, why;
};

// The AIP's claims and the file's lines must agree in both directions: a claimed method needs its
// keys and certificates, and such lines need a claim. The certificates fill records 1 to 4 of SFI
// 3, so the AFL group 18010400 is right, 18010300 leaves record 4 out, and 18010401 marks one of
// them as signed data, which is refused. A fault is accepted only where the card does the step it
// spoils.
const std::vector<BadOda> kBadOda = {
    {"DDA claimed without the ICC key", "contact-debit", "rsa icc", "",
     "the AIP claims DDA and the card lacks: rsa icc"},
    {"DDA claimed without certificates", "contact-debit", "certificates", "",
     "the AIP claims DDA and the card lacks: certificates"},
    {"SDA claimed without any key", "sda-debit", "issuer-certificate", "",
     "the AIP claims SDA and the card lacks: issuer-certificate"},
    {"lines without a claim", "contact-debit", "aip", "aip 1800\n",
     "offline authentication lines, but the AIP claims neither SDA nor DDA"},
    {"a certificate record the AFL leaves out", "contact-debit", "afl",
     "afl 08010100 10010201 18010300\n", "the AFL does not name certificate record 4 of SFI 3"},
    {"certificate records signed", "contact-debit", "afl", "afl 08010100 10010201 18010401\n",
     "the AFL marks certificate records (SFI 3) for offline authentication"},
    {"an RSA modulus too short", "contact-debit", "rsa issuer",
     "rsa issuer 03 C0FFEE00112233 0102\n", "rsa issuer: an RSA modulus is 64 to 248 bytes"},
    {"an unknown fault", "contact-debit", "certificates", "certificates sfi=3\nfault everything\n",
     "fault: everything is none of ssad-hash"},
    {"an ICC fault on an SDA card", "sda-debit", "certificates",
     "certificates sfi=2\nfault icc-remainder\n", "the card does no DDA"},
    {"a remainder fault without a remainder", "sda-debit", "certificates",
     "certificates sfi=2\nfault issuer-remainder\n", "the issuer key fits its certificate"},
    {"CDA without the unpredictable number in CDOL2", "contact-debit", "  8D=", "  8D=8A02\n",
     "the AIP claims CDA and a CDOL (8C or 8D) names no unpredictable number (9F37)"},
    {"a CDA fault on a card without CDA", "sda-debit", "certificates",
     "certificates sfi=2\nfault cda-cryptogram\n", "the card does no CDA"},
    {"a tag list of more than the AIP", "contact-debit", "record 1 70{ 5A",
     "record 1 70{ 5A=5413330089020011 5F34=01 5F24=301231 9F4A=825A }\n",
     "the static data authentication tag list (9F4A) may name the AIP (82) only"},
};

class OdaFileRefused : public ::testing::TestWithParam<BadOda> {};

TEST_P(OdaFileRefused, AtALineAndWithoutTheKeys) {
  std::ifstream in(Source(std::string("examples/cards/") + GetParam().sample + ".card"));
  std::stringstream text;
  text << in.rdbuf();
  Chip chip(kIccard);
  {
    // The unchanged sample must load, or the refusal below would prove nothing about the changed
    // line. The block ends the life of this file before the bad one is written.
    const CardFile good(text.str());
    ASSERT_TRUE(chip.Load(good.path()).ok) << "the sample itself loads";
  }
  const CardFile bad(Edit(text.str(), GetParam().start, GetParam().by));
  const ptsim::Result r = chip.terminal().Control("iccard load " + bad.path());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind(bad.path() + ":", 0), 0u) << r.text;
  // Only a digit is asked for and not a certain line, since the samples may gain or lose lines
  // without harm to this test.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(r.text[bad.path().size() + 1]))) << r.text;
  EXPECT_NE(r.text.find(GetParam().why), std::string::npos) << r.text;
  // No key of the file in the message: its long hex words are all keys.
  std::stringstream words(text.str());
  // Words of more than 64 digits are longer than 32 bytes. They come from the unchanged sample, so
  // a dropped key is looked for too. The first 16 digits are enough to find a key that was
  // repeated only in part.
  for (std::string w; words >> w;) {
    if (w.size() > 64) {
      EXPECT_EQ(r.text.find(w.substr(0, 16)), std::string::npos) << r.text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chip, OdaFileRefused, ::testing::ValuesIn(kBadOda), pttest::ByRowName());

TEST(ChipFileRefused, TheFieldKeepsItsCard) {
  Chip chip(kField);
  // A Mifare card is in the field first, and the refused chip file must leave this other kind of
  // card there.
  chip.Control("nfc card mifare");
  const CardFile bad("key auth des3 00\n");
  const ptsim::Result r = chip.terminal().Control("nfc card chip " + bad.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.find(bad.path() + ":1: key of the wrong length"), 0u) << r.text;
  EXPECT_EQ(chip.Control("nfc state").substr(0, 6), "mifare");
  EXPECT_EQ(chip.terminal().Control("nfc card chip").text,
            "nfc card chip FILE [type=N] [data=HEX]");
}

}  // namespace

// ---- Whatever a program sends ----

namespace robust {

// Command APDUs near the card's own: its instructions and classes, P1 P2 it
// takes and some it does not, Lc and Le right, wrong and missing.
Bytes RandomApdu(std::mt19937& rng) {
  static const uint8_t kIns[] = {0xA4, 0xB0, 0xD6, 0xB2, 0x20, 0x24, 0x2C, 0x84,
                                 0x88, 0x82, 0xC0, 0xCA, 0xA8, 0xAE, 0x00, 0xFF};
  static const uint8_t kCla[] = {0x00, 0x80, 0x0C, 0x01, 0x84, 0xFF, 0x10, 0x40};
  // Takes the generator's numbers directly. The sequence of mt19937 is fixed by the C++ standard
  // and the results of the library's distributions are not, so a seed gives the same commands
  // everywhere.
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  Bytes a = {kCla[pick(sizeof kCla)], kIns[pick(sizeof kIns)], static_cast<uint8_t>(rng()),
             static_cast<uint8_t>(rng())};
  // One time in three P1 is 0 to 4, and P2 below 20, because fully random values would seldom get
  // past the first check of the parameters.
  if (pick(3) == 0) a[2] = static_cast<uint8_t>(pick(5));
  if (pick(3) == 0) a[3] = static_cast<uint8_t>(pick(0x20));
  const size_t shape = pick(5);
  if (shape == 0) return a;  // case 1
  if (shape == 1) {          // case 2
    a.push_back(static_cast<uint8_t>(rng()));
    return a;
  }
  // One time in four up to 259 bytes, which is more than the one byte of Lc can tell, otherwise at
  // most 23. For 259 the Lc is cut to 03.
  const size_t n = pick(4) == 0 ? pick(260) : pick(24);
  a.push_back(static_cast<uint8_t>(pick(4) == 0 ? rng() : n));  // Lc, sometimes wrong
  // About half the bytes are 9F, the start of a two-byte tag, to lead the parsing of data objects
  // into long and unfinished tags.
  for (size_t i = 0; i < n; ++i) a.push_back(static_cast<uint8_t>(pick(2) ? rng() : 0x9F));
  if (shape == 4) a.push_back(static_cast<uint8_t>(rng()));  // Le
  return a;
}

}  // namespace robust

TEST(ChipCard, AnyCommandGetsAStatusWord) {
  // The fixed seed makes a failure repeatable. A change to the number of values drawn anywhere
  // changes all commands after it.
  std::mt19937 rng(20261231);
  const std::vector<std::string> files = {Source("examples/cards/contact-debit.card"),
                                          Source("examples/cards/contactless-debit.card")};
  const CardFile iso(std::string("protocol t0\n") + kIsoCard);
  // A flow that reaches the application's states, then noise around it.
  const std::vector<std::string> flow = {
      "00A4040007A000000999101000", "80A80000028300", "80A800000883060276A1B2C3D400",
      "00A4040007A000000999202000", "80A800000E830C00000000099909781122334400"};
  for (const Holder* h : {&kIccard, &kSam, &kField}) {
    for (const std::string& path : {files[0], files[1], iso.path()}) {
      Chip chip(*h);
      ASSERT_TRUE(chip.Load(path).ok);
      chip.PowerUp();
      for (int i = 0; i < 1500; ++i) {
        if (i % 100 == 0) {
          for (const std::string& f : flow) chip.Send(f);
        }
        const std::string r = chip.Send(Compact(robust::RandomApdu(rng)));
        // A slot that did not answer gives "-", one character, so this also catches a card that
        // lost its power or fell silent.
        ASSERT_GE(r.size(), 4u) << "no status word";
        // At most 256 bytes of data and two of status, in hex digits.
        ASSERT_LE(r.size(), 2u * 258) << "longer than a short APDU's answer";
        // Cuts the power after each 500 commands, in whatever state the noise has brought the card
        // to, and goes on with the same card and its used counters.
        if (i % 500 == 499) {
          chip.PowerDown();
          chip.PowerUp();
        }
      }
    }
  }
}

TEST(ChipFileRefused, AnyFileIsACardOrALineAndAReason) {
  std::mt19937 rng(1231);
  std::ifstream in(Source("examples/cards/contact-debit.card"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string good = text.str();
  // Digits, braces, quotes, line breaks and comment signs, so that an edit hits the structure of
  // the file as well as its values.
  const std::string alphabet = "0123456789ABCDEF{}=\" \n#xyz-";
  int refused = 0;
  for (int i = 0; i < 400; ++i) {
    std::string mutated = good;
    // The bound is drawn again on each pass, so a file gets one to four edits, the first always.
    // The erasures take at most 32 bytes in all, so the text never becomes empty and the modulo
    // below has no zero divisor.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) {
      const size_t at = rng() % mutated.size();
      switch (rng() % 3) {
        case 0: mutated[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: mutated.erase(at, 1 + rng() % 8); break;
        default: mutated.insert(at, 1, alphabet[rng() % alphabet.size()]);
      }
    }
    const CardFile file(mutated);
    Chip chip(kIccard);
    const ptsim::Result r = chip.terminal().Control("iccard load " + file.path());
    // Some edits are harmless, in a comment for instance, and such a file may load. Only a refusal
    // is checked: path, line number and no key in the message.
    if (r.ok) continue;
    ++refused;
    ASSERT_EQ(r.text.rfind(file.path() + ":", 0), 0u) << r.text;
    const std::string rest = r.text.substr(file.path().size() + 1);
    ASSERT_TRUE(!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) << r.text;
    EXPECT_EQ(rest.find("0123456789ABCDEFFEDCBA9876543210"), std::string::npos) << r.text;
  }
  // Guards the test itself: if almost every file loaded, the checks in the loop would hardly have
  // run.
  EXPECT_GT(refused, 100) << "the mutations should mostly break the file";
}

// The emulated contactless reader on its own: the card in its field, the
// Mifare Classic access rules it enforces, and what it lets out of its keys.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/models/contactless.h"
#include "emulator/terminal.h"
#include "front_end.h"
#include "harness.h"

namespace {

using ptsim::Bytes;
using pttest::Hex;

// One request and the reply expected: the reply body in hex, or nullopt for
// a refusal (flag 0).
struct Step {
  uint8_t command;
  std::string body;
  std::optional<std::string> reply;
};

struct Scenario {
  const char* name;
  std::vector<std::string> setup;  // control lines, without "nfc"
  std::vector<Step> steps;
};

const std::string kFF = "FFFFFFFFFFFF";
const std::string kKeyA = "A0A1A2A3A4A5";
const std::string kKeyB = "B0B1B2B3B4B5";
const std::string kZeros = "00000000000000000000000000000000";
const std::string kData = "00112233445566778899AABBCCDDEEFF";
const std::string kNoKey = "000000000000";
const std::string kOk = "01";
const std::string kNo = "00";

enum : uint8_t {
  kSeek = 48,
  kActivate = 49,
  kApdu = 50,
  kMove = 51,
  kAuth = 52,
  kRead = 53,
  kWrite = 54
};

Step Auth(const std::string& type_block, const std::string& key, const std::string& reply) {
  return {kAuth, type_block + key, reply};
}

const Scenario kScenarios[] = {
    {"FreshCardOpensWithKeyA",
     {"card mifare"},
     {
         {kRead, "04", kNo},  // not selected yet
         Auth("6004", kFF, kNo),
         {kSeek, "", "01 5A1F3C7E"},
         {kRead, "04", kNo},  // not authenticated
         Auth("6004", kFF, kOk),
         {kRead, "04", kOk + kZeros},
         {kWrite, "05" + kData, kOk},
         {kRead, "05", kOk + kData},
         // Key A never shows; a fresh trailer lets key A read key B.
         {kRead, "07", kOk + kNoKey + "FF078069" + kFF},
         {kRead, "08", kNo},  // another sector
         {kWrite, "08" + kData, kNo},
     }},
    {"ManufacturerBlockIsReadOnly",
     {"card mifare uid=11223344"},
     {
         {kSeek, "", "01 11223344"},
         Auth("6000", kFF, kOk),
         {kRead, "00", "01 11223344 44 08 0400 505453494D2D314B"},
         {kWrite, "00" + kData, kNo},
         {kRead, "00", "01 11223344 44 08 0400 505453494D2D314B"},
         {kWrite, "01" + kData, kOk},
     }},
    {"ReadableKeyBOpensNothing",
     {"card mifare"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("6104", kFF, kOk),
         {kRead, "04", kNo},
         {kWrite, "04" + kData, kNo},
         {kRead, "07", kNo},
     }},
    {"KeyBAloneWritesWhenKeyBIsHidden",
     {"card mifare", "sector 2 " + kKeyA + " " + kKeyB + " 4443"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("6008", kFF, kNo),  // the old key is gone
         Auth("6008", kKeyA, kOk),
         {kRead, "08", kOk + kZeros},
         {kWrite, "08" + kData, kNo},
         {kRead, "0B", kOk + kNoKey + "78778869" + kNoKey},
         {kWrite, "0B" + kKeyA + "FF078069" + kKeyB, kNo},
         Auth("6108", kKeyB, kOk),
         {kWrite, "08" + kData, kOk},
         {kRead, "08", kOk + kData},
         {kRead, "0B", kOk + kNoKey + "78778869" + kNoKey},
         // New key A; the access bits and key B may be written too.
         {kWrite, "0B C0C1C2C3C4C5 78778869" + kKeyB, kOk},
         Auth("6008", kKeyA, kNo),
         Auth("6008", "C0C1C2C3C4C5", kOk),
     }},
    {"DataConditionsForKeyB",
     // blocks 12, 13, 14: 011 (B reads and writes), 101 (B reads), 111 (nobody)
     {"card mifare", "sector 3 " + kKeyA + " " + kKeyB + " 3573"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("600C", kKeyA, kOk),
         {kRead, "0C", kNo},
         {kRead, "0D", kNo},
         {kRead, "0E", kNo},
         {kWrite, "0C" + kData, kNo},
         Auth("610C", kKeyB, kOk),
         {kWrite, "0C" + kData, kOk},
         {kRead, "0C", kOk + kData},
         {kRead, "0D", kOk + kZeros},
         {kWrite, "0D" + kData, kNo},
         {kRead, "0E", kNo},
         {kWrite, "0E" + kData, kNo},
     }},
    {"DataConditionsReadOnlyAndWriteByB",
     // blocks 16, 17, 18: 010 and 001 (read only), 110 (B writes)
     {"card mifare", "sector 4 " + kKeyA + " " + kKeyB + " 2163"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("6010", kKeyA, kOk),
         {kRead, "10", kOk + kZeros},
         {kRead, "11", kOk + kZeros},
         {kWrite, "10" + kData, kNo},
         {kWrite, "11" + kData, kNo},
         {kWrite, "12" + kData, kNo},
         Auth("6112", kKeyB, kOk),
         {kWrite, "12" + kData, kOk},
         {kWrite, "10" + kData, kNo},
         {kWrite, "11" + kData, kNo},
     }},
    {"TrailerWriteKeepsWhatTheKeyMayNotChange",
     // trailer 000: key A writes both keys but not the access bits
     {"card mifare", "sector 5 " + kKeyA + " " + kKeyB + " 0000"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("6014", kKeyA, kOk),
         {kRead, "17", kOk + kNoKey + "FF0F0069" + kKeyB},
         {kWrite, "17 C0C1C2C3C4C5 FF078069 D0D1D2D3D4D5", kOk},
         {kRead, "17", kOk + kNoKey + "FF0F0069" + "D0D1D2D3D4D5"},
         Auth("6014", "C0C1C2C3C4C5", kOk),
     }},
    {"TrailerAccessBitsByKeyBOnly",
     // trailer 101: key B writes the access bits and nothing else
     {"card mifare", "sector 6 " + kKeyA + " " + kKeyB + " 0005"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("6018", kKeyA, kOk),
         {kWrite, "1B" + kFF + "FF078069" + kFF, kNo},
         Auth("6118", kKeyB, kOk),
         {kWrite, "1B" + kFF + "F78F0069" + kFF, kOk},  // to 0004
         Auth("6018", kFF, kNo),
         Auth("6018", kKeyA, kOk),
         {kRead, "1B", kOk + kNoKey + "F78F0069" + kNoKey},
     }},
    {"FrozenTrailerTakesNoWrite",
     {"card mifare", "sector 7 " + kKeyA + " " + kKeyB + " 0007"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("601C", kKeyA, kOk),
         {kWrite, "1F" + kFF + "FF078069" + kFF, kNo},
         Auth("611C", kKeyB, kOk),
         {kWrite, "1F" + kFF + "FF078069" + kFF, kNo},
     }},
    {"MalformedAccessBitsAreNotWritten",
     {"card mifare"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("6004", kFF, kOk),
         {kWrite, "07" + kFF + "FF078169" + kFF, kNo},
         {kRead, "07", kOk + kNoKey + "FF078069" + kFF},
     }},
    {"MalformedAccessBitsLockTheSector",
     {"card mifare", "block 7 " + kFF + "00000069" + kFF},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("6004", kFF, kOk),
         {kRead, "04", kNo},
         {kWrite, "04" + kData, kNo},
         {kRead, "07", kNo},
     }},
    {"AuthenticationEndsOnFailureMoveAndSeek",
     {"card mifare"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("6004", kFF, kOk),
         {kRead, "06", kOk + kZeros},  // any block of the sector
         Auth("6004", "EEEEEEEEEEEE", kNo),
         {kRead, "04", kNo},
         Auth("6004", kFF, kOk),
         {kMove, "", kOk},
         {kRead, "04", kNo},
         Auth("6004", kFF, kNo),  // halted until selected again
         {kSeek, "", "01 5A1F3C7E"},
         {kRead, "04", kNo},
         Auth("6004", kFF, kOk),
         {kRead, "04", kOk + kZeros},
     }},
    {"MalformedRequests",
     {"card mifare"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("0004", kFF, kNo),  // key types are 60 and 61
         Auth("6204", kFF, kNo),
         Auth("6004", "FFFFFFFFFF", kNo),
         Auth("6004", kFF + "FF", kNo),
         Auth("6040", kFF, kNo),  // no block 64
         {kAuth, "60", kNo},
         Auth("6004", kFF, kOk),
         {kRead, "", kNo},
         {kRead, "0405", kNo},
         {kRead, "40", kNo},
         {kWrite, "05" + kData.substr(2), kNo},
         {kWrite, "05" + kData + "00", kNo},
         {kRead, "05", kOk + kZeros},
         {55, "", std::nullopt},
     }},
    {"ApduCard",
     {"card apdu type=4 data=0102", "apdu 0084 11229000"},
     {
         {kApdu, "0084000008", kNo},
         {kActivate, "", kNo},  // not selected
         {kSeek, "", "04 0102"},
         {kActivate, "", kOk},
         {kApdu, "0084000008", "01 11229000"},
         {kApdu, "00B0000000", "01 6D00"},
         Auth("6004", kFF, kNo),
         {kMove, "", kOk},
         {kApdu, "0084000008", kNo},
     }},
    {"EmptyField",
     {},
     {
         {kSeek, "", std::nullopt},
         {kActivate, "", kNo},
         Auth("6004", kFF, kNo),
         {kRead, "04", kNo},
         {kMove, "", kOk},
     }},
    {"RemovedCard",
     {"card mifare", "remove"},
     {
         {kSeek, "", std::nullopt},
     }},
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ContactlessModel : public ::testing::TestWithParam<Scenario> {};

TEST_P(ContactlessModel, Steps) {
  ptsim::ContactlessReader nfc;
  for (const std::string& line : GetParam().setup) {
    const ptsim::ControlResult r = nfc.Control(ptsim::SplitLine(line));
    ASSERT_TRUE(r.ok) << line << ": " << r.text;
  }
  int n = 0;
  for (const Step& s : GetParam().steps) {
    ptsim::Request r;
    r.port = 3;
    r.module = 5;
    r.command = s.command;
    r.body = Hex(s.body);
    const std::optional<ptsim::Reply> reply = nfc.Handle(r);
    ASSERT_TRUE(reply.has_value()) << "step " << n;
    if (!s.reply) {
      EXPECT_EQ(reply->flag, 0) << "step " << n;
    } else {
      EXPECT_EQ(reply->flag, 1) << "step " << n;
      EXPECT_EQ(reply->body, Hex(*s.reply))
          << "step " << n << ": " << int(s.command) << " " << s.body;
    }
    ++n;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ContactlessModel, ::testing::ValuesIn(kScenarios),
                         [](const auto& row) { return std::string(row.param.name); });

// Keys are masked in the transcript, in verify requests and in writes of
// trailers; other block data are shown as sent.
struct RedactCase {
  const char* name;
  uint8_t command;
  std::string body, shown;
};

std::vector<RedactCase> RedactCases() {
  return {
      {"verify key A", 52, "6004" + kKeyA, "6004" + kNoKey},
      {"verify with a short key", 52, "6104A0A1", "61040000"},
      {"verify cut after the key type", 52, "60", "60"},
      {"trailer write", 54, "07" + kKeyA + "FF078069" + kKeyB, "07" + kNoKey + "FF078069" + kNoKey},
      {"trailer write cut in key A", 54, "0B" + kKeyA, "0B" + kNoKey},
      {"data block write", 54, "05" + kData, "05" + kData},
      {"read", 53, "07", "07"},
      {"apdu", 50, "00A4040000", "00A4040000"},
      {"apdu that carries a PIN", 50,
       "0020008004"
       "31323334",
       "0020008004"
       "00000000"},
  };
}

class ContactlessRedact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(ContactlessRedact, MasksKeysOnly) {
  const RedactCase& c = GetParam();
  ptsim::ContactlessReader nfc;
  ptsim::Request r;
  r.command = c.command;
  r.body = Hex(c.body);
  EXPECT_EQ(nfc.Redact(r), Hex(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Contactless, ContactlessRedact, ::testing::ValuesIn(RedactCases()),
                         pttest::ByRowName());

TEST(ContactlessRedact, TranscriptShowsTheMaskedFrameWithItsOwnChecksum) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("nfc card mifare").ok);
  ptsim::Frame f;
  f.module = 5;
  f.flag = 0xFF;
  f.command = 52;
  f.body = Hex("6004" + kKeyA);
  t.controller().Serve(3, f, ptsim::Encode(f));
  const std::string wire = t.transcript().Render();
  EXPECT_NE(wire.find("MT3 > 1E 00 10 05 00 FF 34 60 04 00 00 00 00 00 00"), std::string::npos)
      << wire;
  EXPECT_EQ(wire.find("A0 A1"), std::string::npos) << wire;
  // The checksum shown is that of the masked frame, so it tells nothing of the key.
  const ptsim::Bytes shown = t.transcript().Entries().front().bytes;
  EXPECT_EQ(shown.back(), ptsim::Checksum(shown.data(), shown.size() - 1));
  EXPECT_NE(shown.back(), ptsim::Encode(f).back());
}

TEST(ContactlessControl, QueriesAndRefusalsKeepKeysHidden) {
  ptsim::ContactlessReader nfc;
  auto run = [&nfc](const std::string& line) { return nfc.Control(ptsim::SplitLine(line)); };
  EXPECT_EQ(run("state").text, "empty");
  EXPECT_FALSE(run("block 4").ok) << "no Mifare card yet";
  ASSERT_TRUE(run("card mifare").ok);
  ASSERT_TRUE(run("sector 1 " + kKeyA + " " + kKeyB + " 4443").ok);
  EXPECT_EQ(run("block 7").text, "** ** ** ** ** ** 78 77 88 69 ** ** ** ** ** **");
  EXPECT_EQ(run("block 0").text, "5A 1F 3C 7E 07 08 04 00 50 54 53 49 4D 2D 31 4B");
  ASSERT_TRUE(run("value 6 -2").ok);
  EXPECT_EQ(run("block 6").text, "FE FF FF FF 01 00 00 00 FE FF FF FF 06 F9 06 F9");
  EXPECT_EQ(run("value 6").text, "-2");
  EXPECT_EQ(run("value 5").text, "not a value block");
  EXPECT_EQ(run("state").text, "mifare idle");
  ptsim::Request seek;
  seek.command = 48;
  nfc.Handle(seek);
  ptsim::Request auth;
  auth.command = 52;
  auth.body = Hex("6105" + kKeyB);
  nfc.Handle(auth);
  EXPECT_EQ(run("state").text, "mifare selected sector 1 key B");
}

// Refused lines, none of which may repeat a key it was given.
struct RefusedLine {
  const char* name;
  std::string line;
};

std::vector<RefusedLine> RefusedLines() {
  return {
      {"key A of five bytes", "sector 1 A0A1A2A3A4 " + kKeyB + " 0001"},
      {"key B of seven bytes", "sector 1 " + kKeyA + " B0B1B2B3B4B5B6 0001"},
      {"access digit 8", "sector 1 " + kKeyA + " " + kKeyB + " 0008"},
      {"three access digits", "sector 1 " + kKeyA + " " + kKeyB + " 001"},
      {"sector 16", "sector 16 " + kKeyA + " " + kKeyB + " 0001"},
      {"block data cut short", "block 7 " + kKeyA + "FF078069B0B1B2B3B4"},
      {"block 64", "block 64"},
      {"value in a trailer", "value 7 1"},
      {"value in block 0", "value 0 1"},
      {"value beyond 32 bits", "value 5 4294967296"},
      {"unknown card kind", "card tape"},
      {"uid of two bytes", "card mifare uid=0102"},
      {"card type 256", "card apdu type=256"},
      {"unknown card option", "card apdu colour=red"},
      {"rule not hex", "apdu 00 XY"},
      {"unknown word", "frobnicate"},
  };
}

class ContactlessRefuses : public ::testing::TestWithParam<RefusedLine> {};

TEST_P(ContactlessRefuses, WithoutRepeatingAKey) {
  ptsim::ContactlessReader nfc;
  ASSERT_TRUE(nfc.Control(ptsim::SplitLine("card mifare")).ok);
  ASSERT_TRUE(nfc.Control(ptsim::SplitLine("sector 1 " + kKeyA + " " + kKeyB + " 4443")).ok);
  const ptsim::ControlResult r = nfc.Control(ptsim::SplitLine(GetParam().line));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.find("A0A1"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("B0B1"), std::string::npos) << r.text;
}

INSTANTIATE_TEST_SUITE_P(Contactless, ContactlessRefuses, ::testing::ValuesIn(RefusedLines()),
                         pttest::ByRowName());

}  // namespace

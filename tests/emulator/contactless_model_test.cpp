// The emulated contactless reader on its own: the card in its field, the
// Mifare Classic access rules it enforces, and what it lets out of its keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/models/contactless.h"
#include "emulator/terminal.h"
#include "front_end.h"
#include "harness.h"
#include "temp_dir.h"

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

// The setup lines run first and must all succeed. The steps then share one reader, so each starts
// from the selection, authentication and block contents that the steps before it left.
struct Scenario {
  const char* name;
  std::vector<std::string> setup;  // control lines, without "nfc"
  std::vector<Step> steps;
};

const std::string kFF = "FFFFFFFFFFFF";
// These two keys differ from each other and from the fresh card's key, so a verify that succeeds
// tells which key the sector really holds.
const std::string kKeyA = "A0A1A2A3A4A5";
const std::string kKeyB = "B0B1B2B3B4B5";
const std::string kZeros = "00000000000000000000000000000000";
// The sixteen bytes all differ, so a shifted or swapped byte shows up in a comparison.
const std::string kData = "00112233445566778899AABBCCDDEEFF";
// Stands wherever a key is hidden, both in the reply to a trailer read and in the masked
// transcript.
const std::string kNoKey = "000000000000";
// First byte of a reply body. A card's refusal is kNo in a reply that still has flag 1, which is
// different from the reader's own refusal with flag 0.
const std::string kOk = "01";
const std::string kNo = "00";

// The enum is unscoped so that its values convert to the uint8_t command of a Step without a cast.
enum : uint8_t {
  kSeek = 48,
  kActivate = 49,
  kApdu = 50,
  kMove = 51,
  kAuth = 52,
  kRead = 53,
  kWrite = 54
};

// type_block is the key type, 60 for key A or 61 for key B, followed by a block number. The block
// only picks the sector: block 08 is in sector 2, because each sector has four blocks, and the
// authentication then covers all four.
Step Auth(const std::string& type_block, const std::string& key, const std::string& reply) {
  return {kAuth, type_block + key, reply};
}

// A refusal leaves the card idle; a seek wakes it.
const Step kSeekCard = {kSeek, "", "01 5A1F3C7E"};

// The four digits of a sector line are the access conditions of its three data blocks and its
// trailer, each digit holding bits C1 C2 C3. For 4443 the blocks have 100 and the trailer 011, so
// with block 0 as the lowest bit C1 is 7, C2 is 8 and C3 is 8. The trailer stores inverted C2 and
// C1 (78), C1 and inverted C3 (77), then C3 and C2 (88), hence 78778869. In FF078169 the last
// nibble no longer agrees with its inverse, so the access bits are malformed.
const Scenario kScenarios[] = {
    {"FreshCardOpensWithKeyA",
     {"card mifare"},
     {
         {kRead, "04", kNo},  // not selected yet
         Auth("6004", kFF, kNo),
         {kSeek, "", "01 5A1F3C7E"},
         {kRead, "04", kNo},  // not authenticated
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "04", kOk + kZeros},
         {kWrite, "05" + kData, kOk},
         {kRead, "05", kOk + kData},
         // Key A never shows; a fresh trailer lets key A read key B.
         {kRead, "07", kOk + kNoKey + "FF078069" + kFF},
         {kRead, "08", kNo},  // another sector
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kWrite, "08" + kData, kNo},
     }},
    {"ManufacturerBlockIsReadOnly",
     {"card mifare uid=11223344"},
     {
         {kSeek, "", "01 11223344"},
         Auth("6000", kFF, kOk),
         {kRead, "00", "01 11223344 44 08 0400 505453494D2D314B"},
         {kWrite, "00" + kData, kNo},
         {kSeek, "", "01 11223344"},
         Auth("6000", kFF, kOk),
         {kRead, "00", "01 11223344 44 08 0400 505453494D2D314B"},
         {kWrite, "01" + kData, kOk},
     }},
    {"ReadableKeyBOpensNothing",
     {"card mifare"},
     {
         kSeekCard,
         Auth("6104", kFF, kOk),
         {kRead, "04", kNo},
         kSeekCard,
         Auth("6104", kFF, kOk),
         {kWrite, "04" + kData, kNo},
         kSeekCard,
         Auth("6104", kFF, kOk),
         {kRead, "07", kNo},
     }},
    {"KeyBAloneWritesWhenKeyBIsHidden",
     {"card mifare", "sector 2 " + kKeyA + " " + kKeyB + " 4443"},
     {
         kSeekCard,
         Auth("6008", kFF, kNo),  // the old key is gone
         kSeekCard,
         Auth("6008", kKeyA, kOk),
         {kRead, "08", kOk + kZeros},
         {kWrite, "08" + kData, kNo},
         kSeekCard,
         Auth("6008", kKeyA, kOk),
         {kRead, "0B", kOk + kNoKey + "78778869" + kNoKey},
         {kWrite, "0B" + kKeyA + "FF078069" + kKeyB, kNo},
         kSeekCard,
         Auth("6108", kKeyB, kOk),
         {kWrite, "08" + kData, kOk},
         {kRead, "08", kOk + kData},
         {kRead, "0B", kOk + kNoKey + "78778869" + kNoKey},
         // New key A; the access bits and key B may be written too.
         {kWrite, "0B C0C1C2C3C4C5 78778869" + kKeyB, kOk},
         Auth("6008", kKeyA, kNo),
         kSeekCard,
         Auth("6008", "C0C1C2C3C4C5", kOk),
     }},
    {"DataConditionsForKeyB",
     // blocks 12, 13, 14: 011 (B reads and writes), 101 (B reads), 111 (nobody)
     {"card mifare", "sector 3 " + kKeyA + " " + kKeyB + " 3573"},
     {
         kSeekCard,
         Auth("600C", kKeyA, kOk),
         {kRead, "0C", kNo},
         kSeekCard,
         Auth("600C", kKeyA, kOk),
         {kRead, "0D", kNo},
         kSeekCard,
         Auth("600C", kKeyA, kOk),
         {kRead, "0E", kNo},
         kSeekCard,
         Auth("600C", kKeyA, kOk),
         {kWrite, "0C" + kData, kNo},
         kSeekCard,
         Auth("610C", kKeyB, kOk),
         {kWrite, "0C" + kData, kOk},
         {kRead, "0C", kOk + kData},
         {kRead, "0D", kOk + kZeros},
         {kWrite, "0D" + kData, kNo},
         kSeekCard,
         Auth("610C", kKeyB, kOk),
         {kRead, "0E", kNo},
         kSeekCard,
         Auth("610C", kKeyB, kOk),
         {kWrite, "0E" + kData, kNo},
     }},
    {"DataConditionsReadOnlyAndWriteByB",
     // blocks 16, 17, 18: 010 and 001 (read only), 110 (B writes)
     {"card mifare", "sector 4 " + kKeyA + " " + kKeyB + " 2163"},
     {
         kSeekCard,
         Auth("6010", kKeyA, kOk),
         {kRead, "10", kOk + kZeros},
         {kRead, "11", kOk + kZeros},
         {kWrite, "10" + kData, kNo},
         kSeekCard,
         Auth("6010", kKeyA, kOk),
         {kWrite, "11" + kData, kNo},
         kSeekCard,
         Auth("6010", kKeyA, kOk),
         {kWrite, "12" + kData, kNo},
         kSeekCard,
         Auth("6112", kKeyB, kOk),
         {kWrite, "12" + kData, kOk},
         {kWrite, "10" + kData, kNo},
         kSeekCard,
         Auth("6112", kKeyB, kOk),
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
         kSeekCard,
         Auth("6118", kKeyB, kOk),
         {kWrite, "1B" + kFF + "F78F0069" + kFF, kOk},  // to 0004
         Auth("6018", kFF, kNo),
         kSeekCard,
         Auth("6018", kKeyA, kOk),
         {kRead, "1B", kOk + kNoKey + "F78F0069" + kNoKey},
     }},
    {"FrozenTrailerTakesNoWrite",
     {"card mifare", "sector 7 " + kKeyA + " " + kKeyB + " 0007"},
     {
         {kSeek, "", "01 5A1F3C7E"},
         Auth("601C", kKeyA, kOk),
         {kWrite, "1F" + kFF + "FF078069" + kFF, kNo},
         kSeekCard,
         Auth("611C", kKeyB, kOk),
         {kWrite, "1F" + kFF + "FF078069" + kFF, kNo},
     }},
    {"MalformedAccessBitsAreStoredAndBlockTheSectorForGood",
     {"card mifare", "block 4 " + kData},
     {
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kWrite, "07" + kFF + "FF078169" + kFF, kOk},
         {kRead, "04", kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),  // the keys still authenticate
         {kRead, "07", kNo},
         kSeekCard,
         Auth("6104", kFF, kOk),
         {kWrite, "07" + kFF + "FF078069" + kFF, kNo},  // no way back
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kWrite, "05" + kData, kNo},
         kSeekCard,
         Auth("6008", kFF, kOk),  // the other sectors are untouched
         {kRead, "08", kOk + kZeros},
     }},
    {"MalformedAccessBitsTheKeyMayNotWriteAreKept",
     // trailer 000: key A writes both keys but not the access bits
     {"card mifare", "sector 5 " + kKeyA + " " + kKeyB + " 0000"},
     {
         kSeekCard,
         Auth("6014", kKeyA, kOk),
         {kWrite, "17" + kKeyA + "00000069" + kKeyB, kOk},
         {kRead, "17", kOk + kNoKey + "FF0F0069" + kKeyB},
         {kRead, "14", kOk + kZeros},
     }},
    {"MalformedAccessBitsLockTheSector",
     {"card mifare", "block 7 " + kFF + "00000069" + kFF},
     {
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "04", kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kWrite, "04" + kData, kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "07", kNo},
     }},
    {"AuthenticationEndsOnFailureMoveAndSeek",
     {"card mifare"},
     {
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "06", kOk + kZeros},  // any block of the sector
         Auth("6004", "EEEEEEEEEEEE", kNo),
         {kRead, "04", kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kSeek, "", "01 5A1F3C7E"},
         {kRead, "04", kNo},  // a seek ends the authentication
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kMove, "", kOk},
         {kRead, "04", kNo},
         Auth("6004", kFF, kNo),  // halted until selected again
         {kSeek, "", "01 5A1F3C7E"},
         {kRead, "04", kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "04", kOk + kZeros},
     }},
    // Each malformed request is refused and leaves the card idle.
    {"MalformedRequests",
     {"card mifare"},
     {
         kSeekCard,
         Auth("0004", kFF, kNo),  // key types are 60 and 61
         kSeekCard,
         Auth("6204", kFF, kNo),
         kSeekCard,
         Auth("6004", "FFFFFFFFFF", kNo),
         kSeekCard,
         Auth("6004", kFF + "FF", kNo),
         kSeekCard,
         Auth("6040", kFF, kNo),  // no block 64
         kSeekCard,
         {kAuth, "60", kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "", kNo},
         {kRead, "05", kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "0405", kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "40", kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kWrite, "05" + kData.substr(2), kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kWrite, "05" + kData + "00", kNo},
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "05", kOk + kZeros},
         {55, "", std::nullopt},
         {kRead, "05", kOk + kZeros},  // the reader refused that, not the card
     }},
    // A real card goes idle after any refusal: nothing more is granted, not
    // even a verify with the right key, until a new seek and a new verify.
    {"RefusedReadLeavesTheCardIdle",
     {"card mifare"},
     {
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "08", kNo},  // another sector
         {kRead, "04", kNo},  // granted a moment ago
         Auth("6004", kFF, kNo),
         kSeekCard,
         {kRead, "04", kNo},  // a seek alone opens nothing
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "04", kOk + kZeros},
     }},
    {"RefusedWriteLeavesTheCardIdle",
     {"card mifare"},
     {
         kSeekCard,
         Auth("6000", kFF, kOk),
         {kWrite, "00" + kData, kNo},
         {kWrite, "01" + kData, kNo},
         {kRead, "01", kNo},
         kSeekCard,
         Auth("6000", kFF, kOk),
         {kRead, "01", kOk + kZeros},  // the refused writes changed nothing
     }},
    {"FailedVerifyNeedsANewSeek",
     {"card mifare"},
     {
         kSeekCard,
         Auth("6004", "EEEEEEEEEEEE", kNo),
         Auth("6004", kFF, kNo),
         Auth("6104", kFF, kNo),
         kSeekCard,
         Auth("6004", kFF, kOk),
         {kRead, "04", kOk + kZeros},
     }},
    {"SevenByteUid",
     {"card mifare uid=04A1B2C3D4E5F6"},
     {
         {kSeek, "", "01 04A1B2C3D4E5F6"},
         Auth("6000", kFF, kOk),
         {kRead, "00", "01 04A1B2C3D4E5F6 08 4400 505453494D31"},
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

// GoogleTest finds this through the namespace of Scenario and prints the name of a failing row.
// Without it the parameter would be printed as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ContactlessModel : public ::testing::TestWithParam<Scenario> {};

TEST_P(ContactlessModel, Steps) {
  // A new reader for each row keeps cards and keys from leaking into the next scenario.
  ptsim::ContactlessReader nfc;
  for (const std::string& line : GetParam().setup) {
    const ptsim::Result r = nfc.Control(ptsim::SplitLine(line));
    // A setup line that failed would leave another card than the steps expect, so the row stops
    // here.
    ASSERT_TRUE(r.ok) << line << ": " << r.text;
  }
  // The same request often occurs several times in a scenario, so the position, counted from 0, is
  // needed to tell which one failed.
  int n = 0;
  for (const Step& s : GetParam().steps) {
    ptsim::Request r;
    r.port = 3;
    r.module = 5;
    r.command = s.command;
    r.body = Hex(s.body);
    const std::optional<ptsim::Reply> reply = nfc.Handle(r);
    // A refusal is still a reply. This has to be checked first because the lines below dereference
    // the optional.
    ASSERT_TRUE(reply.has_value()) << "step " << n;
    // Here the reader itself refuses, as for a seek in an empty field or the unknown command 55.
    // The body is not compared, and such a refusal does not end an authentication.
    if (!s.reply) {
      EXPECT_EQ(reply->flag, 0) << "step " << n;
    } else {
      // A card that says no still has flag 1. Only the body tells it from success, so comparing
      // the flag alone would miss a wrongly granted read.
      EXPECT_EQ(reply->flag, 1) << "step " << n;
      EXPECT_EQ(reply->body, Hex(*s.reply))
          << "step " << n << ": " << int(s.command) << " " << s.body;
    }
    ++n;
  }
}

// These names are used unchanged as test names, so a new row needs a unique name made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ContactlessModel, ::testing::ValuesIn(kScenarios),
                         [](const auto& row) { return std::string(row.param.name); });

// Keys are masked in the transcript, in verify requests and in writes of
// trailers; other block data are shown as sent.
struct RedactCase {
  const char* name;
  uint8_t command;
  // Both are hex and equally long: masking replaces key or PIN bytes but never shortens the
  // request, so its length stays visible.
  std::string body, shown;
};

// The cut requests matter because a malformed one can still hold part of a key. 6104A0A1 has only
// two key bytes and both are masked. A trailer is recognised by its block number: 07 and 0B are
// the last blocks of sectors 1 and 2, so their keys are hidden while the four bytes between them
// stay readable. Block 05 holds data and is shown as sent.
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
  // No card is in the field, so the masking has to depend on the request alone and not on what the
  // card would answer.
  ptsim::ContactlessReader nfc;
  ptsim::Request r;
  r.command = c.command;
  r.body = Hex(c.body);
  EXPECT_EQ(nfc.Redact(r), Hex(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Contactless, ContactlessRedact, ::testing::ValuesIn(RedactCases()),
                         pttest::ByRowName());

// The tests from the table are registered under the prefix Contactless, so this plain test can
// share the suite name without mixing fixtures.
TEST(ContactlessRedact, TranscriptShowsTheMaskedFrameWithItsOwnChecksum) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("nfc card mifare").ok);
  ptsim::Frame f;
  f.module = 5;
  f.flag = 0xFF;
  f.command = 52;
  f.body = Hex("6004" + kKeyA);
  // The controller gets the real key in both the parsed frame and the wire bytes. Only the
  // transcript's copy is to be masked.
  t.controller().Serve(3, f, ptsim::Encode(f));
  const std::string wire = t.transcript().Render();
  // Length 0010 is sixteen bytes: seven of header, eight of body and the checksum. 34 is command
  // 52, and the key type and block number stay readable before the masked key. The searched text
  // stops short of the checksum, which is checked separately below.
  EXPECT_NE(wire.find("MT3 > 1E 00 10 05 00 FF 34 60 04 00 00 00 00 00 00"), std::string::npos)
      << wire;
  EXPECT_EQ(wire.find("A0 A1"), std::string::npos) << wire;
  // The checksum shown is that of the masked frame, so it tells nothing of the key.
  const ptsim::Bytes shown = t.transcript().Entries().front().bytes;
  // The checksum covers all the bytes before it, so the last byte is left out of the calculation.
  EXPECT_EQ(shown.back(), ptsim::Checksum(shown.data(), shown.size() - 1));
  // This shows that the checksum was recomputed. One copied from the real frame would be a value
  // derived from the key.
  EXPECT_NE(shown.back(), ptsim::Encode(f).back());
}

TEST(ContactlessControl, QueriesAndRefusalsKeepKeysHidden) {
  ptsim::ContactlessReader nfc;
  // Returns the whole result, so that a line can be checked for its success or for its text.
  auto run = [&nfc](const std::string& line) { return nfc.Control(ptsim::SplitLine(line)); };
  EXPECT_EQ(run("state").text, "empty");
  EXPECT_FALSE(run("block 4").ok) << "no Mifare card yet";
  ASSERT_TRUE(run("card mifare").ok);
  ASSERT_TRUE(run("sector 1 " + kKeyA + " " + kKeyB + " 4443").ok);
  // Control queries hide both keys too, though they were set by a control line just above. The
  // access bytes for 4443 stay readable.
  EXPECT_EQ(run("block 7").text, "** ** ** ** ** ** 78 77 88 69 ** ** ** ** ** **");
  // The fifth byte is the check byte of the four-byte uid: 5A xor 1F xor 3C xor 7E = 07.
  EXPECT_EQ(run("block 0").text, "5A 1F 3C 7E 07 08 04 00 50 54 53 49 4D 2D 31 4B");
  ASSERT_TRUE(run("value 6 -2").ok);
  // A value block holds the number low byte first, its inverse, and the number again: -2 is FE FF
  // FF FF and the inverse is 01 00 00 00. The last four bytes are the block number 06 and its
  // inverse F9, twice.
  EXPECT_EQ(run("block 6").text, "FE FF FF FF 01 00 00 00 FE FF FF FF 06 F9 06 F9");
  EXPECT_EQ(run("value 6").text, "-2");
  // Block 5 is still all zeros, so its second copy is not the inverse of the first and it cannot
  // be read as a number.
  EXPECT_EQ(run("value 5").text, "not a value block");
  // The control lines read and changed blocks without selecting the card. Only requests move it
  // out of idle.
  EXPECT_EQ(run("state").text, "mifare idle");
  ptsim::Request seek;
  seek.command = 48;
  nfc.Handle(seek);
  ptsim::Request auth;
  auth.command = 52;
  auth.body = Hex("6105" + kKeyB);
  nfc.Handle(auth);
  // The verify named block 5, and the state reports its sector, 5 / 4 = 1. The seek before it was
  // needed, since an idle card refuses a verify even with the right key.
  EXPECT_EQ(run("state").text, "mifare selected sector 1 key B");
}

// A trailer write the key may make is stored even with malformed access
// bits, and the transcript says loudly that the sector is gone; a good
// trailer write leaves no note.
TEST(ContactlessTranscript, BlockedSectorIsFlagged) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("nfc card mifare").ok);
  // Requests go through the terminal rather than straight to a reader, because the transcript
  // examined below belongs to the terminal.
  auto serve = [&t](uint8_t command, const std::string& body) {
    ptsim::Frame f;
    f.module = 5;
    f.flag = 0xFF;
    f.command = command;
    f.body = Hex(body);
    t.controller().Serve(3, f, ptsim::Encode(f));
  };
  serve(kSeek, "");
  serve(kAuth, "6004" + kFF);
  // Fresh access bits let key A write the whole trailer. The new bits are the same well-formed
  // ones and only the keys change, so no note is due.
  serve(kWrite, "07" + kKeyA + "FF078069" + kKeyB);
  EXPECT_EQ(t.transcript().Render().find("BLOCKED"), std::string::npos) << t.transcript().Render();
  // The write above replaced key A, so the old key would fail here, leave the card idle and cause
  // the next write to be refused.
  serve(kAuth, "6004" + kKeyA);
  // Dropping the earlier frames leaves just the entries of the next write, so they can be checked
  // by index.
  t.transcript().Clear();
  serve(kWrite, "07" + kKeyA + "00000069" + kKeyB);

  const std::vector<ptsim::Entry> e = t.transcript().Entries();
  // This must stop the test on a mismatch, because the entries are indexed right below.
  ASSERT_EQ(e.size(), 3u) << t.transcript().Render();
  EXPECT_EQ(e[0].kind, ptsim::EntryKind::kRequest);
  // The note sits between request and reply, so it is recorded while the write is being handled
  // and not after the answer.
  EXPECT_EQ(e[1].kind, ptsim::EntryKind::kNote);
  EXPECT_EQ(e[1].text,
            "nfc: SECTOR 1 BLOCKED FOR GOOD: its trailer (block 7) was written with malformed "
            "access bits 00 00 00; a real card now refuses every read and write in the sector");
  EXPECT_EQ(e[2].kind, ptsim::EntryKind::kReply);
  // The reply is an ordinary success with body 1. The app gets no hint from it that the sector is
  // blocked, which is why the transcript has to say so.
  EXPECT_EQ(e[2].bytes, ptsim::Encode([] {
              ptsim::Frame r;
              r.module = 5;
              r.flag = 1;
              r.command = kWrite;
              r.body = {1};
              return r;
            }()));
  // The control query shows the malformed bytes as stored, though a read request for this block
  // would now be refused.
  EXPECT_EQ(t.Control("nfc block 7").text, "** ** ** ** ** ** 00 00 00 69 ** ** ** ** ** **");
  // Blocking the sector does not end the authentication. It is the access bits that make later
  // reads and writes fail.
  EXPECT_EQ(t.Control("nfc state").text, "mifare selected sector 1 key A");
}

// A scratch directory for dump files, removed with what it holds.
class DumpDir : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works with a directory
  // that was not created.
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }
  std::string Path(const std::string& name) const { return temp_.Path(name); }
  static void Put(const std::string& path, const Bytes& bytes) {
    // The stream is a temporary that is closed at the end of the statement, so the bytes are in
    // the file before a load opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  // A file that cannot be opened comes back as empty bytes, so a comparison with expected contents
  // fails without a separate check.
  static Bytes Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ptsim::Result Run(const std::string& line) { return nfc_.Control(ptsim::SplitLine(line)); }
  // The reply is dereferenced at once, so this is for commands the reader is known to answer. A
  // refusal counts as an answer.
  ptsim::Reply Send(uint8_t command, const std::string& body) {
    ptsim::Request r;
    r.command = command;
    r.body = Hex(body);
    return *nfc_.Handle(r);
  }
  // A card tool's dump: block 0 as given, sector 1 with keys A0.. and B0..
  // where key B alone writes (4443), block 5 holding data, the rest fresh.
  static Bytes Dump(const std::string& block0) {
    Bytes dump;
    // 64 blocks of 16 bytes make the 1024 bytes of a dump, and block b starts at offset b * 16.
    // This holds only while each hex string below, block0 included, gives exactly 16 bytes.
    for (int b = 0; b < 64; ++b) {
      // The order of the cases matters: block 7 is also a trailer (7 % 4 == 3) and must get its
      // own keys before the general trailer case is reached.
      std::string hex = b == 0       ? block0
                        : b == 5     ? kData
                        : b == 7     ? kKeyA + "78778869" + kKeyB
                        : b % 4 == 3 ? kFF + "FF078069" + kFF
                                     : kZeros;
      const Bytes block = Hex(hex);
      dump.insert(dump.end(), block.begin(), block.end());
    }
    return dump;
  }

  pttest::TempDir temp_{"pt-dump"};
  // Members are initialised in the order they are declared, so temp_ has to stay above this
  // reference, which is bound from it.
  const std::string& dir_ = temp_.path();
  ptsim::ContactlessReader nfc_;
};

struct LoadCase {
  const char* name;
  std::string block0;   // hex
  std::string options;  // after "load FILE"
  std::string seek;     // the reply to seek, hex
};

// Without uid-size the uid length comes from block 0: it is four bytes if the fifth byte is the
// xor of the first four. 11 xor 22 xor 33 xor 44 = 44 matches. 04 xor A1 xor B2 xor C3 = D4 does
// not match D5, so that uid has seven bytes. With D4 as its fifth byte a seven-byte uid looks like
// a short one, and the option has to decide.
const LoadCase kLoads[] = {
    {"four byte uid with its check byte", "11223344 44 08 0400 6263646566676869", "",
     "01 11223344"},
    {"seven byte uid", "04A1B2C3D5E5F6 08 4400 616263646566", "", "01 04A1B2C3D5E5F6"},
    // byte 4 is the XOR of the first four by chance
    {"seven byte uid told", "04A1B2C3D4E5F6 08 4400 616263646566", "uid-size=7",
     "01 04A1B2C3D4E5F6"},
    {"four byte uid told", "11223344 44 08 0400 6263646566676869", "uid-size=4", "01 11223344"},
    {"card type", "11223344 44 08 0400 6263646566676869", "type=9", "09 11223344"},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// DumpDir already derives from the GoogleTest base class, so only the parameter interface is
// added. TestWithParam would bring in that base a second time.
class DumpLoad : public DumpDir, public ::testing::WithParamInterface<LoadCase> {};

// A dump loads as the card in the field, works under its own keys, and is
// saved back byte for byte with what the app wrote.
TEST_P(DumpLoad, LoadUseSave) {
  const LoadCase& c = GetParam();
  Bytes dump = Dump(c.block0);
  Put(Path("card.mfd"), dump);
  // Another kind of card is in the field first, so the load has to replace it and not just fill an
  // empty field.
  ASSERT_TRUE(Run("card apdu").ok);
  const ptsim::Result loaded = Run("load " + Path("card.mfd") + " " + c.options);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(Send(kSeek, "").body, Hex(c.seek));
  EXPECT_EQ(Send(kAuth, "6004" + kFF).body, Hex(kNo)) << "sector 1 has the dump's keys";
  // The failed verify above left the card idle, so it has to be selected again before key B is
  // tried.
  Send(kSeek, "");
  EXPECT_EQ(Send(kAuth, "6104" + kKeyB).body, Hex(kOk));
  EXPECT_EQ(Send(kRead, "05").body, Hex(kOk + kData));
  EXPECT_EQ(Send(kWrite, "06" + kData).body, Hex(kOk));
  // Key B is not readable under 4443, and key A never is, so the app cannot learn the loaded keys
  // by reading. They come out only in the saved file.
  EXPECT_EQ(Send(kRead, "07").body, Hex(kOk + kNoKey + "78778869" + kNoKey));

  ASSERT_TRUE(Run("save " + Path("saved.mfd")).ok);
  const Bytes data = Hex(kData);
  // The expected file is the original dump with block 6, at offset 96, replaced by what was
  // written above.
  std::copy(data.begin(), data.end(), dump.begin() + 6 * 16);
  // Comparing all 1024 bytes also covers the real keys, block 0 and the sectors the test never
  // touched.
  EXPECT_EQ(Get(Path("saved.mfd")), dump);
  struct stat st {};
  ASSERT_EQ(stat(Path("saved.mfd").c_str(), &st), 0);
  // Read and write for the owner, and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a dump holds the keys";
}

INSTANTIATE_TEST_SUITE_P(Table, DumpLoad, ::testing::ValuesIn(kLoads), pttest::ByRowName());

struct DumpError {
  const char* name;
  std::string card;   // the card in the field before
  std::string line;   // with FILE for the scratch file, DIR for the directory
  size_t file_size;   // of FILE, 0: none
  // In the row without a file name, FILE belongs to the expected usage message. The placeholders
  // are replaced in the line only, never here.
  std::string error;  // part of the message
};

// This uid is not the default one, so a refused load that put a fresh default card in the field
// would be noticed through block 0.
const std::string kCard = "card mifare uid=0A0B0C0D";

// The sizes 1023 and 1025 lie just either side of the valid 1024. The rows with a bad option use a
// file of the right size, so its length cannot be the cause of the refusal.
const DumpError kDumpErrors[] = {
    {"missing file", kCard, "load DIR/none.mfd", 0, "none.mfd: No such file or directory"},
    {"short file", kCard, "load FILE", 1023,
     "a Mifare Classic 1K dump is 1024 bytes, this file has 1023"},
    {"long file", kCard, "load FILE", 1025, "this file is longer"},
    {"one byte file", kCard, "load FILE", 1, "this file has 1"},
    {"a directory", kCard, "load DIR", 0, "not a regular file"},
    {"bad uid size", kCard, "load FILE uid-size=5", 1024, "uid-size= is 4 or 7"},
    {"unknown option", kCard, "load FILE colour=red", 1024, "unknown load option: colour=red"},
    {"no file named", kCard, "load", 0, "nfc load FILE"},
    {"save without a Mifare card", "card apdu", "save FILE", 0, "no Mifare card in the field"},
    {"save into a missing directory", kCard, "save DIR/none/card.mfd", 0,
     "none/card.mfd: No such file or directory"},
};

void PrintTo(const DumpError& c, std::ostream* os) { *os << c.name; }

class DumpErrors : public DumpDir, public ::testing::WithParamInterface<DumpError> {};

// A refused load or save says why and leaves the field as it was.
TEST_P(DumpErrors, Refused) {
  const DumpError& c = GetParam();
  const std::string file = Path("card.mfd");
  // With size 0 no file is created. The save rows rely on this, since they check afterwards that
  // none exists.
  if (c.file_size > 0) Put(file, Bytes(c.file_size, 0x5A));
  std::string line = c.line;
  for (const auto& [word, value] : {std::pair<std::string, std::string>{"FILE", file},
                                    std::pair<std::string, std::string>{"DIR", dir_}}) {
    const size_t at = line.find(word);
    // Only the first occurrence is replaced, so a line in the table can use each placeholder once.
    // A line without the word is left alone.
    if (at != std::string::npos) line.replace(at, word.size(), value);
  }
  ASSERT_TRUE(Run(c.card).ok);
  // With the APDU card this query is itself refused. Its text is then the refusal, which must
  // still be the same afterwards.
  const std::string block0 = Run("block 0").text;
  const ptsim::Result r = Run(line);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find(c.error), std::string::npos) << r.text;
  EXPECT_EQ(Run("block 0").text, block0);
  // True for lines that begin with save. A load row may have created the file itself, so its
  // presence would prove nothing there.
  if (c.line.rfind("save", 0) == 0) {
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "no file left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DumpErrors, ::testing::ValuesIn(kDumpErrors), pttest::ByRowName());

// A save does not follow a link planted where the dump should go.
TEST_F(DumpDir, SaveDoesNotFollowALink) {
  Put(Path("target"), Bytes{1, 2, 3});
  // card.mfd is now a link to the target, so opening it for writing in the usual way would
  // overwrite the target's three bytes.
  ASSERT_EQ(symlink(Path("target").c_str(), Path("card.mfd").c_str()), 0);
  ASSERT_TRUE(Run("card mifare").ok);
  EXPECT_FALSE(Run("save " + Path("card.mfd")).ok);
  // The refusal alone is not enough: the target could have been emptied before the save failed, so
  // its contents are compared too.
  EXPECT_EQ(Get(Path("target")), (Bytes{1, 2, 3}));
}

// Refused lines, none of which may repeat a key it was given.
struct RefusedLine {
  const char* name;
  std::string line;
};

// Many rows sit just past a limit: sectors end at 15, blocks at 63, access digits at 7 and card
// types at 255, and 4294967296 is 2 to the 32nd. Keys must be exactly six bytes, so five and seven
// are both refused. Values are kept out of block 0 and the trailers.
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
  // The card now stores the same keys that the bad lines contain, so a message quoting either the
  // line or the card would be caught.
  ASSERT_TRUE(nfc.Control(ptsim::SplitLine("sector 1 " + kKeyA + " " + kKeyB + " 4443")).ok);
  const ptsim::Result r = nfc.Control(ptsim::SplitLine(GetParam().line));
  EXPECT_FALSE(r.ok);
  // The first two bytes of a key are enough to search for, so a message that repeats only a cut or
  // overlong key fails as well.
  EXPECT_EQ(r.text.find("A0A1"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("B0B1"), std::string::npos) << r.text;
}

INSTANTIATE_TEST_SUITE_P(Contactless, ContactlessRefuses, ::testing::ValuesIn(RefusedLines()),
                         pttest::ByRowName());

}  // namespace

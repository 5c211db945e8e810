// The card that the SAM slots, the contact slot and the contactless reader
// hold: the same control lines in all three, secrets masked for the
// transcript, and cards loaded from files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/models/card.h"
#include "emulator/models/card_mask.h"
#include "emulator/models/slot.h"
#include "emulator/models/contact.h"
#include "emulator/models/contactless.h"
#include "emulator/models/sam.h"
#include "emulator/terminal.h"
#include "front_end.h"
#include "harness.h"

namespace {

using ptsim::Bytes;
using pttest::Hex;

// ---- Masking ----

struct CommandCase {
  const char* name;
  // Both are hex strings whose blanks only group the bytes for the reader. A masked APDU keeps its
  // length, so the two name the same number of bytes in a row.
  std::string apdu, shown;
};

// The rows pin where masking starts and stops. For 0020008004 12345678 00 the Lc of 4 covers four
// bytes, so these become 00 and the fifth, the Le, stays. An Lc of 2 before five bytes does not
// limit the masking: all five go. In the extended form everything after the fifth byte goes, the
// length 0004 included. The instruction is looked for in the second byte alone, so 2000000002 3132
// comes back unchanged.
const std::vector<CommandCase> kCommands = {
    {"verify", "0020008008 2412345FFFFFFFFF", "0020008008 0000000000000000"},
    {"verify with Le", "0020008004 12345678 00", "0020008004 00000000 00"},
    {"verify, other coding", "0021008106 7F2E03123456", "0021008106 000000000000"},
    {"change reference data", "0024000108 31323334 35363738", "0024000108 0000000000000000"},
    {"change reference data, other coding", "0025000102 3132", "0025000102 0000"},
    {"reset retry counter", "002C000008 1122334455667788", "002C000008 0000000000000000"},
    {"reset retry counter, other coding", "002D000002 1122", "002D000002 0000"},
    {"proprietary class", "8020000004 31323334", "8020000004 00000000"},
    {"extended length", "0020008000 0004 31323334", "0020008000 0000 00000000"},
    {"extended length cut short", "0020008000 3132", "0020008000 0000"},
    {"Lc that understates the data", "0020008002 3132333435", "0020008002 0000000000"},
    {"verify without data (retries left)", "0020008000", "0020008000"},
    {"select", "00A4040007 A0000009990101", "00A4040007 A0000009990101"},
    {"read record", "00B2010C00", "00B2010C00"},
    {"get challenge", "0084000008", "0084000008"},
    {"INS 20 in another byte", "2000000002 3132", "2000000002 3132"},
    {"too short for an instruction", "00", "00"},
    {"empty", "", ""},
};

class CardRedactCommand : public ::testing::TestWithParam<CommandCase> {};

// The whole byte strings are compared, so a mask that shortened the data, touched the header or
// hid a harmless command would fail here as well as one that let a PIN through.
TEST_P(CardRedactCommand, MasksTheDataOfPinCommandsOnly) {
  EXPECT_EQ(ptsim::ApduCard::RedactCommand(Hex(GetParam().apdu)), Hex(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Card, CardRedactCommand, ::testing::ValuesIn(kCommands),
                         pttest::ByRowName());

struct ReplyCase {
  const char* name;
  std::string apdu, body, shown;  // body: result byte, then the response APDU
};

// In a masked reply the first byte (the result) and the last two (the status word) stay, and what
// lies between becomes 00: 01 31323334 9000 is shown as 01 00000000 9000. A single byte after the
// result is too short to be a status word and is masked, while 01 63C2 has nothing in between and
// stays. The select row shows that the command decides, not the look of the reply.
const std::vector<ReplyCase> kReplies = {
    {"echo of a verify", "0020008004 31323334", "01 31323334 9000", "01 00000000 9000"},
    {"status word alone", "0020008004 31323334", "01 63C2", "01 63C2"},
    {"one byte", "0020008004 31323334", "01 31", "01 00"},
    {"result byte alone", "0020008004 31323334", "00", "00"},
    {"reply to a select", "00A4040002 3F00", "01 6F02 8001 9000", "01 6F02 8001 9000"},
};

class CardRedactReply : public ::testing::TestWithParam<ReplyCase> {};

// RedactReply gets the command beside the reply because a reply alone does not tell whether it
// echoes a secret.
TEST_P(CardRedactReply, KeepsTheResultByteAndTheStatusWord) {
  const ReplyCase& c = GetParam();
  EXPECT_EQ(ptsim::ApduCard::RedactReply(Hex(c.apdu), Hex(c.body)), Hex(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Card, CardRedactReply, ::testing::ValuesIn(kReplies), pttest::ByRowName());

// ---- The same card in every model ----

ptsim::Request Req(uint8_t command, const std::string& body = "") {
  ptsim::Request r;
  r.port = 3;
  r.command = command;
  r.body = Hex(body);
  return r;
}

// One row per model that can hold a card. The tests of CardInEveryModel run for each row, so a
// further model joins them with a row that gives its control lines and its command numbers.
struct Holder {
  const char* name;
  // A function and not a model, so that SetUp can make a fresh one for each test and no rule,
  // power state or last APDU leaks from one test into the next.
  std::function<std::shared_ptr<ptsim::Model>()> make;
  std::vector<std::string> card_in;  // control lines that put a card in
  std::vector<uint8_t> power_up;     // commands that power it (answered with result 1)
  uint8_t apdu;                      // the APDU command
  uint8_t power_down;
};

// The numbers differ by model and so does the number of steps: one command, 129 or 65, powers the
// card in the first two rows, while the contactless reader needs 48 and then 49 before 50 carries
// an APDU. Its card also comes into the field with "card apdu" and not with "insert".
const std::vector<Holder> kHolders = {
    {"sam8", [] { return std::make_shared<ptsim::SamSlot>(8); }, {"insert"}, {129}, 130, 131},
    {"iccard", [] { return std::make_shared<ptsim::ContactSlot>(); }, {"insert"}, {65}, 66, 67},
    {"nfc",
     [] { return std::make_shared<ptsim::ContactlessReader>(); },
     {"card apdu"},
     {48, 49},
     50,
     51},
};

class CardInEveryModel : public ::testing::TestWithParam<Holder> {
 protected:
  // Leaves a card in the holder but without power, so a test that exchanges APDUs calls PowerUp
  // itself. A control line that is refused is a fatal failure here, and gtest then skips the
  // test's body.
  void SetUp() override {
    model_ = GetParam().make();
    for (const std::string& line : GetParam().card_in) ASSERT_TRUE(Run(line).ok) << line;
  }
  // The line goes straight to the model, so it carries no model name in front, unlike the lines
  // given to a Terminal further down.
  ptsim::Result Run(const std::string& line) {
    return model_->Control(ptsim::SplitLine(line));
  }
  // Sends the commands in the row's order and checks only that each is answered; whether the card
  // is really powered shows in the next exchange. The assertion ends this helper alone and not the
  // test that called it.
  void PowerUp() {
    for (uint8_t c : GetParam().power_up) ASSERT_TRUE(model_->Handle(Req(c)).has_value());
  }
  // Returns the result byte followed by the response APDU. The optional is read unchecked, which
  // holds for the APDU command: an unpowered card is answered too, with the single byte 00.
  Bytes Exchange(const std::string& apdu) {
    return model_->Handle(Req(GetParam().apdu, apdu))->body;
  }
  std::shared_ptr<ptsim::Model> model_;
};

TEST_P(CardInEveryModel, AnswersByItsRulesOnlyWhilePowered) {
  // Rules may be given before the card has power. 00A4000000 matches only this shorter prefix and
  // gets 6F009000, while 00A4040000 matches both rules and gets the answer of the next one. Each
  // reply then carries the result byte 01 in front.
  ASSERT_TRUE(Run("apdu 00A4 6F009000").ok);
  ASSERT_TRUE(Run("apdu 00A40400 9000").ok);  // later and longer: wins
  EXPECT_EQ(Exchange("00A4040000"), Hex("00")) << "not powered yet";
  PowerUp();
  EXPECT_EQ(Exchange("00A4040000"), Hex("019000"));
  EXPECT_EQ(Exchange("00A4000000"), Hex("016F009000"));
  EXPECT_EQ(Exchange("00B0000000"), Hex("016D00")) << "no rule";
  // Only the rules go: the card stays in and powered, so the same SELECT now gets 6D00 with result
  // 01 and not the bare 00 of an unpowered card.
  ASSERT_TRUE(Run("clear-apdus").ok);
  EXPECT_EQ(Exchange("00A4040000"), Hex("016D00"));
  EXPECT_EQ(Run("last-apdu").text, "00 A4 04 00 00");
  ASSERT_TRUE(model_->Handle(Req(GetParam().power_down)).has_value());
  EXPECT_EQ(Exchange("00A4040000"), Hex("00")) << "powered down";
  EXPECT_EQ(Run("last-apdu").text, "00 A4 04 00 00") << "kept even when not answered";
}

TEST_P(CardInEveryModel, MasksPinsInTheTranscriptAndInLastApdu) {
  PowerUp();
  ASSERT_TRUE(Run("apdu 0020 9000").ok);
  const ptsim::Request verify = Req(GetParam().apdu, "0020008004 31323334");
  const std::optional<ptsim::Reply> plain = model_->Handle(verify);
  EXPECT_EQ(plain->body, Hex("019000"));
  // `shown` is set only when the transcript must differ from what is sent. Code that prints a
  // reply therefore falls back to the body when it is empty.
  EXPECT_FALSE(plain->shown.has_value()) << "nothing in the reply to mask";
  EXPECT_EQ(model_->Redact(verify), Hex("0020008004 00000000"));
  // The same prefix again with another answer: the later rule takes over from the one that said
  // 9000, so the card now echoes two bytes, 3132, which the transcript has to hide.
  ASSERT_TRUE(Run("apdu 0020 31329000").ok);
  const std::optional<ptsim::Reply> echo = model_->Handle(verify);
  EXPECT_EQ(echo->body, Hex("01 3132 9000")) << "sent as the card answers";
  EXPECT_EQ(echo->shown, Hex("01 0000 9000")) << "shown masked";
  EXPECT_EQ(model_->MaskNote(verify), "PIN data masked");
  // In this text a hidden byte is ** and not 00, so it cannot be taken for a real zero byte. The
  // header and the Lc stay readable.
  EXPECT_EQ(Run("last-apdu").text, "00 20 00 80 04 ** ** ** **");
}

// Key-carrying commands are masked as PIN commands are; the same
// instructions in the interindustry class carry no key and are shown.
TEST_P(CardInEveryModel, MasksKeysOfKeyCarryingCommands) {
  PowerUp();
  struct Case {
    const char* apdu;
    const char* shown;
    const char* note;
  };
  // The class byte decides together with the instruction: E2 is masked under 80 and shown under
  // 00, and DA is masked under 04 and shown under 00. A row that shows its data unchanged has an
  // empty note, so a note always goes with a mask. The first row is used again after the loop.
  const Case kCases[] = {
      {"80D8000112 01 80 10 00112233445566778899AABBCCDDEEFF",
       "80D8000112 00 00 00 00000000000000000000000000000000", "key data masked"},  // PUT KEY
      {"84D8000112 01 80 10 00112233445566778899AABBCCDDEEFF",
       "84D8000112 00 00 00 00000000000000000000000000000000", "key data masked"},  // secured
      {"80E2800010 00112233445566778899AABBCCDDEEFF",
       "80E2800010 00000000000000000000000000000000", "key data masked"},  // STORE DATA
      {"00E2000004 01020304", "00E2000004 01020304", ""},                   // APPEND RECORD
      {"841E000008 0102030405060708", "841E000008 0000000000000000",
       "script data and MAC masked"},  // an issuer's APPLICATION BLOCK
      {"04DA9F540E 000000050000 0102030405060708", "04DA9F540E 000000000000 0000000000000000",
       "script data and MAC masked"},                                 // PUT DATA
      {"00DA9F5402 0102", "00DA9F5402 0102", ""},                      // without secure messaging
  };
  // The answer is three bytes and the status word 9000. The three are what the reply below must
  // hide.
  ASSERT_TRUE(Run("apdu 80D8 AB12349000").ok);
  for (const Case& c : kCases) {
    const ptsim::Request put = Req(GetParam().apdu, c.apdu);
    EXPECT_EQ(model_->Redact(put), Hex(c.shown)) << c.apdu;
    EXPECT_EQ(model_->MaskNote(put), c.note) << c.apdu;
  }
  // The key check value the card answers with is masked too.
  const std::optional<ptsim::Reply> reply = model_->Handle(Req(GetParam().apdu, kCases[0].apdu));
  EXPECT_EQ(reply->body, Hex("01 AB1234 9000"));
  EXPECT_EQ(reply->shown, Hex("01 000000 9000"));
  // Only Handle exchanges an APDU; Redact and MaskNote in the loop did not, so last-apdu speaks of
  // the first row. The search is for the key's first bytes as this text would print them, with
  // blanks between.
  EXPECT_EQ(Run("last-apdu").text.find("00 11 22"), std::string::npos) << Run("last-apdu").text;
}

TEST_P(CardInEveryModel, HelpShowsTheCardsLines) {
  const std::string help = model_->Help();
  const std::string name = std::string(GetParam().name);
  // Each piece starts with a blank so that the model's name can be put in front: the search is for
  // "sam8 apdu PREFIX RESP" and not for a line of some other model.
  for (const char* line : {" apdu PREFIX RESP", " clear-apdus\n", " last-apdu "}) {
    EXPECT_NE(help.find(name + line), std::string::npos) << line << "\n" << help;
  }
  // Only the cards with an answer to reset load one from a card file (nfc
  // load takes a Mifare card's dump instead).
  EXPECT_EQ(help.find("# the card's ATR and rules from a card file") != std::string::npos,
            name != "nfc")
      << help;
}

INSTANTIATE_TEST_SUITE_P(Card, CardInEveryModel, ::testing::ValuesIn(kHolders),
                         pttest::ByRowName());

// A card from elsewhere (as a card behind a PC/SC reader would be): it
// answers every APDU with 6A82 but SELECT MF, which it answers with data it
// says are secret, and counts its fresh sessions.
class CardFromElsewhere : public ptsim::HeldCard {
 public:
  // The slot takes the card over by unique_ptr, so the test cannot ask it anything afterwards. It
  // counts the sessions through this pointer to a variable of its own instead.
  explicit CardFromElsewhere(int* sessions) : sessions_(sessions) {}
  void Reset() override { ++*sessions_; }
  Bytes Exchange(const Bytes& apdu) override {
    return apdu == Hex("00A4000000") ? Hex("C0FFEE 9000") : Hex("6A82");
  }
  // The slot leaves the masking to the card, which gets the command as well and so can hide one
  // answer and show another. The result has the length of the response, here three zero bytes and
  // 9000.
  Bytes Shown(const Bytes& apdu, const Bytes& response) override {
    return apdu == Hex("00A4000000") ? Hex("000000 9000") : response;
  }
  std::optional<std::string> State() const override { return "elsewhere"; }

 private:
  int* sessions_;
};

TEST_P(CardInEveryModel, HoldsACardFromElsewhereBehindItsRules) {
  // The fixture holds a plain Model. The cast reaches the part that holds a card, which each of
  // the three models must have for this test to go on.
  auto* slot = dynamic_cast<ptsim::CardSlot*>(model_.get());
  ASSERT_NE(slot, nullptr);
  int sessions = 0;
  slot->card().Hold(std::make_unique<CardFromElsewhere>(&sessions));
  ASSERT_TRUE(Run("apdu 00B2 6A83").ok);
  PowerUp();
  // At least one and not exactly one, because a model may take several commands to power its card.
  // The power-down below is a single command and must add exactly one.
  EXPECT_GE(sessions, 1) << "a power-up starts a fresh session";
  const ptsim::Reply select = *model_->Handle(Req(GetParam().apdu, "00A4000000"));
  EXPECT_EQ(select.body, Hex("01 C0FFEE 9000")) << "the slot passes its answer on";
  EXPECT_EQ(select.shown, Hex("01 000000 9000")) << "and shows it as the card says";
  EXPECT_EQ(Exchange("00B2010C00"), Hex("01 6A83")) << "the rules come first";
  EXPECT_EQ(Exchange("0084000008"), Hex("01 6A82"));
  EXPECT_EQ(Run("card-state").text, "elsewhere");
  const int before = sessions;
  model_->Handle(Req(GetParam().power_down));
  EXPECT_EQ(sessions, before + 1) << "a power-down ends the session";
  EXPECT_NE(Run("state").text, "") << "the slot keeps its own state text";
}

// ---- Cards from files ----

// A card file in the test's temporary folder, removed at the end.
class CardFile {
 public:
  // The process id keeps test programs that run side by side apart, and the counter keeps the
  // files of one program apart. The stream is a temporary, closed at the end of its statement, so
  // the text is on disk before anyone loads it. Binary mode keeps a "\r\n" as written.
  explicit CardFile(const std::string& text) {
    static int n = 0;
    path_ = ::testing::TempDir() + "ptsim_card_" + std::to_string(getpid()) + "_" +
            std::to_string(n++) + ".txt";
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~CardFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What a loaded card answers: through the terminal, as a scenario loads it.
class CardLoad : public ::testing::TestWithParam<const char*> {
 protected:
  std::string model() const { return GetParam(); }
  // Puts the model's name in front, since here the line passes through the terminal, which finds
  // the model by it.
  ptsim::Result Run(const std::string& line) { return t_.Control(model() + " " + line); }
  // activate, then one exchange per APDU: the reply bodies
  std::vector<Bytes> Use(const std::vector<std::string>& apdus) {
    const bool sam = model() != "iccard";
    // The module number is the digit in the name, so "sam8" gives 8 and "sam9" gives 9; the
    // contact slot is module 7.
    const uint8_t module = sam ? static_cast<uint8_t>(std::stoi(model().substr(3))) : 7;
    std::vector<Bytes> out;
    auto serve = [&](uint8_t command, const std::string& body) {
      ptsim::Frame f;
      f.module = module;
      f.flag = 0xFF;
      f.command = command;
      f.body = Hex(body);
      const Bytes wire = t_.controller().Serve(3, f, ptsim::Encode(f)).wire;
      // Cuts the reply body out of the answer frame: seven bytes before it and one after it go. An
      // answer of 9 bytes thus has a body of one byte, and one of 8 or fewer gives an empty body.
      return wire.size() > 8 ? Bytes(wire.begin() + 7, wire.end() - 1) : Bytes{};
    };
    // The reply to the activation comes first in the result, so an expected list starts with 01
    // and the ATR and is one longer than the list of APDUs.
    out.push_back(serve(sam ? 129 : 65, ""));
    for (const std::string& a : apdus) out.push_back(serve(sam ? 130 : 66, a));
    return out;
  }
  ptsim::Terminal t_;
};

TEST_P(CardLoad, FileGivesTheAtrAndTheRules) {
  ASSERT_TRUE(Run("insert").ok);
  EXPECT_FALSE(Run("apdu 00B0 1111 9000").ok) << "a rule is two words";
  ASSERT_TRUE(Run("apdu 00B0 11119000").ok);
  // The text also tries what a hand-written file may hold: a comment line, "\r\n" line ends, a
  // blank line, a comment after a rule and blanks before one.
  const CardFile file(
      "# a test team's card\r\n"
      "atr 3B021450\r\n"
      "\n"
      "apdu 00A4 6A82          # every other SELECT: not found\n"
      "apdu 00A4040007A0000009990101 6F009000\n"
      "   apdu 0020008004 63C2\n"
      "apdu 002000800431323334 9000\n");
  const ptsim::Result r = Run("load " + file.path());
  ASSERT_TRUE(r.ok) << r.text;
  // The first SELECT matches its long rule although an Le of 00 follows, since a rule is a prefix.
  // The second falls to the short 00A4 rule and gets 6A82. VERIFY with 31323334 gets the later
  // rule's 9000, any other PIN 63C2. The 00B0 rule given by the control line was replaced by the
  // load, so 6D00 comes.
  EXPECT_EQ(Use({"00A4040007A000000999010100", "00A4040002 3F00", "0020008004 31323334",
                 "0020008004 39393939", "00B0000000"}),
            (std::vector<Bytes>{Hex("013B021450"), Hex("016F009000"), Hex("016A82"), Hex("019000"),
                                Hex("0163C2"), Hex("016D00")}))
      << "the file's ATR; its rules, the later winning; the earlier rules gone";
}

// Loading replaces the rules but not an ATR the file does not mention. The one-byte prefix 00
// matches every command of class 00.
TEST_P(CardLoad, FileWithoutAnAtrKeepsTheCardsOwn) {
  ASSERT_TRUE(Run("insert").ok);
  ASSERT_TRUE(Run("atr 3B00").ok);
  const CardFile file("apdu 00 9000\n");
  ASSERT_TRUE(Run("load " + file.path()).ok);
  EXPECT_EQ(Use({"00CA000000"}), (std::vector<Bytes>{Hex("013B00"), Hex("019000")}));
}

INSTANTIATE_TEST_SUITE_P(Card, CardLoad, ::testing::Values("sam8", "sam9", "iccard"));

struct BadFile {
  const char* name;
  std::string text;
  std::string where;   // ":LINE: " in the error
  std::string why;     // part of the error
  std::string hidden;  // a part of the bad line the error must not repeat
};

const std::vector<BadFile> kBadFiles = {
    {"rule of one word", "atr 3B00\napdu 00A4C0FFEE\n", ":2: ", "PREFIX RESPONSE", "C0FFEE"},
    {"rule of three words", "apdu 00A4 6F00 9000\n", ":1: ", "PREFIX RESPONSE", "6F00"},
    {"response not hex", "apdu 00A4 9G00\n", ":1: ", "hex", "9G00"},
    {"atr not hex", "# card\natr 3BC0FFEEZZ\n", ":2: ", "atr", "C0FFEE"},
    {"atr of two words", "atr 3B00 C0FFEE\n", ":1: ", "atr", "C0FFEE"},
    {"second atr", "atr 3B00\napdu 00 9000\natr 3BC0FFEE\n", ":3: ", "second atr", "C0FFEE"},
    {"unknown word", "\n\n\ninsert C0FFEE\n", ":4: ", "not a card file line", "C0FFEE"},
    {"line with the model's name", "iccard apdu 00 C0FFEE\n", ":1: ", "not a card file line", "C0FFEE"},
};

class CardLoadRefuses : public ::testing::TestWithParam<BadFile> {};

// The card gets an ATR and a rule before the load, and both must still answer afterwards. A loader
// that applied good lines as it read them would fail on "second atr", whose first two lines are
// valid.
TEST_P(CardLoadRefuses, TheBadLineByNumberAndChangesNothing) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("iccard insert 3B00").ok);
  ASSERT_TRUE(t.Control("iccard apdu 00B0 11229000").ok);
  const CardFile file(GetParam().text);
  const ptsim::Result r = t.Control("iccard load " + file.path());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find(file.path() + GetParam().where), std::string::npos) << r.text;
  EXPECT_NE(r.text.find(GetParam().why), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find(GetParam().hidden), std::string::npos) << r.text;

  // The slot is asked directly, without a frame around the command, so the reply body can be
  // compared as it is.
  ptsim::ContactSlot& slot = *static_cast<ptsim::ContactSlot*>(t.controller().FindModel("iccard"));
  EXPECT_EQ(slot.Handle(Req(65))->body, Hex("013B00")) << "the ATR is kept";
  EXPECT_EQ(slot.Handle(Req(66, "00B0000000"))->body, Hex("011122 9000")) << "the rules are kept";
}

INSTANTIATE_TEST_SUITE_P(Card, CardLoadRefuses, ::testing::ValuesIn(kBadFiles),
                         pttest::ByRowName());

// A plain TEST may share this name, because gtest puts the instantiation's prefix before the
// table-driven suite, which becomes Card/CardLoadRefuses.
TEST(CardLoadRefuses, MissingFileSaysSo) {
  ptsim::Terminal t;
  const std::string path = ::testing::TempDir() + "ptsim_no_such_card.txt";
  const ptsim::Result r = t.Control("sam8 load " + path);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "sam8 load " + path + ": cannot read it (No such file or directory)");
}

// On Linux a folder can be opened for reading, so a failed open alone would not catch this; the
// message shows that the kind of file is looked at.
TEST(CardLoadRefuses, AFolderIsNoCardFile) {
  ptsim::Terminal t;
  const ptsim::Result r = t.Control("iccard load " + ::testing::TempDir());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "iccard load " + ::testing::TempDir() + ": cannot read it (not a regular file)");
}

TEST(CardLoadRefuses, LoadTakesOneFile) {
  ptsim::Terminal t;
  EXPECT_EQ(t.Control("sam9 load").text, "sam9 load FILE");
  EXPECT_FALSE(t.Control("sam9 load a b").ok);
  EXPECT_FALSE(t.Control("nfc load x").ok) << "the contactless reader's card has no file";
}

// ---- Cardholder data in what a chip card answers ----

// A chip card with the card number, the name and the expiry in a record, in
// an FCI and in a transparent EF.
const char kPaymentCard[] =
    "protocol t0\n"
    "df 1000 name=A0000000041010\n"
    "fci 6F{ 84=A0000000041010 A5{ 50=\"DEBIT\" 5F20=\"DOE/JANE\" } }\n"
    "ef sfi=1 records\n"
    "record 1 70{ 5A=4761739001010119 5F24=271231 8C=9F0206 }\n"
    "ef 2001 binary 9F1F=31323334 57=4761739001010119D27122\n";

struct AnswerCase {
  const char* name;
  std::vector<std::string> apdus;  // sent in turn; the last one's answer is checked
  std::string body, shown;         // its reply body (result byte, response) and as shown
  bool t0 = true;                  // false: the same card on T=1
};
// The record's value is 10 + 6 + 5 = 21 bytes (15), with its tag and length 23 (17), which is why
// Le 00 gets 6C17 on T=0. Read from offset 0A, the EF starts one byte into the value of 57, so the
// six bytes carry no tag that could tell they are secret. The masking must follow the place in the
// whole file or answer and not parse each piece by itself.
const AnswerCase kAnswers[] = {
    {"a record whole", {"00A4040007A0000000041010", "00B2010C17"},
     "01 7015 5A08 4761739001010119 5F2403 271231 8C03 9F0206 9000",
     "01 7015 5A08 0000000000000000 5F2403 000000 8C03 9F0206 9000"},
    {"a wrong Le told by 6Cxx", {"00A4040007A0000000041010", "00B2010C00"}, "01 6C17", "01 6C17"},
    {"an FCI's first GET RESPONSE piece", {"00A4040007A0000000041010", "00C0000010"},
     "01 6F1D 8407 A0000000041010 A512 5005 44 610F",
     "01 6F1D 8407 A0000000041010 A512 5005 44 610F"},
    {"an FCI's last GET RESPONSE piece, where the name is",
     {"00A4040007A0000000041010", "00C0000010", "00C000000F"},
     "01 45424954 5F2008 444F452F4A414E45 9000", "01 45424954 5F2008 0000000000000000 9000"},
    {"an EF from an offset inside the track 2 equivalent",
     {"00A4040007A0000000041010", "00A4020C022001", "00B0000A06"}, "01 617390010101 9000",
     "01 000000000000 9000"},
    {"an EF's tags and lengths", {"00A4040007A0000000041010", "00A4020C022001", "00B0000003"},
     "01 9F1F04 9000", "01 9F1F04 9000"},
    {"a record cut by Le (T=1)", {"00A4040007A0000000041010", "00B2010C08"},
     "01 7015 5A08 47617390 610F", "01 7015 5A08 00000000 610F", false},
    {"the rest of it by GET RESPONSE (T=1)",
     {"00A4040007A0000000041010", "00B2010C08", "00C0000000"},
     "01 01010119 5F2403 271231 8C03 9F0206 9000", "01 00000000 5F2403 000000 8C03 9F0206 9000",
     false},
};

class ChipAnswers : public ::testing::TestWithParam<AnswerCase> {};

// The app gets every byte; the transcript sees the values of 5A, 57, 5F20,
// 5F24 and 9F1F as 00, however the answer comes.
TEST_P(ChipAnswers, ShowTheCardholderDataMaskedInsideTheTlv) {
  const std::string text = kPaymentCard;
  // Without its first line, "protocol t0", the same card speaks T=1, where an answer longer than
  // Le is cut and continued with GET RESPONSE and no 6Cxx comes.
  const CardFile file(GetParam().t0 ? text : text.substr(text.find('\n') + 1));
  ptsim::ContactSlot slot;
  ASSERT_TRUE(slot.Control(ptsim::SplitLine("insert")).ok);
  const ptsim::Result loaded = slot.Control(ptsim::SplitLine("load " + file.path()));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  ASSERT_EQ(slot.Handle(Req(65))->body[0], 1);
  std::optional<ptsim::Reply> r;
  // Each reply overwrites the one before, so the earlier APDUs only bring the card into the state
  // that the last one needs.
  for (const std::string& apdu : GetParam().apdus) r = slot.Handle(Req(66, apdu));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(ptsim::Hex(r->body), ptsim::Hex(Hex(GetParam().body)));
  EXPECT_EQ(ptsim::Hex(r->shown.value_or(r->body)), ptsim::Hex(Hex(GetParam().shown)));
  // The note must be there exactly when a masked form is, so a reply that hides nothing claims no
  // masking.
  EXPECT_EQ(r->note, r->shown ? "cardholder data masked" : "");
}

INSTANTIATE_TEST_SUITE_P(Card, ChipAnswers, ::testing::ValuesIn(kAnswers), pttest::ByRowName());

// ---- Control lines as the transcript shows them ----

struct LineCase {
  const char* name;
  std::string line, shown;
};
// A card number keeps its first six and last four digits: 16 digits leave six stars, 19 leave
// nine. Block 7 closes its Mifare sector, so its first and last six bytes are keys and the four
// between stay; block 4 is plain data. Where a line does not fit its model's grammar, or no model
// has that name, nothing tells which word is secret, so all after the known words is dropped. A
// comment is dropped too, as it may hold anything.
const LineCase kLines[] = {
    {"a card swipe", "msr swipe card 4761739001010119 name=DOE/JANE exp=2712 service=201",
     "msr swipe card 476173******0119 name=******** exp=**** service=201"},
    {"a 19-digit card number", "msr swipe card 6799998900000060018",
     "msr swipe card 679999*********0018"},
    {"tracks", "msr code 7 track1=%B4761739001010119^DOE/JANE^2712? track3=abc",
     "msr code 7 track1=**476173******0119*************** track3=***"},
    {"a swipe the reader cannot read", "msr swipe card 4761739001010119 7F",
     "msr swipe (masked)"},
    {"Mifare keys", "nfc sector 2 C1C2C3C4C5C6 D1D2D3D4D5D6 4443",
     "nfc sector 2 ************ ************ 4443"},
    {"a trailer block", "nfc block 7 C1C2C3C4C5C6FF078069D1D2D3D4D5D6",
     "nfc block 7 ************FF078069************"},
    {"a data block", "nfc block 4 00000010000000000000000000000000",
     "nfc block 4 00000010000000000000000000000000"},
    {"a PIN block in a rule", "iccard apdu 00200080082412345FFFFFFFFF 9000",
     "iccard apdu 0020008008**************** 9000"},
    {"PUT KEY data in a rule", "sam9 apdu 84D80001080102030405060708 6101",
     "sam9 apdu 84D8000108**************** 6101"},
    {"an issuer script's MAC in a rule", "iccard apdu 84160000081122334455667788 9000",
     "iccard apdu 8416000008**************** 9000"},
    {"the answer to a PIN command", "sam8 apdu 0020008008 1122339000",
     "sam8 apdu 0020008008 ******9000"},
    {"a record in a rule", "nfc apdu 00B2 70085A064761730101199000",
     "nfc apdu 00B2 70085A06************9000"},
    {"a rule that is no data objects", "iccard apdu 00B2 47617390010101199000",
     "iccard apdu 00B2 47617390010101199000"},
    {"a comment left out", "iccard remove # card 4761739001010119", "iccard remove"},
    {"a quoted word", "iccard load \"my cards/debit card.txt\"",
     "iccard load \"my cards/debit card.txt\""},
    {"the controller's lines", "fault iccard apdu delay=50", "fault iccard apdu delay=50"},
    {"a line of a model found by its verb", "store a 0102", "store a 0102"},
    {"no such model", "bogus 4761739001010119", "bogus (masked)"},
};

class ShownLines : public ::testing::TestWithParam<LineCase> {};

// The terminal is new, with no card put in and no file loaded, so the masking rests on the words
// of the line alone.
TEST_P(ShownLines, MaskWhatEachModelsGrammarMakesSecret) {
  ptsim::Terminal t;
  EXPECT_EQ(t.ShownLine(GetParam().line), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Card, ShownLines, ::testing::ValuesIn(kLines), pttest::ByRowName());

}  // namespace

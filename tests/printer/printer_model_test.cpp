// The emulator's printer and system models on their own: what they accept,
// what they refuse, how the receipt reads and what their control lines do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/models/printer.h"
#include "emulator/models/system.h"
#include "front_end.h"
#include "harness.h"

namespace {

using ptsim::Bytes;
using pttest::Hex;

// Builds a request as a model would be handed it, with `body` given in hex; the spaces in the rows
// below only set the fields apart. The printer tests pass module 2 and the system test 11, always
// on port 2.
ptsim::Request Req(uint8_t module, uint8_t command, const std::string& body) {
  ptsim::Request r;
  r.port = 2;
  r.module = module;
  r.command = command;
  r.body = Hex(body);
  return r;
}

// One request the printer must accept and the receipt line it must leave, without the newline that
// the receipt adds.
struct Printed {
  const char* name;
  uint8_t command;
  std::string body;
  std::string line;  // "" when the request prints nothing
};

// Byte order differs by command: the left margin's 0180 is high byte first, 0x0180 = 384, while
// the picture's 0800 and the lengths of QR and PDF417 are low byte first, 8, 3 and 2. The bar
// code's length is a single byte, 03. DataMatrix's 08 reads back as 7, one less than sent. Text
// escapes whatever would break the line or not show, so one request stays one line.
const std::vector<Printed> kPrinted = {
    {"init", 84, "", "init"},
    {"bold", 85, "01", "bold 1"},
    {"left margin", 95, "0180", "left-margin 384"},
    {"chin space", 100, "2C0A", "chin-space 44 10"},
    {"text with quotes and escapes", 80, "48 69 0A 22 5C 09 0D 00 FF",
     R"(text "Hi\n\"\\\t\r\x00\xFF")"},
    {"empty text", 80, "", ""},
    {"print", 81, "", "print"},
    {"picture", 94, "21 0800 FF00FF", "picture 8 FF00FF"},
    {"feed", 97, "0114", "feed 1 20"},
    {"line", 146, "01022C05 4142", "line 1 2 44 5 4142"},
    {"QR", 99, "000004 0300 414243", R"(qr 3 "ABC")"},
    {"empty DataMatrix", 109, "08 0000", R"(datamatrix 7 "")"},
    {"PDF417", 110, "080330 0200 5A5B", R"(pdf417 8 3 48 "Z[")"},
    {"one-dimensional", 104, "49 03 313233", R"(onebar 73 "123")"},
    {"QR centre", 106, "", "qr-center"},
    {"concentration", 144, "04", "concentration 4"},
};

class PrinterModelPrints : public ::testing::TestWithParam<Printed> {};

// Each row gets a fresh printer, so the receipt can hold this row's line alone. Flag 1 marks
// acceptance; a refused request is answered too, with flag 0.
TEST_P(PrinterModelPrints, AcceptsAndKeepsTheRequest) {
  const Printed& s = GetParam();
  ptsim::Printer printer;
  const auto reply = printer.Handle(Req(2, s.command, s.body));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->flag, 1);
  EXPECT_EQ(reply->body, Bytes{0x01});
  // A request that prints nothing must leave the receipt empty, not add a bare newline.
  EXPECT_EQ(printer.Control({"receipt"}).text, s.line.empty() ? "" : s.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(PrinterModel, PrinterModelPrints, ::testing::ValuesIn(kPrinted),
                         pttest::ByRowName());

// Sends the whole table through one printer, so a setting kept from an earlier row must not alter
// how a later one reads.
TEST(PrinterModel, ReceiptKeepsEveryAcceptedRequestInOrder) {
  ptsim::Printer printer;
  std::string want;
  for (const Printed& s : kPrinted) {
    // A refusal also has a value, so this only proves an answer came; the comparison of the whole
    // receipt shows that every row was accepted.
    ASSERT_TRUE(printer.Handle(Req(2, s.command, s.body)).has_value()) << s.name;
    if (!s.line.empty()) want += s.line + "\n";
  }
  EXPECT_EQ(printer.Control({"receipt"}).text, want);
  ASSERT_TRUE(printer.Control({"clear-receipt"}).ok);
  EXPECT_EQ(printer.Control({"receipt"}).text, "");
}

struct Malformed {
  const char* name;
  uint8_t command;
  std::string body;
};

// Each row breaks one rule of a request's form. For example 49 02 31 announces two data bytes and
// brings one, and 0803 0000 is four bytes where the PDF417 header takes five.
const Malformed kMalformed[] = {
    {"init with a body", 84, "00"},
    {"setting without its byte", 85, ""},
    {"one byte too many", 85, "0101"},
    {"two-byte setting with one", 95, "01"},
    {"feed without its count", 97, "01"},
    {"picture without its 0x21", 94, "22 0800 FF"},
    {"picture header cut short", 94, "21 08"},
    {"line header cut short", 146, "010203"},
    {"QR length says 3, two data bytes follow", 99, "000004 0300 4142"},
    {"QR header must open with 00 00", 99, "010004 0100 41"},
    {"DataMatrix length without data", 109, "08 0100"},
    {"PDF417 header cut short", 110, "0803 0000"},
    {"bar code length disagrees", 104, "49 02 31"},
    {"state query with a body", 82, "00"},
    {"no such command", 83, ""},
};

class PrinterModelMalformed : public ::testing::TestWithParam<Malformed> {};

// A malformed request is still answered, with flag 0, rather than met with silence, and leaves no
// trace on the receipt.
TEST_P(PrinterModelMalformed, IsRefusedAndPrintsNothing) {
  ptsim::Printer printer;
  const auto reply = printer.Handle(Req(2, GetParam().command, GetParam().body));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->flag, 0);
  EXPECT_EQ(printer.Control({"receipt"}).text, "");
}

// The cover opened in the middle of a receipt: the requests before it print,
// the one after them finds the cover open; any request counts.
TEST(PrinterModel, StateChangesAfterNMoreRequests) {
  ptsim::Printer printer;
  // The count covers requests served before the change: the text and the state query use up the 2,
  // and the third request meets the open cover.
  ASSERT_TRUE(printer.Control({"state", "cover-open", "after=2"}).ok);
  EXPECT_EQ(printer.Control({"state"}).text, "ready (cover-open after 2 more printer requests)");
  EXPECT_EQ(printer.Handle(Req(2, 80, "41"))->flag, 1);
  EXPECT_EQ(printer.Handle(Req(2, 82, ""))->body, Bytes{0x01}) << "the second still ready";
  const auto refused = printer.Handle(Req(2, 80, "42"));
  // Flag 4 is a refusal for the printer's state, distinct from the 0 of a malformed request; the
  // refused "B" stays off the receipt.
  EXPECT_EQ(refused->flag, 4) << "the third finds the cover open";
  EXPECT_EQ(printer.Control({"state"}).text, "cover-open");
  EXPECT_EQ(printer.Control({"receipt"}).text, "text \"A\"\n");

  ASSERT_TRUE(printer.Control({"state", "paper-out", "after=0"}).ok);
  EXPECT_EQ(printer.Control({"state"}).text, "paper-out") << "after=0: at once";
  // Setting a state drops the pending change. Six queries follow, one more than the count of 5, so
  // a change left pending would show.
  ASSERT_TRUE(printer.Control({"state", "overheated", "after=5"}).ok);
  ASSERT_TRUE(printer.Control({"state", "ready"}).ok);
  for (int i = 0; i < 6; ++i) printer.Handle(Req(2, 82, ""));
  EXPECT_EQ(printer.Control({"state"}).text, "ready") << "a state set since wins";

  for (const char* bad : {"after=-1", "after=x", "after=1000001"})
    EXPECT_FALSE(printer.Control({"state", "cover-open", bad}).ok) << bad;
  EXPECT_FALSE(printer.Control({"state", "lid-up", "after=1"}).ok);
  EXPECT_EQ(printer.Control({"state"}).text, "ready") << "a refused line changes nothing";
}

INSTANTIATE_TEST_SUITE_P(PrinterModel, PrinterModelMalformed, ::testing::ValuesIn(kMalformed),
                         pttest::ByRowName());

TEST(PrinterModel, StateAndTextReplyAreProgrammable) {
  ptsim::Printer printer;
  const ptsim::Request query = Req(2, 82, "");
  EXPECT_EQ(printer.Control({"state"}).text, "ready");
  EXPECT_EQ(printer.Handle(query)->body, Bytes{0x01});
  ASSERT_TRUE(printer.Control({"state", "paper-out"}).ok);
  EXPECT_EQ(printer.Handle(query)->body, Bytes{0x02});
  EXPECT_EQ(printer.Control({"state"}).text, "paper-out");
  // A state may also be a number, in hex or decimal. The query answers state plus one: 0x40 gives
  // 0x41, and 255 wraps to 00. Without a name it reads back in decimal, 64.
  ASSERT_TRUE(printer.Control({"state", "0x40"}).ok);
  EXPECT_EQ(printer.Handle(query)->body, Bytes{0x41});
  EXPECT_EQ(printer.Control({"state"}).text, "64");
  ASSERT_TRUE(printer.Control({"state", "255"}).ok);
  EXPECT_EQ(printer.Handle(query)->body, Bytes{0x00}) << "state plus one, in a byte";
  EXPECT_EQ(printer.Control({"receipt"}).text, "") << "queries print nothing";

  // Replaces the body of the answer to text until the line is given without an argument; the text
  // prints either way. The state is still 255 here, so the 01 that comes back afterwards is a
  // fixed body, not state plus one.
  ASSERT_TRUE(printer.Control({"text-reply", "00AABB"}).ok);
  auto reply = printer.Handle(Req(2, 80, "41"));
  EXPECT_EQ(reply->flag, 1);
  EXPECT_EQ(reply->body, Hex("00AABB"));
  ASSERT_TRUE(printer.Control({"text-reply"}).ok);
  EXPECT_EQ(printer.Handle(Req(2, 80, "42"))->body, Bytes{0x01});
  EXPECT_EQ(printer.Control({"receipt"}).text, "text \"A\"\ntext \"B\"\n");
}

struct RefusedLine {
  const char* name;
  ptsim::Args args;
};

// The long reply is valid hex with an even count of digits, 4082 for 2041 bytes, so only its
// length can get it refused. The empty row checks that a line without a first word is refused as
// well.
const std::vector<RefusedLine> kRefusedLines = {
    {"nothing", {}},
    {"state 256", {"state", "256"}},
    {"unknown state", {"state", "jammed"}},
    {"odd reply hex", {"text-reply", "0"}},
    {"receipt with an argument", {"receipt", "x"}},
    {"unknown word", {"frobnicate"}},
    {"reply longer than a frame", {"text-reply", std::string(2 * 2041, 'A')}},
};

class PrinterModelRefuses : public ::testing::TestWithParam<RefusedLine> {};

TEST_P(PrinterModelRefuses, TheControlLine) {
  ptsim::Printer printer;
  EXPECT_FALSE(printer.Control(GetParam().args).ok);
}

INSTANTIATE_TEST_SUITE_P(PrinterModel, PrinterModelRefuses, ::testing::ValuesIn(kRefusedLines),
                         pttest::ByRowName());

// 0102 must read as 1 * 256 + 2 = 258; low byte first would give 513. A body one byte short and an
// unknown command both get flag 0 and leave 258 in place.
TEST(SystemModel, TakesTheLanguageHighByteFirst) {
  ptsim::System system;
  EXPECT_EQ(system.Control({"language"}).text, "unset");
  EXPECT_EQ(system.Handle(Req(11, 25, "0102"))->body, Bytes{0x01});
  EXPECT_EQ(system.Control({"language"}).text, "258");
  EXPECT_EQ(system.Handle(Req(11, 25, "01"))->flag, 0);
  EXPECT_EQ(system.Handle(Req(11, 99, ""))->flag, 0);
  EXPECT_EQ(system.Control({"language"}).text, "258") << "refusals change nothing";
  EXPECT_FALSE(system.Control({"frobnicate"}).ok);
}

}  // namespace

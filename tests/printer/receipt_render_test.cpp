// The receipt renderer from small tables of accepted printer requests: where
// text lands for each alignment and margin, what bold and orientation do,
// a picture's dots, the height of a feed, when text reaches the paper, and
// the codes read back from the PNG by zbar.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zbar.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "emulator/models/printer_commands.h"
#include "emulator/render/codes.h"
#include "emulator/render/receipt.h"
#include "front_end.h"
#include "harness.h"
#include "temp_dir.h"

namespace {

using ptsim::Bytes;
using ptsim::Paper;

// A request as the printer takes it: command byte, body, and the language
// in effect when it came.
struct Sent {
  uint8_t command;
  Bytes body;
  int language = 0;
};

Sent Job(uint8_t command, const std::string& hex, int language = 0) {
  return {command, pttest::Hex(hex), language};
}

Sent Text(const std::string& text, int language = 0) {
  return {80, Bytes(text.begin(), text.end()), language};
}

// The job the printer model makes of a request; a request it would refuse
// fails the test.
ptsim::PrintJob Parsed(const Sent& sent) {
  const ptsim::PrinterCommand* c = ptsim::FindPrinterCommand(sent.command);
  std::optional<ptsim::PrintJob> job;
  if (c != nullptr) job = ptsim::ParsePrintJob(*c, sent.body, sent.language);
  if (!job) {
    ADD_FAILURE() << "the printer refuses command " << int{sent.command} << " with that body";
    return {};
  }
  return *job;
}

// What the renderer makes of the requests, as the printer model parsed them.
ptsim::Rendered RenderSent(const std::vector<Sent>& sent) {
  std::vector<ptsim::PrintJob> jobs;
  for (const Sent& s : sent) jobs.push_back(Parsed(s));
  return ptsim::RenderReceipt(jobs);
}

Bytes Cat(Bytes a, const std::string& s) {
  a.insert(a.end(), s.begin(), s.end());
  return a;
}

// The box around the black dots of the paper (rows [y0, y1), -1 when none).
struct Ink {
  int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
  long dots = 0;
};

Ink InkOf(const Paper& p, int from_row = 0, int to_row = -1) {
  Ink k;
  if (to_row < 0) to_row = p.height();
  for (int y = from_row; y < to_row; ++y)
    for (int x = 0; x < p.width(); ++x) {
      if (!p.Black(x, y)) continue;
      ++k.dots;
      if (k.x0 < 0 || x < k.x0) k.x0 = x;
      if (x + 1 > k.x1) k.x1 = x + 1;
      if (k.y0 < 0) k.y0 = y;
      k.y1 = y + 1;
    }
  return k;
}

ptsim::Rendered Render(const std::vector<Sent>& jobs) {
  ptsim::Rendered r = RenderSent(jobs);
  for (const std::string& p : r.problems) ADD_FAILURE() << "render problem: " << p;
  return r;
}

// --- where text lands ---

struct PlaceRow {
  std::string name;
  std::vector<Sent> settings;
  int x0_lo, x0_hi;  // where the ink may start
  int x1_lo, x1_hi;  // and end
};
void PrintTo(const PlaceRow& row, std::ostream* os) { *os << row.name; }

// "WWWW" is 4 cells of 12 dots in the normal font: 48 dots of line.
const PlaceRow kPlaceRows[] = {
    {"left", {Job(98, "00")}, 0, 2, 44, 48},
    {"centre", {Job(98, "01")}, 168, 170, 212, 216},
    {"right", {Job(98, "02")}, 336, 338, 380, 384},
    {"left margin 100", {Job(95, "0064")}, 100, 102, 144, 148},
    {"centre between margins 100 and 84",
     {Job(95, "0064"), Job(96, "0054"), Job(98, "01")},
     176,
     178,
     220,
     224},
    {"right margin 84", {Job(96, "0054"), Job(98, "02")}, 252, 254, 296, 300},
    {"double wide", {Job(90, "02")}, 0, 4, 88, 96},
    {"char space 4", {Job(93, "04")}, 0, 2, 56, 60},
    {"init forgets the alignment", {Job(98, "02"), Job(84, "")}, 0, 2, 44, 48},
};

class TextPlace : public ::testing::TestWithParam<PlaceRow> {};

TEST_P(TextPlace, LandsWhereAlignmentAndMarginsPutIt) {
  const PlaceRow& row = GetParam();
  std::vector<Sent> jobs = row.settings;
  jobs.push_back(Text("WWWW\n"));
  const ptsim::Rendered r = Render(jobs);
  const Ink ink = InkOf(r.paper);
  EXPECT_GE(ink.x0, row.x0_lo);
  EXPECT_LE(ink.x0, row.x0_hi);
  EXPECT_GE(ink.x1, row.x1_lo);
  EXPECT_LE(ink.x1, row.x1_hi);
  EXPECT_EQ(r.paper.height(), 24 + 8) << "a normal line is 24 dots and 8 of line space";
}

INSTANTIATE_TEST_SUITE_P(Receipt, TextPlace, ::testing::ValuesIn(kPlaceRows), pttest::ByRowName());

TEST(ReceiptRender, BoldBurnsMoreDotsInTheSameCells) {
  const Ink plain = InkOf(Render({Text("Total 12.50\n")}).paper);
  const Ink bold = InkOf(Render({Job(85, "01"), Text("Total 12.50\n")}).paper);
  EXPECT_GT(bold.dots, plain.dots * 5 / 4);
  EXPECT_NEAR(bold.x1 - bold.x0, plain.x1 - plain.x0, 3) << "bold keeps the advance";
}

// Whether two papers carry the same dots over the rows both have.
bool SameDots(const Paper& a, const Paper& b) {
  const int rows = std::min(a.height(), b.height());
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.Black(x, y) != b.Black(x, y)) return false;
  return true;
}

// --- how the style settings change a line ---

struct StyleRow {
  std::string name;
  Sent setting;
  int height;         // of the paper
  bool other_glyphs;  // the dots differ from the plain line's in the rows both have
};
void PrintTo(const StyleRow& row, std::ostream* os) { *os << row.name; }

const StyleRow kStyleRows[] = {
    {"large font", Job(111, "01"), 32 + 8, true},
    {"small font", Job(111, "02"), 16 + 8, true},
    {"double high", Job(91, "02"), 48 + 8, true},
    {"line space 20", Job(88, "14"), 24 + 20, false},
    {"underline 2", Job(87, "02"), 24 + 8, true},
    {"inverse", Job(105, "01"), 24 + 8, true},
    {"italic", Job(108, "01"), 24 + 8, true},
    {"sans", Job(108, "02"), 24 + 8, true},
    {"serif", Job(108, "03"), 24 + 8, true},
    {"unknown style as mono", Job(108, "09"), 24 + 8, false},
    {"darkest", Job(144, "04"), 24 + 8, true},
    {"lightest", Job(144, "00"), 24 + 8, true},
};

class TextStyle : public ::testing::TestWithParam<StyleRow> {};

TEST_P(TextStyle, ChangesTheLine) {
  const StyleRow& row = GetParam();
  const Paper plain = Render({Text("Ab\n")}).paper;
  const Paper styled = Render({row.setting, Text("Ab\n")}).paper;
  EXPECT_EQ(styled.height(), row.height);
  EXPECT_EQ(!SameDots(styled, plain), row.other_glyphs);
}

INSTANTIATE_TEST_SUITE_P(Receipt, TextStyle, ::testing::ValuesIn(kStyleRows), pttest::ByRowName());

TEST(ReceiptRender, UnderlineAndInverseFillTheCells) {
  // Underline: the bottom two rows of both cells are solid.
  const Paper u = Render({Job(87, "02"), Text("Ab\n")}).paper;
  for (int x = 0; x < 24; ++x) {
    EXPECT_TRUE(u.Black(x, 22) && u.Black(x, 23)) << "x " << x;
  }
  EXPECT_FALSE(u.Black(24, 23)) << "and nothing past them";
  // Inverse: the cells are black where the plain glyphs leave paper white.
  const Paper inv = Render({Job(105, "01"), Text("Ab\n")}).paper;
  EXPECT_TRUE(inv.Black(0, 0));
  EXPECT_FALSE(inv.Black(30, 0)) << "only the two cells are inverted";
}

TEST(ReceiptRender, UpsideDownTurnsTheLineOver) {
  // An underscore sits at the foot of its line; upside down, at the head,
  // and a left-aligned line ends up at the right.
  const Ink up = InkOf(Render({Text("_\n")}).paper);
  const Ink down = InkOf(Render({Job(86, "02"), Text("_\n")}).paper);
  EXPECT_GE(up.y0, 16);
  EXPECT_LT(down.y1, 8);
  EXPECT_LT(up.x1, 16);
  EXPECT_GT(down.x0, 368);
  // Turned a quarter: the underscore becomes a vertical stroke at the left.
  const Ink turned = InkOf(Render({Job(86, "01"), Text("_\n")}).paper);
  EXPECT_GT(turned.y1 - turned.y0, turned.x1 - turned.x0);
}

// --- pictures ---

struct PictureRow {
  std::string name;
  std::vector<Sent> settings;
  int x;  // where dot 0 lands
};
void PrintTo(const PictureRow& row, std::ostream* os) { *os << row.name; }

const PictureRow kPictureRows[] = {
    {"at the left", {}, 0},
    {"picture left space 20", {Job(89, "0014")}, 20},
    {"left margin and left space", {Job(95, "0008"), Job(89, "0004")}, 12},
    {"centred", {Job(98, "01")}, 187},
    {"right aligned", {Job(98, "02")}, 374},
};

class Picture : public ::testing::TestWithParam<PictureRow> {};

TEST_P(Picture, DotsAreItsBitsTopBitLeftmost) {
  // 10 dots wide: 2 bytes a row. Row 0: dots 0 and 9; row 1: all ten; row 2: dot 1.
  std::vector<Sent> jobs = GetParam().settings;
  jobs.push_back(Job(94, "21 0A00  8040  FFC0  4000"));
  const Paper p = Render(jobs).paper;
  ASSERT_EQ(p.height(), 3);
  const std::vector<std::vector<int>> black = {{0, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1}};
  for (int y = 0; y < 3; ++y)
    for (int x = -1; x <= 10; ++x) {
      const std::vector<int>& row = black[static_cast<size_t>(y)];
      const bool want = std::find(row.begin(), row.end(), x) != row.end();
      EXPECT_EQ(p.Black(GetParam().x + x, y), want) << "row " << y << " dot " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Receipt, Picture, ::testing::ValuesIn(kPictureRows), pttest::ByRowName());

TEST(ReceiptRender, PicturesThatDoNotFitSaySo) {
  // A picture whose last row is short prints its whole rows and says so.
  const ptsim::Rendered cut = RenderSent({Job(94, "21 1000 FFFF 80")});
  EXPECT_EQ(cut.paper.height(), 1);
  ASSERT_EQ(cut.problems.size(), 1u);
  EXPECT_NE(cut.problems[0].find("do not fill a row"), std::string::npos) << cut.problems[0];
  // 385 dots: wider than the head, nothing printed.
  const ptsim::Rendered wide = RenderSent({Job(94, "21 8101 FF")});
  EXPECT_EQ(wide.paper.height(), 0);
  ASSERT_EQ(wide.problems.size(), 1u);
  EXPECT_NE(wide.problems[0].find("385 dots wide"), std::string::npos) << wide.problems[0];
}

// --- blank feed ---

struct FeedRow {
  std::string name;
  std::vector<Sent> jobs;
  int height;
};
void PrintTo(const FeedRow& row, std::ostream* os) { *os << row.name; }

const FeedRow kFeedRows[] = {
    {"20 dots", {Job(97, "0014")}, 20},
    {"no dots", {Job(97, "0000")}, 0},
    {"2 lines: 24 dots and 8 of line space each", {Job(97, "0102")}, 64},
    {"a line of double-high type, no line space",
     {Job(88, "00"), Job(91, "02"), Job(97, "0101")},
     48},
    {"3 lines of small type", {Job(111, "02"), Job(97, "0103")}, 72},
    {"print with nothing waiting feeds a line", {Job(81, "")}, 32},
    {"an empty line end feeds a line", {Text("\n\n")}, 64},
};

class Feed : public ::testing::TestWithParam<FeedRow> {};

TEST_P(Feed, HeightInDots) {
  const Paper p = Render(GetParam().jobs).paper;
  EXPECT_EQ(p.height(), GetParam().height);
  EXPECT_TRUE(p.Blank());
}

INSTANTIATE_TEST_SUITE_P(Receipt, Feed, ::testing::ValuesIn(kFeedRows), pttest::ByRowName());

TEST(ReceiptRender, TheRollEndsAtTenMetres) {
  // 255 lines of 4-times-high type and 255 dots of line space, fed again and
  // again: the picture stops at 10 m and says so.
  std::vector<Sent> jobs = {Job(88, "FF"), Job(91, "04")};
  for (int i = 0; i < 4; ++i) jobs.push_back(Job(97, "01FF"));
  const ptsim::Rendered r = RenderSent(jobs);
  EXPECT_EQ(r.paper.height(), ptsim::kPaperRowsMax);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].find("10 m"), std::string::npos) << r.problems[0];
}

TEST(ReceiptRender, TextReachesThePaperOnPrintOrALineEnd) {
  const ptsim::Rendered waiting = RenderSent({Text("12.50")});
  EXPECT_EQ(waiting.paper.height(), 0);
  ASSERT_EQ(waiting.problems.size(), 1u);
  EXPECT_NE(waiting.problems[0].find("5 bytes of text never printed"), std::string::npos);

  const Paper printed = Render({Text("12."), Text("50"), Job(81, "")}).paper;
  EXPECT_EQ(printed.height(), 32);
  const Paper one = Render({Text("12.50\n")}).paper;
  EXPECT_EQ(InkOf(printed).dots, InkOf(one).dots) << "two requests make one line";

  // Text longer than the line wraps onto the next one.
  const Paper wrapped = Render({Text(std::string(40, 'W') + "\n")}).paper;
  EXPECT_EQ(wrapped.height(), 2 * 32);

  // A full line prints as soon as the buffer holds more than a line (32
  // characters of 12 dots); the rest waits, under the settings of when it
  // prints.
  const ptsim::Rendered full = RenderSent({Text(std::string(40, 'W'))});
  EXPECT_EQ(full.paper.height(), 32);
  ASSERT_EQ(full.problems.size(), 1u);
  EXPECT_NE(full.problems[0].find("8 bytes of text never printed"), std::string::npos);
  const Paper later = Render({Text(std::string(40, 'W')), Job(98, "02"), Text("\n")}).paper;
  ASSERT_EQ(later.height(), 2 * 32);
  const Ink first = InkOf(later, 0, 32), second = InkOf(later, 32, 64);
  EXPECT_LT(first.x0, 2) << "printed left aligned, when it filled";
  EXPECT_GT(first.x1, 380);
  EXPECT_GT(second.x0, 384 - 8 * 12 - 2) << "8 characters, right aligned";
  EXPECT_GT(second.x1, 380);
  // A double-byte character split over the requests at a line's end stays one.
  const Bytes gbk_line = Cat(Bytes(), std::string(15, 'W'));  // 180 dots, room for 8 more
  std::vector<Sent> split = {{80, gbk_line, 2}};
  for (int i = 0; i < 9; ++i) {
    split.push_back({80, pttest::Hex("D6"), 2});
    split.push_back({80, pttest::Hex("D0"), 2});
  }
  split.push_back(Text("\n", 2));
  const ptsim::Rendered chars = Render(split);
  EXPECT_EQ(chars.paper.height(), 2 * 32) << "8 of the 9 characters fit the first line";
}

TEST(ReceiptRender, FieldsOfTheLineCommandShareTheLine) {
  // "Tea" in a field from dot 1, 200 wide; "3.50" right-aligned in a field
  // from dot 201, 183 wide; then the line ends.
  const Sent name = {146, Cat(pttest::Hex("00 00 01 C8"), "Tea"), 0};
  const Sent price = {146, Cat(pttest::Hex("02 00 C9 B7"), "3.50"), 0};
  const Paper p = Render({name, price, Job(81, "")}).paper;
  EXPECT_EQ(p.height(), 32);
  const Ink left = InkOf(p);
  EXPECT_LT(left.x0, 4);
  EXPECT_GT(left.x1, 378) << "the price ends at the field's right edge, dot 384";
  long middle = 0;
  for (int x = 60; x < 320; ++x)
    for (int y = 0; y < 32; ++y) middle += p.Black(x, y);
  EXPECT_EQ(middle, 0);
}

TEST(ReceiptRender, LanguageChoosesTheCharacterSet) {
  // "中文" in GBK, and the same bytes split between two requests.
  const Bytes gbk = pttest::Hex("D6D0CEC4");
  const Sent setting_gbk = {80, Cat(gbk, "\n"), 2};
  const Paper whole = Render({setting_gbk}).paper;
  const Paper split = Render({{80, pttest::Hex("D6"), 2}, {80, pttest::Hex("D0CEC40A"), 2}}).paper;
  const Ink w = InkOf(whole);
  ASSERT_GT(w.dots, 0);
  EXPECT_EQ(w.dots, InkOf(split).dots) << "a character split over two requests is still one";
  EXPECT_GE(w.x1 - w.x0, 34) << "two square 24-dot characters";
  EXPECT_LE(w.x1 - w.x0, 48);
  // Square cells: a second "中" lands 24 dots after the first.
  const Ink one = InkOf(Render({{80, pttest::Hex("D6D00A"), 2}}).paper);
  const Ink two = InkOf(Render({{80, pttest::Hex("D6D0D6D00A"), 2}}).paper);
  EXPECT_EQ(two.x1 - one.x1, 24);
  // The same bytes as Latin-1 are four narrow characters.
  const Ink latin = InkOf(Render({{80, Cat(gbk, "\n"), 1}}).paper);
  EXPECT_NE(latin.dots, w.dots);
  // A byte that starts no character prints as '?'.
  const Ink broken = InkOf(Render({{80, pttest::Hex("FF0A"), 2}}).paper);
  const Ink question = InkOf(Render({Text("?\n")}).paper);
  EXPECT_EQ(broken.dots, question.dots);
}

// The same characters in two character sets print the same dots: each
// language's bytes against their GB18030 form (language 2), which holds
// every character.
struct CharsetRow {
  std::string name;
  int language;
  const char* bytes;  // hex
  const char* gb18030;
};
void PrintTo(const CharsetRow& row, std::ostream* os) { *os << row.name; }

const CharsetRow kCharsetRows[] = {
    {"never set is Latin-1", 0, "E9", "A8A6"},        // é
    {"1 ASCII and Latin-1", 1, "E9", "A8A6"},         // é
    {"3 Big5", 3, "A4A4A4E5", "D6D0CEC4"},            // 中文
    {"4 Shift_JIS", 4, "93FA967B", "C8D5B1BE"},       // 日本
    {"5 EUC-KR", 5, "C7D1B1B9", "833684338237F430"},  // 한국
    {"9 unknown is Latin-1", 9, "E9", "A8A6"},        // é
};

class Charset : public ::testing::TestWithParam<CharsetRow> {};

TEST_P(Charset, PrintsTheCharactersItsBytesAre) {
  const CharsetRow& row = GetParam();
  const Paper p = Render({{80, Cat(pttest::Hex(row.bytes), "\n"), row.language}}).paper;
  const Paper want = Render({{80, Cat(pttest::Hex(row.gb18030), "\n"), 2}}).paper;
  EXPECT_GT(InkOf(p).dots, 0);
  EXPECT_EQ(p.height(), want.height());
  EXPECT_TRUE(SameDots(p, want));
}

INSTANTIATE_TEST_SUITE_P(Receipt, Charset, ::testing::ValuesIn(kCharsetRows), pttest::ByRowName());

// --- codes the encoder takes and refuses ---

struct CodeRow {
  std::string name;
  uint8_t command;
  Bytes body;
  const char* says;  // in the reason, "" when it encodes
};
void PrintTo(const CodeRow& row, std::ostream* os) { *os << row.name; }

const CodeRow kCodeRows[] = {
    {"EAN-13 with a letter", 104, Cat(pttest::Hex("43 0C"), "59012341234X"), "digits only"},
    {"EAN-8 of 9 digits", 104, Cat(pttest::Hex("44 09"), "123456789"), "EAN-8 takes 7 to 8"},
    {"Code 39 lower case", 104, Cat(pttest::Hex("45 02"), "a~"), "Code 39"},
    {"type 74", 104, Cat(pttest::Hex("4A 01"), "1"), "not one of 65 to 73"},
    {"QR without data", 99, pttest::Hex("000004 0000"), "no data"},
    {"Code 128 of its code set alone", 104, Cat(pttest::Hex("49 02"), "{B"), "no data"},
    {"DataMatrix", 109, Cat(pttest::Hex("04 0300"), "ABC"), ""},
    {"PDF417", 110, Cat(pttest::Hex("030402 0300"), "ABC"), ""},
};

class CodeCheck : public ::testing::TestWithParam<CodeRow> {};

TEST_P(CodeCheck, NamesWhatTheEncoderCannotTake) {
  const CodeRow& row = GetParam();
  const ptsim::Result check = ptsim::CheckCode(Parsed({row.command, row.body}));
  if (*row.says == '\0') {
    EXPECT_TRUE(check.ok) << check.text;
  } else {
    EXPECT_FALSE(check.ok);
    EXPECT_NE(check.text.find(row.says), std::string::npos) << check.text;
    // And the renderer prints nothing for it.
    const ptsim::Rendered r = RenderSent({{row.command, row.body, 0}});
    EXPECT_EQ(r.paper.height(), 0);
    EXPECT_EQ(r.problems.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Receipt, CodeCheck, ::testing::ValuesIn(kCodeRows), pttest::ByRowName());

struct MatrixRow {
  std::string name;
  std::vector<Sent> jobs;
  int width, height;  // of the printed symbol, in dots
};
void PrintTo(const MatrixRow& row, std::ostream* os) { *os << row.name; }

// "ABC" is a 10x10 DataMatrix; size N makes modules of N+1 dots. The PDF417
// of "ABC" with 3 data columns is 103 modules wide (start, row indicators,
// columns, stop) and 2 dots to the module; its rows are the second parameter
// times the module tall.
const MatrixRow kMatrixRows[] = {
    {"DataMatrix size 1", {{109, Cat(pttest::Hex("02 0300"), "ABC"), 0}}, 20, 20},
    {"DataMatrix size 3", {{109, Cat(pttest::Hex("04 0300"), "ABC"), 0}}, 40, 40},
    {"DataMatrix size 7", {{109, Cat(pttest::Hex("08 0300"), "ABC"), 0}}, 80, 80},
};

class MatrixCode : public ::testing::TestWithParam<MatrixRow> {};

TEST_P(MatrixCode, ModulesAreTheSizeThatWasSent) {
  const Paper p = Render(GetParam().jobs).paper;
  const Ink ink = InkOf(p);
  EXPECT_EQ(ink.x1 - ink.x0, GetParam().width);
  EXPECT_EQ(ink.y1 - ink.y0, GetParam().height);
  EXPECT_EQ(p.height(), GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Receipt, MatrixCode, ::testing::ValuesIn(kMatrixRows),
                         pttest::ByRowName());

TEST(ReceiptRender, Pdf417ColumnsAndRowHeightAreWhatWasSent) {
  // 3 data columns: start (17 modules), left indicator (17), 3 x 17, right
  // indicator (17) and stop (18) make 120 modules of 2 dots.
  const Ink rows3 = InkOf(Render({{110, Cat(pttest::Hex("03 03 02 0300"), "ABC"), 0}}).paper);
  const Ink rows6 = InkOf(Render({{110, Cat(pttest::Hex("03 06 02 0300"), "ABC"), 0}}).paper);
  EXPECT_EQ(rows3.x1 - rows3.x0, 240);
  EXPECT_EQ((rows3.y1 - rows3.y0) % 6, 0) << "rows 3 modules of 2 dots tall";
  EXPECT_EQ((rows6.y1 - rows6.y0), 2 * (rows3.y1 - rows3.y0)) << "twice as tall rows";
  // 8 columns would make 400 dots at 2 a module: the printer narrows the
  // modules to 1 dot.
  const Ink wide = InkOf(Render({{110, Cat(pttest::Hex("08 03 02 0300"), "ABC"), 0}}).paper);
  EXPECT_EQ(wide.x1 - wide.x0, 17 * 8 + 69);
}

// --- the codes, read back from the PNG ---

struct Gray {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

Gray ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Gray g;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return g;
  image.format = PNG_FORMAT_GRAY;
  g.w = static_cast<int>(image.width);
  g.h = static_cast<int>(image.height);
  g.px.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, g.px.data(), 0, nullptr)) g = Gray();
  return g;
}

// Every symbol zbar finds, as "TYPE:DATA".
std::set<std::string> Decode(const Gray& g) {
  using namespace zbar;  // the C interface, declared in zbar's namespace under C++
  std::set<std::string> out;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(g.w), static_cast<unsigned>(g.h));
  zbar_image_set_data(image, g.px.data(), g.px.size(), nullptr);
  zbar_scan_image(scanner, image);
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s != nullptr;
       s = zbar_symbol_next(s))
    out.insert(std::string(zbar_get_symbol_name(zbar_symbol_get_type(s))) + ":" +
               zbar_symbol_get_data(s));
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return out;
}

// Writes `paper` as the emulator writes receipt.png, reads the file back and
// returns every symbol zbar finds in it.
std::set<std::string> DecodeThroughPng(const Paper& paper) {
  const pttest::TempDir dir("receipt_test");
  const std::string png = dir.Path("receipt.png");
  std::set<std::string> found;
  const ptsim::Result written = ptsim::WriteReceiptPng(paper, png);
  if (!written.ok) {
    ADD_FAILURE() << written.text;
  } else {
    found = Decode(ReadPng(png));
  }
  return found;
}

struct OnebarRow {
  std::string name;
  uint8_t type;
  std::string data;
  std::string read;  // what zbar reads, "SYMBOLOGY:DATA"
};
void PrintTo(const OnebarRow& row, std::ostream* os) { *os << row.name; }

// The nine types by their codes 65..73 (A..I); fixed-length ones get their
// check digit from the encoder.
const OnebarRow kOnebarRows[] = {
    {"A UPC-A", 65, "03600029145", "UPC-A:036000291452"},
    {"B UPC-E", 66, "0123456", "UPC-E:01234565"},
    {"C EAN-13", 67, "590123412345", "EAN-13:5901234123457"},
    {"D EAN-8", 68, "9638507", "EAN-8:96385074"},
    {"E Code 39", 69, "AB-12", "CODE-39:AB-12"},
    {"F ITF", 70, "12345670", "I2/5:12345670"},
    {"G Codabar", 71, "A40156B", "Codabar:A40156B"},
    {"H Code 93", 72, "TEA-3", "CODE-93:TEA-3"},
    {"I Code 128", 73, "Rcpt 0042", "CODE-128:Rcpt 0042"},
};

class Onebar : public ::testing::TestWithParam<OnebarRow> {};

TEST_P(Onebar, ReadsBackAsItsSymbology) {
  const OnebarRow& row = GetParam();
  Bytes body = {row.type, static_cast<uint8_t>(row.data.size())};
  body = Cat(body, row.data);
  const Paper p = Render({Job(98, "01"), {104, body, 0}}).paper;
  const std::set<std::string> found = DecodeThroughPng(p);
  EXPECT_EQ(found, std::set<std::string>{row.read});
}

INSTANTIATE_TEST_SUITE_P(Receipt, Onebar, ::testing::ValuesIn(kOnebarRows), pttest::ByRowName());

TEST(ReceiptRender, BarGeometryIsWhatTheSettersSent) {
  const Bytes code128 = Cat(pttest::Hex("49 04"), "0042");
  const Ink plain = InkOf(Render({{104, code128, 0}}).paper, 0, 80);
  const Ink set = InkOf(
      Render({Job(101, "28"), Job(102, "03"), Job(103, "20"), {104, code128, 0}}).paper, 0, 40);
  EXPECT_EQ(plain.y1 - plain.y0, 80) << "power-on height";
  EXPECT_EQ(plain.x0, 0);
  EXPECT_EQ(set.y1 - set.y0, 40) << "onebar-high 40";
  EXPECT_EQ(set.x0, 32) << "onebar-left-space 32";
  EXPECT_EQ((set.x1 - set.x0) * 2, (plain.x1 - plain.x0) * 3) << "modules 3 dots, not 2";
}

TEST(ReceiptRender, QrAndBarCodesReadBackFromThePng) {
  const std::string qr_data = "https://shop.example/r/0042";
  Bytes qr = pttest::Hex("000004");  // size 3: 4-dot modules
  qr.push_back(static_cast<uint8_t>(qr_data.size()));
  qr.push_back(0);
  qr = Cat(qr, qr_data);
  const std::vector<Sent> jobs = {
      Job(98, "01"),
      Job(85, "01"),
      Job(90, "02"),
      Job(91, "02"),
      Text("CORNER SHOP\n"),
      Job(84, ""),
      Text("Tea                      3.50\n"),
      Text("Scone                    2.20\n"),
      Job(85, "01"),
      Text("Total                    5.70\n"),
      Job(84, ""),
      Job(97, "0018"),
      Job(106, ""),
      {99, qr, 0},
      Job(97, "0018"),
      Job(101, "50"),
      Job(102, "02"),
      Job(103, "30"),
      {104, Cat(pttest::Hex("49 09"), "RCPT-0042"), 0},
      Job(97, "0018"),
      Job(98, "01"),
      {104, Cat(pttest::Hex("43 0C"), "590123412345"), 0},
      Job(97, "0102"),
      Text("Thank you\n"),
  };
  const ptsim::Rendered r = Render(jobs);
  pttest::TempDir dir("receipt_test");
  ASSERT_TRUE(dir.ok());
  const std::string png = dir.Path("receipt.png");
  const ptsim::Result written = ptsim::WriteReceiptPng(r.paper, png);
  ASSERT_TRUE(written.ok) << written.text;
  const Gray g = ReadPng(png);
  ASSERT_EQ(g.w, 464) << "58 mm at 8 dots per mm";
  EXPECT_EQ(g.h, r.paper.height() + 24 + 96);
  const std::set<std::string> found = Decode(g);
  EXPECT_EQ(found.count("QR-Code:" + qr_data), 1u);
  EXPECT_EQ(found.count("CODE-128:RCPT-0042"), 1u);
  EXPECT_EQ(found.count("EAN-13:5901234123457"), 1u) << "the check digit is the encoder's";
  EXPECT_EQ(found.size(), 3u) << ::testing::PrintToString(found);
  if (getenv("PTSIM_KEEP_RECEIPT") != nullptr) {
    dir.Keep();
    printf("receipt: %s\n", png.c_str());
  }
}

}  // namespace

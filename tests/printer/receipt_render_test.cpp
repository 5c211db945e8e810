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
#include <set>
#include <string>
#include <vector>

#include "emulator/render/receipt.h"
#include "harness.h"

namespace {

using ptsim::Bytes;
using ptsim::Paper;
using ptsim::PrintJob;

PrintJob Job(uint8_t command, const std::string& hex, int language = 0) {
  return {command, pttest::Hex(hex), language};
}

PrintJob Text(const std::string& text, int language = 0) {
  return {80, Bytes(text.begin(), text.end()), language};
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

ptsim::Rendered Render(const std::vector<PrintJob>& jobs) {
  ptsim::Rendered r = ptsim::RenderReceipt(jobs);
  for (const std::string& p : r.problems) ADD_FAILURE() << "render problem: " << p;
  return r;
}

struct PlaceCase {
  const char* name;
  std::vector<PrintJob> settings;
  int x0_lo, x0_hi;  // where the ink may start
  int x1_lo, x1_hi;  // and end
};

// "WWWW" is 4 cells of 12 dots in the normal font: 48 dots of line.
TEST(ReceiptRender, TextLandsWhereAlignmentAndMarginsPutIt) {
  const std::vector<PlaceCase> cases = {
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
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PrintJob> jobs = c.settings;
    jobs.push_back(Text("WWWW\n"));
    const ptsim::Rendered r = Render(jobs);
    const Ink ink = InkOf(r.paper);
    EXPECT_GE(ink.x0, c.x0_lo);
    EXPECT_LE(ink.x0, c.x0_hi);
    EXPECT_GE(ink.x1, c.x1_lo);
    EXPECT_LE(ink.x1, c.x1_hi);
    EXPECT_EQ(r.paper.height(), 24 + 8) << "a normal line is 24 dots and 8 of line space";
  }
}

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

TEST(ReceiptRender, StyleSettingsChangeTheLine) {
  const Paper plain = Render({Text("Ab\n")}).paper;
  struct Case {
    const char* name;
    std::vector<PrintJob> jobs;
    int height;         // of the paper
    bool other_glyphs;  // the dots differ from the plain line's in the rows both have
  };
  const std::vector<Case> cases = {
      {"large font", {Job(111, "01"), Text("Ab\n")}, 32 + 8, true},
      {"small font", {Job(111, "02"), Text("Ab\n")}, 16 + 8, true},
      {"double high", {Job(91, "02"), Text("Ab\n")}, 48 + 8, true},
      {"line space 20", {Job(88, "14"), Text("Ab\n")}, 24 + 20, false},
      {"underline 2", {Job(87, "02"), Text("Ab\n")}, 24 + 8, true},
      {"inverse", {Job(105, "01"), Text("Ab\n")}, 24 + 8, true},
      {"italic", {Job(108, "01"), Text("Ab\n")}, 24 + 8, true},
      {"serif", {Job(108, "03"), Text("Ab\n")}, 24 + 8, true},
      {"darkest", {Job(144, "04"), Text("Ab\n")}, 24 + 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ptsim::Rendered r = Render(c.jobs);
    EXPECT_EQ(r.paper.height(), c.height);
    EXPECT_EQ(!SameDots(r.paper, plain), c.other_glyphs);
  }
  // Underline: the bottom two rows of both cells are solid.
  const Paper u = Render({Job(87, "02"), Text("Ab\n")}).paper;
  for (int x = 0; x < 24; ++x) {
    EXPECT_TRUE(u.Black(x, 22) && u.Black(x, 23)) << "x " << x;
  }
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

TEST(ReceiptRender, PictureDotsAreItsBitsTopBitLeftmost) {
  // 10 dots wide: 2 bytes a row. Row 0: dots 0 and 9; row 1: all ten; row 2: dot 1.
  const PrintJob pic = Job(94, "21 0A00  8040  FFC0  4000");
  struct Case {
    const char* name;
    std::vector<PrintJob> jobs;
    int x;  // where dot 0 lands
  };
  const std::vector<Case> cases = {
      {"at the left", {pic}, 0},
      {"picture left space 20", {Job(89, "0014"), pic}, 20},
      {"left margin and left space", {Job(95, "0008"), Job(89, "0004"), pic}, 12},
      {"right aligned", {Job(98, "02"), pic}, 374},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Paper p = Render(c.jobs).paper;
    ASSERT_EQ(p.height(), 3);
    const std::vector<std::vector<int>> black = {{0, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1}};
    for (int y = 0; y < 3; ++y)
      for (int x = -1; x <= 10; ++x) {
        const std::vector<int>& row = black[static_cast<size_t>(y)];
        const bool want = std::find(row.begin(), row.end(), x) != row.end();
        EXPECT_EQ(p.Black(c.x + x, y), want) << "row " << y << " dot " << x;
      }
  }
  // A picture whose last row is short prints its whole rows and says so.
  const ptsim::Rendered cut = ptsim::RenderReceipt({Job(94, "21 1000 FFFF 80")});
  EXPECT_EQ(cut.paper.height(), 1);
  ASSERT_EQ(cut.problems.size(), 1u);
  EXPECT_NE(cut.problems[0].find("do not fill a row"), std::string::npos) << cut.problems[0];
}

TEST(ReceiptRender, FeedHeightInDots) {
  struct Case {
    const char* name;
    std::vector<PrintJob> jobs;
    int height;
  };
  const std::vector<Case> cases = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Paper p = Render(c.jobs).paper;
    EXPECT_EQ(p.height(), c.height);
    EXPECT_TRUE(p.Blank());
  }
}

TEST(ReceiptRender, TextReachesThePaperOnPrintOrALineEnd) {
  const ptsim::Rendered waiting = ptsim::RenderReceipt({Text("12.50")});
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
}

TEST(ReceiptRender, FieldsOfTheLineCommandShareTheLine) {
  // "Tea" in a field from dot 1, 200 wide; "3.50" right-aligned in a field
  // from dot 201, 183 wide; then the line ends.
  const PrintJob name = {146, Cat(pttest::Hex("00 00 01 C8"), "Tea"), 0};
  const PrintJob price = {146, Cat(pttest::Hex("02 00 C9 B7"), "3.50"), 0};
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
  const PrintJob setting_gbk = {80, Cat(gbk, "\n"), 2};
  const Paper whole = Render({setting_gbk}).paper;
  const Paper split = Render({{80, pttest::Hex("D6"), 2}, {80, pttest::Hex("D0CEC40A"), 2}}).paper;
  const Ink w = InkOf(whole);
  ASSERT_GT(w.dots, 0);
  EXPECT_EQ(w.dots, InkOf(split).dots) << "a character split over two requests is still one";
  EXPECT_GE(w.x1 - w.x0, 34) << "two square 24-dot characters";
  EXPECT_LE(w.x1 - w.x0, 48);
  // The same bytes as Latin-1 are four narrow characters.
  const Ink latin = InkOf(Render({{80, Cat(gbk, "\n"), 1}}).paper);
  EXPECT_NE(latin.dots, w.dots);
  // Big5 "中文" is A4A4 A4E5: the same two characters as the GBK bytes.
  const Ink big5 = InkOf(Render({{80, pttest::Hex("A4A4A4E50A"), 3}}).paper);
  EXPECT_EQ(big5.dots, w.dots);
  // A byte that starts no character prints as '?'.
  const Ink broken = InkOf(Render({{80, pttest::Hex("FF0A"), 2}}).paper);
  const Ink question = InkOf(Render({Text("?\n")}).paper);
  EXPECT_EQ(broken.dots, question.dots);
}

TEST(ReceiptRender, CodesTheEncoderCannotTakeAreNamed) {
  struct Case {
    const char* name;
    uint8_t command;
    Bytes body;
    const char* says;  // in the reason, "" when it encodes
  };
  const std::vector<Case> cases = {
      {"EAN-13 of 12 digits", 104, Cat(pttest::Hex("43 0C"), "590123412345"), ""},
      {"EAN-13 with a letter", 104, Cat(pttest::Hex("43 0C"), "59012341234X"), "digits only"},
      {"EAN-8 of 9 digits", 104, Cat(pttest::Hex("44 09"), "123456789"), "EAN-8 takes 7 to 8"},
      {"UPC-A", 104, Cat(pttest::Hex("41 0B"), "03600029145"), ""},
      {"Code 39", 104, Cat(pttest::Hex("45 04"), "AB12"), ""},
      {"Code 39 lower case", 104, Cat(pttest::Hex("45 02"), "a~"), "Code 39"},
      {"ITF", 104, Cat(pttest::Hex("46 04"), "1234"), ""},
      {"Codabar", 104, Cat(pttest::Hex("47 06"), "A1234B"), ""},
      {"Code 93", 104, Cat(pttest::Hex("48 03"), "A-1"), ""},
      {"Code 128 with its code set", 104, Cat(pttest::Hex("49 05"), "{B123"), ""},
      {"type 74", 104, Cat(pttest::Hex("4A 01"), "1"), "not one of 65 to 73"},
      {"QR", 99, Cat(pttest::Hex("000004 0300"), "ABC"), ""},
      {"QR without data", 99, pttest::Hex("000004 0000"), "no data"},
      {"DataMatrix", 109, Cat(pttest::Hex("04 0300"), "ABC"), ""},
      {"PDF417", 110, Cat(pttest::Hex("030402 0300"), "ABC"), ""},
      {"QR length disagrees", 99, Cat(pttest::Hex("000004 0500"), "ABC"), "disagree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = ptsim::CodeProblem(c.command, c.body);
    if (*c.says == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
  }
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

std::string TempDir() {
  char templ[] = "/tmp/receipt_test.XXXXXX";
  const char* d = mkdtemp(templ);
  return d != nullptr ? d : "/tmp";
}

TEST(ReceiptRender, QrAndBarCodesReadBackFromThePng) {
  const std::string qr_data = "https://shop.example/r/0042";
  Bytes qr = pttest::Hex("000004");  // size 3: 4-dot modules
  qr.push_back(static_cast<uint8_t>(qr_data.size()));
  qr.push_back(0);
  qr = Cat(qr, qr_data);
  const std::vector<PrintJob> jobs = {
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
  const std::string dir = TempDir();
  const std::string png = dir + "/receipt.png";
  std::string error;
  ASSERT_TRUE(ptsim::WriteReceiptPng(r.paper, png, &error)) << error;
  const Gray g = ReadPng(png);
  ASSERT_EQ(g.w, 464) << "58 mm at 8 dots per mm";
  EXPECT_EQ(g.h, r.paper.height() + 24 + 96);
  const std::set<std::string> found = Decode(g);
  EXPECT_EQ(found.count("QR-Code:" + qr_data), 1u);
  EXPECT_EQ(found.count("CODE-128:RCPT-0042"), 1u);
  EXPECT_EQ(found.count("EAN-13:5901234123457"), 1u) << "the check digit is the encoder's";
  for (const std::string& f : found) SCOPED_TRACE(f);
  EXPECT_EQ(found.size(), 3u);
  if (getenv("PTSIM_KEEP_RECEIPT") == nullptr) {
    unlink(png.c_str());
    rmdir(dir.c_str());
  } else {
    printf("receipt: %s\n", png.c_str());
  }
}

}  // namespace

// The printer's state as the hardware's: libprinter_orbe against the
// emulator, whose printer refuses everything that would print while it is
// out of paper, overheated or open, and prints nothing of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/models/printer.h"
#include "emulator/render/receipt.h"
#include "front_end.h"
#include "temp_dir.h"

namespace {

using TextFn = jint(JNIEnv*, jobject, jbyteArray, jint);
using IntFn = jint(JNIEnv*, jobject, jint);
using IntIntFn = jint(JNIEnv*, jobject, jint, jint);
using SizedFn = jint(JNIEnv*, jobject, jint, jbyteArray, jint);
using Pdf417Fn = jint(JNIEnv*, jobject, jint, jint, jint, jbyteArray, jint);
using LineFn = jint(JNIEnv*, jobject, jint, jint, jint, jint, jintArray, jint);
using StateFn = jint(JNIEnv*, jobject, jbyteArray);
using CallbackFn = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);

const pttest::Target kPrinter = {"libprinter_orbe.so", "Cprinter", 2};

// The printer library by its Java shapes.
class PrinterCalls {
 public:
  virtual ~PrinterCalls() = default;
  virtual jint Text(const std::string& t) = 0;
  virtual jint Print() = 0;
  virtual jint Picture(jint width, const pttest::Bytes& bits) = 0;
  virtual jint Feed(jint mode, jint count) = 0;
  virtual jint Line(const std::string& text) = 0;
  virtual jint Code(const char* method, jint arg, const std::string& data) = 0;
  virtual jint Pdf417(const std::string& data) = 0;
};

template <typename Base>
class Printer : public Base, public PrinterCalls {
 protected:
  Printer() : Base(kPrinter) {}

  jint Text(const std::string& t) override {
    return this->template Method<TextFn>("sentWord")(this->env(), nullptr, Bytes(t),
                                                     static_cast<jint>(t.size()));
  }
  jint Print() override { return this->Call0("print"); }
  jint Picture(jint width, const pttest::Bytes& bits) override {
    return this->template Method<SizedFn>("printPic")(
        this->env(), nullptr, width, this->jni_.Bytes(bits), static_cast<jint>(bits.size()));
  }
  jint Feed(jint mode, jint count) override {
    return this->template Method<IntIntFn>("printBlankSpOrLine")(this->env(), nullptr, mode, count);
  }
  jint Line(const std::string& text) override {
    std::vector<int32_t> ints(text.begin(), text.end());
    return this->template Method<LineFn>("printString1")(
        this->env(), nullptr, 0, 0, 1, 200, this->jni_.Ints(ints), static_cast<jint>(text.size()));
  }
  jint Code(const char* method, jint arg, const std::string& data) override {
    return this->template Method<SizedFn>(method)(this->env(), nullptr, arg, Bytes(data),
                                                  static_cast<jint>(data.size()));
  }
  jint Pdf417(const std::string& data) override {
    return this->template Method<Pdf417Fn>("printPDF417")(
        this->env(), nullptr, 2, 3, 1, Bytes(data), static_cast<jint>(data.size()));
  }
  jint Set(const char* method, jint value) {
    return this->template Method<IntFn>(method)(this->env(), nullptr, value);
  }
  // queState: its result, and the state byte it wrote into `state`.
  jint State(uint8_t* state) {
    jbyteArray a = this->jni_.Bytes({0x77});
    const jint r = this->template Method<StateFn>("queState")(this->env(), nullptr, a);
    *state = this->jni_.BytesOf(a)[0];
    return r;
  }
  jbyteArray Bytes(const std::string& s) {
    return this->jni_.Bytes(pttest::Bytes(s.begin(), s.end()));
  }
  // The printer model's picture of what reached the paper.
  ptsim::Rendered Paper() {
    auto* printer =
        dynamic_cast<ptsim::Printer*>(this->emu_.terminal().controller().FindModel("printer"));
    if (printer == nullptr) {
      ADD_FAILURE() << "no printer model";
      return {};
    }
    return ptsim::RenderReceipt(printer->Jobs());
  }
};

// Every request that puts something on the paper.
struct Content {
  const char* name;
  std::function<jint(PrinterCalls&)> call;
};

const std::vector<Content>& Contents() {
  static const std::vector<Content> kContents = {
      {"text", [](PrinterCalls& p) { return p.Text("Tea 3.50\n"); }},
      {"print", [](PrinterCalls& p) { return p.Print(); }},
      {"picture",
       [](PrinterCalls& p) {
         return p.Picture(8, {0xFF, 0x81, 0xFF});
       }},
      {"feed", [](PrinterCalls& p) { return p.Feed(1, 2); }},
      {"line", [](PrinterCalls& p) { return p.Line("Tea"); }},
      {"QR", [](PrinterCalls& p) { return p.Code("printQR", 3, "https://shop.example"); }},
      {"DataMatrix", [](PrinterCalls& p) { return p.Code("printDataMatrix", 3, "0042"); }},
      {"PDF417", [](PrinterCalls& p) { return p.Pdf417("0042"); }},
      {"bar code", [](PrinterCalls& p) { return p.Code("printOnebar", 73, "RCPT-0042"); }},
  };
  return kContents;
}

struct StateRow {
  std::string name;  // as `printer state` takes it
  jint refusal;      // what every content method returns: the refusing flag
};
void PrintTo(const StateRow& row, std::ostream* os) { *os << row.name; }

const StateRow kStopped[] = {{"paper-out", 2}, {"overheated", 3}, {"cover-open", 4}};

class PrinterStopped : public Printer<pttest::FrontEndWithParam<StateRow>> {};

TEST_P(PrinterStopped, RefusesContentAndNothingReachesThePaper) {
  const StateRow& row = GetParam();
  emu_.Control("printer state " + row.name);
  for (const Content& c : Contents()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*this), row.refusal);
  }
  EXPECT_EQ(emu_.Control("printer receipt"), "") << "nothing reached the receipt";
  const std::string wire = pttest::Untimed(emu_.terminal().transcript().Render());
  EXPECT_NE(wire.find("refused: the printer is " + row.name), std::string::npos) << wire;
#if PTSIM_HAVE_RECEIPT
  EXPECT_EQ(Paper().paper.height(), 0) << "nor the paper";
#endif

  // Settings and the state query still go through, and the state reads back.
  EXPECT_EQ(Set("setBold", 1), 0);
  EXPECT_EQ(Set("setAlignType", 2), 0);
  uint8_t state = 0;
  EXPECT_EQ(State(&state), 0);
  EXPECT_EQ(state, row.refusal - 1);
}

TEST_P(PrinterStopped, PrintsAgainOnceReadyWithTheSettingsMadeMeanwhile) {
  emu_.Control("printer state " + GetParam().name);
  ASSERT_EQ(Set("setAlignType", 2), 0);
  EXPECT_EQ(Text("Tea\n"), GetParam().refusal);
  emu_.Control("printer state ready");
  for (const Content& c : Contents()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*this), 0);
  }
  const std::string receipt = emu_.Control("printer receipt");
  EXPECT_EQ(receipt.find("align 2\ntext \"Tea 3.50\\n\"\nprint\npicture 8 FF81FF\nfeed 1 2\n"), 0u)
      << receipt;
#if PTSIM_HAVE_RECEIPT
  // The first line is right aligned: its ink ends at the right edge.
  const ptsim::Rendered r = Paper();
  int right = -1;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < r.paper.width(); ++x)
      if (r.paper.Black(x, y)) right = std::max(right, x);
  EXPECT_GT(right, 370);
#endif
}

INSTANTIATE_TEST_SUITE_P(States, PrinterStopped, ::testing::ValuesIn(kStopped),
                         pttest::ByRowName());

class PrinterState : public Printer<pttest::FrontEnd> {};

// A command to the printer itself through the callback (DLE EOT, a status
// request) is answered in any state; text is not.
TEST_F(PrinterState, PassThroughCommandsAreAnsweredInAnyState) {
  emu_.Control("printer state cover-open");
  emu_.Control("printer text-reply 0104");
  jbyteArray reply = jni_.Bytes(pttest::Bytes(8, 0));
  const jint n =
      Method<CallbackFn>("callback")(env(), nullptr, jni_.Bytes({0x10, 0x04, 0x01}), 3, reply);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(jni_.BytesOf(reply)[1], 0x04);
  EXPECT_EQ(Text("Tea\n"), 4) << "but text is refused";
}

// A state number the printer does not know as one that stops it (a test's
// own) lets it print, as before.
TEST_F(PrinterState, OtherStatesPrint) {
  emu_.Control("printer state 9");
  EXPECT_EQ(Text("Tea\n"), 0);
  EXPECT_EQ(emu_.Control("printer receipt"), "text \"Tea\\n\"\n");
}

#if PTSIM_HAVE_RECEIPT
// Only what was accepted is in the picture: a receipt printed half before
// the paper ran out and half after it was refilled.
TEST_F(PrinterState, ThePictureHoldsOnlyWhatWasPrinted) {
  ASSERT_EQ(Text("Tea 3.50\n"), 0);
  emu_.Control("printer state paper-out");
  EXPECT_EQ(Feed(0, 200), 2);
  emu_.Control("printer state ready");
  ASSERT_EQ(Feed(0, 10), 0);
  EXPECT_EQ(Paper().paper.height(), 32 + 10) << "a line of text and 10 dots";
}

// The language set on the system module (setLangage) is the one the text
// is read in, from the next text on.
TEST_F(PrinterState, TextIsReadInTheLanguageSetWhenItCame) {
  const std::string gbk = "\xD6\xD0\xCE\xC4\n";  // two characters in GBK
  ASSERT_EQ(Text(gbk), 0);
  ASSERT_EQ(Set("setLangage", 2), 0);
  ASSERT_EQ(Text(gbk), 0);
  const ptsim::Rendered r = Paper();
  ASSERT_EQ(r.paper.height(), 64);
  // Each line as the renderer prints those bytes alone in that language.
  auto same_as = [&](int top, int language) {
    const ptsim::Bytes bytes(gbk.begin(), gbk.end());
    const ptsim::PrintJob job = {ptsim::PrinterOp::kText, {}, bytes, language};
    const ptsim::Paper alone = ptsim::RenderReceipt({job}).paper;
    for (int y = 0; y < alone.height(); ++y)
      for (int x = 0; x < alone.width(); ++x)
        if (alone.Black(x, y) != r.paper.Black(x, top + y)) return false;
    return true;
  };
  EXPECT_TRUE(same_as(0, 1)) << "before the setting: Latin-1";
  EXPECT_TRUE(same_as(32, 2)) << "after it: GBK";
  EXPECT_FALSE(same_as(32, 1));
}

// printer render: the PNG, its length, and what was taken but did not print.
TEST_F(PrinterState, RenderWritesThePictureAndNamesWhatDidNotPrint) {
  ASSERT_EQ(Text("Tea 3.50\n"), 0);
  EXPECT_EQ(Code("printOnebar", 67, "59012341234X"), 0) << "taken, as a printer takes it";
  const std::string wire = pttest::Untimed(emu_.terminal().transcript().Render());
  EXPECT_NE(wire.find("prints nothing: EAN-13 takes digits only"), std::string::npos) << wire;

  const pttest::TempDir dir("printer_render");
  ASSERT_TRUE(dir.ok());
  const std::string png = dir.Path("receipt.png");
  const std::string answer = emu_.Control("printer render " + png);
  EXPECT_EQ(answer, png + ": 32 dots of paper (4 mm)\nEAN-13 takes digits only: not printed");
  struct stat st {};
  EXPECT_EQ(stat(png.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
}

// The receipt and the customer display are written by one PNG writer; a
// picture that cannot be written says so in the words of its control line.
TEST_F(PrinterState, PicturesThatCannotBeWrittenSaySoInTheirOwnWords) {
  ASSERT_EQ(Text("Tea 3.50\n"), 0);
  const pttest::TempDir dir("printer_render");
  ASSERT_TRUE(dir.ok());
  const std::string nowhere = dir.Path("no/such/dir/r.png");
  const ptsim::Result receipt = emu_.terminal().Control("printer render " + nowhere);
  EXPECT_FALSE(receipt.ok);
  EXPECT_EQ(receipt.text, nowhere + ": No such file or directory");
  const ptsim::Result screen = emu_.terminal().Control("panel screen " + nowhere);
  EXPECT_FALSE(screen.ok);
  EXPECT_EQ(screen.text, "panel screen: cannot write " + nowhere + ": No such file or directory");
}

// clear-receipt starts a fresh roll, but the printer keeps its settings.
TEST_F(PrinterState, ClearReceiptKeepsTheSettings) {
  ASSERT_EQ(Set("setLineSpace", 0), 0);
  ASSERT_EQ(Text("Tea 3.50\n"), 0);
  emu_.Control("printer clear-receipt");
  ASSERT_EQ(Feed(1, 1), 0);
  EXPECT_EQ(Paper().paper.height(), 24) << "one line, no line space";
  EXPECT_EQ(emu_.Control("printer receipt"), "feed 1 1\n");
}
#endif

}  // namespace

// The printer's state as the hardware's: libprinter_orbe against the
// emulator, whose printer refuses everything that would print while it is
// out of paper, overheated or open, and prints nothing of it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/models/printer.h"
#include "fake_jni.h"
#include "harness.h"

namespace {

const std::string kPrefix = "Java_android_pt_Cprinter_";

using Fn0 = jint(JNIEnv*, jobject);
using Fn1 = jint(JNIEnv*, jobject, jint);
using Fn2 = jint(JNIEnv*, jobject, jint, jint);
using TextFn = jint(JNIEnv*, jobject, jbyteArray, jint);
using SizedFn = jint(JNIEnv*, jobject, jint, jbyteArray, jint);
using Pdf417Fn = jint(JNIEnv*, jobject, jint, jint, jint, jbyteArray, jint);
using LineFn = jint(JNIEnv*, jobject, jint, jint, jint, jint, jintArray, jint);
using StateFn = jint(JNIEnv*, jobject, jbyteArray);
using CallbackFn = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);

class PrinterState : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(emu_.ok()) << emu_.error();
    lib_ = std::make_unique<pttest::Library>("libprinter_orbe.so");
    ASSERT_EQ(emu_.Connect(*lib_, 2, [&] { return Call("open"); }), 0);
  }
  void TearDown() override {
    std::string why;
    EXPECT_TRUE(jni_.AllReleasedCleanly(&why)) << why;
    Call("close");
  }

  // The library's methods by their Java shapes.
  jint Call(const char* m) { return lib_->Fn<Fn0>(kPrefix + m)(jni_.env(), nullptr); }
  jint Call(const char* m, jint a) { return lib_->Fn<Fn1>(kPrefix + m)(jni_.env(), nullptr, a); }
  jint Call(const char* m, jint a, jint b) {
    return lib_->Fn<Fn2>(kPrefix + m)(jni_.env(), nullptr, a, b);
  }
  jint Text(const std::string& t) {
    return lib_->Fn<TextFn>(kPrefix + "sentWord")(
        jni_.env(), nullptr, jni_.Bytes(std::vector<uint8_t>(t.begin(), t.end())),
        static_cast<jint>(t.size()));
  }
  jint Sized(const char* m, jint arg, const std::string& data) {
    return lib_->Fn<SizedFn>(kPrefix + m)(
        jni_.env(), nullptr, arg, jni_.Bytes(std::vector<uint8_t>(data.begin(), data.end())),
        static_cast<jint>(data.size()));
  }
  jint Pdf417(const std::string& data) {
    return lib_->Fn<Pdf417Fn>(kPrefix + "printPDF417")(
        jni_.env(), nullptr, 2, 3, 1, jni_.Bytes(std::vector<uint8_t>(data.begin(), data.end())),
        static_cast<jint>(data.size()));
  }
  jint Line(const std::string& data) {
    std::vector<int32_t> ints(data.begin(), data.end());
    return lib_->Fn<LineFn>(kPrefix + "printString1")(
        jni_.env(), nullptr, 0, 0, 1, 200, jni_.Ints(ints), static_cast<jint>(data.size()));
  }
  jint State() {
    jbyteArray state = jni_.Bytes({0x77});
    const jint r = lib_->Fn<StateFn>(kPrefix + "queState")(jni_.env(), nullptr, state);
    last_state_ = jni_.BytesOf(state)[0];
    return r;
  }

 protected:
  pttest::Emulated emu_;
  pttest::FakeJni jni_;
  std::unique_ptr<pttest::Library> lib_;
  uint8_t last_state_ = 0;
};

struct Content {
  const char* name;
  std::function<jint(PrinterState&)> call;
};

const std::vector<Content>& Contents() {
  static const std::vector<Content> kContents = {
      {"text", [](PrinterState& t) { return t.Text("Tea 3.50\n"); }},
      {"print", [](PrinterState& t) { return t.Call("print"); }},
      {"picture", [](PrinterState& t) { return t.Sized("printPic", 8, "\xFF\x81\xFF"); }},
      {"feed", [](PrinterState& t) { return t.Call("printBlankSpOrLine", 1, 2); }},
      {"line", [](PrinterState& t) { return t.Line("Tea"); }},
      {"QR", [](PrinterState& t) { return t.Sized("printQR", 3, "https://shop.example"); }},
      {"DataMatrix", [](PrinterState& t) { return t.Sized("printDataMatrix", 3, "0042"); }},
      {"PDF417", [](PrinterState& t) { return t.Pdf417("0042"); }},
      {"bar code", [](PrinterState& t) { return t.Sized("printOnebar", 73, "RCPT-0042"); }},
  };
  return kContents;
}

struct StateRow {
  const char* state;
  jint refusal;  // what every content method returns: the refusing flag
};

TEST_F(PrinterState, NothingPrintsWhileThePrinterCannotPrint) {
  const std::vector<StateRow> rows = {{"paper-out", 2}, {"overheated", 3}, {"cover-open", 4}};
  for (const StateRow& row : rows) {
    SCOPED_TRACE(row.state);
    emu_.Control("printer clear-receipt");
    emu_.Control(std::string("printer state ") + row.state);
    for (const Content& c : Contents()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(*this), row.refusal);
    }
    EXPECT_EQ(emu_.Control("printer receipt"), "") << "nothing reached the paper";
    EXPECT_NE(emu_.terminal().transcript().Render().find(std::string("refused: the printer is ") +
                                                         row.state),
              std::string::npos);

    // Settings and the state query still go through, and the state reads back.
    EXPECT_EQ(Call("setBold", 1), 0);
    EXPECT_EQ(Call("setAlignType", 1), 0);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(last_state_, row.refusal - 1);
  }

  // Ready again: everything prints, with the settings made while it was out.
  emu_.Control("printer clear-receipt");
  emu_.Control("printer state ready");
  for (const Content& c : Contents()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*this), 0);
  }
  const std::string receipt = emu_.Control("printer receipt");
  EXPECT_EQ(receipt.find("text \"Tea 3.50\\n\"\nprint\npicture 8 FF81FF\nfeed 1 2\n"), 0u)
      << receipt;
}

TEST_F(PrinterState, PassThroughCommandsAreAnsweredInAnyState) {
  emu_.Control("printer state cover-open");
  emu_.Control("printer text-reply 0104");
  jbyteArray reply = jni_.Bytes(std::vector<uint8_t>(8, 0));
  const jint n = lib_->Fn<CallbackFn>(kPrefix + "callback")(
      jni_.env(), nullptr, jni_.Bytes({0x10, 0x04, 0x01}), 3, reply);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(jni_.BytesOf(reply)[1], 0x04);
  EXPECT_EQ(Text("Tea\n"), 4) << "but text is refused";
}

// A state the printer does not know as one that stops it (a test's own
// number) lets it print, as before.
TEST_F(PrinterState, OtherStatesPrint) {
  emu_.Control("printer state 9");
  EXPECT_EQ(Text("Tea\n"), 0);
  EXPECT_EQ(emu_.Control("printer receipt"), "text \"Tea\\n\"\n");
}

#if PTSIM_HAVE_RECEIPT
// Only what was accepted is in the picture: a receipt printed half before
// the paper ran out and half after it was refilled.
TEST_F(PrinterState, TheReceiptPictureHoldsOnlyWhatWasPrinted) {
  ASSERT_EQ(Text("Tea 3.50\n"), 0);
  emu_.Control("printer state paper-out");
  EXPECT_EQ(Call("printBlankSpOrLine", 0, 200), 2);
  emu_.Control("printer state ready");
  ASSERT_EQ(Call("printBlankSpOrLine", 0, 10), 0);
  auto* printer = dynamic_cast<ptsim::Printer*>(emu_.terminal().controller().FindModel("printer"));
  ASSERT_NE(printer, nullptr);
  const ptsim::Rendered r = ptsim::RenderReceipt(printer->Jobs());
  EXPECT_EQ(r.paper.height(), 32 + 10);
}
#endif

}  // namespace

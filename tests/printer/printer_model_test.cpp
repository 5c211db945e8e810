// The emulator's printer and system models on their own: what they accept,
// what they refuse, how the receipt reads and what their control lines do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/models/printer.h"
#include "emulator/models/system.h"
#include "harness.h"

namespace {

using ptsim::Bytes;
using pttest::Hex;

ptsim::Request Req(uint8_t module, uint8_t command, const std::string& body) {
  ptsim::Request r;
  r.port = 2;
  r.module = module;
  r.command = command;
  r.body = Hex(body);
  return r;
}

struct Printed {
  uint8_t command;
  std::string body;
  std::string line;  // "" when the request prints nothing
};

TEST(PrinterModel, ReceiptKeepsEveryAcceptedRequestInOrder) {
  ptsim::Printer printer;
  const std::vector<Printed> steps = {
      {84, "", "init"},
      {85, "01", "bold 1"},
      {95, "0180", "left-margin 384"},
      {100, "2C0A", "chin-space 44 10"},
      {80, "48 69 0A 22 5C 09 0D 00 FF", R"(text "Hi\n\"\\\t\r\x00\xFF")"},
      {80, "", ""},
      {81, "", "print"},
      {94, "21 0800 FF00FF", "picture 8 FF00FF"},
      {97, "0114", "feed 1 20"},
      {146, "01022C05 4142", "line 1 2 44 5 4142"},
      {99, "000004 0300 414243", R"(qr 3 "ABC")"},
      {109, "08 0000", R"(datamatrix 7 "")"},
      {110, "080330 0200 5A5B", R"(pdf417 8 3 48 "Z[")"},
      {104, "49 03 313233", R"(onebar 73 "123")"},
      {106, "", "qr-center"},
      {144, "04", "concentration 4"},
  };
  std::string want;
  for (const Printed& s : steps) {
    SCOPED_TRACE(s.line);
    const auto reply = printer.Handle(Req(2, s.command, s.body));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->flag, 1);
    EXPECT_EQ(reply->body, Bytes{0x01});
    if (!s.line.empty()) want += s.line + "\n";
  }
  EXPECT_EQ(printer.Control({"receipt"}).text, want);
  ASSERT_TRUE(printer.Control({"clear-receipt"}).ok);
  EXPECT_EQ(printer.Control({"receipt"}).text, "");
}

TEST(PrinterModel, MalformedRequestsAreRefusedAndPrintNothing) {
  ptsim::Printer printer;
  const std::vector<std::pair<uint8_t, std::string>> bad = {
      {84, "00"},                // init with a body
      {85, ""},                  // setting without its byte
      {85, "0101"},              // one byte too many
      {95, "01"},                // two-byte setting with one
      {97, "01"},                // feed without its count
      {94, "22 0800 FF"},        // picture without its 0x21
      {94, "21 08"},             // picture header cut short
      {146, "010203"},           // line header cut short
      {99, "000004 0300 4142"},  // QR length says 3, two data bytes follow
      {99, "010004 0100 41"},    // QR header must open with 00 00
      {109, "08 0100"},          // DataMatrix length without data
      {110, "0803 0000"},        // PDF417 header cut short
      {104, "49 02 31"},         // bar code length disagrees
      {82, "00"},                // state query with a body
      {83, ""},                  // no such command
  };
  for (const auto& [command, body] : bad) {
    SCOPED_TRACE(std::to_string(command) + " " + body);
    const auto reply = printer.Handle(Req(2, command, body));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->flag, 0);
  }
  EXPECT_EQ(printer.Control({"receipt"}).text, "");
}

TEST(PrinterModel, StateAndTextReplyAreProgrammable) {
  ptsim::Printer printer;
  const ptsim::Request query = Req(2, 82, "");
  EXPECT_EQ(printer.Control({"state"}).text, "ready");
  EXPECT_EQ(printer.Handle(query)->body, Bytes{0x01});
  ASSERT_TRUE(printer.Control({"state", "paper-out"}).ok);
  EXPECT_EQ(printer.Handle(query)->body, Bytes{0x02});
  EXPECT_EQ(printer.Control({"state"}).text, "paper-out");
  ASSERT_TRUE(printer.Control({"state", "0x40"}).ok);
  EXPECT_EQ(printer.Handle(query)->body, Bytes{0x41});
  EXPECT_EQ(printer.Control({"state"}).text, "64");
  ASSERT_TRUE(printer.Control({"state", "255"}).ok);
  EXPECT_EQ(printer.Handle(query)->body, Bytes{0x00}) << "state plus one, in a byte";
  EXPECT_EQ(printer.Control({"receipt"}).text, "") << "queries print nothing";

  ASSERT_TRUE(printer.Control({"text-reply", "00AABB"}).ok);
  auto reply = printer.Handle(Req(2, 80, "41"));
  EXPECT_EQ(reply->flag, 1);
  EXPECT_EQ(reply->body, Hex("00AABB"));
  ASSERT_TRUE(printer.Control({"text-reply"}).ok);
  EXPECT_EQ(printer.Handle(Req(2, 80, "42"))->body, Bytes{0x01});
  EXPECT_EQ(printer.Control({"receipt"}).text, "text \"A\"\ntext \"B\"\n");

  for (const ptsim::Args& line :
       std::vector<ptsim::Args>{{},
                                {"state", "256"},
                                {"state", "jammed"},
                                {"text-reply", "0"},
                                {"receipt", "x"},
                                {"frobnicate"},
                                {"text-reply", std::string(2 * 2041, 'A')}}) {
    EXPECT_FALSE(printer.Control(line).ok) << (line.empty() ? "" : line[0]);
  }
}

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

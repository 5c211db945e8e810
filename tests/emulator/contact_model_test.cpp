// The emulator's contact card slot on its own: what it answers to each
// command as a card comes and goes, and its control lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/models/contact.h"
#include "front_end.h"
#include "harness.h"

namespace {

using ptsim::Bytes;
using pttest::Hex;

// Rows run in order on one slot, so each depends on the state the rows before it left. Within a
// row the control line comes first, then the request, then the state query.
struct Step {
  const char* control;  // a control line before the request ("" for none)
  uint8_t command;
  std::string body;
  uint8_t flag;
  std::string reply_body;
  std::string state;  // the state query afterwards
};

TEST(ContactSlotModel, CardComesPowersUpExchangesAndGoes) {
  ptsim::ContactSlot slot;
  // Rules match on leading bytes. 00A4040007A000000999010100 starts with both select rules and
  // gets 6F009000 from the longer one, while a select of another name falls back to 6A82.
  ASSERT_TRUE(slot.Control({"apdu", "00A40400", "6A82"}).ok);
  ASSERT_TRUE(slot.Control({"apdu", "00A4040007A0000009990101", "6F009000"}).ok);
  ASSERT_TRUE(slot.Control({"apdu", "00C0", "6C10"}).ok);
  const std::vector<Step> steps = {
      {"", 64, "", 1, "00", "absent idle mode=none"},  // empty slot
      {"", 65, "", 1, "00", "absent idle mode=none"},
      {"", 72, "", 1, "01", "absent idle mode=iccard"},
      {"", 78, "", 1, "01", "absent idle mode=emv"},
      {"insert 3B00", 64, "", 1, "01", "present idle mode=emv"},
      {"", 66, "00A4040000", 1, "00", "present idle mode=emv"},  // not powered yet
      {"", 65, "", 1, "013B00", "present powered mode=emv"},
      {"", 66, "00A4040007A000000999010100", 1, "016F009000", "present powered mode=emv"},
      {"", 66, "00A4040007A000000888", 1, "016A82", "present powered mode=emv"},
      {"", 66, "00C0000000", 1, "016C10", "present powered mode=emv"},
      {"", 66, "80CA9F17", 1, "016D00", "present powered mode=emv"},  // no rule
      {"", 67, "", 1, "01", "present idle mode=emv"},
      {"", 66, "00C0000010", 1, "00", "present idle mode=emv"},  // moved out
      {"", 65, "", 1, "013B00", "present powered mode=emv"},
      {"remove", 66, "00C0000010", 1, "00", "absent idle mode=emv"},
      {"", 129, "", 0, "", "absent idle mode=emv"},  // not a command of this slot
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.command) + " " + s.body + " after '" + s.control + "'");
    // An empty line has to be skipped, because the slot refuses an empty command and the assertion
    // below would fail.
    if (s.control[0] != '\0') {
      ASSERT_TRUE(slot.Control(ptsim::SplitLine(s.control)).ok);
    }
    ptsim::Request r;
    r.port = 3;
    r.module = 7;
    r.command = s.command;
    r.body = Hex(s.body);
    const auto reply = slot.Handle(r);
    // Even command 129 is answered, with flag 0 and an empty body, so a missing reply is a failure
    // in every row.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->flag, s.flag);
    EXPECT_EQ(reply->body, Hex(s.reply_body));
    EXPECT_EQ(slot.Control({"state"}).text, s.state);
  }
  // An APDU is remembered even when it is not carried out: both exchanges of these bytes were
  // answered 00, and the last one the card answered was 80CA9F17.
  EXPECT_EQ(slot.Control({"last-apdu"}).text, "00 C0 00 00 10");
}

TEST(ContactSlotModel, InsertKeepsOrReplacesTheAnswerToReset) {
  ptsim::ContactSlot slot;
  ptsim::Request activate;
  activate.command = 65;
  ASSERT_TRUE(slot.Control({"insert"}).ok);
  const Bytes first = slot.Handle(activate)->body;
  // The body is 01 followed by the answer to reset, so more than two bytes means at least two
  // bytes of it.
  EXPECT_GT(first.size(), 2u) << "a card comes with an answer to reset";
  ASSERT_TRUE(slot.Control({"remove"}).ok);
  ASSERT_TRUE(slot.Control({"insert"}).ok);
  // Neither the removal nor an insert without an argument changes the stored answer to reset.
  EXPECT_EQ(slot.Handle(activate)->body, first);
  ASSERT_TRUE(slot.Control({"insert", "3B021450"}).ok);
  EXPECT_EQ(slot.Handle(activate)->body, Hex("013B021450"));
  // Without an argument this empties the answer to reset. The card is still in the slot, so
  // activation succeeds with a bare 01.
  ASSERT_TRUE(slot.Control({"atr"}).ok);
  EXPECT_EQ(slot.Handle(activate)->body, Hex("01"));
}

TEST(ContactSlotModel, ServedOnTheCardUartAsModuleSeven) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("iccard insert").ok);
  ptsim::Frame seek;
  seek.module = 7;
  seek.flag = 0xFF;
  seek.command = 64;
  // The bytes 0009 count the whole frame, and the last byte is the sum of those before it:
  // 1E+09+07+01+40+01 = 70.
  EXPECT_EQ(t.controller().Serve(3, seek, ptsim::Encode(seek)).wire, Hex("1E00090700014001 70"));
  // The module number alone is not enough: the same frame on port 2 gets no bytes back.
  EXPECT_TRUE(t.controller().Serve(2, seek, ptsim::Encode(seek)).wire.empty());
  EXPECT_NE(t.transcript().Render().find("iccard seek"), std::string::npos);
}

struct RefusedLine {
  const char* name;
  const char* line;  // without the model's name
};
const RefusedLine kRefusedLines[] = {
    {"nothing", ""},
    {"odd hex ATR", "insert 3B0"},
    {"ATR in two words", "insert 3B 00"},
    {"ATR not hex", "atr XY"},
    {"rule without a response", "apdu 00A4"},
    {"response not hex", "apdu 00A4 9G00"},
    {"remove with an argument", "remove now"},
    {"unknown word", "frobnicate"},
};

class ContactSlotRefuses : public ::testing::TestWithParam<RefusedLine> {};

TEST_P(ContactSlotRefuses, WhatItCannotDo) {
  ptsim::ContactSlot slot;
  const ptsim::Result r = slot.Control(ptsim::SplitLine(GetParam().line));
  // A refusal must carry both signs, a false result and a message, so a silent failure does not
  // pass.
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.text.empty()) << "a refusal says why";
}

INSTANTIATE_TEST_SUITE_P(ContactSlotModel, ContactSlotRefuses, ::testing::ValuesIn(kRefusedLines),
                         pttest::ByRowName());

}  // namespace

// The emulator on its own: its frame codec, the faults it bends replies with,
// routing by module and port, and the SAM slot model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/controller.h"
#include "emulator/frame.h"
#include "emulator/models/sam.h"
#include "emulator/terminal.h"
#include "front_end.h"
#include "harness.h"

namespace {

using ptsim::Bytes;
using pttest::Hex;

ptsim::Frame Request(uint8_t module, uint8_t command, Bytes body = {}) {
  ptsim::Frame f;
  f.module = module;
  f.flag = 0xFF;
  f.command = command;
  f.body = std::move(body);
  return f;
}

TEST(Codec, EncodesTheWireFormat) {
  EXPECT_EQ(ptsim::Encode(Request(8, 129)), Hex("1E00080800FF81AE"));
  EXPECT_EQ(ptsim::Encode(Request(7, 66, {0x00, 0xA4})), Hex("1E000A0700FF4200A414"));
}

TEST(Codec, DecoderResynchronisesAfterGarbage) {
  ptsim::FrameDecoder d;
  std::vector<ptsim::Frame> frames;
  std::vector<Bytes> raw;
  const Bytes stream =
      Hex("00FF 1E0007 1EFFFF 1E00090800018101B3 1E00090800018101B2 1E000A0700FF4200A414");
  // One byte at a time and all at once must agree.
  for (uint8_t b : stream) d.Feed(&b, 1, &frames, &raw);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].module, 8);
  EXPECT_EQ(frames[0].body, Bytes{0x01});
  EXPECT_EQ(frames[1].command, 66);
  EXPECT_EQ(raw[1], Hex("1E000A0700FF4200A414"));
  ptsim::FrameDecoder whole;
  std::vector<ptsim::Frame> again;
  whole.Feed(stream.data(), stream.size(), &again, nullptr);
  EXPECT_EQ(again.size(), 2u);
}

TEST(Codec, HexRoundTripAndRejects) {
  Bytes b;
  EXPECT_TRUE(ptsim::ParseHex("1e 00:0A", &b));
  EXPECT_EQ(b, (Bytes{0x1E, 0x00, 0x0A}));
  EXPECT_EQ(ptsim::Hex(b), "1E 00 0A");
  EXPECT_FALSE(ptsim::ParseHex("1E0", &b));
  EXPECT_FALSE(ptsim::ParseHex("1G", &b));
}

// What goes back for an activation of SAM 8 (data 3B 04 50 53 41 4D) under a fault.
struct FaultCase {
  const char* name;
  std::string fault;  // options after "fault 8 129"
  std::string wire;   // expected bytes, "" for no reply
  size_t split;
  int delay_ms;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, BendTheReply) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("fault 8 129 " + GetParam().fault).ok);
  const ptsim::Frame req = Request(8, 129);
  const auto out = t.controller().Serve(3, req, ptsim::Encode(req));
  EXPECT_EQ(out.wire, Hex(GetParam().wire));
  EXPECT_EQ(out.split, GetParam().split);
  EXPECT_EQ(out.delay_ms, GetParam().delay_ms);
}

const char* const kAtrReply = "1E000F08000181013B045053414D28";

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(
        FaultCase{"NoReply", "no-reply", "", 0, 0},
        FaultCase{"Delay", "delay=40", kAtrReply, 0, 40},
        FaultCase{"Flag", "flag=0", "1E000F08000081013B045053414D27", 0, 0},
        FaultCase{"WrongModule", "module=9", "1E000F09000181013B045053414D29", 0, 0},
        FaultCase{"WrongCommand", "command=130", "1E000F08000182013B045053414D29", 0, 0},
        FaultCase{"ResultByte", "result=0", "1E000F08000181003B045053414D27", 0, 0},
        FaultCase{"BadChecksum", "bad-checksum", "1E000F08000181013B045053414D29", 0, 0},
        FaultCase{"Noise", "noise=00FF", std::string("00FF") + kAtrReply, 0, 0},
        FaultCase{"Split", "split=4", kAtrReply, 4, 0},
        FaultCase{"Twice", "twice", std::string(kAtrReply) + kAtrReply, 0, 0},
        FaultCase{"Raw", "raw=1E00080800018100", "1E00080800018100", 0, 0},
        FaultCase{"Combined", "flag=2 noise=AA", "AA1E000F08000281013B045053414D29", 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FaultLifetime, TimesCountsRepliesAndStarMatchesEveryCommand) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("fault 8 * no-reply times=2").ok);
  const ptsim::Frame req = Request(8, 131);
  EXPECT_TRUE(t.controller().Serve(3, req, ptsim::Encode(req)).wire.empty());
  EXPECT_TRUE(t.controller().Serve(3, req, ptsim::Encode(req)).wire.empty());
  EXPECT_FALSE(t.controller().Serve(3, req, ptsim::Encode(req)).wire.empty());
  ASSERT_TRUE(t.Control("fault 8 131 flag=0").ok);
  ASSERT_TRUE(t.Control("clear-faults").ok);
  EXPECT_EQ(t.controller().Serve(3, req, ptsim::Encode(req)).wire[5], 1);
}

TEST(Routing, ModuleAnswersOnlyOnItsOwnPortAndUnknownModulesNotAtAll) {
  ptsim::Terminal t;
  const ptsim::Frame sam = Request(8, 129);
  EXPECT_TRUE(t.controller().Serve(2, sam, ptsim::Encode(sam)).wire.empty());
  const ptsim::Frame nobody = Request(99, 1);
  EXPECT_TRUE(t.controller().Serve(3, nobody, ptsim::Encode(nobody)).wire.empty());
  const std::string log = t.transcript().Render();
  EXPECT_NE(log.find("no module 8 on this port"), std::string::npos) << log;
}

struct RefusedLine {
  const char* name;
  const char* line;
};
const RefusedLine kRefusedLines[] = {
    {"fault alone", "fault"},
    {"fault without a command", "fault 8"},
    {"module 300", "fault 300 1 no-reply"},
    {"command not a number or name", "fault 8 x no-reply"},
    {"flag 256", "fault 8 1 flag=256"},
    {"unknown bend", "fault 8 1 bogus"},
    {"odd noise hex", "fault 8 1 noise=ABC"},
    {"unknown model", "nosuchmodel x"},
    {"rule without a response", "sam8 apdu 00"},
    {"ATR not hex", "sam8 atr XY"},
    {"unknown sam control", "sam8 frobnicate"},
};

class ControlRefuses : public ::testing::TestWithParam<RefusedLine> {};

TEST_P(ControlRefuses, WhatItCannotDo) {
  ptsim::Terminal t;
  const ptsim::Result r = t.Control(GetParam().line);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.text.empty()) << "a refusal says why";
}

INSTANTIATE_TEST_SUITE_P(Control, ControlRefuses, ::testing::ValuesIn(kRefusedLines),
                         pttest::ByRowName());

TEST(Control, BlankLinesAndCommentsAreAccepted) {
  ptsim::Terminal t;
  EXPECT_TRUE(t.Control("").ok);
  EXPECT_TRUE(t.Control("# a comment").ok);
}

struct SamStep {
  uint8_t command;
  std::string body;
  std::string reply_body;  // "" for none expected
  uint8_t flag;
};

TEST(SamModel, ActivationGatesTheExchangeAndMoveEndsIt) {
  ptsim::SamSlot sam(9);
  ASSERT_TRUE(sam.Control({"atr", "3B00"}).ok);
  ASSERT_TRUE(sam.Control({"apdu", "00A4", "6F009000"}).ok);
  ASSERT_TRUE(sam.Control({"apdu", "00A40400", "9000"}).ok);  // later and longer: wins
  const std::vector<SamStep> steps = {
      {130, "00A4040000", "00", 1},      // not active yet
      {129, "", "013B00", 1},            // activation data
      {130, "00A4040000", "019000", 1},  // latest matching rule
      {130, "00A4000000", "016F009000", 1},
      {130, "00B0", "016D00", 1},  // no rule: INS not supported
      {131, "", "01", 1},
      {130, "00A4040000", "00", 1},  // moved out
      {200, "", "", 0},              // unknown command refused
  };
  for (const SamStep& s : steps) {
    ptsim::Request r;
    r.port = 3;
    r.module = 9;
    r.command = s.command;
    r.body = Hex(s.body);
    const auto reply = sam.Handle(r);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->flag, s.flag) << int(s.command);
    EXPECT_EQ(reply->body, Hex(s.reply_body)) << int(s.command) << " " << s.body;
  }
  EXPECT_EQ(sam.Control({"last-apdu"}).text, "00 A4 04 00 00");
  ASSERT_TRUE(sam.Control({"remove"}).ok);
  ptsim::Request act;
  act.command = 129;
  EXPECT_EQ(sam.Handle(act)->body, Bytes{0x00});
  EXPECT_EQ(sam.Control({"state"}).text, "absent idle");
}

TEST(Served, RequestsAndRepliesAreTranscribedInOrder) {
  pttest::Emulated emu;
  ASSERT_TRUE(emu.ok());
  const ptsim::Frame req = Request(8, 129);
  emu.terminal().controller().Serve(3, req, ptsim::Encode(req));
  const auto entries = emu.terminal().transcript().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, ptsim::EntryKind::kRequest);
  EXPECT_EQ(entries[1].kind, ptsim::EntryKind::kReply);
  EXPECT_LT(entries[0].seq, entries[1].seq);
  EXPECT_EQ(ptsim::RenderEntry(entries[0]), "MT3 > 1E 00 08 08 00 FF 81 AE    sam8 activate");
}

}  // namespace

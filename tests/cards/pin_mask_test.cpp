// PINs and keys never reach the transcript: a command APDU that carries one
// (VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER), sent through a card
// library, is transcribed with its data as 00 and the checksum of the frame
// as shown, and so is the card's reply when it echoes them; the library
// itself gets every byte the card sent.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "emulator/frame.h"
#include "emulator/transcript.h"
#include "front_end.h"

namespace {

using pttest::Bytes;
using pttest::Hex;

struct Slot {
  const char* file;
  const char* cls;
  const char* model;  // the model's name in control lines
  uint8_t module;
  uint8_t apdu_command;
};
const Slot kSlots[] = {
    {"libsam1_orbe.so", "Cpsam0", "sam8", 8, 130},
    {"libiccard_orbe.so", "Ciccard", "iccard", 7, 66},
};

// A command with its header and the secret data that follow it; the card
// answers with the data echoed and 90 00.
struct Secret {
  const char* name;
  std::string header;  // CLA INS P1 P2 Lc
  std::string data;
};
const Secret kSecrets[] = {
    {"verify", "0020008008", "2412345FFFFFFFFF"},
    {"change reference data", "0024008010", "2412345FFFFFFFFF2498765FFFFFFFFF"},
    {"reset retry counter", "002C008010", "2811223344556677241357FFFFFFFFFF"},
};

// The frame as it crossed the wire, with `body`.
Bytes FrameOf(uint8_t module, uint8_t flag, uint8_t command, const Bytes& body) {
  ptsim::Frame f;
  f.module = module;
  f.flag = flag;
  f.command = command;
  f.body = body;
  return ptsim::Encode(f);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using JniActivate = jint(JNIEnv*, jobject, jbyteArray);

class PinMask : public pttest::FrontEndWithParam<std::tuple<Slot, Secret>> {
 protected:
  PinMask() : FrontEndWithParam(pttest::Target{slot().file, slot().cls, 3}) {}
  static const Slot& slot() { return std::get<0>(GetParam()); }
  static const Secret& secret() { return std::get<1>(GetParam()); }

  void BeforeOpen() override { emu_.Control(std::string(slot().model) + " insert"); }
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GT(Method<JniActivate>("activate")(env(), nullptr, jni_.Bytes(Bytes(64))), 0);
    emu_.Control(std::string(slot().model) + " apdu " + secret().header + " " + secret().data +
                 "9000");
    emu_.ClearTranscript();
  }
};

TEST_P(PinMask, TranscriptShowsNoSecretAndTheChecksumOfWhatItShows) {
  const Bytes apdu = Hex(secret().header + secret().data);
  const Bytes data = Hex(secret().data);
  jbyteArray resp = jni_.Bytes(Bytes(64, 0xEE));
  const jint n = Method<pttest::ExeApdu>("exeAPDU")(env(), nullptr, jni_.Bytes(apdu),
                                                    static_cast<jint>(apdu.size()), resp);
  // The masking is the transcript's alone: the card got the PIN, and the app
  // the card's whole answer.
  ASSERT_EQ(n, static_cast<jint>(data.size() + 2));
  EXPECT_EQ(Head(resp, data.size() + 2), Cat(data, Hex("9000")));

  const std::vector<ptsim::Entry> entries = emu_.terminal().transcript().Entries();
  ASSERT_EQ(entries.size(), 2u);
  const Bytes header = Hex(secret().header);
  const Bytes masked_apdu = Cat(header, Bytes(data.size(), 0));
  EXPECT_EQ(entries[0].bytes, FrameOf(slot().module, 0xFF, slot().apdu_command, masked_apdu))
      << "request: header kept, data as 00, the checksum of the masked frame";
  EXPECT_NE(entries[0].bytes.back(), FrameOf(slot().module, 0xFF, slot().apdu_command, apdu).back())
      << "the real checksum would tell the sum of the PIN bytes";
  EXPECT_EQ(entries[1].bytes, FrameOf(slot().module, 1, slot().apdu_command,
                                      Cat(Cat(Bytes{0x01}, Bytes(data.size(), 0)), Hex("9000"))))
      << "reply: result byte and status word kept, the echo as 00";

  // No three bytes of the secret in a row anywhere in the transcript (the
  // padding alone, FF FF FF, says nothing).
  const std::string wire = pttest::Untimed(emu_.terminal().transcript().Render());
  for (size_t i = 0; i + 3 <= data.size(); ++i) {
    const Bytes window(data.begin() + static_cast<long>(i),
                       data.begin() + static_cast<long>(i) + 3);
    if (window == Bytes(3, 0xFF)) continue;
    EXPECT_EQ(wire.find(ptsim::Hex(window)), std::string::npos) << ptsim::Hex(window) << "\n"
                                                                << wire;
  }
  EXPECT_NE(wire.find(std::string(slot().model) + " apdu (PIN data masked)"), std::string::npos)
      << wire;
  std::string stars;
  for (size_t i = 0; i < data.size(); ++i) stars += " **";
  EXPECT_EQ(emu_.Control(std::string(slot().model) + " last-apdu"), ptsim::Hex(header) + stars);
}

struct BySlotAndRow {
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Slot, Secret>>& row) const {
    return std::string(std::get<0>(row.param).cls) + "_" +
           pttest::RowName(std::get<1>(row.param).name);
  }
};

INSTANTIATE_TEST_SUITE_P(Cards, PinMask,
                         ::testing::Combine(::testing::ValuesIn(kSlots),
                                            ::testing::ValuesIn(kSecrets)),
                         BySlotAndRow());

}  // namespace

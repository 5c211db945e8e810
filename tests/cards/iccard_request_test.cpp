// Ciccard and CiccardEMV, method by method: the request each sends and its
// result for every reply the slot can give.
#include "iccard_slot.h"

namespace {

using namespace iccard_test;  // NOLINT: the suites' common part

// ---- Requests and results, method by method ----

struct Row {
  const char* name;
  Method method;
  std::vector<std::string> setup;  // control lines applied just before the call
  int ciccard;                     // result of Ciccard
  int emv;                         // result of CiccardEMV
  std::string out = "";            // the array's first bytes afterwards ("": untouched)
  std::string apdu = kSelect;      // exeAPDU's command APDU
  std::string frame = "";          // the request ("": the method's usual one)
};

std::string UsualFrame(Method m) {
  switch (m) {
    case Method::kSeek: return kSeekFrame;
    case Method::kActivate: return kActivateFrame;
    case Method::kExchange: return kSelectFrame;
    case Method::kMove: return kMoveFrame;
  }
  return "";
}

const std::string kLongAtr = Repeat("A5", kOutSize + 1);
const std::string kFullAtr = Repeat("A5", kOutSize);
const std::string kLongResponse = Repeat("5A", kOutSize - 1) + "9000";
const std::string kFullResponse = Repeat("5A", kOutSize - 2) + "9000";

const Row kRows[] = {
    {"seek finds the card", Method::kSeek, {}, 0, 0},
    {"seek on an empty slot", Method::kSeek, {"iccard remove"}, -1, -1},
    {"seek refused", Method::kSeek, {"fault 7 64 flag=0"}, -1, -1},
    {"seek answered for another command", Method::kSeek, {"fault 7 64 command=65"}, -1, -1},
    {"seek answered by another module", Method::kSeek, {"fault 7 64 module=5"}, -1, -1},
    {"seek eight-byte reply", Method::kSeek, {"fault 7 64 raw=" + FrameHex(7, 1, 64, {})}, -1, -1},
    {"seek after noise", Method::kSeek, {"fault 7 64 noise=00FF1E0002"}, 0, 0},
    {"seek bad checksum", Method::kSeek, {"fault 7 64 bad-checksum"}, -2, -2},
    {"seek no reply", Method::kSeek, {"fault 7 64 no-reply"}, -2, -2},

    {"activate answers to reset", Method::kActivate, {}, 12, 0, kAtr},
    {"activate with result byte 0", Method::kActivate, {"fault 7 65 result=0"}, 12, -1, kAtr},
    {"activate on an empty slot", Method::kActivate, {"iccard remove"}, 0, -1},
    {"activate eight-byte reply",
     Method::kActivate,
     {"fault 7 65 raw=" + FrameHex(7, 1, 65, {})},
     -1,
     -1},
    {"activate answer filling the array",
     Method::kActivate,
     {"iccard atr " + kFullAtr},
     kOutSize,
     0,
     kFullAtr},
    {"activate answer longer than the array", Method::kActivate, {"iccard atr " + kLongAtr}, -1, 0},
    {"activate refused", Method::kActivate, {"fault 7 65 flag=0"}, -1, -1},
    {"activate answered by another module", Method::kActivate, {"fault 7 65 module=9"}, -1, -1},
    {"activate split over reads", Method::kActivate, {"fault 7 65 split=3"}, 12, 0, kAtr},
    {"activate no reply", Method::kActivate, {"fault 7 65 no-reply"}, -2, -2},

    {"exchange returns the FCI and 90 00", Method::kExchange, {}, 18, 18, kFci + "9000"},
    {"exchange passes 61 xx on",
     Method::kExchange,
     {"iccard apdu " + kSelect + " 611A"},
     2,
     2,
     "611A"},
    {"exchange with an empty APDU", Method::kExchange, {}, 2, 2, "6D00", "", "1E00080700FF426E"},
    {"exchange result byte 0 with data",
     Method::kExchange,
     {"fault 7 66 raw=" + FrameHex(7, 1, 66, Hex("006A82"))},
     -1,
     -1},
    {"exchange with the card not powered",
     Method::kExchange,
     {"iccard remove", "iccard insert"},
     -1,
     -1},
    {"exchange eight-byte reply",
     Method::kExchange,
     {"fault 7 66 raw=" + FrameHex(7, 1, 66, {})},
     -1,
     -1},
    {"exchange response filling the array",
     Method::kExchange,
     {"iccard apdu " + kSelect + " " + kFullResponse},
     kOutSize,
     kOutSize,
     kFullResponse},
    {"exchange response longer than the array",
     Method::kExchange,
     {"iccard apdu " + kSelect + " " + kLongResponse},
     -1,
     -1},
    {"exchange late reply to seek first",
     Method::kExchange,
     {"fault 7 66 noise=" + FrameHex(7, 1, 64, Hex("01"))},
     -1,
     -1},
    {"exchange two frames in one write",
     Method::kExchange,
     {"fault 7 66 twice"},
     18,
     18,
     kFci + "9000"},
    {"exchange refused", Method::kExchange, {"fault 7 66 flag=2"}, -1, -1},
    {"exchange answered for another command", Method::kExchange, {"fault 7 66 command=67"}, -1, -1},
    {"exchange no reply", Method::kExchange, {"fault 7 66 no-reply"}, -2, -2},

    {"move accepted", Method::kMove, {}, 0, 0},
    {"move with result byte 0", Method::kMove, {"fault 7 67 result=0"}, 0, 0},
    {"move refused", Method::kMove, {"fault 7 67 flag=0"}, -1, -1},
    {"move answered by another module", Method::kMove, {"fault 7 67 module=8"}, -1, -1},
    {"move no reply", Method::kMove, {"fault 7 67 no-reply"}, -2, -2},
};

using RequestsAndResults = SlotRows<Row>;

TEST_P(RequestsAndResults, Row) {
  const Row& r = row();
  ResetSlot();
  jbyteArray scratch = jni_.Bytes(Bytes(64));
  ASSERT_GE(Activate(scratch), 0) << "the card must be powered for exeAPDU";
  for (const std::string& line : r.setup) emu_.Control(line);
  pttest::TakeLog();
  emu_.ClearTranscript();

  jbyteArray out = jni_.Bytes(Bytes(kOutSize, kUntouched));
  EXPECT_EQ(Call(r.method, out, r.apdu), emv() ? r.emv : r.ciccard);
  EXPECT_EQ(RequestsHex(),
            std::vector<std::string>{r.frame.empty() ? UsualFrame(r.method) : r.frame});
  EXPECT_TRUE(pttest::TakeLog().empty()) << "only Ciccard's open logs";

  const bool takes_array =
      r.method == Method::kExchange || (r.method == Method::kActivate && !emv());
  Bytes expected(kOutSize, kUntouched);
  if (takes_array) {
    const Bytes data = Hex(r.out);
    std::copy(data.begin(), data.end(), expected.begin());
  }
  EXPECT_EQ(jni_.BytesOf(out), expected);
}

INSTANTIATE_TEST_SUITE_P(Libraries, RequestsAndResults,
                         ::testing::Combine(::testing::Values(kCiccard, kCiccardEmv),
                                            ::testing::ValuesIn(kRows)),
                         RowsByName());

}  // namespace

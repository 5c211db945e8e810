// The contactless library (Cnfc) and the Mifare library (Cmifare), loaded as
// the JVM loads them, against the emulated contactless reader. Every case the
// two classes share runs on both, with the same expected bytes, so the suite
// shows them to agree on the wire and in their results.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "front_end.h"

namespace {

using pttest::Bytes;
using pttest::ExeApdu;
using pttest::Hex;
using pttest::NoArgs;

using SeekFn = jint(JNIEnv*, jobject, jbyteArray);
using VerifyFn = jint(JNIEnv*, jobject, jint, jint, jbyteArray, jint);
using ReadFn = jint(JNIEnv*, jobject, jint, jbyteArray);
using WriteFn = jint(JNIEnv*, jobject, jint, jbyteArray, jint);

// The module number that requests carry and that a reply must carry too: the rows whose reply
// comes from module 7 expect -1.
constexpr uint8_t kModule = 5;

// Takes `a` by value, so shared constants such as kKey can be passed without being changed.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A request frame to the reader, as the library should write it.
Bytes Request(uint8_t command, const Bytes& body) {
  // A frame is eight bytes longer than its body: seven ahead of it and a checksum after it. The
  // length field counts the whole frame, and the checksum is the low byte of the sum of what
  // precedes it. A seek has no body, so its length is 0008 and its bytes 1E 00 08 05 00 FF 30 add
  // up to 0x15A, which gives 5A.
  ptsim::Frame f;
  f.module = kModule;
  f.flag = 0xFF;
  f.command = command;
  f.body = body;
  return ptsim::Encode(f);
}

// A reply frame in the hex of control lines.
std::string Reply(uint8_t command, const Bytes& body, uint8_t module = kModule, uint8_t flag = 1) {
  // The defaults make a reply the library accepts. A row passes another module, or flag 0, to show
  // that the reply is then refused although its body is good. The first body byte lands at [7]:
  // the card type for a seek, the result for the other methods, where 1 is success and 0 a
  // refusal.
  return pttest::FrameHex(module, flag, command, body);
}

// One library under test. GetParam hands it to the fixture, which loads `file` and finds the
// methods of class `cls` in it.
struct Lib {
  const char* file;
  const char* cls;
  bool apdu;  // has activate, exeAPDU and move
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would show the struct as raw bytes.
void PrintTo(const Lib& lib, std::ostream* os) { *os << lib.cls; }

const Lib kNfc = {"libnfc_orbe.so", "Cnfc", true};
const Lib kMifare = {"libmifare_orbe.so", "Cmifare", false};

// Fixture for one loaded library, with a thin wrapper for each native method. P is the whole test
// parameter: a Lib, or a tuple of a Lib and a table row. The base class therefore depends on P,
// which is why inherited members need `this->` and member templates `this->template`.
template <typename P>
class ReaderTest : public pttest::FrontEndWithParam<P> {
 protected:
  explicit ReaderTest(const Lib& lib)
      : pttest::FrontEndWithParam<P>({lib.file, lib.cls, 3}), which_(lib) {}
  // Replaces the base class's TearDown, so it has to call that one itself. The log is checked
  // first, while the fixture is still up.
  void TearDown() override {
    EXPECT_TRUE(pttest::TakeLog().empty()) << "these libraries log nothing";
    pttest::FrontEndWithParam<P>::TearDown();
  }

  const Lib& which() const { return which_; }
  // Like the other wrappers, calls the native method directly with a null object and returns its
  // result unjudged. Arrays go through as given, null included, so a test can hand over arguments
  // that the library must refuse.
  jint Seek(jbyteArray a) { return this->template Method<SeekFn>("seek")(this->env(), nullptr, a); }
  jint Verify(jint tpy, jint index, jbyteArray key, jint len) {
    return this->template Method<VerifyFn>("verifyMifareCard")(this->env(), nullptr, tpy, index,
                                                               key, len);
  }
  jint Read(jint index, jbyteArray a) {
    return this->template Method<ReadFn>("readMifareCard")(this->env(), nullptr, index, a);
  }
  jint Write(jint index, jbyteArray a, jint len) {
    return this->template Method<WriteFn>("writeMifareCard")(this->env(), nullptr, index, a, len);
  }
  // Cnfc only.
  jint Activate() { return this->Call0("activate"); }
  // Together with Activate and Move this exists in Cnfc alone, so a test that runs on both classes
  // must ask which().apdu before calling any of the three.
  jint Exe(jbyteArray apdu, jint len, jbyteArray resp) {
    return this->template Method<ExeApdu>("exeAPDU")(this->env(), nullptr, apdu, len, resp);
  }
  jint Move() { return this->Call0("move"); }

 private:
  // A copy, so it does not depend on the lifetime of what the constructor was given.
  Lib which_;
};

class Contactless : public ReaderTest<Lib> {
 protected:
  // GetParam is static in GoogleTest, so it may be called here, before the base class is
  // constructed.
  Contactless() : ReaderTest(GetParam()) {}
};

// A suite over both classes (or Cnfc alone) and a table of rows.
template <typename Row>
class ContactlessRows : public ReaderTest<std::tuple<Lib, Row>> {
 protected:
  // The library comes from the first half of the tuple and the row from the second, so Combine
  // must list the libraries before the rows.
  ContactlessRows() : ReaderTest<std::tuple<Lib, Row>>(std::get<0>(this->GetParam())) {}
  const Row& row() const { return std::get<1>(this->GetParam()); }
};

// "Cnfc_seek_refused"
struct RowsByName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    // GoogleTest accepts only letters, digits and underscores here and stops on a duplicate, so
    // the rows of one table need names that still differ after RowName.
    return std::string(std::get<0>(info.param).cls) + "_" +
           pttest::RowName(std::get<1>(info.param).name);
  }
};

// The fixtures inherit a member template that is also called Method. Before `::` the compiler
// looks only for types and namespaces, so `Method::kSeek` still means this enum inside a test
// body.
enum class Method { kSeek, kVerify, kRead, kWrite, kActivate, kExchange, kMove };

// One call against one reply: `reply` is the raw reply frame (hex), or
// "none" for silence.
struct Call {
  const char* name;
  Method method;
  int a, b;     // verify: tpy, index; read and write: index
  Bytes array;  // seek, read: receives; verify, write: key or block; exeAPDU: response
  int len;      // verify, write, exeAPDU
  // Sent by the emulator as it stands, so it may hold a wrong module, a refused flag or two frames
  // in a row.
  std::string reply;
  // Rows that spell this out in hex fix the frame format independently of ptsim::Encode; the rows
  // built with Request rely on it.
  Bytes wire;  // the request frame expected on the line
  // -2 stands for silence and -1 for a reply that is refused or does not fit. Otherwise seek gives
  // the card type, read and exeAPDU the number of bytes copied, and the rest 0. A read answered by
  // a lone result byte 01 therefore gives 0, not an error.
  int result;
  Bytes array_after;
};

const Bytes kKey = Hex("A0A1A2A3A4A5");
const Bytes kBlock = Hex("00112233445566778899AABBCCDDEEFF");
// 0xEE marks the bytes the library must leave alone. After a four-byte card id the last four bytes
// of the array must still be EE, and after a failure all eight.
const Bytes kFill8(8, 0xEE);
const Bytes kFill16(16, 0xEE);
// Twelve bytes, which is the `len` that the exchange rows pass.
const Bytes kApdu = Hex("00A4040007A0000000031010");

// The table is built on the first call and copies kKey, kBlock and the fills, so those globals
// have to be initialised before anything calls this. Ints are cut to their low byte on the wire:
// index 300 is 0x12C and goes out as 2C, and tpy -1 goes out as FF.
const std::vector<Call>& AllCalls() {
  static const std::vector<Call> calls = {
      // seek: [7] is the card type, whatever its value
      {"seek with card data", Method::kSeek, 0, 0, kFill8, 0, Reply(48, Hex("01 5A1F3C7E")),
       Hex("1E00080500FF305A"), 1, Hex("5A1F3C7E EEEEEEEE")},
      {"seek card type zero is a card", Method::kSeek, 0, 0, kFill8, 0, Reply(48, Hex("00 AABB")),
       Request(48, {}), 0, Hex("AABB EEEEEEEEEEEE")},
      {"seek card type 255", Method::kSeek, 0, 0, kFill8, 0, Reply(48, Hex("FF 01")),
       Request(48, {}), 255, Hex("01 EEEEEEEEEEEEEE")},
      {"seek without card data", Method::kSeek, 0, 0, kFill8, 0, Reply(48, Hex("07")),
       Request(48, {}), 7, kFill8},
      {"seek data filling dat exactly", Method::kSeek, 0, 0, kFill8, 0,
       Reply(48, Hex("04 0102030405060708")), Request(48, {}), 4, Hex("0102030405060708")},
      {"seek data longer than dat", Method::kSeek, 0, 0, kFill8, 0,
       Reply(48, Hex("04 010203040506070809")), Request(48, {}), -1, kFill8},
      {"seek eight-byte reply", Method::kSeek, 0, 0, kFill8, 0, Reply(48, {}), Request(48, {}), -1,
       kFill8},
      {"seek reply from the contact module", Method::kSeek, 0, 0, kFill8, 0,
       Reply(48, Hex("01 AA"), 7), Request(48, {}), -1, kFill8},
      {"seek reply to another command", Method::kSeek, 0, 0, kFill8, 0, Reply(49, Hex("01 AA")),
       Request(48, {}), -1, kFill8},
      {"seek refused", Method::kSeek, 0, 0, kFill8, 0, Reply(48, Hex("01 AA"), kModule, 0),
       Request(48, {}), -1, kFill8},
      {"seek judges only the first of two frames", Method::kSeek, 0, 0, kFill8, 0,
       Reply(48, Hex("01 AA"), 7) + Reply(48, Hex("01 BB")), Request(48, {}), -1, kFill8},
      {"seek no reply", Method::kSeek, 0, 0, kFill8, 0, "none", Request(48, {}), -2, kFill8},

      // verifyMifareCard: key type, block, key
      {"verify key accepted", Method::kVerify, 0x60, 4, kKey, 6, Reply(52, Hex("01")),
       Hex("1E00100500FF34 6004 A0A1A2A3A4A5 99"), 0, kKey},
      {"verify key refused", Method::kVerify, 0x60, 4, kKey, 6, Reply(52, Hex("00")),
       Request(52, Cat(Hex("6004"), kKey)), -1, kKey},
      {"verify sends the low bytes of tpy and index", Method::kVerify, 256 + 0x61, 512 + 7, kKey, 6,
       Reply(52, Hex("01")), Request(52, Cat(Hex("6107"), kKey)), 0, kKey},
      {"verify negative tpy and index", Method::kVerify, -1, -256, kKey, 6, Reply(52, Hex("01")),
       Request(52, Cat(Hex("FF00"), kKey)), 0, kKey},
      {"verify len 0 sends two bytes", Method::kVerify, 0x60, 1, kKey, 0, Reply(52, Hex("01")),
       Request(52, Hex("6001")), 0, kKey},
      {"verify sends only len bytes", Method::kVerify, 0x60, 1, kKey, 3, Reply(52, Hex("01")),
       Request(52, Hex("6001 A0A1A2")), 0, kKey},
      {"verify eight-byte reply", Method::kVerify, 0x60, 4, kKey, 6, Reply(52, {}),
       Request(52, Cat(Hex("6004"), kKey)), -1, kKey},
      {"verify reply from the contact module", Method::kVerify, 0x60, 4, kKey, 6,
       Reply(52, Hex("01"), 7), Request(52, Cat(Hex("6004"), kKey)), -1, kKey},
      {"verify no reply", Method::kVerify, 0x60, 4, kKey, 6, "none",
       Request(52, Cat(Hex("6004"), kKey)), -2, kKey},

      // readMifareCard: block
      {"read block", Method::kRead, 0, 5, kFill16, 0, Reply(53, Cat(Hex("01"), kBlock)),
       Hex("1E00090500FF3505 65"), 16, kBlock},
      {"read sends the low byte of index", Method::kRead, 0, 256 + 9, kFill16, 0,
       Reply(53, Cat(Hex("01"), kBlock)), Request(53, Hex("09")), 16, kBlock},
      {"read refused with data keeps dat", Method::kRead, 0, 5, kFill16, 0,
       Reply(53, Cat(Hex("00"), kBlock)), Request(53, Hex("05")), -1, kFill16},
      {"read reply without data", Method::kRead, 0, 5, kFill16, 0, Reply(53, Hex("01")),
       Request(53, Hex("05")), 0, kFill16},
      {"read block longer than dat", Method::kRead, 0, 5, kFill8, 0,
       Reply(53, Cat(Hex("01"), kBlock)), Request(53, Hex("05")), -1, kFill8},
      {"read eight-byte reply", Method::kRead, 0, 5, kFill16, 0, Reply(53, {}),
       Request(53, Hex("05")), -1, kFill16},
      {"read reply from the contact module", Method::kRead, 0, 5, kFill16, 0,
       Reply(53, Cat(Hex("01"), kBlock), 7), Request(53, Hex("05")), -1, kFill16},
      {"read no reply", Method::kRead, 0, 5, kFill16, 0, "none", Request(53, Hex("05")), -2,
       kFill16},

      // writeMifareCard: block, data
      {"write block", Method::kWrite, 0, 5, kBlock, 16, Reply(54, Hex("01")),
       Request(54, Cat(Hex("05"), kBlock)), 0, kBlock},
      {"write sends the low byte of index", Method::kWrite, 0, 300, kBlock, 16,
       Reply(54, Hex("01")), Request(54, Cat(Hex("2C"), kBlock)), 0, kBlock},
      {"write len 0 sends one byte", Method::kWrite, 0, 5, kBlock, 0, Reply(54, Hex("01")),
       Request(54, Hex("05")), 0, kBlock},
      {"write refused", Method::kWrite, 0, 5, kBlock, 16, Reply(54, Hex("00")),
       Request(54, Cat(Hex("05"), kBlock)), -1, kBlock},
      {"write eight-byte reply", Method::kWrite, 0, 5, kBlock, 16, Reply(54, {}),
       Request(54, Cat(Hex("05"), kBlock)), -1, kBlock},
      {"write reply from the contact module", Method::kWrite, 0, 5, kBlock, 16,
       Reply(54, Hex("01"), 7), Request(54, Cat(Hex("05"), kBlock)), -1, kBlock},
      {"write no reply", Method::kWrite, 0, 5, kBlock, 16, "none",
       Request(54, Cat(Hex("05"), kBlock)), -2, kBlock},

      // Cnfc only: the APDU methods
      {"activate",
       Method::kActivate,
       0,
       0,
       {},
       0,
       Reply(49, Hex("01")),
       Hex("1E00080500FF315B"),
       0,
       {}},
      {"activate result zero",
       Method::kActivate,
       0,
       0,
       {},
       0,
       Reply(49, Hex("00")),
       Request(49, {}),
       -1,
       {}},
      {"activate eight-byte reply",
       Method::kActivate,
       0,
       0,
       {},
       0,
       Reply(49, {}),
       Request(49, {}),
       -1,
       {}},
      {"activate no reply", Method::kActivate, 0, 0, {}, 0, "none", Request(49, {}), -2, {}},
      {"exchange", Method::kExchange, 0, 0, kFill8, 12, Reply(50, Hex("01 6F029000")),
       Request(50, kApdu), 4, Hex("6F029000 EEEEEEEE")},
      {"exchange result zero with data", Method::kExchange, 0, 0, kFill8, 12,
       Reply(50, Hex("00 6A82")), Request(50, kApdu), -1, kFill8},
      {"exchange response longer than the array", Method::kExchange, 0, 0, kFill8, 12,
       Reply(50, Hex("01 000102030405060708")), Request(50, kApdu), -1, kFill8},
      {"exchange eight-byte reply", Method::kExchange, 0, 0, kFill8, 12, Reply(50, {}),
       Request(50, kApdu), -1, kFill8},
      {"exchange no reply", Method::kExchange, 0, 0, kFill8, 12, "none", Request(50, kApdu), -2,
       kFill8},
      {"move", Method::kMove, 0, 0, {}, 0, Reply(51, Hex("01")), Request(51, {}), 0, {}},
      {"move result zero",
       Method::kMove,
       0,
       0,
       {},
       0,
       Reply(51, Hex("00")),
       Request(51, {}),
       -1,
       {}},
      {"move reply from the contact module",
       Method::kMove,
       0,
       0,
       {},
       0,
       Reply(51, Hex("01"), 7),
       Request(51, {}),
       -1,
       {}},
      {"move no reply", Method::kMove, 0, 0, {}, 0, "none", Request(51, {}), -2, {}},
  };
  return calls;
}

// Declared ahead of its definition because Calls, just below, needs it.
bool IsApdu(Method m);

// The rows of the methods both classes have, or of Cnfc's APDU methods.
std::vector<Call> Calls(bool apdu) {
  std::vector<Call> out;
  for (const Call& c : AllCalls()) {
    // Comparing with `apdu` puts each row in exactly one of the two lists, so the Shared and Apdu
    // suites together run the whole table without overlap.
    if (IsApdu(c.method) == apdu) out.push_back(c);
  }
  return out;
}

// The command byte of each method, which the fault lines of the emulator take in decimal: seek is
// 48, the 30 in its hex frame. With no default in the switch, a compiler can warn when a new
// enumerator is not handled; the final return only covers values outside the enum.
uint8_t CommandOf(Method m) {
  switch (m) {
    case Method::kSeek: return 48;
    case Method::kActivate: return 49;
    case Method::kExchange: return 50;
    case Method::kMove: return 51;
    case Method::kVerify: return 52;
    case Method::kRead: return 53;
    case Method::kWrite: return 54;
  }
  return 0;
}

bool IsApdu(Method m) {
  return m == Method::kActivate || m == Method::kExchange || m == Method::kMove;
}

// Every call puts exactly its frame on the line and reads exactly what the
// reply allows; a silent reader costs exactly the budget of 1000 polls.
using FramesAndResults = ContactlessRows<Call>;

// Arms a fault for one request of this command, makes the call, then compares the result, the
// library's send buffer, the emulator's record and the caller's array with the row. The reply
// comes from the fault, so no card has to be in the field.
TEST_P(FramesAndResults, Row) {
  const Call& c = row();
  const std::string command = std::to_string(CommandOf(c.method));
  if (c.reply == "none") {
    emu_.Control("fault 5 " + command + " times=1 no-reply");
  } else {
    emu_.Control("fault 5 " + command + " times=1 raw=" + c.reply);
  }
  // Activate and move take no array, so theirs is null and the comparison at the end is skipped.
  // An exchange keeps its array, which receives the response.
  jbyteArray array = c.array.empty() && IsApdu(c.method) && c.method != Method::kExchange
                         ? nullptr
                         : jni_.Bytes(c.array);
  // Has to come right before the call, so that the count below holds only the reads which that
  // call makes on the port.
  pttest::WatchReads(FdCom());
  int r = 0;
  switch (c.method) {
    case Method::kSeek: r = Seek(array); break;
    case Method::kVerify: r = Verify(c.a, c.b, array, c.len); break;
    case Method::kRead: r = Read(c.b, array); break;
    case Method::kWrite: r = Write(c.b, array, c.len); break;
    case Method::kActivate: r = Activate(); break;
    case Method::kExchange: r = Exe(jni_.Bytes(kApdu), c.len, array); break;
    case Method::kMove: r = Move(); break;
  }
  EXPECT_EQ(r, c.result);
  // What the library wrote, and what the reader received of it; the
  // reader's transcript shows a key as zeros, under the checksum of what
  // it shows.
  const unsigned char* sent_buf = &lib_->Var<unsigned char>("SentBuf");
  // This is the frame with its real key; the emulator's record, compared next, has the key
  // blanked.
  EXPECT_EQ(Bytes(sent_buf, sent_buf + lib_->Var<int>("SentLen")), c.wire);
  Bytes shown = c.wire;
  // The key starts at [9], after seven header bytes, tpy and index, and ends before the checksum.
  // With len 0 the frame is ten bytes long and has no key to blank. For the six-byte key the fill
  // covers [9] to [14] of a 16-byte frame, and [15] is then summed again.
  if (c.method == Method::kVerify && shown.size() > 10) {
    std::fill(shown.begin() + 9, shown.end() - 1, 0);
    shown.back() = ptsim::Checksum(shown.data(), shown.size() - 1);
  }
  // Comparing the whole list also proves that one call sends one request, with no retry after
  // silence or a bad reply.
  EXPECT_EQ(emu_.Requests(), std::vector<Bytes>{shown});
  if (array != nullptr) {
    EXPECT_EQ(jni_.BytesOf(array), c.array_after);
  }
  if (c.reply == "none") {
    EXPECT_EQ(pttest::ReadsSeen(), 1000 + pttest::kSettleReads) << "the budget, then the settle";
    // After silence both lengths must be zero, so nothing of an earlier packet can pass for a
    // reply.
    EXPECT_EQ(MsgLen(), 0);
    EXPECT_EQ(PacketLen(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, FramesAndResults,
                         ::testing::Combine(::testing::Values(kNfc, kMifare),
                                            ::testing::ValuesIn(Calls(false))),
                         RowsByName());
// Kept apart from the shared rows because Cmifare does not have these methods.
INSTANTIATE_TEST_SUITE_P(Apdu, FramesAndResults,
                         ::testing::Combine(::testing::Values(kNfc),
                                            ::testing::ValuesIn(Calls(true))),
                         RowsByName());

// What the caller supplies is refused before anything is sent when the
// library cannot use it; the largest bodies that fit still go out whole.
struct ArgCase {
  // One call with arguments at or past a limit. The expected result is -1 in each case, so `sent`
  // is what tells a refusal by the library from one by the reader.
  const char* name;
  Method method;
  int array_size;  // -1: null
  int len;
  size_t sent;  // bytes of the request frame on the line; 0: nothing sent
};

// A verify body is two bytes plus the key, a write body one byte plus the block, and 1024 bytes is
// the largest body here that still goes out: 1022 + 2 or 1023 + 1, a frame of 1032. The arrays in
// those rows hold 1100 bytes, so it is the body limit that refuses the next larger size and not
// the length of the array. A null key is refused even with len 0.
const ArgCase kArgCases[] = {
    {"seek into null", Method::kSeek, -1, 0, 0},
    {"read into null", Method::kRead, -1, 0, 0},
    {"verify null key", Method::kVerify, -1, 6, 0},
    {"verify null key of len 0", Method::kVerify, -1, 0, 0},
    {"verify len past the key", Method::kVerify, 6, 7, 0},
    {"verify negative len", Method::kVerify, 6, -1, 0},
    {"verify key of 1023 bytes", Method::kVerify, 1100, 1023, 0},
    {"verify key of 1022 bytes", Method::kVerify, 1100, 1022, 1022 + 2 + 8},
    {"write null block", Method::kWrite, -1, 16, 0},
    {"write len past the block", Method::kWrite, 16, 17, 0},
    {"write negative len", Method::kWrite, 16, -1, 0},
    {"write block of 1024 bytes", Method::kWrite, 1100, 1024, 0},
    {"write block of 1023 bytes", Method::kWrite, 1100, 1023, 1023 + 1 + 8},
};

using ArgumentsOutOfRange = ContactlessRows<ArgCase>;

TEST_P(ArgumentsOutOfRange, Row) {
  const ArgCase& c = row();
  // A fill that can be recognised afterwards: no call in this table may change the caller's array,
  // whether or not a frame goes out.
  const Bytes contents(c.array_size < 0 ? 0 : static_cast<size_t>(c.array_size), 0x5C);
  jbyteArray a = c.array_size < 0 ? nullptr : jni_.Bytes(contents);
  int r = 0;
  switch (c.method) {
    case Method::kSeek: r = Seek(a); break;
    case Method::kRead: r = Read(4, a); break;
    case Method::kVerify: r = Verify(0x60, 4, a, c.len); break;
    case Method::kWrite: r = Write(4, a, c.len); break;
    // Catches a row whose method has no call here; FAIL also leaves the test, so `r` is not judged
    // with its initial value.
    default: FAIL();
  }
  // The reader refuses the oversized bodies that do go out (no card).
  EXPECT_EQ(r, -1);
  const std::vector<Bytes> sent = emu_.Requests();
  // Both kinds of refusal return -1, so only the record of requests shows whether the library
  // stopped the call itself.
  if (c.sent == 0) {
    EXPECT_TRUE(sent.empty());
  } else {
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), c.sent);
  }
  if (a != nullptr) {
    EXPECT_EQ(jni_.BytesOf(a), contents);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, ArgumentsOutOfRange,
                         ::testing::Combine(::testing::Values(kNfc, kMifare),
                                            ::testing::ValuesIn(kArgCases)),
                         RowsByName());

// The APDU methods, which only Cnfc has.
class CnfcApdu : public Contactless {};

TEST_P(CnfcApdu, ExchangeArgumentsOutOfRange) {
  jbyteArray apdu = jni_.Bytes(kApdu);
  jbyteArray resp = jni_.Bytes(kFill8);
  // Longer than any `len` used with it, so the frame limit decides and not the array. 2040 bytes
  // plus 8 make a frame of 2048, which goes out; 2041 would make 2049 and is refused. The length
  // 13 above fails for the other reason, since the APDU array holds 12 bytes.
  jbyteArray big = jni_.Bytes(Bytes(2100, 0x00));
  EXPECT_EQ(Exe(nullptr, 0, resp), -1);
  EXPECT_EQ(Exe(apdu, 12, nullptr), -1);
  EXPECT_EQ(Exe(apdu, -1, resp), -1);
  EXPECT_EQ(Exe(apdu, 13, resp), -1);
  EXPECT_EQ(Exe(big, 2041, resp), -1);
  // Checked before the one call that does send, so that its request cannot hide an earlier one.
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(jni_.BytesOf(resp), kFill8);
  EXPECT_EQ(Exe(big, 2040, resp), -1) << "no active card, but it was sent";
  ASSERT_EQ(emu_.Requests().size(), 1u);
  EXPECT_EQ(emu_.Requests()[0].size(), 2048u);
}

TEST_P(Contactless, PortClosedFailsAtOnce) {
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(FdCom(), -1);
  jbyteArray a = jni_.Bytes(kFill16);
  // A closed port gives -1, not the -2 of a silent reader, so the caller can tell the two apart.
  // One 16-byte array serves as key, block and response, as no call may touch it.
  EXPECT_EQ(Seek(a), -1);
  EXPECT_EQ(Verify(0x60, 4, a, 6), -1);
  EXPECT_EQ(Read(4, a), -1);
  EXPECT_EQ(Write(4, a, 16), -1);
  if (which().apdu) {
    EXPECT_EQ(Activate(), -1);
    EXPECT_EQ(Exe(jni_.Bytes(kApdu), 12, a), -1);
    EXPECT_EQ(Move(), -1);
  }
  EXPECT_TRUE(emu_.Requests().empty());
  EXPECT_EQ(jni_.BytesOf(a), kFill16);
}

TEST_P(Contactless, OpenAndCloseThroughTheDevicePath) {
  // The fixture starts with the port open, so the test closes it first, and it ends with the port
  // open again.
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(Open(), 0);
  EXPECT_GE(FdCom(), 0);
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(FdCom(), -1);
  EXPECT_EQ(Open(), 0);
  EXPECT_TRUE(emu_.Requests().empty()) << "open sends nothing";
}

// A whole card session against the emulated Mifare card: find it, open a
// sector, read a value block, write it back changed and read it again.
TEST_P(Contactless, MifareValueBlockSession) {
  emu_.Control("nfc card mifare uid=11223344");
  // Sector 1 is blocks 4 to 7. The first key is key A, chosen with tpy 0x60, and the second is key
  // B, chosen with 0x61.
  emu_.Control("nfc sector 1 A0A1A2A3A4A5 B0B1B2B3B4B5 4443");
  emu_.Control("nfc value 5 100");

  jbyteArray id = jni_.Bytes(kFill8);
  EXPECT_EQ(Seek(id), 1);
  EXPECT_EQ(jni_.BytesOf(id), Hex("11223344 EEEEEEEE"));

  jbyteArray key_b = jni_.Bytes(Hex("B0B1B2B3B4B5"));
  jbyteArray wrong = jni_.Bytes(Hex("FFFFFFFFFFFF"));
  EXPECT_EQ(Verify(0x61, 5, wrong, 6), -1);
  // The key is right this time. It fails because the wrong one before it ended the card's session,
  // and only the new seek below makes the same call succeed.
  EXPECT_EQ(Verify(0x61, 5, key_b, 6), -1) << "a failed verify leaves the card idle";
  EXPECT_EQ(Seek(id), 1);
  EXPECT_EQ(Verify(0x61, 5, key_b, 6), 0);

  jbyteArray block = jni_.Bytes(kFill16);
  // An assertion, since the steps below edit and write back what this read returns.
  ASSERT_EQ(Read(5, block), 16);
  Bytes value = jni_.BytesOf(block);
  // A value block holds the number in little-endian form, its complement, the number again, then
  // the address byte and its complement twice. 100 is 64 00 00 00 with complement 9B FF FF FF, and
  // block 5 gives 05 FA 05 FA.
  EXPECT_EQ(value, Hex("64000000 9BFFFFFF 64000000 05FA05FA"));
  // 100 - 1 = 99, in all three copies.
  for (size_t i : {0u, 8u}) value[i] = 99;
  // The complement has to follow the number: ~99 is 9C in the low byte. Changing one byte of each
  // copy is enough because 100 and 99 both fit in a byte, so the upper bytes stay 00 and FF.
  value[4] = static_cast<uint8_t>(~99);
  jbyteArray changed = jni_.Bytes(value);
  EXPECT_EQ(Write(5, changed, 16), 0);
  jbyteArray again = jni_.Bytes(kFill16);
  EXPECT_EQ(Read(5, again), 16);
  EXPECT_EQ(jni_.BytesOf(again), value);
  // Asks the emulator for its own view of the block, so the check does not rest on the library's
  // read alone.
  EXPECT_EQ(emu_.Control("nfc value 5"), "99");

  // The next sector is not open.
  jbyteArray other = jni_.Bytes(kFill16);
  // Block 8 is the first of sector 2, and the verify opened sector 1 only.
  EXPECT_EQ(Read(8, other), -1);
  EXPECT_EQ(jni_.BytesOf(other), kFill16);

  // No key crosses into the transcript.
  const std::string wire = emu_.terminal().transcript().Render();
  EXPECT_EQ(wire.find("B0 B1 B2 B3 B4 B5"), std::string::npos) << wire;
  // Shows that the verify frame is in the transcript with six zeros for its key; without this the
  // check above would also pass on a transcript that lacks the frame.
  EXPECT_NE(wire.find("34 61 05 00 00 00 00 00 00"), std::string::npos) << wire;
}

// After a refused read, write or verify the card grants nothing, not even
// the right key, until the app seeks it again and verifies anew, as a real
// card does: an app that skips the new seek fails here as on the terminal.
struct Refusal {
  // A step that the card must refuse while sector 1 is open with key A. `index` is the block it is
  // aimed at.
  const char* name;
  Method method;
  int index;
};

// Block 8 lies in sector 2, outside the open sector. Blocks 4 and 5 are in the open sector but
// need key B for these steps, and block 0 is the manufacturer block.
const Refusal kRefusals[] = {
    {"read of another sector", Method::kRead, 8},
    {"read of a block key B alone may read", Method::kRead, 5},
    {"write of a read-only block", Method::kWrite, 4},
    {"write of the manufacturer block", Method::kWrite, 0},
    {"verify with a wrong key", Method::kVerify, 4},
};

using IdleAfterRefusal = ContactlessRows<Refusal>;

TEST_P(IdleAfterRefusal, Row) {
  // sector 1: block 4 read by A or B, write by B; block 5 read and write by B
  emu_.Control("nfc card mifare");
  emu_.Control("nfc sector 1 A0A1A2A3A4A5 B0B1B2B3B4B5 4303");
  emu_.Control("nfc block 4 00112233445566778899AABBCCDDEEFF");
  jbyteArray id = jni_.Bytes(kFill8);
  jbyteArray key_a = jni_.Bytes(kKey);
  // Differs from kKey in the last byte only, A6 for A5.
  jbyteArray wrong = jni_.Bytes(Hex("A0A1A2A3A4A6"));
  ASSERT_EQ(Seek(id), 1);
  ASSERT_EQ(Verify(0x60, 4, key_a, 6), 0);
  jbyteArray block = jni_.Bytes(kFill16);
  // Proves that block 4 can be read before the refusal, so the failing read after it can only come
  // from the refusal.
  ASSERT_EQ(Read(4, block), 16);

  const Refusal& c = row();
  jbyteArray data = jni_.Bytes(kBlock);
  switch (c.method) {
    case Method::kRead: EXPECT_EQ(Read(c.index, jni_.Bytes(kFill16)), -1); break;
    case Method::kWrite: EXPECT_EQ(Write(c.index, data, 16), -1); break;
    // The verify row, the only kind left in the table. It names the right sector and key type, so
    // the key alone is at fault.
    default: EXPECT_EQ(Verify(0x60, c.index, wrong, 6), -1); break;
  }
  jbyteArray again = jni_.Bytes(kFill16);
  EXPECT_EQ(Read(4, again), -1) << "readable a moment ago";
  EXPECT_EQ(jni_.BytesOf(again), kFill16);
  EXPECT_EQ(Verify(0x60, 4, key_a, 6), -1) << "no verify before a new seek";
  EXPECT_EQ(emu_.Control("nfc state"), "mifare idle");
  EXPECT_EQ(Seek(id), 1);
  EXPECT_EQ(Read(4, again), -1) << "a seek alone opens nothing";
  // A second seek is needed because the refused read just above has made the card idle again;
  // verifying straight after that read would fail.
  EXPECT_EQ(Seek(id), 1);
  EXPECT_EQ(Verify(0x60, 4, key_a, 6), 0);
  EXPECT_EQ(Read(4, again), 16);
  EXPECT_EQ(jni_.BytesOf(again), kBlock);
}

INSTANTIATE_TEST_SUITE_P(Classes, IdleAfterRefusal,
                         ::testing::Combine(::testing::Values(kNfc, kMifare),
                                            ::testing::ValuesIn(kRefusals)),
                         RowsByName());

TEST_P(Contactless, EmptyFieldAndRemovedCard) {
  jbyteArray id = jni_.Bytes(kFill8);
  // The reader does answer here, with a refusal, so the result is -1 and not the -2 of silence.
  EXPECT_EQ(Seek(id), -1) << "nothing in the field";
  emu_.Control("nfc card mifare");
  EXPECT_EQ(Seek(id), 1);
  jbyteArray key = jni_.Bytes(Hex("FFFFFFFFFFFF"));
  // No sector was set up for this card, so it still has the emulator's initial key, which opens
  // sector 0.
  EXPECT_EQ(Verify(0x60, 0, key, 6), 0);
  emu_.Control("nfc remove");
  jbyteArray block = jni_.Bytes(kFill16);
  // Block 1 belongs to the sector just opened, so the failure comes from the card having gone.
  EXPECT_EQ(Read(1, block), -1);
  EXPECT_EQ(jni_.BytesOf(block), kFill16);
}

// The APDU flow of Cnfc against an emulated APDU card.
TEST_P(CnfcApdu, ApduCardSession) {
  emu_.Control("nfc card apdu type=4 data=04AABBCC");
  // A rule matches on the start of a command: these four bytes are the head of kApdu, and the
  // reply is the four bytes expected below.
  emu_.Control("nfc apdu 00A40400 6F0A9000");
  jbyteArray id = jni_.Bytes(kFill8);
  EXPECT_EQ(Seek(id), 4);
  EXPECT_EQ(jni_.BytesOf(id), Hex("04AABBCC EEEEEEEE"));
  EXPECT_EQ(Activate(), 0);
  // Drops the events of the seek, so the list below holds the pins and releases of the exchange
  // alone. Mode 0 in JNI copies the elements back and frees the buffer.
  jni_.ClearEvents();
  jbyteArray apdu = jni_.Bytes(kApdu);
  jbyteArray resp = jni_.Bytes(kFill8);
  EXPECT_EQ(Exe(apdu, 12, resp), 4);
  EXPECT_EQ(jni_.BytesOf(resp), Hex("6F0A9000 EEEEEEEE"));
  // The command APDU is pinned first and released first.
  EXPECT_EQ(jni_.events(),
            (std::vector<std::string>{"pin B", "pin C", "release B mode 0", "release C mode 0"}));
  EXPECT_EQ(emu_.Control("nfc last-apdu"), "00 A4 04 00 07 A0 00 00 00 03 10 10");
  EXPECT_EQ(Move(), 0);
  jbyteArray after = jni_.Bytes(kFill8);
  // The same APDU succeeded before Move, so this shows that move ended the card's session.
  EXPECT_EQ(Exe(apdu, 12, after), -1) << "the card was moved out";
  EXPECT_EQ(jni_.BytesOf(after), kFill8);
}

INSTANTIATE_TEST_SUITE_P(Classes, Contactless, ::testing::Values(kNfc, kMifare),
                         [](const auto& row) { return std::string(row.param.cls); });
// CnfcApdu is a suite of its own: GoogleTest does not run the tests written for Contactless again
// here, although the class derives from it.
INSTANTIATE_TEST_SUITE_P(Classes, CnfcApdu, ::testing::Values(kNfc),
                         [](const auto& row) { return std::string(row.param.cls); });

// Both libraries open the same device, each on its own descriptor, with its
// own decoder: what one leaves behind does not reach the other.
TEST(ContactlessLibraries, EachHasItsOwnLinkCore) {
  // Locals are destroyed in reverse order, so the two libraries go before the fake JVM and the
  // emulator that they use.
  pttest::Emulated emu;
  ASSERT_TRUE(emu.ok());
  pttest::FakeJni jni;
  pttest::Library nfc("libnfc_orbe.so");
  pttest::Library mifare("libmifare_orbe.so");
  auto open_nfc = nfc.Fn<NoArgs>("Java_android_pt_Cnfc_open");
  auto open_mifare = mifare.Fn<NoArgs>("Java_android_pt_Cmifare_open");
  ASSERT_EQ(emu.Connect(nfc, 3, [&] { return open_nfc(jni.env(), nullptr); }), 0);
  ASSERT_EQ(emu.Connect(mifare, 3, [&] { return open_mifare(jni.env(), nullptr); }), 0);
  // Two addresses show that each library has its own FD_COM variable; the two values on the next
  // line show that each opened the device for itself.
  EXPECT_NE(&nfc.Var<int>("FD_COM"), &mifare.Var<int>("FD_COM"));
  EXPECT_NE(nfc.Var<int>("FD_COM"), mifare.Var<int>("FD_COM"));
  emu.Control("nfc card mifare");
  jbyteArray id = jni.Bytes(kFill8);
  EXPECT_EQ(nfc.Fn<SeekFn>("Java_android_pt_Cnfc_seek")(jni.env(), nullptr, id), 1);
  // The Mifare reply is 7 header bytes, the card type, a four-byte id and the checksum, 13 in all.
  // The other library's length must still be 0, since it has received nothing yet.
  EXPECT_EQ(nfc.Var<int>("MsgLen"), 13);
  EXPECT_EQ(mifare.Var<int>("MsgLen"), 0);
  EXPECT_EQ(mifare.Fn<SeekFn>("Java_android_pt_Cmifare_seek")(jni.env(), nullptr, id), 1);
  nfc.Fn<NoArgs>("Java_android_pt_Cnfc_close")(jni.env(), nullptr);
  mifare.Fn<NoArgs>("Java_android_pt_Cmifare_close")(jni.env(), nullptr);
  std::string why;
  // Checked after both closes, so it covers the arrays pinned by either library.
  EXPECT_TRUE(jni.AllReleasedCleanly(&why)) << why;
}

}  // namespace

// The customer display library through its JNI entry points and exported
// functions, against the emulator's panel and GPIO driver served in this
// process (the device shim linked into the test): the SPI writes with the
// level line 61 had at each, the GPIO requests, the fixed waits, and the
// pixels that end up in the panel's frame memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_jni.h"
#include "front_end.h"
#include "harness.h"

namespace {

using pttest::Bytes;

// The library's waits, recorded instead of slept while a test runs.
std::vector<useconds_t> g_waits;
// True from a fixture's SetUp to its TearDown. Outside that span usleep really sleeps, so code
// that runs before or after a test keeps its timing.
bool g_skip_waits = false;

}  // namespace

// Defined in the test program so that the library's calls land here. The recorded values let a
// test check the length and order of the waits without spending the time.
extern "C" int usleep(useconds_t us) {
  if (g_skip_waits) {
    g_waits.push_back(us);
    return 0;
  }
  // The nanosecond part must stay below one second, hence the split: 1,500,000 microseconds become
  // 1 second and 500,000,000 nanoseconds. nanosleep does the sleeping because a call to usleep
  // would come back here.
  timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  return nanosleep(&t, nullptr);
}

namespace {

using NoArgs = jint(JNIEnv*, jobject);
using Coord = jint(JNIEnv*, jobject, jint, jint, jint, jint);
using SentDat = jint(JNIEnv*, jobject, jintArray, jint);
using Fill = jint(JNIEnv*, jobject, jint);
using Point = jint(JNIEnv*, jobject, jint, jint, jint);
using Line = jint(JNIEnv*, jobject, jint, jint, jint, jint, jint);
using Circle = jint(JNIEnv*, jobject, jint, jint, jint, jint, jint);
using Str = jint(JNIEnv*, jobject, jint, jint, jint, jint, jint, jbyteArray);
using SpecialLine = int(int, int, int, int, int, int);
using WriteSpi = int(const char*, int);
using OpenSpi = int(int, int);

// Request numbers as they appear in the driver's raw log, compared directly by the open test.
// Other tests use the names that RequestName gives.
constexpr unsigned long kOutLow = 0x40049014, kOutHigh = 0x40049015, kDirOut = 0x40049008;
constexpr unsigned long kPin = 0x80000000UL;

// A write as the panel took it: line 61 high (data) or low (command).
struct Write {
  bool data;
  Bytes bytes;
  // Lets whole streams be compared with EXPECT_EQ, so order, line level and the split into writes
  // all count.
  bool operator==(const Write& o) const { return data == o.data && bytes == o.bytes; }
};
// googletest finds this by name and uses it in failure messages. It prints at most eight bytes and
// then the size, so a failed 1024-byte piece stays readable.
void PrintTo(const Write& w, std::ostream* os) {
  *os << (w.data ? "data" : "cmd");
  for (size_t i = 0; i < w.bytes.size() && i < 8; ++i) {
    static const char* const kHex = "0123456789ABCDEF";
    *os << ' ' << kHex[w.bytes[i] >> 4] << kHex[w.bytes[i] & 15];
  }
  if (w.bytes.size() > 8) *os << " ... (" << w.bytes.size() << " bytes)";
}
Write Cmd(uint8_t b) { return {false, {b}}; }
Write Dat(uint8_t b) { return {true, {b}}; }

// A command framed as the library sends it: the command byte, then each
// parameter as a write of its own.
void Framed(std::vector<Write>* out, uint8_t command, const Bytes& params) {
  out->push_back(Cmd(command));
  for (uint8_t p : params) out->push_back(Dat(p));
}

// The panel's initialisation, as the panel must receive it.
std::vector<Write> InitStream() {
  // Compared element by element with what the panel recorded, so the order of the commands matters
  // as much as their bytes, and each parameter has to arrive as its own write.
  std::vector<Write> w;
  Framed(
      &w, 0xE0,
      {0x0F, 0x13, 0x1D, 0x09, 0x18, 0x0A, 0x43, 0x66, 0x4F, 0x07, 0x0F, 0x0E, 0x18, 0x1A, 0x03});
  Framed(
      &w, 0xE1,
      {0x0F, 0x1A, 0x1D, 0x04, 0x0F, 0x04, 0x31, 0x14, 0x43, 0x03, 0x0D, 0x0C, 0x26, 0x29, 0x00});
  // The panel reports this value as "address mode 68 (BGR)" in its state line, and the next
  // command as "pixel format 66 (18 bits)". The second is why memory holds FC where a test draws
  // FF.
  Framed(&w, 0x36, {0x68});
  Framed(&w, 0x3A, {0x66});
  Framed(&w, 0xC0, {0x0E, 0x14});
  Framed(&w, 0xC1, {0x43});
  Framed(&w, 0xC5, {0x00, 0x36, 0x80});
  Framed(&w, 0xB1, {0xC0, 0x11});
  Framed(&w, 0xB4, {0x02});
  Framed(&w, 0xB6, {0x02, 0x22, 0x3B});
  Framed(&w, 0xF7, {0xA9, 0x51, 0x2C, 0x82});
  // The last command of the table takes no parameters. Pixel data sent straight after an open is
  // therefore flagged against this one, as the first case of kFlags expects.
  Framed(&w, 0x11, {});
  return w;
}

using Pixel = std::pair<int, int>;  // (x, y)
using Pixels = std::set<Pixel>;

// Columns x0..x1 of row y, or rows y0..y1 of column x.
void Row(Pixels* p, int y, int x0, int x1) {
  // Both ends are included and may come in either order, so a table can list a run in the
  // direction it is drawn: 20 to 18 inserts 18, 19 and 20. Pixels shared by two runs collapse in
  // the set.
  for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) p->insert({x, y});
}
void Column(Pixels* p, int x, int y0, int y1) {
  for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) p->insert({x, y});
}

// Both columns come first, then both rows. That is the order on the wire, not the x0, y0, x1, y1
// order that sentLcdCoord takes.
struct Window {
  int x0, x1, y0, y1;
  bool operator==(const Window& o) const {
    return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1;
  }
};

// The members are public because the lambdas in the case tables reach them through a Display
// pointer.
class Display : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(emu_.ok()) << emu_.error();
    // Loaded after the check that the emulator is running, since the library's device calls are
    // served by it.
    lib_ = std::make_unique<pttest::Library>("libminilcd_orbe.so");
    g_waits.clear();
    g_skip_waits = true;
  }
  void TearDown() override {
    // Closes while waits are still skipped. A test that has already closed the display loses
    // nothing, because a second close returns 0.
    Call0("close");
    g_skip_waits = false;
    std::string why;
    // Runs after the last library call, so it covers the arrays of the whole test, including those
    // passed to calls that were refused.
    EXPECT_TRUE(jni_.AllReleasedCleanly(&why)) << why;
  }

  // Adds the JNI prefix, so "open" becomes Java_android_pt_Cminilcd_open. F has to match the
  // library's real signature, because looking up a symbol by name checks no types.
  template <typename F>
  F* Jni(const std::string& method) {
    return lib_->Fn<F>("Java_android_pt_Cminilcd_" + method);
  }
  jint Call0(const std::string& method) { return Jni<NoArgs>(method)(jni_.env(), nullptr); }
  // Opens the display and starts recording what the panel receives.
  void OpenAndRecord() {
    // ASSERT_EQ needs a function returning void, and a failure leaves this helper, not the test
    // that called it.
    ASSERT_EQ(Call0("open"), 0);
    Record();
  }
  // Starts a new observation: the panel's recording begins afresh, the waits are cleared, and the
  // present length of the GPIO log is kept as the point where Gpio() starts. Tests call it again
  // to drop the traffic of their own preparation.
  void Record() {
    panel().Record(true);
    gpio_from_ = emu_.terminal().gpio().Requests().size();
    g_waits.clear();
  }
  ptsim::Panel& panel() { return emu_.terminal().panel(); }
  std::vector<Write> Writes() {
    std::vector<Write> out;
    for (const auto& w : panel().Recorded()) out.push_back({w.data, w.bytes});
    return out;
  }
  std::vector<size_t> WriteSizes() {
    std::vector<size_t> out;
    for (const auto& w : panel().Recorded()) out.push_back(w.bytes.size());
    return out;
  }
  // GPIO requests since Record(), as "out-high 61".
  std::vector<std::string> Gpio() {
    std::vector<std::string> out;
    const auto all = emu_.terminal().gpio().Requests();
    for (size_t i = gpio_from_; i < all.size(); ++i) {
      // Clearing the top bit leaves the line number, so 0x8000003D with the high request reads
      // "out-high 61".
      out.push_back(ptsim::GpioDriver::RequestName(all[i].request) + " " +
                    std::to_string(all[i].arg & ~kPin));
    }
    return out;
  }
  // The windows set since Record(), decoded from the recorded stream.
  std::vector<Window> Windows() {
    std::vector<Window> out;
    const auto w = Writes();
    // A window takes eleven writes: 2A and four parameters, 2B and four parameters, then 2C. The
    // bound i + 10 skips a sequence that was cut short, and adding on the left avoids an unsigned
    // underflow when fewer writes were recorded.
    for (size_t i = 0; i + 10 < w.size(); ++i) {
      if (w[i].data || w[i].bytes[0] != 0x2A) continue;
      // Joins two one-byte writes, high byte first: 01 and 2C give 300. Offsets 1 and 3 are the
      // columns, 6 and 8 the rows, because 2B sits at offset 5. Values are unsigned 16-bit, so -1
      // would read as 65535.
      auto v = [&](size_t k) { return w[i + k].bytes[0] << 8 | w[i + k + 1].bytes[0]; };
      out.push_back({v(1), v(3), v(6), v(8)});
    }
    return out;
  }
  // Every pixel of the frame memory that is not black.
  Pixels Drawn() {
    // Black means untouched here, so a shape has to be drawn in a colour that survives the panel's
    // rounding. Colour 1 would not: its low two bits are dropped and the pixel stays 0.
    Pixels p;
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 480; ++x)
        if (panel().MemoryPixel(x, y) != 0) p.insert({x, y});
    return p;
  }
  // Bytes of the data writes since Record(), in order.
  Bytes DataBytes() {
    // Window coordinates are data writes as well, so they come out mixed with the pixels. Tests
    // that want pixels alone either call Record() after setting the window or compare the end of
    // the result.
    Bytes out;
    for (const auto& w : Writes())
      if (w.data) out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    return out;
  }
  // SPI and GPIO descriptors open in this process.
  static int NodeDescriptors(const std::string& name) {
    return pttest::NodeDescriptors(("/dev/" + name).c_str());
  }

  // Members are destroyed in reverse order, so the library goes first and the emulator that serves
  // its devices goes last.
  pttest::Emulated emu_;
  pttest::FakeJni jni_;
  std::unique_ptr<pttest::Library> lib_;
  size_t gpio_from_ = 0;
};

TEST_F(Display, OpenThenEnableSendsTheInitTableAndDisplayOnOneByteAWrite) {
  // Recording starts before open, because open itself sends the initialisation. OpenAndRecord
  // would miss it.
  panel().Record(true);
  const long ioctls = pttest::SpiIoctls();
  ASSERT_EQ(Call0("open"), 0);
  ASSERT_EQ(Call0("enableDisplay"), 0);
  std::vector<Write> expected = InitStream();
  expected.push_back(Cmd(0x29));
  EXPECT_EQ(Writes(), expected);
  // The single wait belongs to the initialisation. Turning the display on adds none.
  EXPECT_EQ(g_waits, std::vector<useconds_t>{120000});
  const auto gpio = emu_.terminal().gpio().Requests();
  ASSERT_GE(gpio.size(), 4u);
  EXPECT_EQ(gpio[0].request, kDirOut);
  EXPECT_EQ(gpio[0].arg, kPin | 65);
  EXPECT_EQ(gpio[1].request, kOutLow);
  EXPECT_EQ(gpio[1].arg, kPin | 65);
  EXPECT_EQ(gpio[2].request, kOutHigh);
  EXPECT_EQ(gpio[2].arg, kPin | 64);
  // One ioctl on the SPI node for the open and the enable together: nothing is configured again
  // for each command.
  EXPECT_EQ(pttest::SpiIoctls(), ioctls + 1);
  const std::string state = emu_.Control("panel state");
  EXPECT_NE(state.find("display on"), std::string::npos) << state;
  EXPECT_NE(state.find("address mode 68 (BGR)"), std::string::npos) << state;
  EXPECT_NE(state.find("pixel format 66 (18 bits)"), std::string::npos) << state;
  EXPECT_NE(state.find("flagged 0"), std::string::npos) << state;
}

struct ControlCase {
  const char* name;
  const char* method;
  std::vector<Write> writes;
  std::vector<std::string> gpio;
  std::vector<useconds_t> waits;
};

class Controls : public Display, public ::testing::WithParamInterface<ControlCase> {};

// Each runs after a dot, which leaves line 61 high.
const ControlCase kControls[] = {
    {"sleep", "sleep", {Cmd(0x10)}, {"out-low 64", "out-low 61"}, {}},
    {"wakeup", "wakeup", {Cmd(0x11)}, {"out-low 61", "out-high 64"}, {150000}},
    {"enable", "enableDisplay", {Cmd(0x29)}, {"out-low 61"}, {}},
    {"disable", "disableDisplay", {Cmd(0x28)}, {"out-low 61"}, {}},
    {"close", "close", {}, {"out-high 65"}, {}},
};

TEST_P(Controls, SetLine61LowBeforeTheCommand) {
  const ControlCase& c = GetParam();
  ASSERT_EQ(Call0("open"), 0);
  Jni<Point>("drawPoint")(jni_.env(), nullptr, 1, 1, 0xFFFFFF);
  // Comes after the dot, whose window and colour bytes would otherwise be part of the comparison.
  Record();
  EXPECT_EQ(Call0(c.method), 0);
  EXPECT_EQ(Writes(), c.writes);
  EXPECT_EQ(Gpio(), c.gpio);
  EXPECT_EQ(g_waits, c.waits);
}
INSTANTIATE_TEST_SUITE_P(Display, Controls, ::testing::ValuesIn(kControls), pttest::ByRowName());

TEST_F(Display, ResetInitialisesSoftResetsAndInitialisesAgainOnOneDescriptorEach) {
  ASSERT_EQ(Call0("open"), 0);
  Record();
  ASSERT_EQ(Call0("reset"), 0);
  std::vector<Write> expected = InitStream();
  // The soft reset goes out with one data byte, between two complete initialisations. The waits
  // follow the same pattern: 120000 for each initialisation and 150000 between them.
  expected.push_back(Cmd(0x01));
  expected.push_back(Dat(0x01));
  const std::vector<Write> init = InitStream();
  expected.insert(expected.end(), init.begin(), init.end());
  EXPECT_EQ(Writes(), expected);
  EXPECT_EQ(g_waits, (std::vector<useconds_t>{120000, 150000, 120000}));
  const std::vector<std::string> gpio = Gpio();
  ASSERT_GE(gpio.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(gpio.begin(), gpio.begin() + 5),
            (std::vector<std::string>{"out-high 65", "dir-out 65", "out-low 65", "out-high 64",
                                      "out-low 61"}));
  // The GPIO descriptor stays open for the life of the library, so only its
  // growth is counted.
  const int gpio_fds = NodeDescriptors("mtgpio");
  EXPECT_EQ(NodeDescriptors("spiminilcd"), 1);
  // Opens again without closing. The SPI count must stay at 1, so the library has to release the
  // old descriptor when it takes a new one.
  ASSERT_EQ(Call0("open"), 0);
  ASSERT_EQ(Call0("reset"), 0);
  EXPECT_EQ(NodeDescriptors("spiminilcd"), 1);
  EXPECT_EQ(NodeDescriptors("mtgpio"), gpio_fds);
}

struct OpenFailure {
  const char* name;
  const char* line;  // control line that takes a node away
  jint result;
};

class OpenFailures : public Display, public ::testing::WithParamInterface<OpenFailure> {
 protected:
  // Brings the node back before the base class calls close, which sets a GPIO line. The name is
  // compared as a std::string so that the text decides and not the pointer.
  void TearDown() override {
    emu_.Control(GetParam().name == std::string("no SPI node") ? "panel present" : "gpio present");
    Display::TearDown();
  }
};

const OpenFailure kOpenFailures[] = {
    {"no SPI node", "panel missing", -1},
    {"no GPIO node", "gpio missing", -1},
};

TEST_P(OpenFailures, OpenReturnsMinusOneAndLaterCommandsSendNothing) {
  emu_.Control(GetParam().line);
  panel().Record(true);
  // A second witness beside the panel's record: this counts writes made by the process, even ones
  // that never reached the panel.
  const long writes = pttest::SpiWrites();
  EXPECT_EQ(Call0("open"), GetParam().result);
  EXPECT_EQ(lib_->Var<int>("FD_COM"), -1);
  // Returns 0 although there is no device, so the return value cannot tell a caller that the
  // command was dropped. The two write checks below do.
  EXPECT_EQ(Call0("enableDisplay"), 0);
  EXPECT_EQ(pttest::SpiWrites(), writes);
  EXPECT_TRUE(Writes().empty());
  // No wait means that the failed open did not go through the initialisation.
  EXPECT_TRUE(g_waits.empty());
}
INSTANTIATE_TEST_SUITE_P(Display, OpenFailures, ::testing::ValuesIn(kOpenFailures),
                         pttest::ByRowName());

TEST_F(Display, CloseTwiceReturnsZeroBothTimesAndRaisesTheEnableLine) {
  ASSERT_EQ(Call0("open"), 0);
  EXPECT_EQ(Call0("close"), 0);
  EXPECT_EQ(Call0("close"), 0);
  EXPECT_EQ(lib_->Var<int>("FD_COM"), -1);
  EXPECT_EQ(emu_.terminal().gpio().Level(65), 1);
  EXPECT_EQ(NodeDescriptors("spiminilcd"), 0);
}

TEST_F(Display, OpenSpiRefusesAnIndexOutsideTheTableAndKeepsTheOpenDevice) {
  ASSERT_EQ(Call0("open"), 0);
  const int fd = lib_->Var<int>("FD_COM");
  // One index past the end and one before the start. The call returns 0 for both, so the unchanged
  // FD_COM is what proves the refusal left the open device in use.
  for (int index : {4, -1}) {
    EXPECT_EQ(lib_->Fn<OpenSpi>("Api_OpenSPI")(index, 3500000), 0) << index;
    EXPECT_EQ(lib_->Var<int>("FD_COM"), fd) << index;
  }
  EXPECT_EQ(NodeDescriptors("spiminilcd"), 1);
}

struct WriteCase {
  const char* name;
  bool open;
  int length;
  std::vector<size_t> sizes;
  // The size of the last piece, not the total: 2500 bytes go out as 1024 + 1024 + 452 and give
  // 452.
  int result;
  std::string printed;
};

class Pieces : public Display, public ::testing::WithParamInterface<WriteCase> {};

// A length of zero or less sends nothing but still prints the error text. Without a device the
// call returns 0 and prints nothing.
const WriteCase kWriteCases[] = {
    {"2500 bytes", true, 2500, {1024, 1024, 452}, 452, ""},
    {"1024 bytes", true, 1024, {1024}, 1024, ""},
    {"nothing to write", true, 0, {}, 0, "write error: "},
    {"negative length", true, -5, {}, 0, "write error: "},
    {"no device", false, 100, {}, 0, ""},
};

TEST_P(Pieces, PiecesOf1024AndTheLastPieceReturned) {
  const WriteCase& c = GetParam();
  if (c.open) OpenAndRecord();
  // Larger than the longest length in the table, so each piece reads inside the buffer.
  std::vector<char> bytes(4096, 0x5A);
  // Cleared after the open, so that Printed() returns what this one call printed.
  emu_.ClearTranscript();
  testing::internal::CaptureStdout();
  EXPECT_EQ(lib_->Fn<WriteSpi>("Api_WriteSPI")(bytes.data(), c.length), c.result);
  // Under the emulator what the library prints is a note, never bytes on fd 1.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(emu_.Printed(), c.printed);
  EXPECT_EQ(WriteSizes(), c.sizes);
}
INSTANTIATE_TEST_SUITE_P(Display, Pieces, ::testing::ValuesIn(kWriteCases), pttest::ByRowName());

struct WindowCase {
  const char* name;
  int x0, y0, x1, y1;
  Bytes columns, rows;
};

class Windowing : public Display, public ::testing::WithParamInterface<WindowCase> {};

// Each coordinate is cut to its low 16 bits and sent high byte first: 300 is 01 2C, 479 is 01 DF.
// Out-of-range values are not clamped, so -1 goes out as FF FF and 0x12345 as 23 45.
const WindowCase kWindows[] = {
    {"corner to corner", 10, 20, 29, 39, {0x00, 0x0A, 0x00, 0x1D}, {0x00, 0x14, 0x00, 0x27}},
    {"three hundred", 300, 0, 479, 300, {0x01, 0x2C, 0x01, 0xDF}, {0x00, 0x00, 0x01, 0x2C}},
    {"minus one", -1, -1, 0x12345, 0, {0xFF, 0xFF, 0x23, 0x45}, {0xFF, 0xFF, 0x00, 0x00}},
};

TEST_P(Windowing, ColumnsThenRowsHighByteFirstThenMemoryWrite) {
  const WindowCase& c = GetParam();
  OpenAndRecord();
  EXPECT_EQ(Jni<Coord>("sentLcdCoord")(jni_.env(), nullptr, c.x0, c.y0, c.x1, c.y1), 0);
  std::vector<Write> expected;
  Framed(&expected, 0x2A, c.columns);
  Framed(&expected, 0x2B, c.rows);
  Framed(&expected, 0x2C, {});
  EXPECT_EQ(Writes(), expected);
  EXPECT_EQ(Gpio(), (std::vector<std::string>{"out-low 61", "out-high 61", "out-low 61",
                                              "out-high 61", "out-low 61"}));
}
INSTANTIATE_TEST_SUITE_P(Display, Windowing, ::testing::ValuesIn(kWindows), pttest::ByRowName());

struct BulkCase {
  const char* name;
  std::vector<int32_t> pixels;  // the Java array
  int len;
  std::vector<size_t> sizes;
  Bytes head;  // first bytes sent
  bool line_set;
};

class Bulk : public Display, public ::testing::WithParamInterface<BulkCase> {};

// A pixel is sent as three bytes, red first, so 400 pixels make 1200 bytes in pieces of 1024 and
// 176. The limit is one screen of 480 x 320 = 153600 pixels, and the last case is one pixel over
// it with an array that is long enough.
const BulkCase kBulk[] = {
    {"two pixels, top byte dropped",
     {static_cast<int32_t>(0xFF102030), 0x00ABCDEF},
     2,
     {6},
     {0x10, 0x20, 0x30, 0xAB, 0xCD, 0xEF},
     true},
    {"400 pixels", std::vector<int32_t>(400, 0x010203), 400, {1024, 176}, {1, 2, 3, 1}, true},
    {"none", {1, 2}, 0, {}, {}, true},
    // Refused: nothing is sent and the line is left alone.
    {"more than the array", {1, 2}, 3, {}, {}, false},
    {"more than a screen", std::vector<int32_t>(153601, 7), 153601, {}, {}, false},
};

TEST_P(Bulk, SentLcdDatConvertsThenWritesInPieces) {
  const BulkCase& c = GetParam();
  OpenAndRecord();
  // The result is 0 for refused lengths too, so the sizes and the GPIO requests decide the case.
  EXPECT_EQ(Jni<SentDat>("sentLcdDat")(jni_.env(), nullptr, jni_.Ints(c.pixels), c.len), 0);
  EXPECT_EQ(WriteSizes(), c.sizes);
  const Bytes data = DataBytes();
  // The shorter of the two lengths keeps the range inside the data. If too few bytes were sent,
  // the comparison fails instead of reading past the end.
  EXPECT_EQ(
      Bytes(data.begin(), data.begin() + static_cast<long>(std::min(data.size(), c.head.size()))),
      c.head);
  EXPECT_EQ(Gpio(),
            c.line_set ? std::vector<std::string>{"out-high 61"} : std::vector<std::string>{});
}
INSTANTIATE_TEST_SUITE_P(Display, Bulk, ::testing::ValuesIn(kBulk), pttest::ByRowName());

TEST_F(Display, SentLcdDatWithANullArraySendsNothing) {
  OpenAndRecord();
  EXPECT_EQ(Jni<SentDat>("sentLcdDat")(jni_.env(), nullptr, nullptr, 10), 0);
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(Gpio().empty());
}

TEST_F(Display, FullScreenIs450WritesOf1024BytesOfTheColour) {
  OpenAndRecord();
  Jni<Coord>("sentLcdCoord")(jni_.env(), nullptr, 0, 0, 479, 319);
  // Drops the ten writes of the window and the line, leaving the fill alone.
  Record();
  EXPECT_EQ(Jni<Fill>("fullScreen")(jni_.env(), nullptr, 255), 0);
  const auto writes = Writes();
  // 153600 pixels of three bytes are 460800 bytes, exactly 450 pieces of 1024. A pixel can
  // straddle two pieces, which is why the bytes are also compared joined together.
  EXPECT_EQ(writes.size(), 450u);
  Bytes expected;
  for (int i = 0; i < 153600; ++i) expected.insert(expected.end(), {0x00, 0x00, 0xFF});
  for (const Write& w : writes) {
    EXPECT_TRUE(w.data);
    EXPECT_EQ(w.bytes.size(), 1024u);
  }
  EXPECT_EQ(DataBytes(), expected);
  EXPECT_EQ(Drawn().size(), 153600u);
}

struct Shape {
  const char* name;
  // Takes a Display because Geometry is declared further down. The cast to Geometry in the table
  // holds since the Geometry test passes itself.
  std::function<void(Display*)> draw;
  Pixels expected;
};

Pixels Runs(std::initializer_list<std::array<int, 3>> rows) {  // {y, x0, x1}
  Pixels p;
  for (const auto& r : rows) Row(&p, r[0], r[1], r[2]);
  return p;
}
Pixels Columns(std::initializer_list<std::array<int, 3>> cols) {  // {x, y0, y1}
  Pixels p;
  for (const auto& c : cols) Column(&p, c[0], c[1], c[2]);
  return p;
}

// The outline points (a, b) of one octant, mirrored into all eight around
// the centre.
Pixels Symmetric(int xc, int yc, std::initializer_list<std::array<int, 2>> octant) {
  Pixels p;
  for (const auto& o : octant) {
    // Each point is mirrored in both axes and with a and b swapped. (3, 4) gives eight pixels,
    // while (0, 5) gives four, because +0 and -0 are the same pixel.
    for (int sa : {-1, 1}) {
      for (int sb : {-1, 1}) {
        p.insert({xc + sa * o[0], yc + sb * o[1]});
        p.insert({xc + sb * o[1], yc + sa * o[0]});
      }
    }
  }
  return p;
}

class Geometry : public Display, public ::testing::WithParamInterface<Shape> {
 public:
  void Line(int x1, int y1, int x2, int y2) {
    // The leading :: selects the alias for the function type. Inside this class plain Line means
    // the method, and Circle has the same clash.
    Jni<::Line>("drawLine")(jni_.env(), nullptr, x1, y1, x2, y2, 0xFFFFFF);
  }
  // As the table expects, state 1 draws two copies, 2 draws three, and 3 draws one.
  void Thick(int x1, int y1, int x2, int y2, int state) {
    lib_->Fn<SpecialLine>("Api_LCDDispSpecialLine")(x1, y1, x2, y2, 0xFFFFFF, state);
  }
  void Circle(int x, int y, int r, int fill) {
    Jni<::Circle>("drawCircle")(jni_.env(), nullptr, x, y, r, fill, 0xFFFFFF);
  }
};

// A sloped line is one run for each step along its shorter axis, and neighbouring runs share a
// column or row. From (10,10) to (20,15) there are five runs of two steps: row 10 has columns 10
// to 12, row 11 has 12 to 14, and row 15 is not reached. In (0,0) to (16,10) the ten runs advance
// 2 and 1 in turn, 15 columns in all, so the line ends at 15. Other remainders fit: (10,10) to
// (13,20) advances 4, 3 and 3.
const Shape kShapes[] = {
    {"x major down right", [](Display* d) { static_cast<Geometry*>(d)->Line(10, 10, 20, 15); },
     Runs({{10, 10, 12}, {11, 12, 14}, {12, 14, 16}, {13, 16, 18}, {14, 18, 20}})},
    {"x major mirrored", [](Display* d) { static_cast<Geometry*>(d)->Line(20, 15, 10, 10); },
     Runs({{15, 20, 18}, {14, 18, 16}, {13, 16, 14}, {12, 14, 12}, {11, 12, 10}})},
    {"y major", [](Display* d) { static_cast<Geometry*>(d)->Line(10, 10, 13, 20); },
     Columns({{10, 10, 14}, {11, 14, 17}, {12, 17, 20}})},
    {"y major leftwards and up",
     [](Display* d) { static_cast<Geometry*>(d)->Line(13, 20, 10, 10); },
     Columns({{13, 20, 16}, {12, 16, 13}, {11, 13, 10}})},
    {"diagonal stops short", [](Display* d) { static_cast<Geometry*>(d)->Line(10, 10, 13, 13); },
     Runs({{10, 10, 11}, {11, 11, 12}, {12, 12, 13}})},
    {"single run", [](Display* d) { static_cast<Geometry*>(d)->Line(10, 10, 11, 12); },
     Columns({{10, 10, 12}})},
    {"spread remainder ends short",
     [](Display* d) { static_cast<Geometry*>(d)->Line(0, 0, 16, 10); },
     Runs({{0, 0, 2},
           {1, 2, 3},
           {2, 3, 5},
           {3, 5, 6},
           {4, 6, 8},
           {5, 8, 9},
           {6, 9, 11},
           {7, 11, 12},
           {8, 12, 14},
           {9, 14, 15}})},
    {"horizontal both ends", [](Display* d) { static_cast<Geometry*>(d)->Line(30, 7, 20, 7); },
     Runs({{7, 20, 30}})},
    {"vertical both ends", [](Display* d) { static_cast<Geometry*>(d)->Line(3, 9, 3, 4); },
     Columns({{3, 4, 9}})},
    {"point", [](Display* d) { static_cast<Geometry*>(d)->Line(5, 5, 5, 5); }, Runs({{5, 5, 5}})},
    {"point three times", [](Display* d) { static_cast<Geometry*>(d)->Thick(5, 5, 5, 5, 2); },
     Runs({{5, 4, 6}, {4, 5, 5}, {6, 5, 5}})},
    {"point two times", [](Display* d) { static_cast<Geometry*>(d)->Thick(5, 5, 5, 5, 1); },
     Runs({{5, 4, 5}, {4, 5, 5}})},
    {"four times draws once", [](Display* d) { static_cast<Geometry*>(d)->Thick(5, 5, 5, 5, 3); },
     Runs({{5, 5, 5}})},
    {"horizontal three times", [](Display* d) { static_cast<Geometry*>(d)->Thick(2, 6, 4, 6, 2); },
     Runs({{5, 2, 4}, {6, 2, 4}, {7, 2, 4}})},
    {"vertical two times", [](Display* d) { static_cast<Geometry*>(d)->Thick(6, 2, 6, 4, 1); },
     Columns({{5, 2, 4}, {6, 2, 4}})},
    {"sloped three times copies below",
     [](Display* d) { static_cast<Geometry*>(d)->Thick(10, 10, 16, 13, 2); },
     Runs({{10, 10, 12}, {11, 10, 14}, {12, 10, 16}, {13, 12, 16}, {14, 14, 16}})},
    {"sloped two times copies up when the line runs up",
     [](Display* d) { static_cast<Geometry*>(d)->Thick(10, 13, 16, 10, 1); },
     Runs({{13, 10, 12}, {12, 10, 14}, {11, 12, 16}, {10, 14, 16}})},
    {"segment off the left edge",
     [](Display* d) { static_cast<Geometry*>(d)->Line(-1, 5, 100, 5); },
     {}},
    {"sloped partly off the top keeps the runs on the screen",
     [](Display* d) { static_cast<Geometry*>(d)->Line(0, -2, 8, 2); },
     Runs({{0, 4, 6}, {1, 6, 8}})},
    {"circle radius 0", [](Display* d) { static_cast<Geometry*>(d)->Circle(50, 50, 0, 0); },
     Runs({{50, 50, 50}})},
    {"circle radius 1 outline", [](Display* d) { static_cast<Geometry*>(d)->Circle(50, 50, 1, 0); },
     Pixels{{49, 50}, {51, 50}, {50, 49}, {50, 51}}},
    {"circle radius 1 filled", [](Display* d) { static_cast<Geometry*>(d)->Circle(50, 50, 1, 1); },
     Pixels{{49, 50}, {51, 50}, {50, 49}, {50, 51}, {50, 50}}},
    {"circle radius 3 filled", [](Display* d) { static_cast<Geometry*>(d)->Circle(50, 50, 3, 1); },
     Runs({{47, 49, 51},
           {48, 48, 52},
           {49, 47, 53},
           {50, 47, 53},
           {51, 47, 53},
           {52, 48, 52},
           {53, 49, 51}})},
    {"circle on the left edge", [](Display* d) { static_cast<Geometry*>(d)->Circle(5, 5, 5, 0); },
     Symmetric(5, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 4}})},
    {"circle past the right edge",
     [](Display* d) { static_cast<Geometry*>(d)->Circle(475, 100, 5, 0); },
     {}},
    {"circle past the bottom edge",
     [](Display* d) { static_cast<Geometry*>(d)->Circle(100, 315, 5, 1); },
     {}},
    {"negative radius", [](Display* d) { static_cast<Geometry*>(d)->Circle(100, 100, -3, 1); }, {}},
};

// Compares sets, so one stray pixel fails the case like a missing one. Edges are treated by shape:
// a horizontal segment starting at -1 and a circle reaching column 480 or row 320 draw nothing at
// all, while a sloped line loses the runs that fall outside.
TEST_P(Geometry, DrawsExactlyThesePixels) {
  OpenAndRecord();
  GetParam().draw(this);
  EXPECT_EQ(Drawn(), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Display, Geometry, ::testing::ValuesIn(kShapes), pttest::ByRowName());

TEST_F(Display, ADotIsAWindowAndThreeColourBytes) {
  OpenAndRecord();
  Jni<Point>("drawPoint")(jni_.env(), nullptr, 300, 7, static_cast<jint>(0xAA123456));
  std::vector<Write> expected;
  Framed(&expected, 0x2A, {0x01, 0x2C, 0x01, 0x2C});
  Framed(&expected, 0x2B, {0x00, 0x07, 0x00, 0x07});
  Framed(&expected, 0x2C, {});
  for (uint8_t b : {uint8_t{0x12}, uint8_t{0x34}, uint8_t{0x56}}) expected.push_back(Dat(b));
  EXPECT_EQ(Writes(), expected);
  EXPECT_EQ(Gpio().size(), 6u);
  // 18 bits: the panel keeps the top six bits of each byte.
  EXPECT_EQ(panel().MemoryPixel(300, 7), 0x103454u);
}

TEST_F(Display, CircleRadius0PlotsTheCentreEightTimesAndOutlinesInTheGivenOrder) {
  OpenAndRecord();
  // Colour 1 is rounded to black in the frame memory, so this test and the next read the windows
  // and not the pixels.
  Jni<Circle>("drawCircle")(jni_.env(), nullptr, 50, 60, 0, 0, 1);
  EXPECT_EQ(Windows(), std::vector<Window>(8, Window{50, 50, 60, 60}));
  Record();
  Jni<Circle>("drawCircle")(jni_.env(), nullptr, 50, 60, 2, 0, 1);
  const auto w = Windows();
  // Guards the range of eight taken below. The first point of radius 2 is (0, 2), and its mirrored
  // pairs coincide, so each of its four pixels is plotted twice. Windows keep those repeats, which
  // a set of pixels would hide.
  ASSERT_GE(w.size(), 8u);
  const std::vector<Window> first{{50, 50, 62, 62}, {50, 50, 62, 62}, {50, 50, 58, 58},
                                  {50, 50, 58, 58}, {52, 52, 60, 60}, {48, 48, 60, 60},
                                  {52, 52, 60, 60}, {48, 48, 60, 60}};
  EXPECT_EQ(std::vector<Window>(w.begin(), w.begin() + 8), first);
}

TEST_F(Display, ThickSlopedLineIsOneWindowPerRunCopyAndJoint) {
  OpenAndRecord();
  // Six columns over three rows make three runs of two steps. Each is drawn at its own row and at
  // one and two rows below, and two joints link the runs: 3 x 3 + 2 = 11 windows.
  lib_->Fn<SpecialLine>("Api_LCDDispSpecialLine")(10, 10, 16, 13, 1, 2);
  // Three runs, two copies each, and joints between the runs.
  EXPECT_EQ(Windows(), (std::vector<Window>{{10, 12, 10, 10},
                                            {10, 12, 11, 11},
                                            {10, 12, 12, 12},
                                            {12, 12, 10, 11},
                                            {12, 14, 11, 11},
                                            {12, 14, 12, 12},
                                            {12, 14, 13, 13},
                                            {14, 14, 11, 12},
                                            {14, 16, 12, 12},
                                            {14, 16, 13, 13},
                                            {14, 16, 14, 14}}));
}

// Glyph records back to back: {w, h, bitmap...}.
Bytes Glyph(uint8_t w, uint8_t h, uint8_t fill) {
  // Rows are padded to whole bytes: a width of 9 needs (9 + 7) / 8 = 2 bytes a row, so 9 x 3
  // carries 6 bitmap bytes after the two size bytes.
  Bytes g{w, h};
  g.insert(g.end(), static_cast<size_t>(h) * static_cast<size_t>((w + 7) / 8), fill);
  return g;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct GlyphCase {
  const char* name;
  int x, y, count;
  Bytes records;
  std::vector<Window> windows;
  std::vector<size_t> pixel_writes;  // sizes of the data writes after each 2C
};

class Glyphs : public Display, public ::testing::WithParamInterface<GlyphCase> {};

// Each pixel write is width x height x 3 bytes, so 8 x 16 gives 384. A glyph may end at column 479
// but not beyond: at 478 a 16-wide one moves to column 0 and down by its own height, from 100 to
// 116. One that would pass row 319 ends the string, as do missing or incomplete records, whatever
// the count says.
const GlyphCase kGlyphs[] = {
    {"wraps to column 0 one own height down",
     470,
     100,
     2,
     Cat({Glyph(8, 16, 0xFF), Glyph(16, 16, 0x0F)}),
     {{470, 477, 100, 115}, {0, 15, 116, 131}},
     {384, 768}},
    {"ends exactly at column 479", 470, 0, 1, Glyph(10, 4, 0), {{470, 479, 0, 3}}, {120}},
    {"last rows on the screen", 0, 304, 1, Glyph(8, 16, 0), {{0, 7, 304, 319}}, {384}},
    {"one row below the screen", 0, 305, 1, Glyph(8, 16, 0), {}, {}},
    {"wrap below the screen stops the rest",
     470,
     300,
     3,
     Cat({Glyph(8, 12, 0), Glyph(16, 12, 0), Glyph(2, 2, 0)}),
     {{470, 477, 300, 311}},
     {288}},
    {"different heights on a wrapped line",
     470,
     10,
     2,
     Cat({Glyph(8, 4, 0), Glyph(8, 20, 0)}),
     {{470, 477, 10, 13}, {0, 7, 30, 49}},
     {96, 480}},
    {"nine wide takes two bytes a row", 0, 0, 1, Glyph(9, 3, 0x80), {{0, 8, 0, 2}}, {81}},
    {"record cut short draws the complete ones",
     0,
     0,
     3,
     Cat({Glyph(8, 2, 0xAA), Bytes{8, 2, 0xAA}}),
     {{0, 7, 0, 1}},
     {48}},
    {"count above the records", 0, 0, 5, Glyph(8, 1, 0), {{0, 7, 0, 0}}, {24}},
    {"negative count", 0, 0, -1, Glyph(8, 1, 0), {}, {}},
    {"no records", 0, 0, 0, Glyph(8, 1, 0), {}, {}},
};

TEST_P(Glyphs, LayoutAndOnePixelStreamAGlyph) {
  const GlyphCase& c = GetParam();
  OpenAndRecord();
  EXPECT_EQ(Jni<Str>("displayString")(jni_.env(), nullptr, c.x, c.y, 0xFFFFFF, 0, c.count,
                                      jni_.Bytes(c.records)),
            0);
  EXPECT_EQ(Windows(), c.windows);
  std::vector<size_t> pixel_writes;
  // Set by 2C and reset by the next command, so the coordinates after 2A and 2B are not taken for
  // pixels.
  bool after_memory_write = false;
  for (const Write& w : Writes()) {
    if (!w.data) {
      after_memory_write = w.bytes[0] == 0x2C;
    } else if (after_memory_write) {
      pixel_writes.push_back(w.bytes.size());
    }
  }
  EXPECT_EQ(pixel_writes, c.pixel_writes);
}
INSTANTIATE_TEST_SUITE_P(Display, Glyphs, ::testing::ValuesIn(kGlyphs), pttest::ByRowName());

TEST_F(Display, GlyphBitsBecomeTextAndBackgroundPixels) {
  OpenAndRecord();
  // Two bytes a row, highest bit leftmost, with the last six bits of the second byte unused. FF C0
  // sets all ten pixels of the first row. 80 40 sets the first and the last of the second.
  const Bytes glyph{10, 2, 0xFF, 0xC0, 0x80, 0x40};
  Jni<Str>("displayString")(jni_.env(), nullptr, 0, 0, 0xFFFFFF, 0, 1, jni_.Bytes(glyph));
  EXPECT_EQ(Windows(), (std::vector<Window>{{0, 9, 0, 1}}));
  Bytes expected;
  auto px = [&expected](bool on) {
    for (int k = 0; k < 3; ++k) expected.push_back(on ? 0xFF : 0x00);
  };
  for (int i = 0; i < 10; ++i) px(true);
  px(true);
  for (int i = 0; i < 8; ++i) px(false);
  px(true);
  const Bytes data = DataBytes();
  ASSERT_GE(data.size(), expected.size());
  // The data starts with the window's eight coordinate bytes, so the comparison takes the last 60:
  // twenty pixels of three bytes.
  EXPECT_EQ(Bytes(data.end() - static_cast<long>(expected.size()), data.end()), expected);
}

TEST_F(Display, EachStringTakesItsOwnColours) {
  OpenAndRecord();
  const Bytes glyph{2, 1, 0x80};  // set, clear
  // The second round changes both colours, so a value remembered from the first string would show.
  for (int round = 0; round < 2; ++round) {
    Record();
    const int text = round == 0 ? 0x102030 : 0x405060;
    const int back = round == 0 ? 0x708090 : 0x0A0B0C;
    Jni<Str>("displayString")(jni_.env(), nullptr, 0, 0, text, back, 1, jni_.Bytes(glyph));
    const Bytes data = DataBytes();
    ASSERT_GE(data.size(), 6u);
    // Two pixels of three bytes, after the coordinates.
    const Bytes pixels(data.end() - 6, data.end());
    EXPECT_EQ(pixels, round == 0 ? (Bytes{0x10, 0x20, 0x30, 0x70, 0x80, 0x90})
                                 : (Bytes{0x40, 0x50, 0x60, 0x0A, 0x0B, 0x0C}));
  }
}

TEST_F(Display, EmptyGlyphSendsItsWindowAndAnEmptyWriteThatPrintsWriteError) {
  OpenAndRecord();
  emu_.ClearTranscript();
  // The first record is 0 wide and 4 high. Its window ends at 5 + 0 - 1 = 4, before it starts, and
  // its pixel write has length 0, which is the case that prints the error. The glyph after it is
  // still drawn.
  Jni<Str>("displayString")(jni_.env(), nullptr, 5, 0, 1, 0, 2,
                            jni_.Bytes(Cat({Bytes{0, 4}, Glyph(8, 1, 0)})));
  EXPECT_EQ(emu_.Printed(), "write error: ");
  // The empty glyph moves the cursor by its width, 0.
  EXPECT_EQ(Windows(), (std::vector<Window>{{5, 4, 0, 3}, {5, 12, 0, 0}}));
}

TEST_F(Display, NullGlyphArraySendsNothing) {
  OpenAndRecord();
  // A null array gives 0 like a drawn string, so the empty record is what shows that nothing was
  // sent.
  EXPECT_EQ(Jni<Str>("displayString")(jni_.env(), nullptr, 0, 0, 1, 0, 3, nullptr), 0);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(Display, TranscriptSummarisesCommandsAndPixelStreams) {
  OpenAndRecord();
  emu_.ClearTranscript();
  Jni<Coord>("sentLcdCoord")(jni_.env(), nullptr, 10, 20, 29, 39);
  Jni<SentDat>("sentLcdDat")(jni_.env(), nullptr, jni_.Ints(std::vector<int32_t>(400, 1)), 400);
  // Asks for three pixels of a two-element array and is refused, so the transcript must still
  // count 1200 bytes in 2 writes.
  Jni<SentDat>("sentLcdDat")(jni_.env(), nullptr, jni_.Ints({1, 2}), 3);
  // A further command ends the pixel stream, so that its summary is in the transcript when it is
  // read.
  Call0("disableDisplay");
  // Times are removed so that the text can be matched across a line break, which also checks that
  // the two lines are neighbours.
  const std::string t = pttest::Untimed(emu_.Control("transcript"));
  // Each command shows where line 61 drops for the next one.
  EXPECT_NE(t.find("SPI cmd 2A 00 0A 00 1D    column address 10..29\nGPIO set-out 61 low\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("SPI cmd 2B 00 14 00 27    page address 20..39\n"), std::string::npos) << t;
  EXPECT_NE(t.find("SPI pixels 1200 bytes in 2 writes\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("! "), std::string::npos) << t;
}

// Two threads drawing at once, one a red line across the screen, the other a
// green line down it, each call setting its own window: each call reaches
// the panel whole (its window, its line-61 levels, its pixels), so the frame
// memory holds both lines whole, with the colour of whichever call came last
// where they cross, and the panel flags nothing.
TEST_F(Display, TwoThreadsDrawingLeaveWhatSomeOrderOfTheirCallsLeaves) {
  ASSERT_EQ(Call0("open"), 0);
  emu_.ClearTranscript();
  auto* line = Jni<Line>("drawLine");
  std::thread other([&] {
    // A JNI environment belongs to one thread, so this thread has its own and shares only the
    // library.
    pttest::FakeJni jni;
    for (int i = 0; i < 200; ++i) line(jni.env(), nullptr, 240, 0, 240, 319, 0x00FF00);
  });
  for (int i = 0; i < 200; ++i) line(jni_.env(), nullptr, 0, 100, 479, 100, 0xFF0000);
  // Memory and transcript are read after both threads have finished.
  other.join();

  constexpr uint32_t kRed = 0xFC0000, kGreen = 0x00FC00;
  // Either colour is right at the crossing, so the value found is checked once and then used as
  // the expected one.
  const uint32_t crossing = panel().MemoryPixel(240, 100);
  EXPECT_TRUE(crossing == kRed || crossing == kGreen) << std::hex << crossing;
  // Counted, so that a broken run gives one number and not a message for every pixel.
  long wrong = 0;
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 480; ++x) {
      const uint32_t want = x == 240 && y == 100 ? crossing : y == 100 ? kRed : x == 240 ? kGreen : 0;
      if (panel().MemoryPixel(x, y) != want) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  const std::string t = pttest::Untimed(emu_.Control("transcript"));
  const size_t flag = t.find("! ");
  // Prints 400 characters from the first flag. The guard matters because substr throws when its
  // start is npos.
  EXPECT_EQ(flag, std::string::npos) << t.substr(flag == std::string::npos ? 0 : flag, 400);
}

// open holds the panel as a drawing call does: another thread's opens (a
// new descriptor each, the initialisation sent again) fall between whole
// calls, so the line is drawn whole and the panel flags nothing.
TEST_F(Display, OpeningAgainWhileAnotherThreadDrawsLeavesEveryCallWhole) {
  ASSERT_EQ(Call0("open"), 0);
  emu_.ClearTranscript();
  auto* line = Jni<Line>("drawLine");
  auto* open = Jni<NoArgs>("open");
  std::thread other([&] {
    pttest::FakeJni jni;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(open(jni.env(), nullptr), 0);
  });
  for (int i = 0; i < 200; ++i) line(jni_.env(), nullptr, 0, 100, 479, 100, 0xFF0000);
  other.join();
  // Checking the one row is enough here: the other thread sends initialisation commands and no
  // pixels.
  long wrong = 0;
  for (int x = 0; x < 480; ++x) {
    if (panel().MemoryPixel(x, 100) != 0xFC0000) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  const std::string t = pttest::Untimed(emu_.Control("transcript"));
  const size_t flag = t.find("! ");
  EXPECT_EQ(flag, std::string::npos) << t.substr(flag == std::string::npos ? 0 : flag, 400);
  EXPECT_EQ(NodeDescriptors("spiminilcd"), 1) << "each open closed the descriptor before it";
}

struct FlagCase {
  const char* name;
  std::function<void(Display*)> send;
  // Part of a transcript line as the panel writes it, so a change to the model's wording has to be
  // made here too.
  const char* flag;
};

class Flags : public Display, public ::testing::WithParamInterface<FlagCase> {};

using OneByte = void(unsigned char);
using SetOut = int(unsigned, unsigned);

const FlagCase kFlags[] = {
    {"pixels without a memory write",
     [](Display* d) {
       d->Jni<SentDat>("sentLcdDat")(d->jni_.env(), nullptr, d->jni_.Ints({1}), 1);
     },
     "! exit sleep mode takes no parameters: 3 bytes of data with no memory write started; "
     "ignored"},
    {"column address with two parameters",
     [](Display* d) {
       d->lib_->Fn<SetOut>("setGpioOut")(61, 0);
       d->lib_->Fn<OneByte>("LCDWRCmd")(0x2A);
       d->lib_->Fn<SetOut>("setGpioOut")(61, 1);
       d->lib_->Fn<OneByte>("LCDWRDat")(0x00);
       d->lib_->Fn<OneByte>("LCDWRDat")(0x05);
     },
     "! column address needs 4 parameters, got 2; not applied"},
    {"writes while held off",
     [](Display* d) {
       d->lib_->Fn<SetOut>("setGpioOut")(65, 1);
       d->Call0("enableDisplay");
       d->lib_->Fn<SetOut>("setGpioOut")(65, 0);
     },
     "! 1 byte in 1 write while the enable line (GPIO 65) holds the panel off; lost"},
};

// Each case follows the initialisation; the next command (display off)
// shows what the panel made of it.
TEST_P(Flags, BytesThePanelWouldNotTakeAreFlagged) {
  ASSERT_EQ(Call0("open"), 0);
  emu_.ClearTranscript();
  GetParam().send(this);
  Call0("disableDisplay");
  const std::string t = emu_.Control("transcript");
  EXPECT_NE(t.find(GetParam().flag), std::string::npos) << t;
}
INSTANTIATE_TEST_SUITE_P(Display, Flags, ::testing::ValuesIn(kFlags), pttest::ByRowName());

TEST_F(Display, ScreenIsBlackUntilTheDisplayIsOnAndAwake) {
  OpenAndRecord();
  Jni<Point>("drawPoint")(jni_.env(), nullptr, 3, 4, 0xFF0000);
  EXPECT_EQ(panel().MemoryPixel(3, 4), 0xFC0000u);
  // The frame memory already holds the dot, but the screen shows black until the display is turned
  // on.
  EXPECT_EQ(panel().ScreenPixel(3, 4), 0u);
  Call0("enableDisplay");
  // The screen value spreads the six stored bits over the full range, so FC in memory is shown as
  // FF.
  EXPECT_EQ(emu_.Control("panel pixel 3 4"), "screen FF0000 memory FC0000");
  Call0("sleep");
  EXPECT_EQ(panel().ScreenPixel(3, 4), 0u);
  Call0("wakeup");
  // The dot comes back without being drawn again: sleep blanks the screen and keeps the memory.
  EXPECT_EQ(panel().ScreenPixel(3, 4), 0xFF0000u);
  Call0("close");
  EXPECT_EQ(panel().ScreenPixel(3, 4), 0u);
  EXPECT_EQ(panel().MemoryPixel(3, 4), 0xFC0000u);
}

}  // namespace

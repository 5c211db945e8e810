// The scanner library, loaded as the JVM loads it, against the emulated
// scanner module (12) on UART 2 and the emulated GPIO driver.
#include <android/log.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/frame.h"
#include "front_end.h"

namespace {

using pttest::Bytes;
using pttest::NoArgs;

using ScanFn = jint(JNIEnv*, jobject, jbyteArray, jint);
using ReadFn = int(unsigned char*, int);

constexpr int kError = ANDROID_LOG_ERROR;

// The request frame of module 12 with `command` and `body`.
Bytes Request(uint8_t command, const Bytes& body) {
  ptsim::Frame f;
  f.module = 12;
  f.flag = 0xFF;
  f.command = command;
  f.body = body;
  return ptsim::Encode(f);
}

std::string SentLine(int i, unsigned value) {
  char text[64];
  snprintf(text, sizeof text, "ravik  SentPacket   SentBuf[%d] =%x\r\n", i, value);
  return text;
}

class Scanner : public pttest::FrontEnd {
 protected:
  Scanner() : FrontEnd({"libscan_orbe.so", "Cscan", 2, 1}) {}

  jint Call(const std::string& method, jbyteArray data, jint mode) {
    if (method == "cancelScan") return Call0(method);
    return Method<ScanFn>(method)(env(), nullptr, data, mode);
  }
  const unsigned char* SentBuf() const { return &lib_->Var<unsigned char>("SentBuf"); }
  // Requests reach the emulator after the library's write returned, on the
  // emulator's own thread: wait until `n` have come (or give up after a
  // while; the count is what is checked, not the time).
  std::vector<Bytes> WaitForRequests(size_t n) {
    for (int i = 0; i < 10000 && emu_.Requests().size() < n; ++i) usleep(1000);
    return emu_.Requests();
  }
  // What the log of one call must hold: SentPacket's ten lines (bytes of
  // `frame`, then what SentBuf held past it before the call), then `line`.
  std::vector<std::string> Expected(const Bytes& frame, const Bytes& before,
                                    const std::string& line) {
    std::vector<std::string> out;
    for (int i = 0; i < 10; ++i) {
      const size_t k = static_cast<size_t>(i);
      out.push_back(SentLine(i, k < frame.size() ? frame[k] : before[k]));
    }
    out.push_back(line);
    return out;
  }
};

// Every captured line must be at error priority with the library's tag;
// returns their texts.
std::vector<std::string> ErrorTexts(const std::vector<pttest::LogLine>& lines) {
  std::vector<std::string> out;
  for (const pttest::LogLine& l : lines) {
    EXPECT_EQ(l.priority, kError) << l.text;
    EXPECT_EQ(l.tag, "kelvo_jni") << l.text;
    out.push_back(l.text);
  }
  return out;
}

struct SendCase {
  const char* name;
  const char* method;
  int mode;
  int result;
  uint8_t command;
  Bytes body;
  const char* log;
  const char* scanner_log;  // what the scanner model recorded
  const char* state;
};

const SendCase kSends[] = {
    {"scan empty body",
     "scan",
     0,
     -1,
     0x71,
     {},
     "ravik  Java_android_pt_Cscan_scan    ret = 8\r\n",
     "start",
     "scanning"},
    {"scan ignores its mode",
     "scan",
     300,
     -1,
     0x71,
     {},
     "ravik  Java_android_pt_Cscan_scan    ret = 8\r\n",
     "start",
     "scanning"},
    {"scan2 low byte of 300",
     "scan2",
     300,
     10,
     0x71,
     {0x00, 0x2C},
     "ravik  Java_android_pt_Cscan_scan2    ret = 10\r\n",
     "start 2C",
     "scanning"},
    {"scan2 mode zero",
     "scan2",
     0,
     10,
     0x71,
     {0x00, 0x00},
     "ravik  Java_android_pt_Cscan_scan2    ret = 10\r\n",
     "start 00",
     "scanning"},
    {"scan2 mode 0x1FF",
     "scan2",
     0x1FF,
     10,
     0x71,
     {0x00, 0xFF},
     "ravik  Java_android_pt_Cscan_scan2    ret = 10\r\n",
     "start FF",
     "scanning"},
    {"cancelScan",
     "cancelScan",
     0,
     8,
     0x72,
     {},
     "ravik  Java_android_pt_Cscan_cancelScan    ret = 8\r\n",
     "cancel",
     "idle"},
};

class ScannerSends : public Scanner, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ScannerSends, OneFrameNoReadAndItsLog) {
  const SendCase& c = GetParam();
  const Bytes before(SentBuf(), SentBuf() + 10);
  const Bytes contents = {1, 2, 3};
  jbyteArray data = jni_.Bytes(contents);
  pttest::WatchReads(FdCom());
  EXPECT_EQ(Call(c.method, data, c.mode), c.result);
  const Bytes frame = Request(c.command, c.body);
  const std::vector<Bytes> sent = WaitForRequests(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], frame);
  EXPECT_EQ(pttest::ReadsSeen(), 0) << "fire and forget: nothing is read";
  EXPECT_EQ(jni_.BytesOf(data), contents) << "the array is neither read nor written";
  EXPECT_EQ(ErrorTexts(pttest::TakeLog()), Expected(frame, before, c.log));
  EXPECT_EQ(emu_.Control("scanner log"), c.scanner_log);
  EXPECT_EQ(emu_.Control("scanner state"), c.state);
}

INSTANTIATE_TEST_SUITE_P(Requests, ScannerSends, ::testing::ValuesIn(kSends), pttest::ByRowName());

// SentPacket logs ten bytes whatever the frame's length: after scan2's
// 10-byte frame, cancelScan's 8-byte frame shows scan2's last two bytes.
TEST_F(Scanner, EmptyBodyLogsWhatTheEarlierFrameLeft) {
  ASSERT_EQ(Call("scan2", nullptr, 300), 10);
  pttest::TakeLog();
  ASSERT_EQ(Call("cancelScan", nullptr, 0), 8);
  const Bytes scan2 = Request(0x71, {0x00, 0x2C});
  const std::vector<std::string> log = ErrorTexts(pttest::TakeLog());
  ASSERT_EQ(log.size(), 11u);
  EXPECT_EQ(log[8], SentLine(8, 0x2C));
  EXPECT_EQ(log[9], SentLine(9, scan2[9]));
}

TEST_F(Scanner, NegativeModeSendsAndLogsNothing) {
  jbyteArray data = jni_.Bytes({7});
  EXPECT_EQ(Call("scan", data, -1), -3);
  EXPECT_EQ(Call("scan2", data, -1), -3);
  EXPECT_EQ(Call("scan2", nullptr, -300), -3);
  EXPECT_TRUE(pttest::TakeLog().empty());
  // A request sent afterwards is the first the emulator sees.
  ASSERT_EQ(Call("cancelScan", nullptr, 0), 8);
  const std::vector<Bytes> sent = WaitForRequests(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Request(0x72, {}));
  EXPECT_EQ(jni_.BytesOf(data), Bytes{7});
}

TEST_F(Scanner, ClosedPortWritesNothing) {
  EXPECT_EQ(Close(), -1);
  EXPECT_EQ(FdCom(), -1);
  pttest::TakeLog();
  EXPECT_EQ(Call("scan", nullptr, 0), -1);
  EXPECT_EQ(Call("scan2", nullptr, 1), 0);
  EXPECT_EQ(Call("cancelScan", nullptr, 0), 0);
  const std::vector<std::string> log = ErrorTexts(pttest::TakeLog());
  ASSERT_EQ(log.size(), 33u);
  EXPECT_EQ(log[10], "ravik  Java_android_pt_Cscan_scan    ret = 0\r\n");
  EXPECT_EQ(log[21], "ravik  Java_android_pt_Cscan_scan2    ret = 0\r\n");
  EXPECT_EQ(log[32], "ravik  Java_android_pt_Cscan_cancelScan    ret = 0\r\n");
  ASSERT_EQ(emu_.Connect(*lib_, 2, [&] { return Open(); }), 1);
  ASSERT_EQ(Call("cancelScan", nullptr, 0), 8);
  const std::vector<Bytes> sent = WaitForRequests(1);
  ASSERT_EQ(sent.size(), 1u) << "only the request made after the port opened again";
  EXPECT_EQ(sent[0], Request(0x72, {}));
}

// close closes the port (so that an app that opens again holds one
// descriptor) and still reports -1.
TEST_F(Scanner, CloseClosesThePortAndReportsMinusOne) {
  EXPECT_EQ(Close(), -1);
  EXPECT_EQ(FdCom(), -1);
  EXPECT_EQ(ErrorTexts(pttest::TakeLog()),
            (std::vector<std::string>{"ravik  Java_android_pt_Cscan_close   ret=0\r\n"}));
  EXPECT_EQ(Open(), 1);
  EXPECT_GE(FdCom(), 0);
  EXPECT_EQ(ErrorTexts(pttest::TakeLog()),
            (std::vector<std::string>{"ravik Java_android_pt_Cscan_open  ret = 1\r\n"}));
}

// A reply the controller sends anyway is not read: it stays in the port
// for the next read on UART 2.
TEST_F(Scanner, AReplyStaysInThePort) {
  const std::string reply = pttest::FrameHex(12, 1, 0x71, {0x01});
  emu_.Control("fault scanner start times=1 raw=" + reply);
  pttest::WatchReads(FdCom());
  EXPECT_EQ(Call("scan", nullptr, 0), -1);
  EXPECT_EQ(pttest::ReadsSeen(), 0);
  const Bytes want = pttest::Hex(reply);
  Bytes got;
  auto read_serial = lib_->Fn<ReadFn>("Api_ReadSerial");
  struct pollfd p = {FdCom(), POLLIN, 0};
  while (got.size() < want.size() && poll(&p, 1, 10000) == 1) {
    unsigned char buf[64];
    const int n = read_serial(buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(emu_.Control("scanner state"), "scanning");
}

// ---- GPIO switches ----

// A log line and what had happened to the GPIO driver when it was written.
struct LogAt {
  std::string text;
  size_t requests_before;  // GPIO requests the driver had seen
  bool device_open;        // mFD still open (logged before closeGpioDev)
  bool operator==(const LogAt& o) const {
    return text == o.text && requests_before == o.requests_before && device_open == o.device_open;
  }
};

void PrintTo(const LogAt& l, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(l.text) << ", after " << l.requests_before << " requests, "
      << (l.device_open ? "open" : "closed") << "}";
}

struct GpioCase {
  const char* name;
  const char* method;
  std::vector<std::string> requests;  // transcript lines of the GPIO driver
  std::vector<LogAt> log;
};

const GpioCase kGpio[] = {
    {"setGpio",
     "setGpio",
     {"GPIO set-dir 79 out", "GPIO set-out 79 high", "GPIO set-dir 21 out", "GPIO set-out 21 low"},
     {{"ravik  Java_android_pt_Cscan_setGpio GPIO79 ret=0\r\n", 4, false}}},
    {"setGpio2",
     "setGpio2",
     {"GPIO set-dir 79 out", "GPIO set-out 79 low", "GPIO set-dir 21 out", "GPIO set-out 21 high"},
     {{"ravik  Java_android_pt_Cscan_setGpio2 GPIO79  ret=0\r\n", 2, true},
      {"ravik  Java_android_pt_Cscan_setGpio2 GPIO79 LOW   ret=0\r\n", 4, false}}},
    {"setEthernetGpioHigh",
     "setEthernetGpioHigh",
     {"GPIO set-dir 80 out", "GPIO set-out 80 high"},
     {{"ravik  Java_android_pt_Cscan_setEthernetGpioHigh GPIO80 HIGH  ret=0\r\n", 2, true}}},
    {"setEthernetGpioLow",
     "setEthernetGpioLow",
     {"GPIO set-dir 80 out", "GPIO set-out 80 low"},
     {{"ravik  Java_android_pt_Cscan_setEthernetGpioLow GPIO80 LOW  ret=0\r\n", 2, true}}},
};

class ScannerGpio : public Scanner, public ::testing::WithParamInterface<GpioCase> {
 protected:
  // Records each line with the driver's request count and mFD at that moment.
  void TimeLog() {
    self_ = this;
    __android_log_set_logger([](const struct __android_logger_data* data, const char* message) {
      std::lock_guard<std::mutex> lock(self_->mu_);
      EXPECT_EQ(data->priority, kError) << message;
      EXPECT_STREQ(data->tag, "kelvo_jni");
      self_->timed_.push_back({message, self_->emu_.terminal().gpio().Requests().size(),
                               self_->lib_->Var<int>("mFD") > 0});
    });
  }
  void TearDown() override {
    pttest::CaptureLog();
    Scanner::TearDown();
  }
  std::vector<std::string> GpioLines() {
    std::vector<std::string> out;
    const std::string t = pttest::Untimed(emu_.Control("transcript"));
    size_t pos = 0;
    while (pos < t.size()) {
      size_t end = t.find('\n', pos);
      if (end == std::string::npos) end = t.size();
      const std::string line = t.substr(pos, end - pos);
      if (line.rfind("GPIO ", 0) == 0) out.push_back(line);
      pos = end + 1;
    }
    return out;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const LogAt& l : GetParam().log) out.push_back(l.text);
    return out;
  }

  static ScannerGpio* self_;
  std::mutex mu_;
  std::vector<LogAt> timed_;
};
ScannerGpio* ScannerGpio::self_ = nullptr;

TEST_P(ScannerGpio, RequestsAndLogInOrder) {
  const GpioCase& c = GetParam();
  TimeLog();
  EXPECT_EQ(Call0(c.method), -1);
  EXPECT_EQ(GpioLines(), c.requests);
  EXPECT_EQ(timed_, c.log);
  EXPECT_EQ(lib_->Var<int>("mFD"), -1) << "the driver is closed again";
}

TEST_P(ScannerGpio, MissingDriverStillMinusOneAndLogged) {
  emu_.Control("gpio missing");
  EXPECT_EQ(Call0(GetParam().method), -1);
  EXPECT_TRUE(GpioLines().empty());
  EXPECT_EQ(ErrorTexts(pttest::TakeLog()), Texts());
}

TEST_P(ScannerGpio, RefusedRequestsStillMinusOne) {
  emu_.Control("gpio refuse *");
  EXPECT_EQ(Call0(GetParam().method), -1);
  EXPECT_EQ(GpioLines().size(), GetParam().requests.size());
  EXPECT_EQ(ErrorTexts(pttest::TakeLog()), Texts());
}

INSTANTIATE_TEST_SUITE_P(Switches, ScannerGpio, ::testing::ValuesIn(kGpio), pttest::ByRowName());

TEST_F(Scanner, SetGpioThenSetGpio2LeavesTheirLevels) {
  EXPECT_EQ(Call0("setGpio"), -1);
  EXPECT_EQ(emu_.Control("gpio line 79"), "mode=0 dir=out pull=off select=down out=high in=low");
  EXPECT_EQ(Call0("setGpio2"), -1);
  EXPECT_EQ(emu_.Control("gpio line 79"), "mode=0 dir=out pull=off select=down out=low in=low");
  EXPECT_EQ(emu_.Control("gpio line 21"), "mode=0 dir=out pull=off select=down out=high in=low");
}

}  // namespace

// libFuzzer target for whole front ends: a built library loaded as the JVM
// loads it (dlopen, RTLD_LOCAL), each of its class's native methods called
// through the recording JNI environment with arguments the fuzzer chooses
// (null or any-size arrays, any lengths and ints), against a reply stream the
// fuzzer chooses, handed to the library in pieces the fuzzer chooses.
//
// The library opens the port itself: open() of /dev/ttyMT* is interposed and
// gives a descriptor of a real pty. Bytes of the stream's first piece wait in
// the port before the call; each read(2) the library makes on it after a
// request went out delivers the next piece (written to the pty's master, and
// waited for until the slave holds it). usleep(3) is interposed too, and the
// library's clock with it: a wait that runs out its budget costs its reads,
// not its pauses.
//
// What can fail, for every call:
//   - the result against the first complete frame that the library read (a
//     decoder of our own, written from the frame format), the class's checks
//     on it, and the arguments: success only on a matching first frame;
//   - nothing read but what the device sent after the request (what waited
//     before it must be discarded);
//   - the request: module, command and the body the arguments make;
//   - data copied out equal to the frame's, the rest of the array untouched;
//     every array untouched on failure, and input arrays always;
//   - every pin released once, in mode 0, nothing written past an array
//     (FakeJni's guards);
//   - no Android log line from a library that must not log;
//   - at most one open descriptor of the port (an open without a close
//     closes the earlier one).
//
// The class is chosen by PT_FUZZ_CLASS (one CTest test per built library with
// a row in Classes()); PT_FUZZ_METHODS lists the class's exported methods,
// each of which must have a row.
// With PT_FUZZ_SEEDS_FROM=transcript and PT_FUZZ_SEEDS_TO=dir it writes seeds
// instead: for every reply of an emulator transcript, one input per method
// that sends the request it answered.
//
// Input: [0] method (bits 0-6: index mod the row's methods; bit 7: the port
// is closed when the call begins); then per argument:
//   byte[] / int[]: [c] 0 null, 1 a 16-bit big-endian size follows, else size c - 2;
//                   contents: a fill pattern seeded by the size
//   int:            [c] 0x80: four big-endian bytes follow, else c as a signed byte
//                   (a poll budget modulo kMaxBudget)
// then the reply stream, as pieces: the first waits in the port before the
// call (the request must discard it), each of the others is handed over for
// one read after the request:
//   [n] below 0xFE (0xFF: a 16-bit big-endian n follows): n bytes as they are,
//       capped at 1024; a piece of 0 bytes is a poll that finds nothing;
//   0xFE [module] [flag] [command] [L] (0xFF: a 16-bit big-endian L follows)
//       and L body bytes: a well-formed frame, its length and checksum made
//       here, so that a mutation of one header byte gives a frame that the
//       decoder takes and the checks must judge.
#include <android/log.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <jni.h>
#include <poll.h>
#include <pty.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driven_clock.h"
#include "fake_jni.h"

#ifndef PT_FUZZ_LIB_DIR
#error PT_FUZZ_LIB_DIR must name the directory of the built deliverables
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// ---- What each method does, as the checks need it ----

enum class Kind {
  kOpen,           // opens the port (sig "I": at that baud rate); then the mode commands
                   // `command`, `command2` (0: none); `ok` on success
  kClose,          // closes the port, sends nothing; returns `ok`
  kStatus,         // one exchange, the result is its code
  kCopyData,       // one exchange; the reply data go into array `out`, their count returned
  kSeekType,       // as kCopyData with header checks; returns the card type, byte [7]
  kApdu,           // (apdu, len, resp): the APDU out, the response APDU back
  kSendData,       // (ints..., data, len): the ints' low bytes, then the data; result code
  kFlag,           // printer: judged on the flag byte; -3 when nothing is sent
  kFlagData,       // printer, with a data array: -3 for a null array or a length beyond it
  kQueState,       // printer state query: [7] - 1 into state[0]
  kCopyBody,       // (request, len, reply): the reply body from [7] into `reply`, whatever
                   // the header; `refuse` for unusable arguments, requests up to `max_len`
  kStoreWrite,     // (data, len): header checks, the result byte [7] returned as it is
  kSend,           // writes the request and reads nothing: sig "BI" (array, mode; -3 for
                   // a mode below 0; with `mode_body` the body is 00 and the mode's low
                   // byte) or ""; returns `ok`, or the bytes written (0 with the port
                   // closed) when `ok` is kWritten
  kGpioOnly,       // GPIO lines only: nothing on the port; returns `ok`
  kCloseExchange,  // one exchange (header checks), then the port closed if it passed
  kSwipe,          // stripe reader poll: the tracks of the first swipe reply into the stores
  kTrackStat,      // stripe reader stores: a track's stat, length, or data (int, byte[],
  kTrackLen,       //   int); read from the library's exported stores before the call
  kTrackData,
  kDisplay,  // customer display, no reply channel: 0 (open, reset: -1 without nodes)
};

constexpr int kWritten = 1000;     // kSend: the result is the count of bytes written
constexpr jint kMaxBudget = 3001;  // polls

enum Check { kHeader, kResult };

struct Method {
  const char* name;
  const char* sig;  // arguments after (env, obj): B byte[], N int[], I int
  Kind kind;
  uint8_t module = 0, command = 0;
  Check check = kHeader;
  uint8_t command2 = 0;    // kOpen: the second mode command
  int ok = 0;              // kOpen, kClose, kSend, kGpioOnly: the result on success
  int refuse = -3;         // kCopyBody: the result for unusable arguments
  int max_len = 2040;      // kCopyBody: the longest request body
  bool mode_body = false;  // kSend: the body is 00 and the mode's low byte
  bool unawaited = false;  // kOpen: the mode commands' replies are not waited for
};

struct ClassRow {
  const char* cls;
  const char* file;
  bool logs;  // the library may write Android log lines
  std::vector<Method> methods;
  bool display = false;  // on the SPI and GPIO nodes, not a UART
};

std::vector<Method> Sam(uint8_t m) {
  return {{"open", "", Kind::kOpen},
          {"close", "", Kind::kClose},
          {"activate", "B", Kind::kCopyData, m, 129, kResult},
          {"exeAPDU", "BIB", Kind::kApdu, m, 130, kResult},
          {"move", "", Kind::kStatus, m, 131, kHeader}};
}

std::vector<Method> Contact(bool emv) {
  std::vector<Method> m = {
      {"open", "", Kind::kOpen, 7, 72, kHeader, static_cast<uint8_t>(emv ? 78 : 0)},
      {"close", "", Kind::kClose},
      {"seek", "", Kind::kStatus, 7, 64, kResult},
      {"exeAPDU", "BIB", Kind::kApdu, 7, 66, kResult},
      {"move", "", Kind::kStatus, 7, 67, kHeader}};
  if (emv)
    m.push_back({"activate", "", Kind::kStatus, 7, 65, kResult});
  else
    m.push_back({"activate", "B", Kind::kCopyData, 7, 65, kHeader});
  return m;
}

std::vector<Method> Mifare(bool nfc) {
  std::vector<Method> m = {{"open", "", Kind::kOpen},
                           {"close", "", Kind::kClose},
                           {"seek", "B", Kind::kSeekType, 5, 48, kHeader},
                           {"verifyMifareCard", "IIBI", Kind::kSendData, 5, 52, kResult},
                           {"readMifareCard", "IB", Kind::kCopyData, 5, 53, kResult},
                           {"writeMifareCard", "IBI", Kind::kSendData, 5, 54, kResult}};
  if (nfc) {
    m.push_back({"activate", "", Kind::kStatus, 5, 49, kResult});
    m.push_back({"exeAPDU", "BIB", Kind::kApdu, 5, 50, kResult});
    m.push_back({"move", "", Kind::kStatus, 5, 51, kResult});
  }
  return m;
}

std::vector<Method> Printer() {
  std::vector<Method> m = {{"open", "", Kind::kOpen}, {"close", "", Kind::kClose}};
  struct Setting {
    const char* name;
    const char* sig;
    uint8_t module, command;
  };
  const Setting settings[] = {
      {"init", "", 2, 84},
      {"setBold", "I", 2, 85},
      {"setPrintOrientation", "I", 2, 86},
      {"setWordLine", "I", 2, 87},
      {"setLineSpace", "I", 2, 88},
      {"setPicLeftSpace", "I", 2, 89},
      {"setWordWide", "I", 2, 90},
      {"setWordHigh", "I", 2, 91},
      {"setCharSpace", "I", 2, 93},
      {"setLeftMargin", "I", 2, 95},
      {"setRightMargin", "I", 2, 96},
      {"setAlignType", "I", 2, 98},
      {"setChinSpace", "II", 2, 100},
      {"setInverse", "I", 2, 105},
      {"setFontStyle", "I", 2, 108},
      {"setFontSize", "I", 2, 111},
      {"setPrintConcentration", "I", 2, 144},
      {"setLangage", "I", 11, 25},
      {"print", "", 2, 81},
      {"printBlankSpOrLine", "II", 2, 97},
      {"setQRCenter", "", 2, 106},
      {"setOnebarHigh", "I", 2, 101},
      {"setOnebarWide", "I", 2, 102},
      {"setOnebarLeftSp", "I", 2, 103},
  };
  for (const Setting& s : settings) m.push_back({s.name, s.sig, Kind::kFlag, s.module, s.command});
  const Setting data[] = {
      {"sentWord", "BI", 2, 80},          {"printPic", "IBI", 2, 94},
      {"printString1", "IIIINI", 2, 146}, {"printQR", "IBI", 2, 99},
      {"printDataMatrix", "IBI", 2, 109}, {"printPDF417", "IIIBI", 2, 110},
      {"printOnebar", "IBI", 2, 104},
  };
  for (const Setting& s : data) m.push_back({s.name, s.sig, Kind::kFlagData, s.module, s.command});
  m.push_back({"queState", "B", Kind::kQueState, 2, 82});
  m.push_back({"callback", "BIB", Kind::kCopyBody, 2, 80});
  return m;
}

std::vector<Method> CodeStore(uint8_t write, uint8_t read) {
  return {{"open", "I", Kind::kOpen},
          {"close", "", Kind::kClose},
          {"writeNum", "BI", Kind::kStoreWrite, 11, write},
          {"readNum", "B", Kind::kCopyData, 11, read, kResult}};
}

std::vector<Method> DataPipe() {
  Method sent{"sent", "BIB", Kind::kCopyBody, 11, 51};
  sent.refuse = -1;
  sent.max_len = 1024 - 8;  // one read of the request's size holds the whole request
  return {{"open", "", Kind::kOpen}, {"close", "", Kind::kClose}, sent};
}

std::vector<Method> Scanner() {
  Method open{"open", "", Kind::kOpen};
  open.ok = 1;
  Method close{"close", "", Kind::kClose};
  close.ok = -1;
  Method scan{"scan", "BI", Kind::kSend, 12, 113};
  scan.ok = -1;
  Method scan2{"scan2", "BI", Kind::kSend, 12, 113};
  scan2.ok = kWritten;
  scan2.mode_body = true;
  Method cancel{"cancelScan", "", Kind::kSend, 12, 114};
  cancel.ok = kWritten;
  std::vector<Method> m = {open, close, scan, scan2, cancel};
  for (const char* gpio : {"setGpio", "setGpio2", "setEthernetGpioHigh", "setEthernetGpioLow"}) {
    Method g{gpio, "", Kind::kGpioOnly};
    g.ok = -1;
    m.push_back(g);
  }
  return m;
}

std::vector<Method> StripeReader() {
  Method open{"open", "", Kind::kOpen, 4, 32};
  open.command2 = 33;
  open.unawaited = true;
  return {open,
          {"close", "", Kind::kCloseExchange, 4, 33},
          {"poll", "I", Kind::kSwipe, 4, 32},
          {"getTrackError", "I", Kind::kTrackStat},
          {"getTrackDataLength", "I", Kind::kTrackLen},
          {"getTrackData", "IBI", Kind::kTrackData}};
}

// The customer display: every method returns 0, whatever it drew; open and
// reset -1 when a device is missing (bit 7 of the input's first byte).
std::vector<Method> Display() {
  std::vector<Method> m;
  for (const char* name :
       {"open", "reset", "close", "sleep", "wakeup", "enableDisplay", "disableDisplay"})
    m.push_back({name, "", Kind::kDisplay});
  m.push_back({"sentLcdCoord", "IIII", Kind::kDisplay});
  m.push_back({"sentLcdDat", "NI", Kind::kDisplay});
  m.push_back({"fullScreen", "I", Kind::kDisplay});
  m.push_back({"drawPoint", "III", Kind::kDisplay});
  m.push_back({"drawLine", "IIIII", Kind::kDisplay});
  m.push_back({"drawCircle", "IIIII", Kind::kDisplay});
  m.push_back({"displayString", "IIIIIB", Kind::kDisplay});
  return m;
}

// One row per built library. A new library joins with a row here (and CTest
// picks it up from the build's list of deliverables).
const std::vector<ClassRow>& Classes() {
  static const std::vector<ClassRow> rows = {
      {"Cpsam0", "libsam1_orbe.so", true, Sam(8)},
      {"Cpsam1", "libsam2_orbe.so", true, Sam(9)},
      {"Ciccard", "libiccard_orbe.so", true, Contact(false)},
      {"CiccardEMV", "libiccardemv_orbe.so", false, Contact(true)},
      {"Cnfc", "libnfc_orbe.so", false, Mifare(true)},
      {"Cmifare", "libmifare_orbe.so", false, Mifare(false)},
      {"Cprinter", "libprinter_orbe.so", false, Printer()},
      {"VanAcode", "libcodea_orbe.so", true, CodeStore(45, 46)},
      {"VanBcode", "libcodeb_orbe.so", true, CodeStore(47, 48)},
      {"VanCcode", "libcodec_orbe.so", true, CodeStore(49, 50)},
      {"CustomdataPipe", "libdatapipe_orbe.so", true, DataPipe()},
      {"Cscan", "libscan_orbe.so", true, Scanner()},
      {"Cmsr", "libmsr_orbe.so", false, StripeReader()},
      {"Cminilcd", "libminilcd_orbe.so", true, Display(), true},
  };
  return rows;
}

// ---- The port: a real pty, its slave handed out by open() ----

int g_master = -1, g_slave = -1;
dev_t g_slave_dev = 0;
bool g_active = false;       // a call of the method under test is running
bool g_port_closed = false;  // the call begins with the port closed (FD_COM -1)

struct Exchange {
  Bytes request;
  long written = 0;
  Bytes read;       // every byte the library's reads returned after the request
  Bytes delivered;  // every byte the device sent after the request
};
std::vector<Exchange> g_exchanges;
std::vector<Bytes> g_pieces;
size_t g_next_piece = 0;
int g_log_lines = 0;

bool IsPort(int fd) {
  struct stat st;
  return g_slave >= 0 && fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == g_slave_dev;
}

int Pending(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

void DrainMaster() {
  unsigned char sink[4096];
  while (::read(g_master, sink, sizeof sink) > 0) {
  }
}

[[noreturn]] void Fail(const std::string& why) {
  fprintf(stderr, "front_fuzz: %s\n", why.c_str());
  abort();
}

void OpenPty() {
  if (openpty(&g_master, &g_slave, nullptr, nullptr, nullptr) != 0) Fail("openpty");
  termios raw{};
  tcgetattr(g_slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(g_slave, TCSANOW, &raw);
  fcntl(g_master, F_SETFL, fcntl(g_master, F_GETFL) | O_NONBLOCK);
  struct stat st;
  fstat(g_slave, &st);
  g_slave_dev = st.st_rdev;
}

int PortDescriptor(int flags) {
  const int fd = dup(g_slave);
  if (fd >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Descriptors of the port other than our own slave.
int PortDescriptorsOpen() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    if (e->d_name[0] == '.' || fd == own || fd == g_slave) continue;
    if (IsPort(fd)) ++n;
  }
  closedir(d);
  return n;
}

// Delivers the next piece of the reply stream for a read that is about to be made.
// Writes bytes to the port's far end and waits until the slave holds them.
void SendToPort(const Bytes& piece) {
  if (piece.empty()) return;
  const int before = Pending(g_slave);
  size_t done = 0;
  while (done < piece.size()) {
    const ssize_t w = ::write(g_master, piece.data() + done, piece.size() - done);
    if (w <= 0) Fail("the pty's master refused a reply piece");
    done += static_cast<size_t>(w);
  }
  // The pty hands bytes on through the kernel's buffer; wait (by polls, at
  // most a second) until the slave holds the whole piece.
  for (int polls = 0; polls < 1000 && Pending(g_slave) < before + static_cast<int>(piece.size());
       ++polls) {
    pollfd p{g_slave, POLLIN, 0};
    poll(&p, 1, 1);
  }
}

// Delivers the next piece of the reply stream for a read that is about to be made.
void DeliverPiece() {
  if (g_exchanges.empty() || g_next_piece >= g_pieces.size()) return;
  const Bytes& piece = g_pieces[g_next_piece++];
  SendToPort(piece);
  Bytes& d = g_exchanges.back().delivered;
  d.insert(d.end(), piece.begin(), piece.end());
}

void Logger(const struct __android_logger_data*, const char*) { ++g_log_lines; }

// ---- The display's device nodes: memory files standing in for them ----

// The SPI node takes writes (counted, not kept) and ioctls; the GPIO node
// takes ioctls. Each answers 0; both are missing while g_nodes_missing.
int g_spi_node = -1, g_gpio_node = -1;
ino_t g_spi_ino = 0, g_gpio_ino = 0;
bool g_nodes_missing = false;
long g_spi_writes = 0;  // write(2) calls on the SPI node during the call

ino_t InodeOf(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 ? st.st_ino : 0;
}

void MakeNodes() {
  g_spi_node = memfd_create("spiminilcd", MFD_CLOEXEC);
  g_gpio_node = memfd_create("mtgpio", MFD_CLOEXEC);
  if (g_spi_node < 0 || g_gpio_node < 0) Fail("memfd_create");
  g_spi_ino = InodeOf(g_spi_node);
  g_gpio_ino = InodeOf(g_gpio_node);
}

bool IsNode(int fd, ino_t ino) { return ino != 0 && fd >= 0 && InodeOf(fd) == ino; }

// Descriptors of a node other than our own.
int NodeDescriptorsOpen(int own, ino_t ino) {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  const int dir = dirfd(d);
  while (dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    if (e->d_name[0] == '.' || fd == dir || fd == own) continue;
    if (IsNode(fd, ino)) ++n;
  }
  closedir(d);
  return n;
}

}  // namespace

// ---- Interposed for the whole process (the executable exports them) ----

extern "C" int open(const char* path, int flags, ...) {
  using OpenFn = int (*)(const char*, int, ...);
  static OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  if (strncmp(path, "/dev/ttyMT", 10) == 0 && g_slave >= 0) {
    return PortDescriptor(flags);
  }
  const bool spi = strcmp(path, "/dev/spiminilcd") == 0 && g_spi_node >= 0;
  const bool gpio = strcmp(path, "/dev/mtgpio") == 0 && g_gpio_node >= 0;
  if (spi || gpio) {
    if (g_nodes_missing) {
      errno = ENOENT;
      return -1;
    }
    return dup(spi ? g_spi_node : g_gpio_node);
  }
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  return real(path, flags, mode);
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static WriteFn real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  if (IsNode(fd, g_spi_ino)) {
    if (g_active) ++g_spi_writes;
    return static_cast<ssize_t>(n);
  }
  if (!g_active || !IsPort(fd)) return real(fd, buf, n);
  Exchange e;
  e.request.assign(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
  e.written = real(fd, buf, n);
  g_exchanges.push_back(std::move(e));
  DrainMaster();
  return g_exchanges.back().written;
}

extern "C" ssize_t read(int fd, void* buf, size_t n) {
  using ReadFn = ssize_t (*)(int, void*, size_t);
  static ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  if (!g_active || !IsPort(fd)) return real(fd, buf, n);
  DeliverPiece();
  const ssize_t got = real(fd, buf, n);
  if (got > 0 && !g_exchanges.empty()) {
    Bytes& r = g_exchanges.back().read;
    r.insert(r.end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + got);
  }
  return got;
}

// Not slept, but the library's clock moves by it (driven_clock.h): a budget
// still ends after its number of polls.
extern "C" int usleep(useconds_t us) {
  pttest::DrivenPause(us);
  return 0;
}

// The display's nodes answer every request with 0; any other descriptor's
// ioctl goes to the system (the pty's FIONREAD, termios).
extern "C" int ioctl(int fd, unsigned long request, ...) {
  using IoctlFn = int (*)(int, unsigned long, ...);
  static IoctlFn real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (IsNode(fd, g_spi_ino) || IsNode(fd, g_gpio_ino)) return 0;
  return real(fd, request, arg);
}

namespace {

// ---- The reference: frames and the checks, written from the frame format ----

// The first complete frame of a byte stream, as a decoder that hunts for the
// start byte 0x1E, drops a header whose length is below 8 or above 2048, and
// drops a frame whose checksum is wrong, would find it.
// Every complete frame of the stream, in order, as that decoder finds them.
std::vector<Bytes> Frames(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != 0x1E) {
      ++i;
      continue;
    }
    if (i + 3 > s.size()) break;
    const size_t len = static_cast<size_t>(s[i + 1]) * 256 + s[i + 2];
    if (len < 8 || len > 2048) {
      i += 3;
      continue;
    }
    if (i + len > s.size()) break;
    unsigned sum = 0;
    for (size_t k = i; k + 1 < i + len; ++k) sum += s[k];
    if ((sum & 0xFF) == s[i + len - 1])
      frames.emplace_back(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + len));
    i += len;
  }
  return frames;
}

std::optional<Bytes> FirstFrame(const Bytes& s) {
  std::vector<Bytes> frames = Frames(s);
  if (frames.empty()) return std::nullopt;
  return frames.front();
}

// ---- The stripe reader's track stores ----

struct TrackStores {
  Bytes data[3];  // 256 bytes each
  int stat[3], len[3];
  bool operator==(const TrackStores& o) const {
    for (int t = 0; t < 3; ++t) {
      if (data[t] != o.data[t] || stat[t] != o.stat[t] || len[t] != o.len[t]) return false;
    }
    return true;
  }
};

constexpr int kTrackCapacity[3] = {76, 37, 104};

TrackStores ClearedStores() {
  TrackStores t;
  for (int k = 0; k < 3; ++k) {
    t.data[k] = Bytes(256, 0);
    t.stat[k] = -1;
    t.len[k] = -1;
  }
  return t;
}

// The tracks a swipe reply carries, by its track set code [7]: 1: 1 2 3,
// 2: 1, 3: 2, 4: 3, 5: 1 2, 6: 2 3, 7: 1 3. Each is a length byte and its
// bytes, up to the checksum; a track that would run past it makes the reply
// corrupt (-1, stores cleared).
int ParseSwipe(const Bytes& f, TrackStores* out) {
  static const std::vector<int> kSets[8] = {{}, {1, 2, 3}, {1}, {2}, {3}, {1, 2}, {2, 3}, {1, 3}};
  *out = ClearedStores();
  const int code = f[7];
  if (code < 1 || code > 7) return -1;
  const size_t end = f.size() - 1;
  size_t at = 8;
  for (int track : kSets[code]) {
    if (at >= end) {
      *out = ClearedStores();
      return -1;
    }
    const size_t len = f[at++];
    if (len > end - at) {
      *out = ClearedStores();
      return -1;
    }
    const int k = track - 1;
    std::copy(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + len),
              out->data[k].begin());
    out->len[k] = static_cast<int>(len);
    out->stat[k] = 0;
    at += len;
  }
  return 0;
}

// The rates the serial layer drives a port at; any other is refused.
bool IsBaudRate(jint rate) {
  static const jint kRates[] = {2400,    4800,    9600,    19200,   38400,   57600,
                                115200,  230400,  460800,  921600,  1000000, 1152000,
                                1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
  return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

// The result code of one exchange under the header or result checks.
int CodeOf(const Bytes& b, uint8_t module, uint8_t command, Check check) {
  if (b[5] != 1 || b[6] != command || b[3] != module) return -1;
  // An 8-byte frame ends with its checksum where the result byte would be.
  if (check == kResult && (b.size() <= 8 || b[7] != 1)) return -1;
  return 0;
}

int Code(const Exchange& e, uint8_t module, uint8_t command, Check check) {
  if (e.written < 1) return -1;
  const std::optional<Bytes> f = FirstFrame(e.read);
  if (!f) return -2;
  return CodeOf(*f, module, command, check);
}

Bytes Frame(uint8_t module, uint8_t command, const Bytes& body, uint8_t flag = 0xFF) {
  Bytes f = {0x1E,
             static_cast<uint8_t>((body.size() + 8) >> 8),
             static_cast<uint8_t>((body.size() + 8) & 0xFF),
             module,
             0x00,
             flag,
             command};
  f.insert(f.end(), body.begin(), body.end());
  unsigned sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(static_cast<uint8_t>(sum & 0xFF));
  return f;
}

// ---- Arguments ----

struct Arg {
  char kind;  // B, N, I
  jint value = 0;
  bool null = false;
  size_t size = 0;
  jarray array = nullptr;
  Bytes before;  // the array's bytes as the call found them
};

class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t Byte() { return at_ < n_ ? d_[at_++] : 0; }
  bool Empty() const { return at_ >= n_; }
  size_t Left() const { return n_ - at_; }
  const uint8_t* Here() const { return d_ + at_; }
  void Skip(size_t k) { at_ += k; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t at_ = 0;
};

Bytes Pattern(size_t bytes, size_t seed) {
  Bytes b(bytes);
  for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed * 13 + 1);
  return b;
}

jint Low(const Arg& a) { return a.value & 0xFF; }

using Jni = pttest::FakeJni;

template <typename... T>
jint As(void* fn, JNIEnv* env, T... v) {
  return reinterpret_cast<jint (*)(JNIEnv*, jobject, T...)>(fn)(env, nullptr, v...);
}

jint Call(void* fn, const std::string& sig, JNIEnv* env, const std::vector<Arg>& a) {
  auto B = [&](size_t i) { return static_cast<jbyteArray>(a[i].array); };
  auto N = [&](size_t i) { return static_cast<jintArray>(a[i].array); };
  auto I = [&](size_t i) { return a[i].value; };
  if (sig.empty()) return As(fn, env);
  if (sig == "I") return As(fn, env, I(0));
  if (sig == "II") return As(fn, env, I(0), I(1));
  if (sig == "B") return As(fn, env, B(0));
  if (sig == "BI") return As(fn, env, B(0), I(1));
  if (sig == "IB") return As(fn, env, I(0), B(1));
  if (sig == "BIB") return As(fn, env, B(0), I(1), B(2));
  if (sig == "IBI") return As(fn, env, I(0), B(1), I(2));
  if (sig == "IIBI") return As(fn, env, I(0), I(1), B(2), I(3));
  if (sig == "IIIBI") return As(fn, env, I(0), I(1), I(2), B(3), I(4));
  if (sig == "IIIINI") return As(fn, env, I(0), I(1), I(2), I(3), N(4), I(5));
  if (sig == "III") return As(fn, env, I(0), I(1), I(2));
  if (sig == "IIII") return As(fn, env, I(0), I(1), I(2), I(3));
  if (sig == "IIIII") return As(fn, env, I(0), I(1), I(2), I(3), I(4));
  if (sig == "IIIIIB") return As(fn, env, I(0), I(1), I(2), I(3), I(4), B(5));
  if (sig == "NI") return As(fn, env, N(0), I(1));
  Fail("no call for signature " + sig + ": add it to Call");
}

// ---- The class under test ----

const ClassRow* g_row = nullptr;
void* g_lib = nullptr;
std::vector<void*> g_fns;
int* g_fd_com = nullptr;
// The stripe reader's exported track stores (null for other libraries).
unsigned char* g_trace[3] = {};
int* g_trace_stat[3] = {};
int* g_trace_len[3] = {};
TrackStores g_stores_before;

TrackStores ReadStores() {
  TrackStores t = ClearedStores();
  for (int k = 0; k < 3; ++k) {
    if (g_trace[k] == nullptr) continue;
    t.data[k].assign(g_trace[k], g_trace[k] + 256);
    t.stat[k] = *g_trace_stat[k];
    t.len[k] = *g_trace_len[k];
  }
  return t;
}

void Load(const char* cls) {
  for (const ClassRow& r : Classes()) {
    if (strcmp(r.cls, cls) == 0) g_row = &r;
  }
  if (g_row == nullptr) Fail(std::string("no row for class ") + cls + " in Classes()");
  const std::string path = std::string(PT_FUZZ_LIB_DIR) + "/" + g_row->file;
  g_lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (g_lib == nullptr) Fail(std::string("dlopen: ") + dlerror());
  for (const Method& m : g_row->methods) {
    const std::string name = std::string("Java_android_pt_") + cls + "_" + m.name;
    void* fn = dlsym(g_lib, name.c_str());
    if (fn == nullptr) Fail(g_row->file + std::string(" does not export ") + name);
    g_fns.push_back(fn);
  }
  // The class's native methods as the export manifest lists them: each
  // needs its row, or it would go unfuzzed.
  if (const char* listed = getenv("PT_FUZZ_METHODS")) {
    std::istringstream names(listed);
    std::string name;
    while (names >> name) {
      const bool has_row = std::any_of(g_row->methods.begin(), g_row->methods.end(),
                                       [&](const Method& m) { return name == m.name; });
      if (!has_row) Fail(std::string(cls) + "." + name + " is exported but has no row");
    }
  }
  for (int k = 0; k < 3; ++k) {
    const std::string n = "trace" + std::to_string(k + 1);
    g_trace[k] = static_cast<unsigned char*>(dlsym(g_lib, n.c_str()));
    g_trace_stat[k] = static_cast<int*>(dlsym(g_lib, (n + "_stat").c_str()));
    g_trace_len[k] = static_cast<int*>(dlsym(g_lib, (n + "_len").c_str()));
    if ((g_trace[k] == nullptr) != (g_trace_stat[k] == nullptr) ||
        (g_trace[k] == nullptr) != (g_trace_len[k] == nullptr))
      Fail("a track store without its stat or length");
  }
  g_fd_com = static_cast<int*>(dlsym(g_lib, "FD_COM"));
  if (g_fd_com == nullptr) Fail("no FD_COM");
}

struct Expect {
  std::string where;
  void That(bool ok, const std::string& what) const {
    if (!ok) Fail(where + ": " + what);
  }
};

std::string Str(const Bytes& b) {
  std::string s;
  char h[4];
  for (uint8_t x : b) {
    snprintf(h, sizeof h, "%02X", x);
    s += h;
  }
  return s;
}

// One call as its checks see it: the method, the arrays' bytes from before
// the call, the result, what was sent and the first frame read back. A
// verifier per kind of method works out what the call must have returned
// (`expected`), what one array must hold after it (`out`, `out_expected`) and
// what the stripe reader's stores must hold; Verify then checks them and what
// every call must do.
struct CallCheck {
  const Method& m;
  const std::vector<Arg>& args;
  jint result;
  Expect expect;
  size_t sent = g_exchanges.size();
  std::optional<Bytes> frame;
  int expected = 0;
  // Every array keeps its contents unless named here with what it must hold.
  int out = -1;
  Bytes out_expected;
  // The stripe reader's stores keep what they held unless a swipe poll says.
  TrackStores stores_expected = g_stores_before;

  void CopyInto(int index, const Bytes& from, size_t offset, size_t n) {
    out = index;
    out_expected = args[static_cast<size_t>(index)].before;
    std::copy(from.begin() + static_cast<long>(offset),
              from.begin() + static_cast<long>(offset + n), out_expected.begin());
  }
  void OneExchange(const Bytes& body) const {
    expect.That(sent == 1, "expected one request, saw " + std::to_string(sent));
    expect.That(g_exchanges[0].request == Frame(m.module, m.command, body),
                "request " + Str(g_exchanges[0].request) + ", expected " +
                    Str(Frame(m.module, m.command, body)));
  }
  void NothingSent() const { expect.That(sent == 0, "sent a request it had to refuse"); }
  // A request with the port closed is not written: -1, nothing sent.
  bool RefusedClosed() {
    if (!g_port_closed) return false;
    NothingSent();
    expected = -1;
    return true;
  }
  // The reply data of the one exchange into array `index`: its count, or
  // `ok_result_if_copied` when that is not negative; the exchange's code when
  // it failed.
  int DataCopy(int index, Check check, int ok_result_if_copied) {
    const int code = Code(g_exchanges[0], m.module, m.command, check);
    if (code != 0) return code;
    const long n = static_cast<long>(frame->size()) - 9;
    const Arg& a = args[static_cast<size_t>(index)];
    if (n < 0 || static_cast<size_t>(n) > a.size) return -1;
    CopyInto(index, *frame, 8, static_cast<size_t>(n));
    return ok_result_if_copied >= 0 ? ok_result_if_copied : static_cast<int>(n);
  }
};

void VerifyOpen(CallCheck& c) {
  c.expect.That(*g_fd_com >= 0, "open left no descriptor");
  c.expected = c.m.ok;
  if (c.m.sig[0] == 'I' && !IsBaudRate(c.args[0].value)) c.expected = -1;
  if (c.m.command == 0) {
    c.NothingSent();
    return;
  }
  if (c.m.unawaited) {
    c.expect.That(c.sent == 2 && g_exchanges[0].request == Frame(c.m.module, c.m.command, {}) &&
                      g_exchanges[1].request == Frame(c.m.module, c.m.command2, {}),
                  "open: not both unawaited requests");
    c.expect.That(g_exchanges[0].read.empty() && g_exchanges[1].read.empty(),
                  "open read a reply it does not await");
    return;
  }
  c.expect.That(c.sent >= 1 && g_exchanges[0].request == Frame(c.m.module, c.m.command, {}),
                "open: no mode command");
  c.expected = Code(g_exchanges[0], c.m.module, c.m.command, kHeader);
  if (c.expected == 0 && c.m.command2 != 0) {
    c.expect.That(c.sent == 2 && g_exchanges[1].request == Frame(c.m.module, c.m.command2, {}),
                  "open: no second mode command");
    c.expected = Code(g_exchanges[1], c.m.module, c.m.command2, kHeader);
  } else {
    c.expect.That(c.sent == 1, "open: a request after a refused mode command");
  }
}

void VerifyClose(CallCheck& c) {
  c.NothingSent();
  c.expect.That(*g_fd_com == -1, "close left FD_COM open");
  c.expected = c.m.ok;
}

void VerifyCloseExchange(CallCheck& c) {
  if (c.RefusedClosed()) return;
  c.OneExchange({});
  c.expected = Code(g_exchanges[0], c.m.module, c.m.command, kHeader);
  c.expect.That((*g_fd_com == -1) == (c.expected == 0),
                "the port is to be closed exactly when the reply passed");
}

void VerifySwipe(CallCheck& c) {
  c.stores_expected = g_stores_before;
  if (c.RefusedClosed()) return;
  c.OneExchange({});
  // The first complete frame empties the stores. A swipe reply whose
  // track set code is unknown does not end the wait, but the decoder
  // completes no second frame before the next request: the wait runs out
  // (-2), whatever follows. Any other frame is judged.
  std::optional<Bytes> judged;
  if (const std::optional<Bytes> f = FirstFrame(g_exchanges[0].read)) {
    c.stores_expected = ClearedStores();
    const bool ours = (*f)[5] == 1 && (*f)[6] == c.m.command && (*f)[3] == c.m.module;
    if (!ours || f->size() <= 8 || ((*f)[7] >= 1 && (*f)[7] <= 7)) judged = f;
  }
  if (g_exchanges[0].written < 1) {
    c.expected = -1;
  } else if (!judged) {
    c.expected = -2;
  } else {
    c.expected = CodeOf(*judged, c.m.module, c.m.command, kHeader);
    if (c.expected == 0)
      c.expected = judged->size() <= 8 ? -1 : ParseSwipe(*judged, &c.stores_expected);
    c.frame = judged;
  }
}

void VerifyTrackStore(CallCheck& c) {
  c.NothingSent();
  const jint track = c.args[0].value;
  if (track < 1 || track > 3) {
    c.expected = -1;
    return;
  }
  const int k = track - 1;
  if (c.m.kind == Kind::kTrackStat) {
    c.expected = g_stores_before.stat[k];
  } else if (c.m.kind == Kind::kTrackLen) {
    c.expected = g_stores_before.len[k];
  } else {
    const Arg& dat = c.args[1];
    const jint n = c.args[2].value;
    if (g_stores_before.stat[k] != 0 || n < 0 || n > 256 || dat.null ||
        static_cast<size_t>(n) > dat.size) {
      c.expected = -1;
      return;
    }
    c.CopyInto(1, g_stores_before.data[k], 0, static_cast<size_t>(n));
    c.expected = kTrackCapacity[k];
  }
}

void VerifyGpioOnly(CallCheck& c) {
  c.NothingSent();
  c.expected = c.m.ok;
}

void VerifySend(CallCheck& c) {
  Bytes body;
  if (c.m.sig[0] == 'B') {
    const jint mode = c.args[1].value;
    if (mode < 0) {
      c.NothingSent();
      c.expected = -3;
      return;
    }
    if (c.m.mode_body) body = {0x00, static_cast<uint8_t>(mode & 0xFF)};
  }
  if (g_port_closed) {
    c.NothingSent();
    c.expected = c.m.ok == kWritten ? 0 : c.m.ok;  // no byte written
    return;
  }
  c.OneExchange(body);
  c.expect.That(g_exchanges[0].read.empty(), "read after a request that awaits nothing");
  c.expected = c.m.ok == kWritten ? static_cast<int>(g_exchanges[0].written) : c.m.ok;
}

void VerifyStoreWrite(CallCheck& c) {
  const Arg& data = c.args[0];
  const jint len = c.args[1].value;
  if (data.null || len < 0 || static_cast<size_t>(len) > data.size || len > 2040) {
    c.NothingSent();
    c.expected = -1;
    return;
  }
  if (c.RefusedClosed()) return;
  c.OneExchange(Bytes(data.before.begin(), data.before.begin() + len));
  c.expected = Code(g_exchanges[0], c.m.module, c.m.command, kHeader);
  if (c.expected == 0) c.expected = c.frame->size() <= 8 ? -1 : (*c.frame)[7];
}

void VerifyStatus(CallCheck& c) {
  if (c.RefusedClosed()) return;
  c.OneExchange({});
  c.expected = Code(g_exchanges[0], c.m.module, c.m.command, c.m.check);
}

void VerifyCopyData(CallCheck& c) {
  const int o = static_cast<int>(std::string(c.m.sig).find('B'));
  Bytes body;
  for (const Arg& a : c.args) {
    if (a.kind == 'I') body.push_back(static_cast<uint8_t>(Low(a)));
  }
  if (c.args[static_cast<size_t>(o)].null) {
    c.NothingSent();
    c.expected = -1;
    return;
  }
  if (c.RefusedClosed()) return;
  c.OneExchange(body);
  c.expected = c.DataCopy(o, c.m.check, -1);
  if (c.m.kind == Kind::kSeekType && c.expected >= 0) c.expected = (*c.frame)[7];
}

void VerifyApdu(CallCheck& c) {
  const Arg& apdu = c.args[0];
  const jint len = c.args[1].value;
  if (apdu.null || len < 0 || static_cast<size_t>(len) > apdu.size || len > 2040 ||
      c.args[2].null) {
    c.NothingSent();
    c.expected = -1;
    return;
  }
  if (c.RefusedClosed()) return;
  c.OneExchange(Bytes(apdu.before.begin(), apdu.before.begin() + len));
  c.expected = c.DataCopy(2, kResult, -1);
}

void VerifySendData(CallCheck& c) {
  Bytes body;
  const size_t data_at = std::string(c.m.sig).find('B');
  for (size_t i = 0; i < data_at; ++i) body.push_back(static_cast<uint8_t>(Low(c.args[i])));
  const Arg& data = c.args[data_at];
  const jint len = c.args[data_at + 1].value;
  if (data.null || len < 0 || static_cast<size_t>(len) > data.size ||
      static_cast<size_t>(len) > 1024 - body.size()) {
    c.NothingSent();
    c.expected = -1;
    return;
  }
  body.insert(body.end(), data.before.begin(), data.before.begin() + len);
  if (c.RefusedClosed()) return;
  c.OneExchange(body);
  c.expected = Code(g_exchanges[0], c.m.module, c.m.command, kResult);
}

void VerifyFlag(CallCheck& c) {
  if (c.m.kind == Kind::kFlagData) {
    const size_t at = std::string(c.m.sig).find_first_of("BN");
    const Arg& data = c.args[at];
    const jint len = c.args[at + 1].value;
    const size_t count = data.kind == 'N' ? data.size / 4 : data.size;
    if (data.null || len < 0 || static_cast<size_t>(len) > count) {
      c.NothingSent();
      c.expected = -3;
      return;
    }
    if (c.sent == 1) {
      // The body ends with the data elements' low bytes.
      const Bytes& req = g_exchanges[0].request;
      c.expect.That(req.size() >= 8 + static_cast<size_t>(len), "body shorter than its data");
      for (jint i = 0; i < len; ++i) {
        const uint8_t want = data.before[static_cast<size_t>(i) * (data.kind == 'N' ? 4 : 1)];
        c.expect.That(req[req.size() - 1 - static_cast<size_t>(len - i)] == want,
                      "data not carried as given");
      }
    }
  }
  if (c.sent == 0) {  // an argument out of range (-3), or the port closed (-1)
    c.expected = g_port_closed && c.result == -1 ? -1 : -3;
    return;
  }
  c.expect.That(c.sent == 1, "more than one request");
  const Bytes& req = g_exchanges[0].request;
  c.expect.That(req.size() >= 8 && req[3] == c.m.module && req[6] == c.m.command,
                "request to the wrong module or command: " + Str(req));
  if (g_exchanges[0].written < 1) {
    c.expected = -1;
  } else if (!c.frame) {
    c.expected = -2;
  } else {
    const int flag = (*c.frame)[5];
    c.expected = flag == 1 ? 0 : flag == 0 ? -1 : flag;
  }
}

void VerifyQueState(CallCheck& c) {
  if (c.args[0].null || c.args[0].size < 1) {
    c.NothingSent();
    c.expected = -3;
    return;
  }
  if (c.RefusedClosed()) return;
  c.OneExchange({});
  c.expected = Code(g_exchanges[0], c.m.module, c.m.command, kHeader);
  if (c.expected == 0) {
    if (c.frame->size() <= 8) {
      c.expected = -1;
    } else {
      c.out = 0;
      c.out_expected = c.args[0].before;
      c.out_expected[0] = static_cast<uint8_t>((*c.frame)[7] - 1);
    }
  }
}

void VerifyDisplay(CallCheck& c) {
  c.NothingSent();
  const std::string name = c.m.name;
  c.expected = 0;
  if (name == "open" || name == "reset") {
    c.expected = g_nodes_missing ? -1 : 0;
    if (c.result == 0) c.expect.That(g_spi_writes > 0, "opened without initialising the panel");
  }
  if (name == "close") {
    // -1 when the SPI node was not open; either way it is closed now.
    if (c.result == -1) c.expected = -1;
    c.expect.That(*g_fd_com == -1, "close left the SPI node open");
  }
  if (name == "sentLcdDat") {
    const Arg& dat = c.args[0];
    const jint len = c.args[1].value;
    if (dat.null || len > static_cast<jint>(dat.size / 4) || len > 480 * 320)
      c.expect.That(g_spi_writes == 0, "pixels refused, but bytes went to the panel");
  }
  c.expect.That(NodeDescriptorsOpen(g_spi_node, g_spi_ino) <= 1,
                "more than one descriptor of the SPI node left open");
  c.expect.That(NodeDescriptorsOpen(g_gpio_node, g_gpio_ino) <= 1,
                "more than one descriptor of the GPIO node left open");
}

void VerifyCopyBody(CallCheck& c) {
  const Arg& in = c.args[0];
  const jint len = c.args[1].value;
  if (in.null || len < 0 || static_cast<size_t>(len) > in.size || len > c.m.max_len ||
      c.args[2].null) {
    c.NothingSent();
    c.expected = c.m.refuse;
    return;
  }
  if (c.RefusedClosed()) return;
  c.OneExchange(Bytes(in.before.begin(), in.before.begin() + len));
  if (g_exchanges[0].written < 1) {
    c.expected = -1;
  } else if (!c.frame) {
    c.expected = -2;
  } else {
    const size_t n = c.frame->size() - 8;
    if (n > c.args[2].size) {
      c.expected = -1;
    } else {
      c.CopyInto(2, *c.frame, 7, n);
      c.expected = static_cast<int>(n);
    }
  }
}

struct KindVerifier {
  Kind kind;
  void (*verify)(CallCheck& c);
};
const KindVerifier kVerifiers[] = {
    {Kind::kOpen, VerifyOpen},
    {Kind::kClose, VerifyClose},
    {Kind::kCloseExchange, VerifyCloseExchange},
    {Kind::kSwipe, VerifySwipe},
    {Kind::kTrackStat, VerifyTrackStore},
    {Kind::kTrackLen, VerifyTrackStore},
    {Kind::kTrackData, VerifyTrackStore},
    {Kind::kGpioOnly, VerifyGpioOnly},
    {Kind::kSend, VerifySend},
    {Kind::kStoreWrite, VerifyStoreWrite},
    {Kind::kStatus, VerifyStatus},
    {Kind::kCopyData, VerifyCopyData},
    {Kind::kSeekType, VerifyCopyData},
    {Kind::kApdu, VerifyApdu},
    {Kind::kSendData, VerifySendData},
    {Kind::kFlag, VerifyFlag},
    {Kind::kFlagData, VerifyFlag},
    {Kind::kQueState, VerifyQueState},
    {Kind::kDisplay, VerifyDisplay},
    {Kind::kCopyBody, VerifyCopyBody},
};

// Checks one call; `args` hold the arrays' bytes from before the call.
void Verify(const Method& m, const std::vector<Arg>& args, jint result, Jni& jni) {
  CallCheck c{
      m, args, result,
      Expect{std::string(g_row->cls) + "." + m.name + " returned " + std::to_string(result)}};
  if (c.sent > 0) c.frame = FirstFrame(g_exchanges.back().read);
  const KindVerifier* verifier = nullptr;
  for (const KindVerifier& v : kVerifiers) {
    if (v.kind == m.kind) verifier = &v;
  }
  c.expect.That(verifier != nullptr, "no verifier for this kind of method");
  verifier->verify(c);

  const Expect& expect = c.expect;
  const std::optional<Bytes>& frame = c.frame;
  auto after = [&](const Arg& a) -> Bytes {
    if (a.null) return {};
    if (a.kind == 'B') return jni.BytesOf(static_cast<jbyteArray>(a.array));
    const std::vector<int32_t> v = jni.IntsOf(static_cast<jintArray>(a.array));
    Bytes b(v.size() * 4);
    if (!v.empty()) memcpy(b.data(), v.data(), b.size());
    return b;
  };
  std::string frame_text = frame ? Str(*frame) : "none";
  expect.That(result == c.expected,
              "expected " + std::to_string(c.expected) + " (first frame " + frame_text + ")");
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].kind == 'I' || args[i].null) continue;
    const Bytes now = after(args[i]);
    const Bytes& want = static_cast<int>(i) == c.out ? c.out_expected : args[i].before;
    expect.That(now == want,
                "array " + std::to_string(i) + " holds " + Str(now) + ", expected " + Str(want));
  }
  for (const Exchange& e : g_exchanges) {
    const bool sent_after = e.read.size() <= e.delivered.size() &&
                            std::equal(e.read.begin(), e.read.end(), e.delivered.begin());
    expect.That(sent_after, "read " + Str(e.read) + " after request " + Str(e.request) +
                                ", of which the device sent only " + Str(e.delivered));
  }
  if (g_trace[0] != nullptr)
    expect.That(ReadStores() == c.stores_expected,
                "the track stores differ from the reply's tracks");
  std::string why;
  expect.That(jni.AllReleasedCleanly(&why), why);
  expect.That(g_row->logs || g_log_lines == 0, "logged, and this library must not log");
  expect.That(PortDescriptorsOpen() <= 1, "more than one descriptor of the port left open");
}

std::vector<Arg> ReadArgs(Input& in, const Method& m) {
  std::vector<Arg> args;
  for (const char* k = m.sig; *k != '\0'; ++k) {
    Arg a;
    a.kind = *k;
    const uint8_t c = in.Byte();
    if (a.kind == 'I') {
      if (c == 0x80) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | in.Byte();
        a.value = static_cast<jint>(v);
      } else {
        a.value = static_cast<int8_t>(c);
      }
    } else if (c == 0) {
      a.null = true;
    } else {
      size_t count = c == 1 ? ((static_cast<size_t>(in.Byte()) << 8) | in.Byte()) : c - 2u;
      count %= 4097;
      a.size = a.kind == 'N' ? count * 4 : count;
      a.before = Pattern(a.size, count);
    }
    // A poll budget in the arguments (the stripe reader's poll) is kept
    // below kMaxBudget: a larger one only polls longer, one read at a time.
    if (m.kind == Kind::kSwipe && a.kind == 'I') a.value %= kMaxBudget;
    args.push_back(std::move(a));
  }
  return args;
}

constexpr uint8_t kBuiltFrame = 0xFE;

std::vector<Bytes> ReadPieces(Input& in) {
  std::vector<Bytes> pieces;
  auto size16 = [&] { return (static_cast<size_t>(in.Byte()) << 8) | in.Byte(); };
  while (!in.Empty()) {
    size_t n = in.Byte();
    if (n == kBuiltFrame) {
      const uint8_t module = in.Byte(), flag = in.Byte(), command = in.Byte();
      size_t len = in.Byte();
      if (len == 0xFF) len = size16();
      len = std::min<size_t>({len, 2040, in.Left()});
      pieces.push_back(Frame(module, command, Bytes(in.Here(), in.Here() + len), flag));
      in.Skip(len);
      continue;
    }
    if (n == 0xFF) n = size16();
    n = std::min<size_t>({n, 1024, in.Left()});
    pieces.emplace_back(in.Here(), in.Here() + n);
    in.Skip(n);
  }
  return pieces;
}

// ---- Seeds from an emulator transcript ----

Bytes ParseHex(const std::string& text) {
  Bytes b;
  std::istringstream words(text);
  std::string w;
  while (words >> w) {
    if (w.size() != 2 || !isxdigit(w[0]) || !isxdigit(w[1])) break;
    b.push_back(static_cast<uint8_t>(strtoul(w.c_str(), nullptr, 16)));
  }
  return b;
}

void AppendPiece(Bytes* seed, const Bytes& piece) {
  if (piece.size() >= kBuiltFrame) {
    seed->push_back(0xFF);
    seed->push_back(static_cast<uint8_t>(piece.size() >> 8));
    seed->push_back(static_cast<uint8_t>(piece.size() & 0xFF));
  } else {
    seed->push_back(static_cast<uint8_t>(piece.size()));
  }
  seed->insert(seed->end(), piece.begin(), piece.end());
}

// Arguments that a caller would pass: arrays of 64 bytes (256 ints), ints of 1
// (the request's body length for the one after the APDU or data array).
Bytes PlainArgs(const Method& m, size_t body_len) {
  Bytes a;
  char prev = 0;
  for (const char* k = m.sig; *k != '\0'; prev = *k++) {
    if (*k == 'I') {
      // A poll budget of 100 polls: room for a reply in several pieces.
      a.push_back(m.kind == Kind::kSwipe ? 100
                  : prev == 'B'          ? static_cast<uint8_t>(std::min<size_t>(body_len, 64))
                                         : 1);
    } else if (*k == 'B') {
      a.push_back(66);  // 64 bytes
    } else {
      a.insert(a.end(), {1, 0, 64});  // 64 ints
    }
  }
  return a;
}

int WriteSeeds(const char* transcript, const char* dir) {
  std::ifstream in(transcript);
  if (!in) Fail(std::string("cannot read ") + transcript);
  std::string line;
  Bytes request;
  int written = 0;
  while (std::getline(in, line)) {
    // "   0.012 MT3 > 1E 00 ..." (time offset, port, direction, bytes).
    const size_t port = line.find("MT");
    if (port == std::string::npos) continue;
    line.erase(0, port);
    if (line.size() < 6) continue;
    const Bytes bytes = ParseHex(line.substr(6));
    if (line[4] == '>') {
      request = bytes;
      continue;
    }
    if (line[4] != '<' || request.size() < 8) continue;
    for (size_t i = 0; i < g_row->methods.size(); ++i) {
      const Method& m = g_row->methods[i];
      if (m.module != request[3] || m.command != request[6] || m.unawaited) continue;
      if (bytes.size() < 8) continue;
      // The reply as a built frame, as raw bytes in two pieces, and built
      // after an empty poll and noise.
      const long third = static_cast<long>(bytes.size() / 3 + 1);
      Bytes built = {kBuiltFrame, bytes[3], bytes[5], bytes[6]};
      const Bytes body(bytes.begin() + 7, bytes.end() - 1);
      if (body.size() >= 0xFF) {
        built.insert(built.end(), {0xFF, static_cast<uint8_t>(body.size() >> 8),
                                   static_cast<uint8_t>(body.size() & 0xFF)});
      } else {
        built.push_back(static_cast<uint8_t>(body.size()));
      }
      built.insert(built.end(), body.begin(), body.end());
      Bytes split;
      AppendPiece(&split, Bytes(bytes.begin(), bytes.begin() + third));
      AppendPiece(&split, Bytes(bytes.begin() + third, bytes.end()));
      Bytes noisy;
      AppendPiece(&noisy, {});
      AppendPiece(&noisy, {0x00, 0x1E, 0x00, 0x03});
      noisy.insert(noisy.end(), built.begin(), built.end());
      // Each stream after the piece that waits in the port before the call:
      // nothing, or the same reply (doubled, or late for an earlier call).
      Bytes none, doubled;
      AppendPiece(&none, {});
      AppendPiece(&doubled, bytes);
      built.insert(built.begin(), none.begin(), none.end());
      split.insert(split.begin(), doubled.begin(), doubled.end());
      noisy.insert(noisy.begin(), none.begin(), none.end());
      for (const Bytes& stream : {built, split, noisy}) {
        Bytes seed = {static_cast<uint8_t>(i)};
        const Bytes args = PlainArgs(m, request.size() - 8);
        seed.insert(seed.end(), args.begin(), args.end());
        seed.insert(seed.end(), stream.begin(), stream.end());
        char name[512];
        snprintf(name, sizeof name, "%s/%s-%02zu-%d", dir, m.name, i, written++);
        FILE* f = fopen(name, "wb");
        if (f == nullptr || fwrite(seed.data(), 1, seed.size(), f) != seed.size())
          Fail(std::string("cannot write ") + name);
        fclose(f);
      }
    }
  }
  // And every method once with plain arguments and no reply at all (the only
  // seeds of a method whose requests are never answered).
  for (size_t i = 0; i < g_row->methods.size(); ++i) {
    const Method& m = g_row->methods[i];
    Bytes seed = {static_cast<uint8_t>(i)};
    const Bytes args = PlainArgs(m, 1);
    seed.insert(seed.end(), args.begin(), args.end());
    char name[512];
    snprintf(name, sizeof name, "%s/%s-%02zu-plain", dir, m.name, i);
    FILE* f = fopen(name, "wb");
    if (f == nullptr || fwrite(seed.data(), 1, seed.size(), f) != seed.size())
      Fail(std::string("cannot write ") + name);
    fclose(f);
    ++written;
  }
  printf("%d seeds for %s in %s\n", written, g_row->cls, dir);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* cls = getenv("PT_FUZZ_CLASS");
  if (cls == nullptr) Fail("set PT_FUZZ_CLASS to the class under test (Cpsam0, Cprinter ...)");
  OpenPty();
  MakeNodes();
  Load(cls);
  __android_log_set_logger(&Logger);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  if (const char* from = getenv("PT_FUZZ_SEEDS_FROM")) {
    const char* to = getenv("PT_FUZZ_SEEDS_TO");
    exit(WriteSeeds(from, to != nullptr ? to : "."));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in(data, size);
  const uint8_t first = in.Byte();
  const size_t index = (first & 0x7F) % g_row->methods.size();
  g_port_closed = (first & 0x80) != 0;
  const Method& m = g_row->methods[index];
  std::vector<Arg> args = ReadArgs(in, m);
  g_pieces = ReadPieces(in);
  // The first piece is already waiting in the port when the call begins (a
  // late reply to an earlier request, a doubled frame): never this call's.
  Bytes stale;
  if (!g_pieces.empty()) {
    stale = std::move(g_pieces.front());
    g_pieces.erase(g_pieces.begin());
  }
  g_next_piece = 0;
  g_exchanges.clear();
  g_log_lines = 0;

  g_nodes_missing = g_row->display && g_port_closed;
  g_spi_writes = 0;
  // A port to work on, as an earlier open would have left it, or none (the
  // display's own methods open and close its nodes).
  if (!g_row->display && g_port_closed && *g_fd_com >= 0) {
    close(*g_fd_com);
    *g_fd_com = -1;
  } else if (!g_row->display && !g_port_closed && *g_fd_com < 0) {
    *g_fd_com = PortDescriptor(O_NONBLOCK);
  }
  tcflush(g_slave, TCIFLUSH);
  DrainMaster();
  SendToPort(stale);

  Jni jni;
  for (Arg& a : args) {
    if (a.kind == 'I' || a.null) continue;
    if (a.kind == 'B') {
      a.array = jni.Bytes(a.before);
    } else {
      std::vector<int32_t> ints(a.size / 4);
      if (!ints.empty()) memcpy(ints.data(), a.before.data(), a.size);
      a.array = jni.Ints(ints);
    }
  }
  g_stores_before = ReadStores();
  g_active = true;
  const jint result = Call(g_fns[index], m.sig, jni.env(), args);
  g_active = false;
  // PT_FUZZ_TRACE=1: one line per call, to see what a corpus reaches.
  static const bool trace = getenv("PT_FUZZ_TRACE") != nullptr;
  if (trace) {
    fprintf(stderr, "%s.%s -> %d\n", g_row->cls, m.name, static_cast<int>(result));
    for (const Exchange& e : g_exchanges)
      fprintf(stderr, "  sent %s\n  read %s\n", Str(e.request).c_str(), Str(e.read).c_str());
  }
  Verify(m, args, result, jni);
  return 0;
}

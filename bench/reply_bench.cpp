// What one exchange costs an app, family by family, against what a user
// would otherwise get, all measured in one run on the emulated terminal:
//
//   <family>/library           one call of the JNI entry point (recording JNI
//                              environment) of the real deliverable, which has
//                              opened /dev/ttyMTn itself (non-blocking, as its
//                              open does): the emulator's pty, opened by the
//                              device shim linked into this program, as in a
//                              JVM with ptsim.Emulator;
//   <family>/raw               the loop a user would write instead: the same
//                              request bytes written to the same port, opened
//                              and set raw with termios, then poll(2) and read
//                              until the whole reply is in; the port held alone;
//   <family>/raw-other-held    the same while the other UART is held open too:
//                              the emulator must answer one port as fast
//                              whether or not anyone has the other open;
//   port-lock/library          the library's hold of its port for one exchange
//                              (TakePort and ReleasePort: its mutex and the
//                              flock on its descriptor), nobody else on the port;
//   port-lock/raw-flock        the two flock(2) calls alone, on a raw descriptor;
//   poll-period/...            the reply wait's pause, usleep(1000), under the
//                              default timer slack and under 40 ms of it.
//
// The summary gives, per family, the library against the raw loop and
// against the figure the reply wait implies (the emulator's reply time, i.e.
// the raw loop, plus at most one poll period), and the time the request and
// the reply take on the real wire at the port's baud rate (10 bits a byte).
//
// The timer slack rows run an exchange, and a wait for a reply that never
// comes (the full 1000-poll budget), with the caller's slack at 40 ms, as
// Android gives background threads, next to the same at the default.
//
// Run it as it is (the device shim is linked in):
//   build/host/bin/reply_bench
//   build/host/bin/reply_bench --benchmark_filter=sam --benchmark_repetitions=3
// A new library's family is one more row of kFamilies.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <jni.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/frame.h"
#include "emulator/terminal.h"
#include "fake_jni.h"

#ifndef PT_LIB_DIR
#error PT_LIB_DIR must name the directory of the built deliverables
#endif

namespace {

using Bytes = std::vector<uint8_t>;

ptsim::Terminal* g_terminal = nullptr;

// A deliverable loaded as the JVM loads it, each with its own link core.
class Library {
 public:
  explicit Library(const std::string& file) {
    const std::string path = std::string(PT_LIB_DIR) + "/" + file;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      fprintf(stderr, "dlopen %s: %s\n", path.c_str(), dlerror());
      abort();
    }
  }
  ~Library() { dlclose(handle_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  template <typename F>
  F* Fn(const std::string& name) const {
    void* p = dlsym(handle_, name.c_str());
    if (p == nullptr) {
      fprintf(stderr, "no %s in the library\n", name.c_str());
      abort();
    }
    return reinterpret_cast<F*>(p);
  }

 private:
  void* handle_;
};

// One open library of a family, its JNI environment and its class prefix.
struct Session {
  Session(const std::string& file, const std::string& cls)
      : lib(file), prefix("Java_android_pt_" + cls + "_") {}
  template <typename F>
  F* Fn(const std::string& method) const {
    return lib.Fn<F>(prefix + method);
  }
  JNIEnv* env() { return jni.env(); }

  Library lib;
  std::string prefix;
  pttest::FakeJni jni;
};

using NoArgs = jint(JNIEnv*, jobject);
using Exchange = std::function<bool()>;  // one call; true when it gave the expected result

// A family: the library, its port, the emulator's set-up and, once the
// library is open, what prepares the card or printer and the one exchange
// that is measured.
struct Family {
  const char* name;
  const char* library;
  const char* cls;
  int port;
  long baud;
  std::vector<std::string> control;
  std::function<Exchange(Session&)> prepare;
  // The class's open when it takes arguments (the code stores' baud rate);
  // none: open(env, this). 0 on success.
  std::function<jint(Session&)> open = nullptr;
};

// The transcript starts at the open, so that what the open sent can be
// counted (RepliesWritten).
jint OpenFamily(const Family& f, Session& s) {
  g_terminal->transcript().Clear();
  return f.open ? f.open(s) : s.Fn<NoArgs>("open")(s.env(), nullptr);
}

// Replies in the transcript since it was last cleared.
int RepliesWritten() {
  g_terminal->controller().Sync();
  int n = 0;
  for (const ptsim::Entry& e : g_terminal->transcript().Entries()) {
    if (e.kind == ptsim::EntryKind::kReply) ++n;
  }
  return n;
}


using ActivateFn = jint(JNIEnv*, jobject, jbyteArray);
using ExeApduFn = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);
using SeekFn = jint(JNIEnv*, jobject, jbyteArray);
using VerifyFn = jint(JNIEnv*, jobject, jint, jint, jbyteArray, jint);
using ReadFn = jint(JNIEnv*, jobject, jint, jbyteArray);
using TextFn = jint(JNIEnv*, jobject, jbyteArray, jint);
using PicFn = jint(JNIEnv*, jobject, jint, jbyteArray, jint);
using StoreReadFn = jint(JNIEnv*, jobject, jbyteArray);
using PipeFn = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);
using IntArgFn = jint(JNIEnv*, jobject, jint);

// exeAPDU of a card front end, after its activate: GET CHALLENGE or SELECT.
Exchange ApduExchange(Session& s, const Bytes& apdu, jint expect) {
  s.Fn<ActivateFn>("activate")(s.env(), nullptr, s.jni.Bytes(Bytes(64)));
  auto exe = s.Fn<ExeApduFn>("exeAPDU");
  const jbyteArray request = s.jni.Bytes(apdu);
  const jbyteArray response = s.jni.Bytes(Bytes(256));
  const jint len = static_cast<jint>(apdu.size());
  return [&s, exe, request, response, len, expect] {
    return exe(s.env(), nullptr, request, len, response) == expect;
  };
}

const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};
const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};

// The reader's answer to a poll with a payment card's tracks 1 and 2 (as
// `msr swipe card 4761739001010119` builds them), as the hex of a raw fault,
// so that every poll of the library and of the raw loop finds a swipe.
std::string SwipeReplyHex() {
  const std::string track1 = "%B4761739001010119^TEST/CARDHOLDER^30121010000000000000?";
  const std::string track2 = ";4761739001010119=30121010000000000000?";
  ptsim::Frame f;
  f.module = 4;
  f.flag = 1;
  f.command = 32;
  f.body = {5};  // tracks 1 and 2
  for (const std::string& t : {track1, track2}) {
    f.body.push_back(static_cast<uint8_t>(t.size()));
    f.body.insert(f.body.end(), t.begin(), t.end());
  }
  std::string hex;
  for (char c : ptsim::Hex(ptsim::Encode(f))) {
    if (c != ' ') hex += c;
  }
  return hex;
}

const Family kFamilies[] = {
    {"sam-apdu",
     "libsam1_orbe.so",
     "Cpsam0",
     3,
     115200,
     {"sam8 atr 3B0211AA", "sam8 apdu 0084 A1B2C3D4E5F607089000"},
     [](Session& s) { return ApduExchange(s, kGetChallenge, 10); }},
    {"contact-apdu",
     "libiccard_orbe.so",
     "Ciccard",
     3,
     115200,
     {"iccard insert 3B0211AA", "iccard clear-apdus", "iccard apdu 00A4 6F0A8401A0A5059000"},
     [](Session& s) { return ApduExchange(s, kSelect, 9); }},
    {"mifare-read",
     "libmifare_orbe.so",
     "Cmifare",
     3,
     115200,
     {"nfc card mifare", "nfc block 4 00112233445566778899AABBCCDDEEFF"},
     [](Session& s) -> Exchange {
       s.Fn<SeekFn>("seek")(s.env(), nullptr, s.jni.Bytes(Bytes(16)));
       s.Fn<VerifyFn>("verifyMifareCard")(s.env(), nullptr, 0x60, 4, s.jni.Bytes(Bytes(6, 0xFF)),
                                          6);
       auto read = s.Fn<ReadFn>("readMifareCard");
       const jbyteArray block = s.jni.Bytes(Bytes(16));
       return [&s, read, block] { return read(s.env(), nullptr, 4, block) == 16; };
     }},
    {"printer-text",
     "libprinter_orbe.so",
     "Cprinter",
     2,
     3500000,
     {"printer state ready"},
     [](Session& s) -> Exchange {
       auto word = s.Fn<TextFn>("sentWord");
       const std::string line = "2 x Coffee             5.00\n";
       const jbyteArray text = s.jni.Bytes(Bytes(line.begin(), line.end()));
       const jint len = static_cast<jint>(line.size());
       return [&s, word, text, len] { return word(s.env(), nullptr, text, len) == 0; };
     }},
    // A 384-dot-wide raster of 42 lines (2016 bytes), near the longest
    // picture one frame carries.
    {"printer-picture-2k",
     "libprinter_orbe.so",
     "Cprinter",
     2,
     3500000,
     {"printer state ready"},
     [](Session& s) -> Exchange {
       auto pic = s.Fn<PicFn>("printPic");
       Bytes raster(48 * 42);
       for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i * 37);
       const jbyteArray data = s.jni.Bytes(raster);
       const jint len = static_cast<jint>(raster.size());
       return [&s, pic, data, len] { return pic(s.env(), nullptr, 384, data, len) == 0; };
     }},
    {"codestore-read",
     "libcodea_orbe.so",
     "VanAcode",
     2,
     3500000,
     {"store a 0102030405060708"},
     [](Session& s) -> Exchange {
       auto read = s.Fn<StoreReadFn>("readNum");
       const jbyteArray out = s.jni.Bytes(Bytes(16));
       return [&s, read, out] { return read(s.env(), nullptr, out) == 8; };
     },
     [](Session& s) { return s.Fn<IntArgFn>("open")(s.env(), nullptr, 3500000); }},
    // 16 bytes through the pipe and their echo (17) back: each poll reads
    // at most the request frame's 24 bytes.
    {"datapipe-echo",
     "libdatapipe_orbe.so",
     "CustomdataPipe",
     2,
     3500000,
     {"pipe clear"},
     [](Session& s) -> Exchange {
       auto sent = s.Fn<PipeFn>("sent");
       const jbyteArray request = s.jni.Bytes(Bytes(16, 0x5A));
       const jbyteArray reply = s.jni.Bytes(Bytes(64));
       return
           [&s, sent, request, reply] { return sent(s.env(), nullptr, request, 16, reply) == 17; };
     }},
    {"msr-swipe",
     "libmsr_orbe.so",
     "Cmsr",
     3,
     115200,
     {"fault 4 32 raw=" + SwipeReplyHex()},
     [](Session& s) -> Exchange {
       auto poll_fn = s.Fn<IntArgFn>("poll");
       // open does not wait for the reader's answers to its commands 32 and
       // 33: wait (bounded) until both are written, so that the first poll's
       // flush discards them on a busy machine too, instead of its taking
       // one for its reply (-1); and still try a bounded number of polls.
       for (int i = 0; i < 5000 && RepliesWritten() < 2; ++i) usleep(1000);
       for (int i = 0; i < 10 && poll_fn(s.env(), nullptr, 1000) != 0; ++i) {
       }
       return [&s, poll_fn] { return poll_fn(s.env(), nullptr, 1000) == 0; };
     }},
};

// ---- Figures gathered for the summary ----

struct Wire {
  Bytes request, reply;
};
std::map<std::string, Wire> g_wire;  // family: the frames of one exchange
std::map<std::string, double> g_us;  // benchmark name: real time per iteration, µs
bool g_failed = false;

std::string DevicePath(int port) { return "/dev/ttyMT" + std::to_string(port); }

// A control line the benchmark relies on; a refusal ends the run.
void MustControl(const char* who, const std::string& line) {
  const ptsim::Result r = g_terminal->Control(line);
  if (!r.ok) {
    fprintf(stderr, "%s: control line refused: %s: %s\n", who, line.c_str(), r.text.c_str());
    abort();
  }
}

void Setup(const Family& f) {
  g_terminal->controller().ClearFaults();
  for (const std::string& line : f.control) MustControl(f.name, line);
}

// Keeps the emulator's transcript and receipt from growing without bound;
// run with the clock paused.
void Trim(Session* s) {
  g_terminal->transcript().Clear();
  MustControl("trim", "printer clear-receipt");
  if (s != nullptr) s->jni.ClearEvents();
}

// Runs `body` with the calling thread's timer slack at `slack_ns` (0: as it
// is), and puts the slack back afterwards.
class Slack {
 public:
  explicit Slack(long slack_ns) : saved_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    if (slack_ns > 0) prctl(PR_SET_TIMERSLACK, slack_ns, 0, 0, 0);
  }
  ~Slack() { prctl(PR_SET_TIMERSLACK, saved_, 0, 0, 0); }

 private:
  long saved_;
};

void LibraryExchange(benchmark::State& state, const Family* f, long slack_ns) {
  Setup(*f);
  Session s(f->library, f->cls);
  if (OpenFamily(*f, s) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  const Exchange exchange = f->prepare(s);
  Trim(&s);
  long n = 0;
  {
    const Slack slack(slack_ns);
    for (auto _ : state) {
      if (!exchange()) {
        state.SkipWithError("unexpected result");
        break;
      }
      if (++n % 256 == 0) {
        state.PauseTiming();
        Trim(&s);
        state.ResumeTiming();
      }
    }
  }
  s.Fn<NoArgs>("close")(s.env(), nullptr);
}

// The frames of one library exchange, taken from the emulator's transcript.
bool CaptureWire(const Family& f, Wire* wire) {
  Setup(f);
  Session s(f.library, f.cls);
  if (OpenFamily(f, s) != 0) return false;
  const Exchange exchange = f.prepare(s);
  g_terminal->transcript().Clear();
  const bool ok = exchange();
  for (const ptsim::Entry& e : g_terminal->transcript().Entries()) {
    if (e.kind == ptsim::EntryKind::kRequest) wire->request = e.bytes;
    if (e.kind == ptsim::EntryKind::kReply) wire->reply = e.bytes;
  }
  s.Fn<NoArgs>("close")(s.env(), nullptr);
  return ok && !wire->request.empty() && !wire->reply.empty();
}

speed_t Speed(long baud) {
  switch (baud) {
    case 115200: return B115200;
    case 3500000: return B3500000;
    default: return B9600;
  }
}

// Opens a UART as a user would for a request/reply loop: raw, at the
// port's rate, non-blocking, input flushed.
int OpenRaw(int port, long baud) {
  const int fd = open(DevicePath(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, Speed(baud));
  cfsetospeed(&t, Speed(baud));
  tcsetattr(fd, TCSANOW, &t);
  tcflush(fd, TCIOFLUSH);
  return fd;
}

// One request written, then poll(2) and read until the whole reply is in.
bool RawRoundTrip(int fd, const Wire& w, uint8_t* buf, size_t cap) {
  if (write(fd, w.request.data(), w.request.size()) != static_cast<ssize_t>(w.request.size()))
    return false;
  size_t got = 0;
  while (got < w.reply.size()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
    const ssize_t n = read(fd, buf + got, cap - got);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return got == w.reply.size() && memcmp(buf, w.reply.data(), got) == 0;
}

void RawExchange(benchmark::State& state, const Family* f, bool hold_other) {
  Wire wire;
  if (!CaptureWire(*f, &wire)) {
    state.SkipWithError("the library's exchange failed");
    return;
  }
  g_wire[f->name] = wire;
  Trim(nullptr);
  const int other = hold_other ? OpenRaw(f->port == 3 ? 2 : 3, 115200) : -1;
  const int fd = OpenRaw(f->port, f->baud);
  if (fd < 0 || (hold_other && other < 0)) {
    state.SkipWithError("cannot open the port");
  } else {
    uint8_t buf[4096];
    long n = 0;
    for (auto _ : state) {
      if (!RawRoundTrip(fd, wire, buf, sizeof buf)) {
        state.SkipWithError("no or wrong reply");
        break;
      }
      if (++n % 256 == 0) {
        state.PauseTiming();
        Trim(nullptr);
        state.ResumeTiming();
      }
    }
  }
  const double bytes = static_cast<double>(wire.request.size() + wire.reply.size());
  state.counters["wire_us"] = bytes * 10 / static_cast<double>(f->baud) * 1e6;
  if (fd >= 0) close(fd);
  if (other >= 0) close(other);
}

void PollPeriod(benchmark::State& state, long slack_ns) {
  const Slack slack(slack_ns);
  for (auto _ : state) usleep(1000);
}

// A wait for a reply that never comes, through the SAM's exeAPDU: its full
// budget of 1000 polls.
void NoReplyWait(benchmark::State& state, long slack_ns) {
  const Family& f = kFamilies[0];
  Setup(f);
  Session s(f.library, f.cls);
  s.Fn<NoArgs>("open")(s.env(), nullptr);
  s.Fn<ActivateFn>("activate")(s.env(), nullptr, s.jni.Bytes(Bytes(64)));
  MustControl("late", "fault 8 130 no-reply");
  auto exe = s.Fn<ExeApduFn>("exeAPDU");
  const jbyteArray request = s.jni.Bytes(kGetChallenge);
  const jbyteArray response = s.jni.Bytes(Bytes(256));
  {
    const Slack slack(slack_ns);
    for (auto _ : state) {
      if (exe(s.env(), nullptr, request, 5, response) != -2) {
        state.SkipWithError("expected no reply (-2)");
        break;
      }
    }
  }
  g_terminal->controller().ClearFaults();
  s.Fn<NoArgs>("close")(s.env(), nullptr);
}

// What holding the port costs each exchange: the library's own take and give
// (its mutex and the advisory lock on the descriptor its open made), with
// nobody else on the port, against the two flock(2) calls alone on a
// descriptor of the same port opened raw.
void PortLock(benchmark::State& state, bool library) {
  const Family& f = kFamilies[0];
  Setup(f);
  Session s(f.library, f.cls);
  if (s.Fn<NoArgs>("open")(s.env(), nullptr) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  using TakeFn = int(int);
  using GiveFn = void();
  auto* take = s.lib.Fn<TakeFn>("TakePort");
  auto* give = s.lib.Fn<GiveFn>("ReleasePort");
  const int raw = library ? -1 : OpenRaw(f.port, f.baud);
  for (auto _ : state) {
    if (library) {
      if (take(1000) != 0) {
        state.SkipWithError("the port was not free");
        break;
      }
      give();
    } else if (flock(raw, LOCK_EX | LOCK_NB) != 0 || flock(raw, LOCK_UN) != 0) {
      state.SkipWithError("flock refused");
      break;
    }
  }
  if (raw >= 0) close(raw);
  s.Fn<NoArgs>("close")(s.env(), nullptr);
}

constexpr long kBackgroundSlack = 40'000'000;  // ns: Android's for background threads

benchmark::internal::Benchmark* InMicroseconds(benchmark::internal::Benchmark* b) {
  return b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void Register() {
  for (const Family& f : kFamilies) {
    const std::string n = f.name;
    InMicroseconds(benchmark::RegisterBenchmark((n + "/library").c_str(), LibraryExchange, &f, 0L));
    InMicroseconds(benchmark::RegisterBenchmark((n + "/raw").c_str(), RawExchange, &f, false));
    InMicroseconds(
        benchmark::RegisterBenchmark((n + "/raw-other-held").c_str(), RawExchange, &f, true));
  }
  InMicroseconds(benchmark::RegisterBenchmark("port-lock/library", PortLock, true));
  InMicroseconds(benchmark::RegisterBenchmark("port-lock/raw-flock", PortLock, false));
  InMicroseconds(benchmark::RegisterBenchmark("poll-period/default-slack", PollPeriod, 0L));
  InMicroseconds(
      benchmark::RegisterBenchmark("poll-period/slack-40ms", PollPeriod, kBackgroundSlack))
      ->Iterations(25);
  InMicroseconds(benchmark::RegisterBenchmark("sam-apdu/library/slack-40ms", LibraryExchange,
                                              &kFamilies[0], kBackgroundSlack));
  InMicroseconds(benchmark::RegisterBenchmark("no-reply-wait/default-slack", NoReplyWait, 0L))
      ->Iterations(2);
  InMicroseconds(
      benchmark::RegisterBenchmark("no-reply-wait/slack-40ms", NoReplyWait, kBackgroundSlack))
      ->Iterations(2);
}

// Keeps each run's real time per iteration (the median when repeated).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) g_failed = true;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Iteration ? !repeated_.count(name) : r.aggregate_name == "median") {
        g_us[name] = r.GetAdjustedRealTime();
        if (r.run_type == Run::RT_Aggregate) repeated_.insert({name, true});
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::map<std::string, bool> repeated_;
};

double Us(const std::string& name) {
  auto it = g_us.find(name);
  return it == g_us.end() ? 0 : it->second;
}

// A figure of the summary, or "-" when its benchmark did not run.
std::string Cell(double v, const char* format, bool have = true) {
  if (!have || v <= 0) return "-";
  char text[32];
  snprintf(text, sizeof text, format, v);
  return text;
}

void PrintSummary() {
  const double pause = Us("poll-period/default-slack");
  printf("\nper exchange, microseconds; implied: raw + one poll period (%s us)\n",
         Cell(pause, "%.0f").c_str());
  printf("%-20s %9s %9s %10s %9s %8s %8s %8s\n", "family", "library", "raw", "raw+other", "implied",
         "lib/raw", "lib/impl", "wire");
  for (const Family& f : kFamilies) {
    const std::string n = f.name;
    const double lib = Us(n + "/library"), raw = Us(n + "/raw");
    const auto w = g_wire.find(n);
    const double wire =
        w == g_wire.end() ? 0
                          : static_cast<double>(w->second.request.size() + w->second.reply.size()) *
                                10 / static_cast<double>(f.baud) * 1e6;
    const double implied = pause > 0 && raw > 0 ? raw + pause : 0;
    printf("%-20s %9s %9s %10s %9s %8s %8s %8s\n", f.name, Cell(lib, "%.0f").c_str(),
           Cell(raw, "%.1f").c_str(), Cell(Us(n + "/raw-other-held"), "%.1f").c_str(),
           Cell(implied, "%.0f").c_str(), Cell(lib / raw, "%.1fx", lib > 0 && raw > 0).c_str(),
           Cell(lib / implied, "%.2fx", lib > 0 && implied > 0).c_str(),
           Cell(wire, "%.0f").c_str());
  }
  printf("\nholding the port, per exchange: %s us (the two flock calls alone: %s us)\n",
         Cell(Us("port-lock/library"), "%.2f").c_str(),
         Cell(Us("port-lock/raw-flock"), "%.2f").c_str());
  printf("\ntimer slack 40 ms against the default, microseconds:\n");
  printf("  one pause (usleep 1000)      %10s against %10s\n",
         Cell(Us("poll-period/slack-40ms"), "%.0f").c_str(), Cell(pause, "%.0f").c_str());
  printf("  sam-apdu exchange            %10s against %10s\n",
         Cell(Us("sam-apdu/library/slack-40ms"), "%.0f").c_str(),
         Cell(Us("sam-apdu/library"), "%.0f").c_str());
  printf("  no-reply wait (1000 polls)   %10s against %10s\n",
         Cell(Us("no-reply-wait/slack-40ms"), "%.0f").c_str(),
         Cell(Us("no-reply-wait/default-slack"), "%.0f").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ptsim::Terminal terminal;
  if (const ptsim::Result started = terminal.StartTestbed(); !started.ok) {
    fprintf(stderr, "reply_bench: %s\n", started.text.c_str());
    return 2;
  }
  if (!terminal.nodes().AttachInProcess()) {
    fprintf(stderr, "reply_bench: no device shim in this program\n");
    return 2;
  }
  g_terminal = &terminal;
  Register();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}

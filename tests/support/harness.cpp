#include "harness.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "driven_clock.h"

#ifndef PT_LIB_DIR
#error PT_LIB_DIR must name the directory of the built deliverables
#endif

namespace pttest {

Library::Library(const std::string& file) : file_(file) {
  const std::string path = std::string(PT_LIB_DIR) + "/" + file;
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    fprintf(stderr, "dlopen %s: %s\n", path.c_str(), dlerror());
    abort();
  }
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* Library::Symbol(const std::string& name) const {
  void* p = dlsym(handle_, name.c_str());
  if (p == nullptr) {
    fprintf(stderr, "%s does not export %s\n", file_.c_str(), name.c_str());
    abort();
  }
  return p;
}

namespace {
std::atomic<int> g_watched{-2};
std::atomic<bool> g_by_pty{false};
char g_pty[64];
std::atomic<long> g_reads{0};
// Reads of a deliverable off the pty g_stray_pty (when g_stray_watch).
std::atomic<bool> g_stray_watch{false};
char g_stray_pty[64];
std::atomic<long> g_stray{0};
// Timer slack of the reading thread, lowest and highest seen at watched reads.
std::atomic<long> g_slack_lo{-1}, g_slack_hi{-1};
// Room offered to the watched reads, smallest and largest.
std::atomic<long> g_size_lo{-1}, g_size_hi{-1};
// What runs before every watched read, when g_hooked.
std::atomic<bool> g_hooked{false};
std::function<void(long)> g_hook;

// HoldPause: the pause length and how many more such pauses pass first.
std::mutex g_pause_mu;
std::condition_variable g_pause_cv;
useconds_t g_pause_us = 0;
int g_pause_left = 0;  // 0: nothing to hold
bool g_pause_held = false;
bool g_pause_go = false;

std::mutex g_log_mu;
std::vector<LogLine> g_log;

void Record(const struct __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log.push_back(LogLine{data->priority, data->tag != nullptr ? data->tag : "", message});
}
}  // namespace

void WatchReads(int fd) {
  g_hooked = false;
  g_by_pty = false;
  g_watched = fd;
  g_reads = 0;
  g_slack_lo = -1;
  g_slack_hi = -1;
  g_size_lo = -1;
  g_size_hi = -1;
}

void WatchPtyReads(const std::string& slave) {
  if (slave.empty() || slave.size() >= sizeof g_pty) {
    ADD_FAILURE() << "no pty to watch: '" << slave << "'";
    return;
  }
  g_by_pty = false;
  g_watched = -2;
  snprintf(g_pty, sizeof g_pty, "%s", slave.c_str());
  g_reads = 0;
  g_by_pty = true;
}

long ReadsSeen() { return g_reads; }

void WatchStrayReads(const std::string& slave) {
  g_stray_watch = false;
  if (slave.empty() || slave.size() >= sizeof g_stray_pty) {
    ADD_FAILURE() << "no pty to watch: '" << slave << "'";
    return;
  }
  snprintf(g_stray_pty, sizeof g_stray_pty, "%s", slave.c_str());
  g_stray = 0;
  g_stray_watch = true;
}

long StrayReads() { return g_stray; }

void StopWatchingReads() {
  g_stray_watch = false;
  WatchReads(-2);
}

void BeforeWatchedReads(std::function<void(long)> fn) {
  g_hooked = false;
  g_hook = std::move(fn);
  g_hooked = true;
}

void RunReadHook(long nth) {
  if (g_hooked.load()) g_hook(nth);
}

SlackRange SlackAtReads() { return {g_slack_lo.load(), g_slack_hi.load()}; }

ReadSizeRange ReadSizesOffered() { return {g_size_lo.load(), g_size_hi.load()}; }

void NoteReadSize(size_t n) {
  const long size = static_cast<long>(n);
  if (g_size_lo < 0 || size < g_size_lo) g_size_lo = size;
  if (size > g_size_hi) g_size_hi = size;
}

void NoteSlack() {
  const long slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (g_slack_lo < 0 || slack < g_slack_lo) g_slack_lo = slack;
  if (slack > g_slack_hi) g_slack_hi = slack;
}

// The descriptor's target as the kernel names it (the pty's slave, whatever
// path the library opened). Every read of every thread comes through here
// while a pty is watched, so the link is read with the system call itself,
// past any wrapper of the C library's calls.
bool IsPty(int fd, const char* pty) {
  char link[32], target[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return strcmp(target, pty) == 0;
}

bool Watched(int fd) {
  if (fd == g_watched.load()) return true;
  return g_by_pty.load() && IsPty(fd, g_pty);
}

// A read by code of a deliverable (lib..._orbe.so) off the watched pty.
bool FromDeliverable(const void* caller);

void NoteStray(int fd, const void* caller) {
  if (!g_stray_watch.load() || !FromDeliverable(caller)) return;
  if (!IsPty(fd, g_stray_pty)) ++g_stray;
}

void HoldPause(useconds_t us, int nth) {
  std::lock_guard<std::mutex> lock(g_pause_mu);
  g_pause_us = us;
  g_pause_left = nth;
  g_pause_held = false;
  g_pause_go = false;
}

bool ReleaseHeldPause() {
  std::lock_guard<std::mutex> lock(g_pause_mu);
  const bool held = g_pause_held;
  g_pause_go = true;
  g_pause_left = 0;
  g_pause_cv.notify_all();
  return held;
}

bool FromDeliverable(const void* caller) {
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
         strstr(info.dli_fname, "_orbe.so") != nullptr;
}

// Blocks the calling thread when this is the pause HoldPause names.
void MaybeHoldPause(useconds_t us, const void* caller) {
  std::unique_lock<std::mutex> lock(g_pause_mu);
  if (g_pause_left == 0 || us != g_pause_us || FromDeliverable(caller)) return;
  if (--g_pause_left > 0) return;
  g_pause_held = true;
  g_pause_cv.wait(lock, [] { return g_pause_go; });
}

void CaptureLog() {
  __android_log_set_logger(&Record);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  TakeLog();
}

std::vector<LogLine> TakeLog() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  std::vector<LogLine> out;
  out.swap(g_log);
  return out;
}

std::vector<std::string> LogTexts(const std::vector<LogLine>& lines, int priority,
                                  const std::string& tag) {
  std::vector<std::string> out;
  for (const LogLine& l : lines) {
    if (l.priority == priority && l.tag == tag) out.push_back(l.text);
  }
  return out;
}

namespace {
std::atomic<ptsim::Terminal*> g_served{nullptr};

ptsim::DeviceServer::Counts Counts(const char* node) {
  ptsim::Terminal* t = g_served.load();
  return t != nullptr ? t->nodes().counts(t->nodes().Find(node)) : ptsim::DeviceServer::Counts{};
}
}  // namespace

long GpioIoctls() { return Counts(ptsim::GpioDriver::kNode).ioctls; }
long SpiWrites() { return Counts(ptsim::Panel::kNode).writes; }
long SpiIoctls() { return Counts(ptsim::Panel::kNode).ioctls; }

int NodeDescriptors(const char* node) {
  ptsim::Terminal* t = g_served.load();
  if (t == nullptr) return 0;
  const int n = t->nodes().Find(node);
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long fd = strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && fd != dirfd(d) &&
        t->nodes().IsNodeDescriptor(n, static_cast<int>(fd)))
      ++count;
  }
  closedir(d);
  return count;
}

Emulated::Emulated() {
  // The UARTs' ptys first: the server names them to the shim from the attach
  // on.
  started_ = terminal_.StartTestbed();
  if (!started_.ok) return;
  // The device nodes and the UARTs on the caller's thread, through the shim
  // linked into the test executable.
  if (!terminal_.nodes().AttachInProcess()) {
    started_ = ptsim::Error("no device shim in the test executable");
    return;
  }
  g_served = &terminal_;
  // Until the loop holds the slaves of the UARTs' ptys it may open one at
  // any moment, taking a descriptor number a test just freed. Bounded by
  // polls; a loop that never settles leaves the tests to say so.
  for (int polls = 0; polls < 5000 && !terminal_.controller().Settled(); ++polls) usleep(1000);
}

Emulated::~Emulated() {
  g_served = nullptr;
  terminal_.nodes().DetachInProcess();
  terminal_.Stop();
}

std::string Emulated::PtySlave(int port) const {
  char name[64];
  const int master = terminal_.TestbedUart(port);
  if (master < 0 || ptsname_r(master, name, sizeof name) != 0) return "";
  return name;
}

std::string Emulated::DevicePath(int port) const { return "/dev/ttyMT" + std::to_string(port); }

std::string Emulated::Control(const std::string& line) {
  const ptsim::Result r = terminal_.Control(line);
  EXPECT_TRUE(r.ok) << line << ": " << r.text;
  return r.text;
}

bool Emulated::Inject(int port, const ptsim::Bytes& bytes, int reader) {
  if (port < 0 || port > 3) return false;
  const int master = terminal_.TestbedUart(port);
  if (master < 0 || write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    return false;
  }
  pollfd p = {reader, POLLIN, 0};
  return poll(&p, 1, 10000) == 1;
}

std::vector<ptsim::Bytes> Emulated::Requests() {
  // A library's last request may still be on its way to the emulator (a
  // poll budget of one gives up at once): take it in first.
  terminal_.controller().Sync();
  std::vector<ptsim::Bytes> out;
  for (const ptsim::Entry& e : terminal_.transcript().Entries()) {
    if (e.kind == ptsim::EntryKind::kRequest) out.push_back(e.bytes);
  }
  return out;
}

std::string Emulated::Printed() {
  const std::string kPrinted = "library printed: ";
  std::string out;
  for (const ptsim::Entry& e : terminal_.transcript().Entries()) {
    if (e.kind == ptsim::EntryKind::kNote && e.text.compare(0, kPrinted.size(), kPrinted) == 0)
      out += e.text.substr(kPrinted.size());
  }
  return out;
}

ptsim::Bytes Hex(const std::string& text) {
  ptsim::Bytes b;
  if (!ptsim::ParseHex(text, &b)) {
    fprintf(stderr, "bad hex in test: %s\n", text.c_str());
    abort();
  }
  return b;
}

std::string FrameHex(uint8_t module, uint8_t flag, uint8_t command, const ptsim::Bytes& body) {
  ptsim::Frame f;
  f.module = module;
  f.flag = flag;
  f.command = command;
  f.body = body;
  std::string hex;
  for (char c : ptsim::Hex(ptsim::Encode(f))) {
    if (c != ' ') hex += c;
  }
  return hex;
}

}  // namespace pttest

// Interposes read(2) for the whole test process (the executable exports it,
// so the libraries under test bind to it) and counts the calls on the watched
// descriptor before handing them on.
extern "C" ssize_t read(int fd, void* buf, size_t n) {
  using ReadFn = ssize_t (*)(int, void*, size_t);
  static ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  pttest::NoteStray(fd, __builtin_return_address(0));
  if (pttest::Watched(fd)) {
    pttest::RunReadHook(++pttest::g_reads);
    pttest::NoteSlack();
    pttest::NoteReadSize(n);
  }
  return real(fd, buf, n);
}

// Interposes usleep(3) the same way: every pause still sleeps, and moves the
// calling thread's driven clock (driven_clock.h) by what it asked for. Weak,
// so that a suite that does not sleep its library's fixed waits (the
// display's) defines its own.
extern "C" __attribute__((weak)) int usleep(useconds_t us) {
  pttest::MaybeHoldPause(us, __builtin_return_address(0));
  pttest::DrivenPause(us);
  timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
  return 0;
}

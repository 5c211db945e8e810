#include "driven_clock.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstring>

namespace pttest {
namespace {

using ClockFn = int (*)(clockid_t, struct timespec*);

ClockFn RealClock() {
  static const ClockFn real = reinterpret_cast<ClockFn>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

std::atomic<int> g_stretch{1};
std::atomic<bool> g_drive_executable{false};
// The thread's driven time; it starts at the real time of its first reading
// (-1 before), and only differences are ever used.
thread_local long long t_driven_ns = -1;
thread_local long t_pauses = 0;
thread_local long long t_paused_ns = 0;

// Whether code at `address` keeps its time by the driven clock: code of a
// deliverable (lib..._orbe.so), or of the executable itself once the suite
// asked for it (DriveTheExecutablesClock: the link core's unit suites have
// the link core built in).
bool DrivenCaller(const void* address) {
  thread_local const void* last = nullptr;
  thread_local bool last_driven = false;
  if (address == last) return last_driven;
  static const void* const exe_base = [] {
    Dl_info self{};
    return dladdr(reinterpret_cast<void*>(&DrivenPause), &self) != 0 ? self.dli_fbase : nullptr;
  }();
  Dl_info info{};
  bool driven = false;
  if (dladdr(address, &info) != 0) {
    driven = (g_drive_executable.load() && info.dli_fbase == exe_base) ||
             (info.dli_fname != nullptr && strstr(info.dli_fname, "_orbe.so") != nullptr);
  }
  last = address;
  last_driven = driven;
  return driven;
}

long long DrivenNow() {
  if (t_driven_ns < 0) {
    timespec t{};
    RealClock()(CLOCK_MONOTONIC, &t);
    t_driven_ns = static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
  }
  return t_driven_ns;
}

}  // namespace

void DriveTheExecutablesClock() { g_drive_executable = true; }

void DrivenPause(useconds_t us) {
  const long long ns = static_cast<long long>(us) * 1000 * g_stretch.load();
  t_driven_ns = DrivenNow() + ns;
  t_paused_ns += ns;
  ++t_pauses;
}

void StretchPauses(int factor) {
  g_stretch = factor > 0 ? factor : 1;
  t_pauses = 0;
  t_paused_ns = 0;
}

long DrivenPauses() { return t_pauses; }
long DrivenMicros() { return static_cast<long>(t_paused_ns / 1000); }

}  // namespace pttest

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
  if (clock == CLOCK_MONOTONIC && pttest::DrivenCaller(__builtin_return_address(0))) {
    const long long now = pttest::DrivenNow();
    ts->tv_sec = static_cast<time_t>(now / 1000000000LL);
    ts->tv_nsec = static_cast<long>(now % 1000000000LL);
    return 0;
  }
  return pttest::RealClock()(clock, ts);
}

// The device shim (see shim.h): the interposed calls, the in-process form
// (an attached server) and the writer's side of the device channel
// (channel.h).
//
// Nothing here allocates or uses the C++ runtime beyond atomics: the shim is
// preloaded into any program, a JVM included, and runs before its
// constructors and inside its signal-sensitive paths. (The one exception is
// backtrace(), only in the sanitizer builds, for a kit library's print.)
#include "devices/shim.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "devices/channel.h"

namespace {

namespace ch = ptsim::channel;

// ---- the descriptor table ------------------------------------------------

// Per descriptor: 0 for one the shim leaves alone, else the node plus one in
// the low byte and the flags below.
constexpr uint16_t kChannelFd = 0x100;  // a node of the channel (else of the attached server)
constexpr uint16_t kOrderedFd = 0x200;  // a UART: its writes follow the ring's calls
constexpr int kMaxFd = 65536;
std::atomic<uint16_t> g_fd[kMaxFd];

uint16_t FdEntry(int fd) {
  return fd >= 0 && fd < kMaxFd ? g_fd[fd].load(std::memory_order_relaxed) : 0;
}

void SetFd(int fd, uint16_t entry) {
  if (fd >= 0 && fd < kMaxFd) g_fd[fd].store(entry, std::memory_order_relaxed);
}

int NodeOf(uint16_t entry) { return (entry & 0xFF) - 1; }

// ---- the next definitions ------------------------------------------------

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using OpenAt2Fn = int (*)(int, const char*, int);
using CloseFn = int (*)(int);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using IoctlFn = int (*)(int, unsigned long, ...);
using DupFn = int (*)(int);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

WriteFn RealWrite() {
  static const WriteFn real = Next<WriteFn>("write");
  return real;
}

// ---- the in-process form -------------------------------------------------

struct Attached {
  const ptsim_device_ops* ops;
  void* ctx;
};

std::atomic<const Attached*> g_attached{nullptr};
Attached g_slots[2];
std::atomic<int> g_slot{0};

// ---- the channel ---------------------------------------------------------

ch::Header* g_ring = nullptr;    // mapped at load time when the channel is named
char g_dir[4096];                // the channel's folder, for the lock files
std::atomic<bool> g_dead{false}; // the emulator has gone: nodes fail with EIO

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// A wait on a futex word for at most kWaitMs.
void WaitOn(std::atomic<uint32_t>* word, uint32_t seen) {
  const timespec t{0, ch::kWaitMs * 1000000L};
  Futex(word, FUTEX_WAIT, seen, &t);
}

bool EmulatorThere() {
  if (g_ring->closed.load(std::memory_order_acquire) != 0) return false;
  return kill(g_ring->emulator_pid, 0) == 0 || errno == EPERM;
}

// Looks whether the emulator is still there; false (and EIO from now on)
// when it is not.
// Whether the emulator has closed the channel or gone (a look at a flag).
bool Closed() {
  if (g_dead.load(std::memory_order_relaxed)) return true;
  if (g_ring->closed.load(std::memory_order_relaxed) == 0) return false;
  g_dead = true;
  return true;
}

bool StillThere() {
  const int saved = errno;
  const bool there = EmulatorThere();
  errno = saved;
  if (!there) g_dead = true;
  return there;
}

void WakeEmulator(bool always) {
  ch::Header* h = g_ring;
  if (always) {
    if (h->consumer.exchange(ch::kAwake) != ch::kAwake) ch::Wake(&h->consumer);
    return;
  }
  if (h->consumer.load() == ch::kSleeping && h->consumer.exchange(ch::kAwake) == ch::kSleeping)
    ch::Wake(&h->consumer);
}

class WriterLock {
 public:
  WriterLock() {
    const int r = pthread_mutex_lock(&g_ring->writer_mu);
    // A writer died holding it; it had put nothing half in (entries count
    // only once the head moves past them).
    if (r == EOWNERDEAD) pthread_mutex_consistent(&g_ring->writer_mu);
    ok_ = r == 0 || r == EOWNERDEAD;
  }
  ~WriterLock() {
    if (ok_) pthread_mutex_unlock(&g_ring->writer_mu);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Room for an entry of `size` bytes at the head, with the writer lock held;
// its place in the ring, or null when the emulator has gone.
uint8_t* Reserve(uint32_t size) {
  ch::Header* h = g_ring;
  for (;;) {
    if (g_dead) return nullptr;
    uint64_t head = h->head.load(std::memory_order_relaxed);
    const uint32_t seen = h->taken.load(std::memory_order_acquire);
    const uint64_t tail = h->tail.load(std::memory_order_acquire);
    const size_t at = static_cast<size_t>(head % ch::kRingBytes);
    const size_t to_end = ch::kRingBytes - at;
    const size_t need = size <= to_end ? size : to_end + size;
    if (ch::kRingBytes - (head - tail) >= need) {
      if (size > to_end) {
        // The rest up to the end stays unused; a head's room is marked.
        if (to_end >= sizeof(ch::Entry)) {
          ch::Entry pad{static_cast<uint32_t>(to_end), ch::kPad, 0, 0, 0, 0, 0};
          memcpy(h->ring + at, &pad, sizeof pad);
        }
        head += to_end;
        h->head.store(head, std::memory_order_release);
      }
      return h->ring + head % ch::kRingBytes;
    }
    // Full: wait for the emulator to take some out.
    h->waiters.fetch_add(1);
    WakeEmulator(true);
    WaitOn(&h->taken, seen);
    h->waiters.fetch_sub(1);
    if (h->taken.load() == seen && !StillThere()) return nullptr;
  }
}

void Publish(uint32_t size) {
  ch::Header* h = g_ring;
  const uint64_t head = h->head.load(std::memory_order_relaxed) + size;
  h->head.store(head, std::memory_order_seq_cst);
  const uint32_t state = h->consumer.load();
  if (state == ch::kAwake) return;
  // A sleeping emulator is woken by the first call; a napping one once the
  // ring is an eighth full, so that it takes calls in while more come.
  if (state == ch::kSleeping ||
      head - h->tail.load(std::memory_order_relaxed) > ch::kRingBytes / 8) {
    if (h->consumer.exchange(ch::kAwake) != ch::kAwake) ch::Wake(&h->consumer);
  }
}

// The ring empty up to what has been put in by now (before a UART write).
void WaitEmpty() {
  ch::Header* h = g_ring;
  const uint64_t until = h->head.load(std::memory_order_acquire);
  if (h->tail.load(std::memory_order_acquire) >= until) return;
  h->waiters.fetch_add(1);
  WakeEmulator(true);
  while (!g_dead) {
    const uint32_t seen = h->taken.load(std::memory_order_acquire);
    if (h->tail.load(std::memory_order_acquire) >= until) break;
    WaitOn(&h->taken, seen);
    if (h->taken.load() == seen && !StillThere()) break;
  }
  h->waiters.fetch_sub(1);
}

// An entry that waits for its answer: the result, or -1 with errno.
long Call(uint16_t kind, int node, uint64_t a, uint64_t b) {
  ch::Header* h = g_ring;
  WriterLock lock;
  if (!lock.ok() || Closed()) {
    errno = EIO;
    return -1;
  }
  uint32_t call = ++h->next_call;
  if (call == 0) call = ++h->next_call;
  uint8_t* at = Reserve(sizeof(ch::Entry));
  if (at == nullptr) {
    errno = EIO;
    return -1;
  }
  const ch::Entry e{sizeof(ch::Entry), kind, static_cast<uint16_t>(node), call, 0, a, b};
  memcpy(at, &e, sizeof e);
  Publish(sizeof e);
  WakeEmulator(true);
  for (;;) {
    const uint32_t seen = h->answered.load(std::memory_order_acquire);
    if (seen == call) break;
    WaitOn(&h->answered, seen);
    if (h->answered.load(std::memory_order_acquire) != call && !StillThere()) {
      errno = EIO;
      return -1;
    }
  }
  const long result = static_cast<long>(h->answer);
  const int err = h->answer_errno;
  if (kind == ch::kOpen) {
    if (err != 0) errno = err;
    return err == 0 ? 0 : -1;
  }
  if (result < 0) errno = err;
  return result;
}

// Whether the node's posted table answers this request 0 (a sequence-locked
// read; a table being rewritten for too long counts as no).
bool IsPosted(int node, unsigned long request, unsigned long arg) {
  const ch::Node& n = g_ring->nodes[node];
  for (int tries = 0; tries < 1000; ++tries) {
    const uint32_t seq = g_ring->table_seq.load(std::memory_order_acquire);
    if (seq & 1) continue;
    bool posted = false;
    const uint32_t count = __atomic_load_n(&n.posted_count, __ATOMIC_RELAXED);
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(ch::kMaxPosted); ++i) {
      const uint64_t r = __atomic_load_n(&n.posted[i].request, __ATOMIC_RELAXED);
      const uint64_t lo = __atomic_load_n(&n.posted[i].arg_lo, __ATOMIC_RELAXED);
      const uint64_t hi = __atomic_load_n(&n.posted[i].arg_hi, __ATOMIC_RELAXED);
      if ((r == ~0ULL || r == request) && arg >= lo && arg <= hi) {
        posted = true;
        break;
      }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_ring->table_seq.load(std::memory_order_relaxed) == seq) return posted;
  }
  return false;
}

int ChannelNode(const char* path) {
  const uint32_t count = g_ring->node_count;
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(ch::kMaxNodes); ++i) {
    if (strncmp(path, g_ring->nodes[i].path, ch::kPathBytes) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The UART that `path` names, -1 for none.
int ChannelUart(const char* path) {
  const uint32_t count = g_ring->uart_count;
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(ch::kMaxUarts); ++i) {
    if (strncmp(path, g_ring->uarts[i].path, ch::kPathBytes) == 0) return static_cast<int>(i);
  }
  return -1;
}

// A new open file of the UART's pty slave (channel.h).
int OpenUart(int uart, int flags) {
  if (Closed()) {
    errno = EIO;
    return -1;
  }
  char pty[ch::kPathBytes];
  memcpy(pty, g_ring->uarts[uart].pty, sizeof pty);
  pty[sizeof pty - 1] = '\0';
  if (pty[0] != '/') {
    errno = EIO;
    return -1;
  }
  return ch::OpenUartPty(pty, flags);
}

// A new open file of the node's lock file.
int OpenLockFile(int node, int flags) {
  char path[sizeof g_dir + ch::kPathBytes + 2];
  char name[ch::kPathBytes];
  memcpy(name, g_ring->nodes[node].lock, sizeof name);
  name[sizeof name - 1] = '\0';
  if (strchr(name, '/') != nullptr || name[0] == '\0' || name[0] == '.') {
    errno = EIO;
    return -1;
  }
  snprintf(path, sizeof path, "%s/%s", g_dir, name);
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_NOFOLLOW | (flags & O_CLOEXEC)));
  if (fd < 0) {
    // The folder is gone with the emulator.
    g_dead = true;
    errno = EIO;
  }
  return fd;
}

int ChannelOpen(int node, int flags) {
  if (Closed()) {
    errno = EIO;
    return -1;
  }
  if (g_ring->nodes[node].present.load(std::memory_order_acquire) == 0 &&
      Call(ch::kOpen, node, 0, 0) != 0)
    return -1;
  return OpenLockFile(node, flags);
}

ssize_t ChannelWrite(int node, const void* bytes, size_t n) {
  if (Closed()) {
    errno = EIO;
    return -1;
  }
  if (n > ch::kMaxWrite) n = ch::kMaxWrite;
  {
    WriterLock lock;
    const uint32_t size = ch::EntrySize(n);
    uint8_t* at = lock.ok() ? Reserve(size) : nullptr;
    if (at == nullptr) {
      errno = EIO;
      return -1;
    }
    const ch::Entry e{size, ch::kWrite, static_cast<uint16_t>(node), 0, static_cast<uint32_t>(n),
                      0, 0};
    memcpy(at, &e, sizeof e);
    memcpy(at + sizeof e, bytes, n);
    Publish(size);
  }
  return static_cast<ssize_t>(n);
}

// A kit library's print, for the emulator's transcript (cut at kMaxPrint).
void ChannelPrint(const void* bytes, size_t n) {
  if (n > ch::kMaxPrint) n = ch::kMaxPrint;
  WriterLock lock;
  const uint32_t size = ch::EntrySize(n);
  uint8_t* at = lock.ok() ? Reserve(size) : nullptr;
  if (at == nullptr) return;
  const ch::Entry e{size, ch::kPrint, 0, 0, static_cast<uint32_t>(n), 0, 0};
  memcpy(at, &e, sizeof e);
  memcpy(at + sizeof e, bytes, n);
  Publish(size);
}

int ChannelIoctl(int node, unsigned long request, unsigned long arg) {
  if (Closed()) {
    errno = EIO;
    return -1;
  }
  if (!IsPosted(node, request, arg)) return static_cast<int>(Call(ch::kCall, node, request, arg));
  WriterLock lock;
  uint8_t* at = lock.ok() ? Reserve(sizeof(ch::Entry)) : nullptr;
  if (at == nullptr) {
    errno = EIO;
    return -1;
  }
  const ch::Entry e{sizeof(ch::Entry), ch::kIoctl, static_cast<uint16_t>(node), 0, 0, request, arg};
  memcpy(at, &e, sizeof e);
  Publish(sizeof e);
  return 0;
}

// Maps the channel at `path`: the ring, and its folder for the lock files.
// False when it is not a channel of this user's.
bool MapChannel(const char* path) {
  if (path == nullptr || path[0] != '/' || strlen(path) >= sizeof g_dir) return false;
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat st;
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
      static_cast<size_t>(st.st_size) >= sizeof(ch::Header))
    map = mmap(nullptr, sizeof(ch::Header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  syscall(SYS_close, fd);
  if (map == MAP_FAILED) return false;
  auto* h = static_cast<ch::Header*>(map);
  if (h->magic != ch::kMagic || h->version != ch::kVersion) {
    munmap(map, sizeof(ch::Header));
    return false;
  }
  memcpy(g_dir, path, strlen(path) + 1);
  *strrchr(g_dir, '/') = '\0';
  g_dead = false;
  g_ring = h;
  return true;
}

// The channel named in the environment, once, as the shim is loaded.
__attribute__((constructor)) void MapChannelOfEnvironment() { MapChannel(getenv(ch::kEnv)); }

// ---- the interposed calls ------------------------------------------------

// A descriptor that the shim's open gave: past the table's end it cannot be
// marked, so it is closed again (EMFILE).
int Mark(int fd, uint16_t entry) {
  if (fd >= kMaxFd) {
    syscall(SYS_close, fd);
    errno = EMFILE;
    return -1;
  }
  SetFd(fd, entry);
  return fd;
}

// The open of `path` when it is the terminal's (*claimed): a node of the
// attached server or of the channel, or a UART; -1 otherwise, for the next
// definition to open.
int OpenPath(const char* path, int flags, bool* claimed) {
  *claimed = false;
  if (path == nullptr || path[0] != '/') return -1;
  const Attached* a = g_attached.load();
  if (a != nullptr) {
    int node = -1;
    const int fd = a->ops->open(a->ctx, path, flags, &node);
    if (fd == -2) return -1;
    *claimed = true;
    return fd < 0 ? fd : Mark(fd, static_cast<uint16_t>(node + 1));
  }
  if (g_ring == nullptr) return -1;
  if (const int node = ChannelNode(path); node >= 0) {
    *claimed = true;
    const int fd = ChannelOpen(node, flags);
    return fd < 0 ? fd : Mark(fd, static_cast<uint16_t>((node + 1) | kChannelFd));
  }
  if (const int uart = ChannelUart(path); uart >= 0) {
    *claimed = true;
    if (g_ring->uarts[uart].present.load(std::memory_order_acquire) == 0) {
      errno = ENOENT;  // "node PATH absent": as on a terminal without that UART
      return -1;
    }
    const int fd = OpenUart(uart, flags);
    return fd < 0 ? fd : Mark(fd, kOrderedFd);
  }
  return -1;
}

// Every entry of the open family has this one shape: the terminal's paths
// are the shim's, every other goes to the next definition, called as
// `next(args...)`, whose descriptor is none of the shim's.
template <typename Next, typename... Args>
int OpenFamily(const char* path, int flags, Next next, Args... args) {
  bool claimed;
  const int fd = OpenPath(path, flags, &claimed);
  if (claimed) return fd;
  const int opened = next(args...);
  SetFd(opened, 0);
  return opened;
}

mode_t ModeOf(int flags, va_list ap) {
  return (flags & (O_CREAT | __O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

int Ioctl(IoctlFn real, int fd, unsigned long request, void* arg) {
  const uint16_t entry = FdEntry(fd);
  if ((entry & 0xFF) == 0) return real(fd, request, arg);
  const int node = NodeOf(entry);
  const unsigned long value = reinterpret_cast<unsigned long>(arg);
  if (entry & kChannelFd) return ChannelIoctl(node, request, value);
  const Attached* a = g_attached.load();
  if (a == nullptr) {
    errno = EIO;
    return -1;
  }
  int err = 0;
  const long r = a->ops->ioctl(a->ctx, node, request, value, &err);
  if (r < 0) errno = err;
  return static_cast<int>(r);
}

// ---- the kit libraries' prints ---------------------------------------------

// "libsam1_orbe.so": the file name of a kit library.
bool IsKitLibrary(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  const size_t n = strlen(base);
  constexpr size_t kTail = sizeof "_orbe.so" - 1;
  return n > 3 + kTail && strncmp(base, "lib", 3) == 0 && strcmp(base + n - kTail, "_orbe.so") == 0;
}

// A sanitizer's runtime, whose interceptors of fwrite and fputs stand
// between a library and the shim in the sanitizer builds.
bool IsSanitizerRuntime(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  return strncmp(base, "libasan", 7) == 0 || strncmp(base, "libubsan", 8) == 0;
}

// Whether the call on stdout came from a kit library: `caller` is the
// return address of the shim's entry point; when that lies in a sanitizer's
// interceptor, the first frame beyond the interceptors decides.
bool FromKitLibrary(const void* caller) {
  Dl_info info;
  if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  if (IsKitLibrary(info.dli_fname)) return true;
  if (!IsSanitizerRuntime(info.dli_fname)) return false;
  void* frames[8];
  const int n = backtrace(frames, 8);
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&FromKitLibrary), &self) == 0) return false;
  for (int i = 0; i < n; ++i) {
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) return false;
    if (info.dli_fbase == self.dli_fbase || IsSanitizerRuntime(info.dli_fname)) continue;
    return IsKitLibrary(info.dli_fname);
  }
  return false;
}

// Hands a kit library's print to the emulator serving the process; false
// when none does (the library then prints as it always does).
bool DivertPrint(const void* bytes, size_t n) {
  if (const Attached* a = g_attached.load(); a != nullptr) {
    if (a->ops->print != nullptr) a->ops->print(a->ctx, bytes, n);
    return true;
  }
  if (g_ring == nullptr || Closed()) return false;
  ChannelPrint(bytes, n);
  return true;
}

bool EmulatorServes() { return g_attached.load() != nullptr || (g_ring != nullptr && !g_dead); }

}  // namespace

extern "C" {

void ptsim_devices_attach(const struct ptsim_device_ops* ops, void* ctx) {
  if (ops == nullptr) {
    g_attached = nullptr;
    return;
  }
  // Two slots, so that a caller still reading the last one is not torn.
  Attached& slot = g_slots[g_slot.fetch_add(1) & 1];
  slot = Attached{ops, ctx};
  g_attached = &slot;
}

int ptsim_devices_use_channel(const char* path) {
  if (path == nullptr) {
    g_ring = nullptr;  // left mapped: a call on another thread may still read it
    return 1;
  }
  return MapChannel(path) ? 1 : 0;
}

// The mode argument of an open: there only when the flags make a file.
#define PTSIM_OPEN_MODE(flags, mode)     \
  mode_t mode;                           \
  {                                      \
    va_list ap;                          \
    va_start(ap, flags);                 \
    mode = ModeOf(flags, ap);            \
    va_end(ap);                          \
  }

int open(const char* path, int flags, ...) {
  static const OpenFn next = Next<OpenFn>("open");
  PTSIM_OPEN_MODE(flags, mode);
  return OpenFamily(path, flags, next, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const OpenFn next = Next<OpenFn>("open64");
  PTSIM_OPEN_MODE(flags, mode);
  return OpenFamily(path, flags, next, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  static const OpenAtFn next = Next<OpenAtFn>("openat");
  PTSIM_OPEN_MODE(flags, mode);
  return OpenFamily(path, flags, next, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static const OpenAtFn next = Next<OpenAtFn>("openat64");
  PTSIM_OPEN_MODE(flags, mode);
  return OpenFamily(path, flags, next, dirfd, path, flags, mode);
}

// The fortified forms, which a program built with _FORTIFY_SOURCE calls.
int __open_2(const char* path, int flags) {
  static const Open2Fn next = Next<Open2Fn>("__open_2");
  return OpenFamily(path, flags, next, path, flags);
}

int __open64_2(const char* path, int flags) {
  static const Open2Fn next = Next<Open2Fn>("__open64_2");
  return OpenFamily(path, flags, next, path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
  static const OpenAt2Fn next = Next<OpenAt2Fn>("__openat_2");
  return OpenFamily(path, flags, next, dirfd, path, flags);
}

int close(int fd) {
  static const CloseFn real = Next<CloseFn>("close");
  SetFd(fd, 0);
  return real(fd);
}

int dup(int fd) {
  static const DupFn real = Next<DupFn>("dup");
  const int to = real(fd);
  if (to >= 0) SetFd(to, FdEntry(fd));
  return to;
}

int dup2(int fd, int to) {
  static const Dup2Fn real = Next<Dup2Fn>("dup2");
  const uint16_t entry = FdEntry(fd);
  const int r = real(fd, to);
  if (r >= 0 && r != fd) SetFd(r, entry);
  return r;
}

int dup3(int fd, int to, int flags) {
  static const Dup3Fn real = Next<Dup3Fn>("dup3");
  const uint16_t entry = FdEntry(fd);
  const int r = real(fd, to, flags);
  if (r >= 0) SetFd(r, entry);
  return r;
}

ssize_t write(int fd, const void* bytes, size_t n) {
  const uint16_t entry = FdEntry(fd);
  if (entry == 0) return RealWrite()(fd, bytes, n);
  if (entry & kOrderedFd) {
    if (g_ring != nullptr && !g_dead) WaitEmpty();
    return RealWrite()(fd, bytes, n);
  }
  const int node = NodeOf(entry);
  if (entry & kChannelFd) return ChannelWrite(node, bytes, n);
  const Attached* a = g_attached.load();
  if (a == nullptr) {
    errno = EIO;
    return -1;
  }
  int err = 0;
  const long r = a->ops->write(a->ctx, node, bytes, n, &err);
  if (r < 0) errno = err;
  return static_cast<ssize_t>(r);
}

size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
  using FwriteFn = size_t (*)(const void*, size_t, size_t, FILE*);
  static const FwriteFn real = Next<FwriteFn>("fwrite");
  if (stream == stdout && size != 0 && count != 0 && EmulatorServes() &&
      FromKitLibrary(__builtin_return_address(0))) {
    const size_t n = count > SIZE_MAX / size ? SIZE_MAX : size * count;
    if (DivertPrint(bytes, n)) return count;
  }
  return real(bytes, size, count, stream);
}

int fputs(const char* text, FILE* stream) {
  using FputsFn = int (*)(const char*, FILE*);
  static const FputsFn real = Next<FputsFn>("fputs");
  if (stream == stdout && EmulatorServes() && FromKitLibrary(__builtin_return_address(0)) &&
      DivertPrint(text, strlen(text)))
    return 1;
  return real(text, stream);
}

int ioctl(int fd, unsigned long request, ...) {
  static const IoctlFn real = Next<IoctlFn>("ioctl");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return Ioctl(real, fd, request, arg);
}

#if defined(__SIZEOF_LONG__) && __SIZEOF_LONG__ == 4
// 32-bit targets built with a 64-bit time_t call ioctl under this name.
int __ioctl_time64(int fd, unsigned long request, ...) {
  static const IoctlFn real = [] {
    IoctlFn f = Next<IoctlFn>("__ioctl_time64");
    return f != nullptr ? f : Next<IoctlFn>("ioctl");
  }();
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return Ioctl(real, fd, request, arg);
}
#endif

}  // extern "C"

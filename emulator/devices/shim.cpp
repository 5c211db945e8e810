// libptsim_devices.so: the device nodes of an emulator in this process,
// without umockdev's round trips (see shim.h). Preloaded in front of
// umockdev's preload; until an emulator attaches, every call goes on to the
// next definition unchanged.
#include "devices/shim.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

struct Attached {
  const ptsim_device_ops* ops;
  void* ctx;
};

std::atomic<const Attached*> g_attached{nullptr};
Attached g_slots[2];
std::atomic<int> g_slot{0};

constexpr int kMaxFd = 4096;
// The node of each descriptor the shim opened, plus one; 0 for any other.
std::atomic<int> g_node[kMaxFd];

using OpenFn = int (*)(const char*, int, ...);
using CloseFn = int (*)(int);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using IoctlFn = int (*)(int, unsigned long, ...);

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int NodeOf(int fd) { return fd >= 0 && fd < kMaxFd ? g_node[fd].load() - 1 : -1; }

int Open(OpenFn real, const char* path, int flags, va_list ap) {
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  const Attached* a = g_attached.load();
  const int node = a != nullptr && path != nullptr ? a->ops->lookup(a->ctx, path) : -1;
  if (node < 0) return real(path, flags, mode);
  // A descriptor of its own, so that the caller's descriptors can be counted.
  int fd = memfd_create("ptsim-device", MFD_CLOEXEC);
  if (fd < 0) fd = real("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd >= 0 && fd < kMaxFd) g_node[fd] = node + 1;
  return fd;
}

int Ioctl(IoctlFn real, int fd, unsigned long request, void* arg) {
  const Attached* a = g_attached.load();
  const int node = NodeOf(fd);
  if (a == nullptr || node < 0) return real(fd, request, arg);
  int err = 0;
  const long r = a->ops->ioctl(a->ctx, node, request, reinterpret_cast<unsigned long>(arg), &err);
  if (r < 0) errno = err;
  return static_cast<int>(r);
}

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

int open(const char* path, int flags, ...) {
  static const OpenFn real = Next<OpenFn>("open");
  va_list ap;
  va_start(ap, flags);
  const int fd = Open(real, path, flags, ap);
  va_end(ap);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static const OpenFn real = Next<OpenFn>("open64");
  va_list ap;
  va_start(ap, flags);
  const int fd = Open(real, path, flags, ap);
  va_end(ap);
  return fd;
}

int close(int fd) {
  static const CloseFn real = Next<CloseFn>("close");
  if (fd >= 0 && fd < kMaxFd) g_node[fd] = 0;
  return real(fd);
}

ssize_t write(int fd, const void* bytes, size_t n) {
  static const WriteFn real = Next<WriteFn>("write");
  const Attached* a = g_attached.load();
  const int node = NodeOf(fd);
  if (a == nullptr || node < 0) return real(fd, bytes, n);
  const long r = a->ops->write(a->ctx, node, bytes, n);
  if (r < 0) errno = EINVAL;
  return static_cast<ssize_t>(r);
}

int ioctl(int fd, unsigned long request, ...) {
  static const IoctlFn real = Next<IoctlFn>("ioctl");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return Ioctl(real, fd, request, arg);
}

}  // extern "C"

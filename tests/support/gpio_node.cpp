// /dev/mtgpio inside the test process.
//
// The display library issues a GPIO request around every SPI write, so the
// cost of a request is part of what its suites and benchmarks see. umockdev's
// ioctl path carries every request over a socket to its worker thread (about
// 110 us a call); here open, ioctl and close of the node are interposed in the
// process instead, as read(2) is for the poll counts: the executable exports
// these symbols, the libraries under test bind to them, and a request on a
// descriptor of the node goes straight to the emulator's GPIO driver model
// (a lock and a log entry, well under a microsecond). The same suites thus
// check the GPIO requests on the host and in the cross builds, where no
// umockdev runs. Every other path and descriptor is handed on unchanged.
//
// An open of the node gives a real descriptor of its own (a memfd named
// "mtgpio"), so that a library's descriptors of the node can be counted in
// /proc/self/fd.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "harness.h"
#include "spi_node.h"

namespace pttest {

namespace {

std::atomic<ptsim::GpioDriver*> g_gpio{nullptr};
constexpr int kMaxFd = 4096;
std::atomic<bool> g_is_gpio[kMaxFd];
std::atomic<long> g_gpio_ioctls{0};

using OpenFn = int (*)(const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool IsNode(const char* path) {
  return path != nullptr && strcmp(path, ptsim::GpioDriver::kNode) == 0;
}

bool IsGpioFd(int fd) { return fd >= 0 && fd < kMaxFd && g_is_gpio[fd].load(); }

// The node's open: -1 with ENOENT while the driver says it is missing.
int OpenNode(OpenFn real) {
  ptsim::GpioDriver* gpio = g_gpio.load();
  if (!gpio->present()) {
    errno = ENOENT;
    return -1;
  }
  int fd = memfd_create("mtgpio", MFD_CLOEXEC);
  if (fd < 0) fd = real("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && fd < kMaxFd) g_is_gpio[fd] = true;
  return fd;
}

int Open(OpenFn real, const char* path, int flags, va_list ap) {
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  if (IsNode(path) && g_gpio.load() != nullptr) return OpenNode(real);
  if (spi::Claims(path)) return spi::Open(real);
  return real(path, flags, mode);
}

int Ioctl(IoctlFn real, int fd, unsigned long request, void* arg) {
  ptsim::GpioDriver* gpio = g_gpio.load();
  if (gpio != nullptr && IsGpioFd(fd)) {
    ++g_gpio_ioctls;
    int err = 0;
    const long result = gpio->Ioctl(request, reinterpret_cast<unsigned long>(arg), &err);
    if (result < 0) errno = err;
    return static_cast<int>(result);
  }
  if (spi::Owns(fd)) return spi::Ioctl(request, reinterpret_cast<unsigned long>(arg));
  return real(fd, request, arg);
}

}  // namespace

void ServeGpioInProcess(ptsim::GpioDriver* gpio) { g_gpio = gpio; }

long GpioIoctls() { return g_gpio_ioctls.load(); }

}  // namespace pttest

extern "C" {

int open(const char* path, int flags, ...) {
  static const pttest::OpenFn real = pttest::Next<pttest::OpenFn>("open");
  va_list ap;
  va_start(ap, flags);
  const int fd = pttest::Open(real, path, flags, ap);
  va_end(ap);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static const pttest::OpenFn real = pttest::Next<pttest::OpenFn>("open64");
  va_list ap;
  va_start(ap, flags);
  const int fd = pttest::Open(real, path, flags, ap);
  va_end(ap);
  return fd;
}

int close(int fd) {
  static const pttest::CloseFn real = pttest::Next<pttest::CloseFn>("close");
  if (fd >= 0 && fd < pttest::kMaxFd) pttest::g_is_gpio[fd] = false;
  pttest::spi::Forget(fd);
  return real(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  static const pttest::IoctlFn real = pttest::Next<pttest::IoctlFn>("ioctl");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return pttest::Ioctl(real, fd, request, arg);
}

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
// 32-bit targets built with a 64-bit time_t call ioctl under this name.
int __ioctl_time64(int fd, unsigned long request, ...) {
  static const pttest::IoctlFn real = pttest::Next<pttest::IoctlFn>("__ioctl_time64");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return pttest::Ioctl(real, fd, request, arg);
}
#endif

}  // extern "C"

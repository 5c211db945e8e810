// /dev/spiminilcd inside the test process.
//
// The display library writes every command and parameter byte as a write of
// its own, with a GPIO request around it; the panel must see each write with
// the level line 61 has at that moment. As for /dev/mtgpio (gpio_node.cpp),
// the node is served in the process: an open of it gives a descriptor of its
// own (a memfd named "spiminilcd"), and every write and ioctl on that
// descriptor goes straight to the emulator's panel on the caller's thread, so
// the level read with each write is the one the library set before it. The
// same suites thus check the SPI stream on the host and in the cross builds.
// open, close and ioctl are the ones of gpio_node.cpp, which hand the node's
// calls here; write(2) is interposed below. Everything else passes unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "harness.h"
#include "spi_node.h"

namespace pttest {

namespace {

std::atomic<ptsim::Panel*> g_panel{nullptr};
constexpr int kMaxFd = 4096;
std::atomic<bool> g_is_spi[kMaxFd];
std::atomic<long> g_writes{0};
std::atomic<long> g_ioctls{0};

using WriteFn = ssize_t (*)(int, const void*, size_t);

}  // namespace

void ServeSpiInProcess(ptsim::Panel* panel) { g_panel = panel; }

long SpiWrites() { return g_writes.load(); }
long SpiIoctls() { return g_ioctls.load(); }

namespace spi {

bool Claims(const char* path) {
  return g_panel.load() != nullptr && path != nullptr && strcmp(path, ptsim::Panel::kNode) == 0;
}

int Open(int (*real)(const char*, int, ...)) {
  ptsim::Panel* panel = g_panel.load();
  if (!panel->present()) {
    errno = ENOENT;
    return -1;
  }
  int fd = memfd_create("spiminilcd", MFD_CLOEXEC);
  if (fd < 0) fd = real("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd >= 0 && fd < kMaxFd) g_is_spi[fd] = true;
  return fd;
}

bool Owns(int fd) { return fd >= 0 && fd < kMaxFd && g_is_spi[fd].load(); }

void Forget(int fd) {
  if (fd >= 0 && fd < kMaxFd) g_is_spi[fd] = false;
}

int Ioctl(unsigned long request, unsigned long arg) {
  ++g_ioctls;
  return static_cast<int>(g_panel.load()->Ioctl(request, arg));
}

}  // namespace spi

}  // namespace pttest

extern "C" ssize_t write(int fd, const void* bytes, size_t n) {
  static const pttest::WriteFn real = reinterpret_cast<pttest::WriteFn>(dlsym(RTLD_NEXT, "write"));
  ptsim::Panel* panel = pttest::g_panel.load();
  if (panel != nullptr && pttest::spi::Owns(fd)) {
    ++pttest::g_writes;
    panel->Write(static_cast<const uint8_t*>(bytes), n);
    return static_cast<ssize_t>(n);
  }
  return real(fd, bytes, n);
}

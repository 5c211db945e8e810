// SPI link of the customer display.
//
// SpiWrite, SpiRead and SpiControl are the only places that issue write(2),
// read(2) and ioctl(2) on the SPI device. The link prints "write error: " on
// standard output, without a line end, when a write put nothing on the wire.
#include "display/atc.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

extern "C" {

int FD_COM = -1;

namespace {

const char* const kSpiDevices[] = {"/dev/spiminilcd", "/dev/spidev0.1", "/dev/spidev0.2",
                                   "/dev/spidev0.3"};

// The driver's own piece size: larger writes are split by the link.
constexpr int kSpiPiece = 1024;

// Sent once after opening; neither its effect nor its result is used.
constexpr unsigned long kSpiOpenRequest = 1;

void ReportWriteError() {
  fputs("write error: ", stdout);
  fflush(stdout);
}

ssize_t SpiWrite(int fd, const void* bytes, size_t n) { return write(fd, bytes, n); }

ssize_t SpiRead(int fd, void* bytes, size_t n) { return read(fd, bytes, n); }

int SpiControl(int fd, unsigned long request) { return ioctl(fd, request, 0); }

pthread_mutex_t g_panel = PTHREAD_MUTEX_INITIALIZER;
// The descriptor on which the holder of g_panel holds the advisory lock, -1
// for none (holder only). open and reset run with the panel held and change
// FD_COM: the lock goes with the old descriptor and is taken on the new one.
int g_panel_flocked_fd = -1;
// The thread id of g_panel's holder, 0 when free: only the holder writes its
// own id, so a thread that reads its own id holds the panel (Api_OpenSPI asks).
std::atomic<pid_t> g_panel_holder{0};

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool HoldsPanel() { return g_panel_holder.load(std::memory_order_relaxed) == ThisThread(); }

// Tries for the advisory lock: every 100 us, for up to 5 s (longer than a
// whole screen of pixels takes at the driver's 3.5 MHz, about 1.1 s).
constexpr int kLockTryUs = 100;
constexpr long kLockTries = 5L * 1000 * 1000 / kLockTryUs;

bool TakeFileLock(int fd) {
  for (long tries = 0; tries < kLockTries;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;  // no file locks on this node
    usleep(kLockTryUs);
    ++tries;
  }
  return false;
}

void WriteOneByte(unsigned char byte) {
  if (FD_COM == -1) return;
  if (SpiWrite(FD_COM, &byte, 1) <= 0) ReportWriteError();
}

}  // namespace

int Api_OpenSPI(int fdindex, int speed) {
  (void)speed;
  if (static_cast<unsigned>(fdindex) > 3) return 0;
  Api_CloseSPI();
  FD_COM = open(kSpiDevices[fdindex], O_RDWR);
  if (FD_COM == -1) return 0;
  // Opened by the panel's holder (open, reset): the new descriptor is held
  // against other processes as a drawing call holds it.
  if (HoldsPanel() && TakeFileLock(FD_COM)) g_panel_flocked_fd = FD_COM;
  SpiControl(FD_COM, kSpiOpenRequest);
  return 1;
}

int Api_CloseSPI(void) {
  if (FD_COM != -1) close(FD_COM);  // its advisory lock goes with it
  if (HoldsPanel()) g_panel_flocked_fd = -1;
  FD_COM = -1;
  return 1;
}

int Api_WriteSPI(const char* buffer, int data_len) {
  if (FD_COM == -1) return 0;
  if (data_len <= 0 || buffer == nullptr) {
    ReportWriteError();
    return 0;
  }
  // The position advances by the piece size whatever the write returned: a
  // short or failed piece does not stop the stream, only the last one counts.
  ssize_t last = 0;
  for (int done = 0; done < data_len;) {
    const int piece = data_len - done < kSpiPiece ? data_len - done : kSpiPiece;
    last = SpiWrite(FD_COM, buffer + done, static_cast<size_t>(piece));
    done += piece;
  }
  if (last > 0) return static_cast<int>(last);
  ReportWriteError();
  return 0;
}

int Api_ReadSPI(char* buffer, int data_len) {
  if (FD_COM == -1 || buffer == nullptr || data_len <= 0) return 0;
  const ssize_t n = SpiRead(FD_COM, buffer, static_cast<size_t>(data_len));
  return n > 0 ? static_cast<int>(n) : 0;
}

int Api_LockSPI(void) {
  pthread_mutex_lock(&g_panel);
  g_panel_holder.store(ThisThread(), std::memory_order_relaxed);
  g_panel_flocked_fd = FD_COM != -1 && TakeFileLock(FD_COM) ? FD_COM : -1;
  return g_panel_flocked_fd != -1 ? 1 : 0;
}

void Api_UnlockSPI(void) {
  if (g_panel_flocked_fd != -1 && g_panel_flocked_fd == FD_COM) flock(FD_COM, LOCK_UN);
  g_panel_flocked_fd = -1;
  g_panel_holder.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&g_panel);
}

void LCDWRCmd(unsigned char usCmd) { WriteOneByte(usCmd); }

void LCDWRDat(unsigned char usDat) { WriteOneByte(usDat); }

}  // extern "C"

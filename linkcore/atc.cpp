// Serial port layer.
//
// Every UART access of a library goes through the Api_ functions below;
// writeData and readData are the only places that issue write(2) and read(2).
// The termios programming lives here and nowhere else.
//
// Compile-time switches (one per library variant, set by the build):
//   ATC_QUIET_OPEN_FAILURE  no "openSerial failed" line when the device won't open
//   ATC_LOG_OPEN_FD         log "printer com fd =<fd>" once the device is open
#include "linkcore/atc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#ifdef ATC_LOG_OPEN_FD
#include "ptlog.h"
#endif

extern "C" {

int FD_COM = -1;

namespace {

const char* const kDevices[] = {"/dev/ttyMT0", "/dev/ttyMT1", "/dev/ttyMT2", "/dev/ttyMT3"};

struct BaudRow {
  int rate;
  speed_t constant;
};

// The only rates the controller's UARTs are driven at; anything else is refused.
const BaudRow kBaudTable[] = {
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
    {460800, B460800},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool LookUpBaud(int rate, speed_t* constant) {
  for (const BaudRow& row : kBaudTable) {
    if (row.rate == rate) {
      *constant = row.constant;
      return true;
    }
  }
  return false;
}

tcflag_t DataBitsFlag(int data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return 0;
  }
}

// How long an open waits for the advisory lock that another library's or
// process's exchange holds on the port: that exchange's longest budget (a
// stripe reader's poll, five seconds) plus its settle, and some room.
constexpr long long kOpenLockWaitNs = 6LL * 1000 * 1000 * 1000;
constexpr useconds_t kOpenLockTryUs = 100;

long long MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The advisory lock on a descriptor just opened, waited for within
// kOpenLockWaitNs. False when it could not be had (or the platform refuses
// file locks): the open goes on without it.
bool LockForOpen(int fd) {
  const long long deadline = MonotonicNs() + kOpenLockWaitNs;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || MonotonicNs() >= deadline) return false;
    usleep(kOpenLockTryUs);
  }
}

}  // namespace

int OpenSerial(int* fd, const char* path) {
  // O_NONBLOCK: the reply wait polls; a read must never wait for bytes.
  *fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_EXCL);
  if (*fd == -1) {
#ifndef ATC_QUIET_OPEN_FAILURE
    fputs("openSerial failed", stdout);
    fflush(stdout);
#endif
    return 0;
  }
  return 1;
}

int SetSerial(int fd, int br, int data_bits, int stop_bits, char check_mode) {
  struct termios old_cfg;
  if (tcgetattr(fd, &old_cfg) != 0) return 0;

  struct termios new_cfg = old_cfg;
  cfmakeraw(&new_cfg);
  new_cfg.c_cflag &= ~static_cast<tcflag_t>(CSIZE);

  speed_t speed;
  if (!LookUpBaud(br, &speed)) return 0;
  cfsetispeed(&new_cfg, speed);
  cfsetospeed(&new_cfg, speed);

  // Every library asks for 8-N-1; the other framings are accepted for
  // completeness and anything unknown is refused rather than guessed.
  const tcflag_t size = DataBitsFlag(data_bits);
  if (size == 0 || (stop_bits != 1 && stop_bits != 2)) return 0;
  new_cfg.c_cc[VTIME] = 0;
  new_cfg.c_cc[VMIN] = 1;
  new_cfg.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  new_cfg.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE);
  new_cfg.c_cflag |= size;
  if (stop_bits == 2) new_cfg.c_cflag |= CSTOPB;
  switch (check_mode) {
    case 'N':
    case 'n': break;
    case 'O':
    case 'o':
      new_cfg.c_cflag |= PARENB | PARODD;
      new_cfg.c_iflag |= INPCK;
      break;
    case 'E':
    case 'e':
      new_cfg.c_cflag |= PARENB;
      new_cfg.c_iflag |= INPCK;
      break;
    default: return 0;
  }

  tcflush(fd, TCIFLUSH);  // stale input from before the open is not a reply
  return tcsetattr(fd, TCSANOW, &new_cfg) == 0 ? 1 : 0;
}

void CloseSerial(int* fd) {
  if (*fd != -1) close(*fd);
  *fd = -1;
}

int writeData(int fd, const unsigned char* buffer, int length) {
  if (length < 0) return 0;
  const ssize_t n = write(fd, buffer, static_cast<size_t>(length));
  return n > 0 ? static_cast<int>(n) : 0;
}

int readData(int fd, unsigned char* buffer, int length) {
  if (length <= 0) return 0;
  const ssize_t n = read(fd, buffer, static_cast<size_t>(length));
  return n > 0 ? static_cast<int>(n) : 0;
}

int Api_OpenSerial(int fdindex, int buad) {
  if (static_cast<unsigned>(fdindex) > 3) return 0;
  // A second open without a close would leave the first descriptor open and
  // unreachable; nothing can use it any more, so it is closed first.
  CloseSerial(&FD_COM);
  if (!OpenSerial(&FD_COM, kDevices[fdindex])) return 0;
  // SetSerial's flush empties the port's input for every open file of it:
  // not while another library's or process's exchange awaits its reply there.
  const bool locked = LockForOpen(FD_COM);
  const int configured = SetSerial(FD_COM, buad, 8, 1, 'N');
  if (locked) flock(FD_COM, LOCK_UN);
#ifdef ATC_LOG_OPEN_FD
  PT_LOGD("printer com fd =%d", FD_COM);
#endif
  return configured;
}

int Api_CloseSerial(void) {
  CloseSerial(&FD_COM);
  return 1;
}

int Api_WriteSerial(const unsigned char* buffer, int data_len) {
  if (FD_COM == -1) return 0;
  const int n = writeData(FD_COM, buffer, data_len);
  if (n <= 0) {
    fputs("write error: ", stdout);
    fflush(stdout);
    return 0;
  }
  return n;
}

int Api_ReadSerial(unsigned char* buffer, int data_len) {
  if (FD_COM == -1) return 0;
  return readData(FD_COM, buffer, data_len);
}

int Api_FlushSerial(void) {
  if (FD_COM == -1) return 0;
  return tcflush(FD_COM, TCIFLUSH) == 0 ? 1 : 0;
}

int Api_LockSerial(void) {
  if (FD_COM == -1) return -1;
  for (;;) {
    if (flock(FD_COM, LOCK_EX | LOCK_NB) == 0) return 1;
    if (errno == EWOULDBLOCK) return 0;
    // EINTR: a signal came in; anything else (EACCES, EPERM, ENOLCK,
    // EOPNOTSUPP under a security policy or on an odd node) means no locks.
    if (errno != EINTR) return -1;
  }
}

void Api_UnlockSerial(void) {
  if (FD_COM != -1) flock(FD_COM, LOCK_UN);
}

}  // extern "C"

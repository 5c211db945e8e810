// GPIO layer.
//
// The driver takes one ioctl per operation; the line goes in the argument,
// by value, as its number with bit 31 set. Request numbers (Linux ioctl
// encoding, type 0x90, 4-byte argument):
//
//   0x40049002 + mode   line mode 0..3          0x40049014  output low
//   0x40049007          direction 0             0x40049015  output high
//   0x40049008          direction not 0         0x80049012  input level
//   0x4004900A          pull enable on
//   0x4004900B          pull enable off
//   0x4004900D          pull select, updown not 0
//   0x4004900E          pull select, updown 0
//
// GpioIoctl is the only place that issues ioctl(2). Nothing is cached and
// nothing is read back: each operation is exactly one request, and the
// driver's result is passed on unchanged.
#include "mtgpio.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" {

int mFD = -1;

namespace {

const char kGpioNode[] = "/dev/mtgpio";
constexpr unsigned int kPinFlag = 0x80000000u;
constexpr unsigned int kMaxMode = 3;

enum : unsigned long {
  kGpioMode0 = 0x40049002,
  kGpioDirIn = 0x40049007,
  kGpioDirOut = 0x40049008,
  kGpioPullEnable = 0x4004900A,
  kGpioPullDisable = 0x4004900B,
  kGpioPullUp = 0x4004900D,
  kGpioPullDown = 0x4004900E,
  kGpioInput = 0x80049012,
  kGpioOutLow = 0x40049014,
  kGpioOutHigh = 0x40049015,
};

int GpioIoctl(unsigned long request, unsigned int pin) {
  if (mFD <= 0) return -1;
  return ioctl(mFD, request, static_cast<unsigned long>(pin | kPinFlag));
}

}  // namespace

int openGpioDev(void) {
  // A second open without a close would leave the first descriptor open and
  // unreachable; nothing can use it any more, so it is closed first.
  closeGpioDev();
  mFD = open(kGpioNode, O_RDONLY);
  return mFD <= 0 ? -1 : 0;
}

void closeGpioDev(void) {
  if (mFD <= 0) return;
  close(mFD);
  mFD = -1;
}

int setGpioMode(unsigned int pin, unsigned int mode) {
  if (mode > kMaxMode) return -1;
  return GpioIoctl(kGpioMode0 + mode, pin);
}

int setGpioDir(unsigned int pin, unsigned int dir) {
  return GpioIoctl(dir == 0 ? kGpioDirIn : kGpioDirOut, pin);
}

int setGpioPullEnable(unsigned int pin, unsigned int enbale) {
  return GpioIoctl(enbale != 0 ? kGpioPullEnable : kGpioPullDisable, pin);
}

int setGpioPullSelect(unsigned int pin, unsigned int updown) {
  return GpioIoctl(updown != 0 ? kGpioPullUp : kGpioPullDown, pin);
}

int setGpioOut(unsigned int pin, unsigned int out) {
  return GpioIoctl(out != 0 ? kGpioOutHigh : kGpioOutLow, pin);
}

int getGpioIn(unsigned int pin) { return GpioIoctl(kGpioInput, pin); }

}  // extern "C"

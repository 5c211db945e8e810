// GPIO layer: the terminal's GPIO lines through the GPIO driver's node,
// one ioctl request per operation.
#ifndef LINKCORE_MTGPIO_H
#define LINKCORE_MTGPIO_H

#ifdef __cplusplus
extern "C" {
#endif

// Descriptor of /dev/mtgpio; -1 when the device is not open (0 or below
// counts as not open).
extern int mFD;

// 0 when the device opened, -1 otherwise.
int openGpioDev(void);
void closeGpioDev(void);

// The driver's result (0, or the level for getGpioIn); -1 when the device is
// not open, the driver refuses, or (setGpioMode) mode is above 3.
int setGpioMode(unsigned int pin, unsigned int mode);
int setGpioDir(unsigned int pin, unsigned int dir);
int setGpioPullEnable(unsigned int pin, unsigned int enbale);
int setGpioPullSelect(unsigned int pin, unsigned int updown);
int setGpioOut(unsigned int pin, unsigned int out);
int getGpioIn(unsigned int pin);

#ifdef __cplusplus
}
#endif

#endif

// SPI link of the customer display: the panel's byte channel. A command byte
// and each of its parameter bytes is one write of its own; pixel streams go
// in writes of at most 1024 bytes.
#ifndef DISPLAY_ATC_H
#define DISPLAY_ATC_H

#ifdef __cplusplus
extern "C" {
#endif

// Descriptor of the open SPI device, -1 when none.
extern int FD_COM;

// Opens device `fdindex` of the SPI table (0: /dev/spiminilcd). `speed` is
// accepted and not applied: the driver's own settings hold. 1 when open.
// Called with the panel held (Api_LockSPI), the new descriptor gets the
// advisory lock as well, and the old one's went with it.
int Api_OpenSPI(int fdindex, int speed);
// Closes the device if open. Always 1.
int Api_CloseSPI(void);
// Writes `data_len` bytes in pieces of at most 1024 bytes; the size of the
// last piece when its write went through, 0 otherwise.
int Api_WriteSPI(const char* buffer, int data_len);
// One read of up to `data_len` bytes; 0 on failure or with no device open.
int Api_ReadSPI(char* buffer, int data_len);
// One drawing call at a time on the panel: the library's mutex (its threads
// share the descriptor and the line-61 level), then the advisory lock (flock)
// on the SPI descriptor for other libraries and processes, tried for at most
// about five seconds. 1 with both, 0 with the mutex alone (the platform
// refuses file locks on the node, no device is open, or another holder kept
// it past the bound: the call goes on rather than hang). Api_UnlockSPI gives
// back what Api_LockSPI took.
int Api_LockSPI(void);
void Api_UnlockSPI(void);
// One byte each, as a write of its own. The caller sets the command/data line
// first (0 for a command, 1 for its parameters).
void LCDWRCmd(unsigned char usCmd);
void LCDWRDat(unsigned char usDat);

#ifdef __cplusplus
}
#endif

#endif

// Serial port layer: one UART per library, raw 8-N-1, non-blocking reads.
#ifndef LINKCORE_ATC_H
#define LINKCORE_ATC_H

#ifdef __cplusplus
extern "C" {
#endif

// Descriptor of the open port, -1 when none. Tests may attach the library to a
// pty of their own by storing its descriptor here.
extern int FD_COM;

int Api_OpenSerial(int fdindex, int buad);
int Api_CloseSerial(void);
int Api_WriteSerial(const unsigned char* buffer, int data_len);
int Api_ReadSerial(unsigned char* buffer, int data_len);
// Discards what the port received but nobody read yet (a late or doubled
// reply to an earlier request). 1 when done, 0 without an open port.
int Api_FlushSerial(void);
// The advisory lock (flock) on the port's descriptor that keeps the other
// libraries and processes on this port out of an exchange. Api_LockSerial
// never waits: 1 when taken, 0 when another descriptor holds it, -1 when there
// is no port or the platform refuses file locks on it (the caller goes on
// without: a refused lock must not fail a working exchange).
int Api_LockSerial(void);
void Api_UnlockSerial(void);

// The steps behind the four operations above.
int OpenSerial(int* fd, const char* path);
int SetSerial(int fd, int br, int data_bits, int stop_bits, char check_mode);
void CloseSerial(int* fd);
int writeData(int fd, const unsigned char* buffer, int length);
int readData(int fd, unsigned char* buffer, int length);

#ifdef __cplusplus
}
#endif

#endif

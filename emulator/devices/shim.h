// Device nodes of an emulated terminal inside the process, without
// umockdev's round trips.
//
// libptsim_devices.so interposes open, write, ioctl and close for the process
// it is preloaded into, in front of umockdev's preload:
//
//   LD_PRELOAD=/path/to/libptsim_devices.so:libumockdev-preload.so.0 java ...
//
// An emulator created in the process (ptsim.Emulator in a JVM) attaches its
// devices: a path it claims (/dev/mtgpio, /dev/spiminilcd) then opens as a
// descriptor of its own, and every write and ioctl on that descriptor is
// handed to the device on the caller's thread. A call then costs a function
// call, well under a microsecond, instead of a round trip to umockdev's
// worker thread (about 170 us), which matters for the display library: a dot
// is 14 writes and 6 GPIO requests. Everything else goes on to the next
// definition (umockdev's, then the C library's); without the shim, or before
// an emulator attaches, the nodes are umockdev's.
#ifndef PTSIM_DEVICES_SHIM_H
#define PTSIM_DEVICES_SHIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ptsim_device_ops {
  // The node a path names (>= 0), or -1 when the path is not the emulator's.
  int (*lookup)(void* ctx, const char* path);
  long (*write)(void* ctx, int node, const void* bytes, size_t n);
  // The ioctl's result; *err is the errno to set when it is -1.
  long (*ioctl)(void* ctx, int node, unsigned long request, unsigned long arg, int* err);
};

// Attaches the emulator's devices (ops NULL detaches). After a detach, the
// descriptors opened before are plain files that take and forget the bytes.
void ptsim_devices_attach(const struct ptsim_device_ops* ops, void* ctx);

// The name ptsim_devices_attach is looked up by in a preloaded shim.
#define PTSIM_DEVICES_ATTACH "ptsim_devices_attach"

#ifdef __cplusplus
}
#endif

#endif

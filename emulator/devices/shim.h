// Device nodes of the emulated terminal without umockdev's round trips.
//
// The shim interposes open, write, ioctl and close for the process it is
// loaded into (preloaded as libptsim_devices.so, or built into a test
// executable, which exports the wrappers). A path the attached emulator
// claims opens as a descriptor of its own, and every write and ioctl on that
// descriptor is handed to the emulator's device on the caller's thread: a
// call costs a function call, not two thread switches. Everything else goes
// on to the C library (through umockdev's preload, when it is loaded).
//
// Without an emulator in the process, a path is claimed when PTSIM_DEVICES
// names a directory with a socket of that node's name (ptsim serves one per
// node): writes go to the socket as they are, one message each, and an ioctl
// is a request there and its answer.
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

// Attaches the emulator's devices (ops NULL detaches). Descriptors opened
// while attached stay the emulator's until closed.
void ptsim_devices_attach(const struct ptsim_device_ops* ops, void* ctx);

// The name ptsim_devices_attach is looked up by in a preloaded shim.
#define PTSIM_DEVICES_ATTACH "ptsim_devices_attach"

// The ioctl message on a node's socket, and its answer.
struct ptsim_ioctl_request {
  unsigned long long request;
  unsigned long long arg;
};
struct ptsim_ioctl_answer {
  long long result;
  int err;
  int pad;
};

#ifdef __cplusplus
}
#endif

#endif

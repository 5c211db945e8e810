// The device shim: the program's side of the terminal's device nodes and
// UARTs.
//
// It interposes the calls a program makes on a node (open, openat and their
// variants, write, ioctl, close, dup; the full list is in channel.h) and
// hands the calls on the nodes the emulator serves to its device server
// (server.h); an open of a UART (/dev/ttyMT0..3) opens the slave of the pty
// whose master the emulator serves. Every other path and descriptor goes on
// to the next definition (the C library's) unchanged. It is one piece of
// code in two builds:
//
//  - libptsim_devices.so, preloaded into a program: under `ptsim run` (which
//    preloads it) it reaches the emulator process over the device channel
//    (channel.h); in a JVM with ptsim.Emulator it serves the emulator that
//    the JVM holds, on the caller's thread. It is the one preload either
//    needs:
//      LD_PRELOAD=/path/to/libptsim_devices.so java ...
//  - the object library ptsim_shim, linked into the test executables, which
//    export its symbols so that the libraries under test bind to them.
//
// The kit's libraries print "openSerial failed" and "write error: " to
// standard output (fwrite or fputs on stdout, without a line end). Where a
// program's stdout is a channel of its own (a JVM forked by Maven's Surefire
// speaks to Maven over it) those bytes corrupt it, so while an emulator
// serves the process the shim diverts them by origin: a write on stdout whose
// caller lies in a kit library (a lib*_orbe.so, found with dladdr) goes to
// the emulator's transcript as a note ("library printed: openSerial failed"),
// and every other write on stdout, the program's own, is left alone. Without
// an emulator the libraries print as they always do.
//
// An emulator in the process attaches its server with ptsim_devices_attach;
// until then, and without a channel, the terminal's paths are the system's
// (on a desktop: none).
#ifndef PTSIM_DEVICES_SHIM_H
#define PTSIM_DEVICES_SHIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ptsim_device_ops {
  // Opens the node that `path` names: a new descriptor, with *node set (-1
  // for a UART's pty, a descriptor whose calls the shim leaves alone); -1
  // with errno set when the path is the server's but cannot be opened (the
  // node is missing); -2 when the path is not the server's.
  int (*open)(void* ctx, const char* path, int flags, int* node);
  long (*write)(void* ctx, int node, const void* bytes, size_t n, int* err);
  // The ioctl's result; *err is the errno to set when it is -1.
  long (*ioctl)(void* ctx, int node, unsigned long request, unsigned long arg, int* err);
  // What a kit library wrote to standard output (below).
  void (*print)(void* ctx, const void* bytes, size_t n);
};

// Attaches the server of an emulator in this process (ops NULL detaches).
// Calls on descriptors of the nodes then fail with EIO until the next attach.
void ptsim_devices_attach(const struct ptsim_device_ops* ops, void* ctx);

// Reaches the device channel at `path` from now on, as the variable
// PTSIM_DEVICES does when the shim is loaded (NULL: no channel any more).
// Returns 1 when `path` is a channel of this user's. For tests of the channel
// within one process.
int ptsim_devices_use_channel(const char* path);

// The name ptsim_devices_attach is looked up by.
#define PTSIM_DEVICES_ATTACH "ptsim_devices_attach"

#ifdef __cplusplus
}
#endif

#endif

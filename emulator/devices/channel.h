// The device channel: how a program run by `ptsim run` reaches the device
// nodes (/dev/mtgpio, /dev/spiminilcd) that the emulator process serves, and
// finds its UARTs (/dev/ttyMT0..3).
//
// The device shim (shim.cpp), preloaded into the program, puts each call on a
// node into a ring in a shared file; the emulator's device server (server.h)
// takes the calls out in order and hands them to the devices. One ring for
// every process of the program (its children inherit it), so the calls keep
// the order in which the program made them, also across processes. A UART is
// no entry of the ring: the header names the slave of the pty whose master
// the emulator serves, and the shim opens that slave for the program's open
// of the UART's path; reads, writes, termios and locks are then the pty's.
//
// The contract:
//
//  - Bounded. The ring holds kRingBytes. A full ring makes the writer wait
//    until the emulator has taken enough out; nothing is dropped and nothing
//    grows.
//  - Whole and in order. Each write(2) arrives as one write, in the ring's
//    order with the GPIO requests, so the panel takes it with the level line
//    61 had at that moment (the request that set it came before). A write
//    longer than kMaxWrite takes its first kMaxWrite bytes and returns that
//    count, as a driver with a smaller buffer does; the caller writes the
//    rest. Before a write on a UART the shim waits until the ring is empty,
//    so SPI, GPIO and UART events reach the emulator in the program's call
//    order.
//  - Fast. A call waits for the emulator only where a result must come
//    back: an ioctl outside the node's posted table (get-in, a request the
//    driver refuses, one it does not know), and an open of a node that the
//    table shows missing. Everything else returns as soon as it is in the
//    ring; a UART's calls never enter it. The emulator takes calls out within kNapMs while the program is
//    busy, and is woken by the first call after it has slept, so no call
//    waits more than 20 ms before it reaches the devices, also when the
//    program then idles.
//  - Control lines. Before the emulator applies a control line it takes out
//    everything in the ring (what the program did before the line was
//    answered is done under the old state), and before it answers, it
//    publishes the nodes' presence and posted tables: every call made after
//    the answer sees the new state (`gpio refuse`, `gpio missing`; `gpio in`
//    needs nothing, get-in always asks).
//  - Never a hang. Every wait of the shim wakes at least every kWaitMs and
//    gives up with EIO when the emulator has closed the channel or its
//    process is gone; after that every call on a node fails with EIO.
//  - Owner-only. The channel lives in a folder made for the run (mode 0700),
//    the ring and the nodes' lock files mode 0600.
//  - Untrusted. The emulator reads the ring as the program's input: every
//    size, kind and node is checked before use, the ring's positions are the
//    emulator's own and only checked against the program's, and the first
//    entry that breaks a rule closes the channel (the program then gets EIO);
//    the emulator never waits for the program. The program can only harm
//    itself.
//  - Locks. Every open of a node is a new open file of one lock file per
//    node, shared by every process: flock(2) and fcntl locks on the node's
//    descriptors exclude each other as on a kernel node.
//
// Entry points the shim covers: open, open64, openat, openat64, __open_2,
// __open64_2, __openat_2, close, write, ioctl (and __ioctl_time64 where
// 32-bit targets name it so), dup, dup2, dup3; and fwrite and fputs on
// stdout, which is how the kit's libraries print ("openSerial failed",
// "write error: "): called from a kit library, their bytes become a kPrint
// entry instead of bytes on the program's fd 1 (see shim.h). Only absolute paths are the
// terminal's: a relative path (openat from a folder included) is the
// program's own file.
#ifndef PTSIM_DEVICES_CHANNEL_H
#define PTSIM_DEVICES_CHANNEL_H

#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace ptsim::channel {

constexpr uint32_t kMagic = 0x43445450;  // "PTDC"
constexpr uint32_t kVersion = 3;
constexpr size_t kRingBytes = size_t{1} << 20;
constexpr size_t kMaxWrite = 256 * 1024;
// The most of one library print that is kept (the kit's texts are a few
// bytes; the rest of a longer one is cut).
constexpr size_t kMaxPrint = 512;
constexpr int kMaxNodes = 8;
constexpr int kMaxPosted = 16;
constexpr int kMaxUarts = 8;
constexpr size_t kPathBytes = 64;
// The emulator's nap between looks while the program is busy, and how long
// it stays on naps after the last call before it sleeps until woken.
constexpr int kNapMs = 5;
constexpr int kBusyMs = 200;
// The longest a shim waits before it looks whether the emulator is still there.
constexpr int kWaitMs = 50;

// The environment variable that names the channel's file for the shim.
constexpr const char* kEnv = "PTSIM_DEVICES";

struct Posted {
  uint64_t request;  // ~0: every request
  uint64_t arg_lo, arg_hi;
};

// One node of the table, written by the emulator.
struct Node {
  char path[kPathBytes];  // "/dev/mtgpio"
  char lock[kPathBytes];  // the lock file's name in the channel's folder
  std::atomic<uint32_t> present;
  uint32_t posted_count;
  Posted posted[kMaxPosted];
};

// A UART of the terminal, written by the emulator.
struct Uart {
  char path[kPathBytes];  // "/dev/ttyMT3"
  char pty[kPathBytes];   // the slave of its pty: "/dev/pts/7"
  std::atomic<uint32_t> present;  // 0 after "node PATH absent": an open fails with ENOENT
};

enum ConsumerState : uint32_t { kAwake = 0, kNapping = 1, kSleeping = 2 };

struct alignas(64) Header {
  uint32_t magic;
  uint32_t version;
  int32_t emulator_pid;
  uint32_t node_count;
  // Set by the emulator when it stops serving, or when the program broke a
  // rule of the ring.
  std::atomic<uint32_t> closed;
  // Odd while the emulator rewrites the node table (a sequence lock).
  std::atomic<uint32_t> table_seq;
  Node nodes[kMaxNodes];
  uint32_t uart_count;
  Uart uarts[kMaxUarts];

  // Writers take this (robust, shared between processes) to put an entry in.
  pthread_mutex_t writer_mu;
  uint32_t next_call;  // under writer_mu

  alignas(64) std::atomic<uint64_t> head;  // bytes put in, by the writers
  alignas(64) std::atomic<uint64_t> tail;  // bytes taken out, by the emulator
  std::atomic<uint32_t> consumer;          // ConsumerState (a futex word)
  std::atomic<uint32_t> taken;             // bumped as the emulator takes (a futex word)
  std::atomic<uint32_t> waiters;           // writers waiting for room or for the ring to empty
  // The answer to the last call (entry kCall or kOpen).
  std::atomic<uint32_t> answered;  // the call's number once answered (a futex word)
  int64_t answer;
  int32_t answer_errno;

  alignas(64) uint8_t ring[kRingBytes];
};

enum Kind : uint16_t {
  kPad = 1,    // the rest of the ring up to its end is unused
  kWrite = 2,  // n bytes follow the head
  kIoctl = 3,  // a = request, b = argument; posted: nobody waits
  kCall = 4,   // the same, with an answer awaited under number `call`
  kOpen = 5,   // is the node there? answered 0 or an errno, under `call`
  kPrint = 6,  // n bytes that a kit library wrote to its standard output (node unused)
};

struct Entry {
  uint32_t size;  // the entry's bytes, head included, a multiple of 8
  uint16_t kind;
  uint16_t node;
  uint32_t call;
  uint32_t n;
  uint64_t a;
  uint64_t b;
};
static_assert(sizeof(Entry) == 32);

constexpr uint32_t EntrySize(size_t payload) {
  return static_cast<uint32_t>(sizeof(Entry) + ((payload + 7) & ~size_t{7}));
}

// What the emulator does with the entries it takes out.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void OnWrite(int node, const uint8_t* bytes, size_t n) = 0;
  // Returns the result, *err the errno when it is -1.
  virtual long OnIoctl(int node, uint64_t request, uint64_t arg, int* err) = 0;
  // 0 when the node is there, else an errno.
  virtual int OnOpen(int node) = 0;
  // What a kit library in the program wrote to its standard output.
  virtual void OnPrint(const uint8_t* bytes, size_t n) = 0;
};

// Takes out of `h`'s ring what the writers have put in, from *tail (the
// emulator's own position, not the shared one) on, about `budget` bytes at
// most, and hands each entry to `sink`; answers calls in the header. `nodes`
// is the emulator's own count of nodes (the header's may have been
// overwritten). Returns false, with `why` set, at the first entry that breaks
// a rule; *tail is then where it stopped.
bool Take(Header* h, int nodes, uint64_t* tail, size_t budget, Sink* sink, const char** why);

// Opens the slave `pty` of a UART's pty for a program's open of the UART
// with `flags`: a new open file, past the shim, with the program's access
// mode, O_NONBLOCK, O_CLOEXEC and sync flags; never as the caller's
// controlling terminal, never through a link, never making anything.
inline int OpenUartPty(const char* pty, int flags) {
  const int keep = O_ACCMODE | O_NONBLOCK | O_CLOEXEC | O_SYNC | O_DSYNC | O_APPEND;
  return static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, pty, (flags & keep) | O_NOCTTY | O_NOFOLLOW));
}

// Wakes whoever waits on the futex word `word` (shared between processes).
inline void Wake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace ptsim::channel

#endif

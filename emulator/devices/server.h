// The device server: the one place that serves the terminal's device nodes
// (/dev/mtgpio, /dev/spiminilcd) and names its UARTs (/dev/ttyMT0..3, the
// slaves of the ptys whose masters the controller serves) to every way a
// program meets the terminal.
//
//  - In the process (the test suites, a JVM with ptsim.Emulator): the device
//    shim in the process (shim.h) hands each call on a node to the server on
//    the caller's thread (AttachInProcess), and opens a UART's pty slave for
//    an open of its path.
//  - In another process (a program run by `ptsim run`): the shim preloaded
//    into it puts the calls into the device channel (channel.h), which the
//    server empties on a thread of its own (StartChannel); the channel's
//    header names the UARTs' pty slaves.
//
// The node table is the terminal's devices with a node (NodeDevice): adding
// one to the terminal is all a new device needs. Every open of a node is a
// new open file of one lock file per node, so that flock(2) on the node's
// descriptors excludes as on a kernel node; every open of a UART is a new
// open file of its pty's slave, which excludes the same way.
#ifndef PTSIM_DEVICES_SERVER_H
#define PTSIM_DEVICES_SERVER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/channel.h"
#include "devices/device.h"
#include "result.h"
#include "transcript.h"

namespace ptsim {

class DeviceServer : public channel::Sink {
 public:
  explicit DeviceServer(Transcript* transcript) : transcript_(transcript) {}
  ~DeviceServer() override;
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Adds a device's node to the table (before serving starts).
  void Add(NodeDevice* device);
  // A UART (before serving starts): an open of `path` opens `pty`, the slave
  // of its pty; a program's writes on it follow its calls on the nodes.
  void AddUart(const std::string& path, const std::string& pty);
  // The pty slave that the UART at `path` opens, null for a path that is no
  // UART.
  const char* FindUart(const char* path) const;
  // Whether the UART at `path` is there (false after "node PATH absent").
  bool UartPresent(const char* path) const;
  // The line "node PATH absent|present": the UART or node at `path` is gone
  // (an open fails with ENOENT, as on a terminal without it) or back.
  // Descriptors opened before keep working.
  Result SetPresent(const std::string& path, bool present);
  // What a kit library in a program wrote to its standard output: a note of
  // the transcript ("library printed: openSerial failed"), for every way in.
  void Print(const uint8_t* bytes, size_t n);
  int size() const { return static_cast<int>(nodes_.size()); }
  NodeDevice* device(int node) const { return nodes_[static_cast<size_t>(node)].device; }
  // The node `path` names, -1 for a path not in the table.
  int Find(const char* path) const;

  // The calls on the nodes, from every way in; counted per node.
  long Write(int node, const uint8_t* bytes, size_t n, int* err);
  long Ioctl(int node, unsigned long request, unsigned long arg, int* err);
  // A new descriptor of the node (an open file of its lock file), or -1 with
  // *err set (ENOENT while the device is missing).
  int OpenNode(int node, int flags, int* err);
  struct Counts {
    long writes = 0, ioctls = 0;
  };
  Counts counts(int node) const;
  // Whether `fd` is a descriptor of the node that OpenNode gave (a program's,
  // not the server's own lock file).
  bool IsNodeDescriptor(int node, int fd) const;

  // Serves the nodes to the device shim of this process; false when there is
  // no shim in the process.
  bool AttachInProcess();
  void DetachInProcess();

  // Serves the nodes to programs in other processes, over a channel whose
  // files are made in `dir` (which must exist, owner-only); the program finds
  // it by the variable channel::kEnv, set to channel_path().
  Result StartChannel(const std::string& dir);
  const std::string& channel_path() const { return channel_path_; }
  // Takes in what is left, closes the channel (its programs get EIO from
  // then on) and removes its files (and the folder ServePrograms made).
  void StopChannel();
  // For `ptsim run`: the channel in a private folder of its own, and the
  // environment of the programs started from now on set to reach it (the
  // shim `shim`, preloaded in front of what is preloaded already).
  Result ServePrograms(const std::string& shim);
  // The device shim beside the running executable: ../lib/ptsim/ of an
  // install, else ../lib/ of the build tree (libptsim_devices.so).
  static std::string ShimBesideExecutable();
  // Everything the program has put into the channel so far has reached the
  // devices (control lines and queries call this first).
  void Drain();
  // The nodes' presence and posted requests, for the channel's programs
  // (after every control line).
  void Publish();

  // channel::Sink: the channel's entries.
  void OnWrite(int node, const uint8_t* bytes, size_t n) override;
  long OnIoctl(int node, uint64_t request, uint64_t arg, int* err) override;
  int OnOpen(int node) override;
  void OnPrint(const uint8_t* bytes, size_t n) override;

 private:
  struct Node {
    NodeDevice* device;
    int lock_fd;  // the node's lock file in the process (a memfd), -1 until needed
    std::unique_ptr<std::atomic<long>> writes, ioctls;
  };
  void Serve();
  // Takes out what the ring holds now; false when the program broke a rule.
  bool TakeLocked(size_t budget);
  void Close(const char* why);

  Transcript* transcript_;
  std::vector<Node> nodes_;
  struct Uart {
    std::string path, pty;
    std::unique_ptr<std::atomic<bool>> present;
  };
  std::vector<Uart> uarts_;
  mutable std::mutex lock_files_mu_;
  bool attached_ = false;

  // The channel.
  std::string channel_dir_, channel_path_;
  bool own_dir_ = false;
  // The ring's life: control lines, queries and the page's watch drain it
  // and publish into it from their own threads while the run's end unmaps
  // it; ring_mu_ is held for each of those, and taken before take_mu_.
  std::mutex ring_mu_;
  channel::Header* ring_ = nullptr;
  uint64_t tail_ = 0;
  std::mutex take_mu_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ptsim

#endif

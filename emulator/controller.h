// The peripheral controller at the far end of the UARTs: reads request frames
// from the ports it serves, dispatches them by module to the models, and
// answers one frame per request, bent by whatever faults a test has set.
#ifndef PTSIM_CONTROLLER_H
#define PTSIM_CONTROLLER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "model.h"
#include "transcript.h"

namespace ptsim {

// How the reply to one module/command is bent. Several may be combined.
struct Fault {
  int times = -1;         // replies it still applies to; -1: until cleared
  int after = 0;          // matching requests it lets through untouched first
  bool no_reply = false;  // send nothing
  int delay_ms = 0;       // wait before answering
  std::optional<uint8_t> flag, module, command, result;  // overwrite these reply bytes
  bool bad_checksum = false;                             // checksum off by one
  Bytes noise;               // written just before the frame, in the same write
  size_t split = 0;          // write the frame in pieces of this many bytes
  bool twice = false;        // the frame twice in one write
  bool hold = false;         // keep the reply until the control line `release`
  std::optional<Bytes> raw;  // these bytes instead of the reply frame
};

class Controller {
 public:
  Controller();
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Serves `module` on UART `port` with `model`; the model's name addresses
  // it in control lines.
  void AddModel(int port, uint8_t module, std::shared_ptr<Model> model);
  Model* FindModel(const std::string& name) const;
  // The model whose verbs() include `verb`, or null.
  Model* FindModelByVerb(const std::string& verb) const;
  // The module a model's name addresses, or nullopt.
  std::optional<uint8_t> FindModule(const std::string& name) const;
  // The control lines of the controller and of every model (only those of
  // `model` when it is not empty; nullopt when there is no such model).
  std::optional<std::string> Help(const std::string& model = {}) const;

  // The master side of a UART's pty; the controller reads requests from it
  // and writes replies to it. It does not own the descriptor.
  void AttachPort(int port, int fd);

  void Start();
  void Stop();

  // module, command (-1: every command of the module)
  void SetFault(uint8_t module, int command, const Fault& fault);
  void ClearFaults();
  // The faults in force, one a line as a fault line sets them
  // ("sam8 apdu delay=50ms"), for a page that shows them.
  std::vector<std::string> Faults() const;
  // Runs `look` with the models locked, as the loop holds them while it
  // serves a request, so that the caller copies a model's state whole. It
  // must be quick: a copy, nothing more.
  void Inspect(const std::function<void()>& look);

  // One line of the control language; see control.cpp for the grammar.
  // Lines from outside (sockets, Java, scenario files) are untrusted: any
  // bytes give an answer or a clear error, never a crash. They reach it
  // through Terminal::Control, which has checked them (CheckLine).
  Result Control(const std::string& line);

  // A line of the control language as the transcript shows it: each
  // model's secret words masked by the model's own grammar (ShownControl),
  // comments left out; a line its model cannot read is its verb and
  // "(masked)".
  std::string ShownLine(const std::string& line) const;

  Transcript& transcript() { return transcript_; }
  // Replies written to the ports so far, each counted once its last piece is
  // out. Tests wait on it before a request that must not meet a late reply.
  long written() const { return written_; }
  // Returns once the loop has taken in and answered every byte written to
  // the ports before the call (a reply a fault delays included; one it holds
  // stays held). Tests call it before they look at the transcript.
  void Sync();
  // True once the loop holds the slave of every pty it serves (or has given
  // the port up): from then on it opens no descriptor of its own, so tests
  // that count or reuse descriptor numbers may start.
  bool Settled() const;

  // The fault as a fault line's options write it ("delay=50ms no-reply"), for
  // the transcript's marks.
  static std::string Describe(const Fault& fault);

  // What goes back for one request: the bytes, written in pieces of `split`
  // bytes (0: one write) after `delay_ms`.
  struct Outgoing {
    Bytes wire;
    size_t split = 0;
    int delay_ms = 0;
    bool hold = false;
    // The reply's unless_followed_by: written after kWithdrawWindow unless
    // that command reaches the module first.
    std::optional<uint8_t> unless;
  };
  // Handles one request as if it had arrived on `port`. Used by the serving
  // loop and by tests of the models and faults.
  Outgoing Serve(int port, const Frame& request, const Bytes& raw);

 private:
  struct Route {
    int port;
    std::shared_ptr<Model> model;
  };
  struct Port {
    int index;
    int fd;
    FrameDecoder decoder;
    int held = -1;      // the pty's slave, held by the emulator from the attach on
    bool gone = false;  // hung up for good: no longer polled
  };

  void Loop();
  void HoldSlave(size_t i);
  // Makes the loop look again at the ports and at running_.
  void Wake();
  std::optional<Fault> TakeFault(uint8_t module, uint8_t command);
  // A reply that `model` gives unasked after a control line, recorded in the
  // transcript, and the descriptor of its port (-1 when none is attached).
  Outgoing TakeLateReply(Model* model, int* fd);
  void Write(int fd, const Bytes& bytes, size_t split);
  // Writes the replies and notes of models that answer later (their card
  // has answered, or has news).
  void ServeLate();
  std::atomic<bool> late_{false};

  mutable std::mutex mu_;  // models, faults and ports; the loop holds it while serving
  std::map<uint8_t, Route> routes_;
  std::map<std::pair<int, int>, Fault> faults_;
  std::vector<Port> ports_;
  Transcript transcript_;
  // Reads once from port `i` (descriptor `fd`) and answers every frame it
  // completes: 1 when it read something, 0 when there was nothing, -1 when
  // the far end has hung up.
  int ServeReadable(size_t i, int fd);
  // In the loop: takes in what every port has, if a Sync() asked for it.
  void SyncPorts();
  std::mutex sync_mu_;
  std::condition_variable sync_cv_;
  uint64_t sync_asked_ = 0;  // guarded by sync_mu_
  uint64_t sync_done_ = 0;   // guarded by sync_mu_
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<long> written_{0};
  // Replies kept by a `hold` fault, with the descriptor each is for, in the
  // order they were due; `release` writes them.
  struct Held {
    int fd;
    Outgoing out;
  };
  std::vector<Held> held_;  // guarded by mu_
  // Replies waiting out kWithdrawWindow, in the order they are due.
  struct Deferred {
    int fd;
    int port;
    uint8_t module;
    uint8_t unless;
    std::chrono::steady_clock::time_point due;
    Outgoing out;
  };
  std::vector<Deferred> deferred_;  // guarded by mu_
  // Withdraws the deferred reply that `request` cancels, telling its model;
  // called with mu_ held.
  void WithdrawDeferred(int port, const Request& request, Model* model);
  // Writes the deferred replies that are due; the milliseconds until the
  // next one is, or -1 when none waits.
  int WriteDueDeferred();
  int wake_[2] = {-1, -1};
};

}  // namespace ptsim

#endif

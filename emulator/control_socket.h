// Control lines from outside a running program: `ptsim run --control SOCKET`
// listens on a UNIX stream socket, `ptsim control SOCKET LINE...` talks to it.
//
// On the socket a client writes control lines, each ending in '\n', and gets
// one answer per line, in order:
//
//   ok LEN\n  then LEN bytes of answer (empty for settings)
//   error LEN\n  then LEN bytes of the reason
//
// A line longer than kMaxControlLine bytes is answered with an error and the
// connection is closed; so is a client that leaves more than that unended.
// The socket is created owner-only (0600), and the server serves up to eight
// clients at once, each line handed to the terminal in the order it came. It
// never waits on a client: one that stops reading its answers gets no more
// lines handled, and one that makes no progress for kControlIdle is hung up,
// as is the one idle the longest when a ninth comes.
#ifndef PTSIM_CONTROL_SOCKET_H
#define PTSIM_CONTROL_SOCKET_H

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model.h"

namespace ptsim {

constexpr size_t kMaxControlLine = 16384;
constexpr std::chrono::milliseconds kControlIdle{60000};

class ControlServer {
 public:
  using Handler = std::function<Result(const std::string& line)>;

  ControlServer() = default;
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens on `path` (a stale socket left by an earlier run is replaced; a
  // live one, or any other file, is an error) and serves lines with `handler`
  // on a thread of its own until Stop().
  Result Start(const std::string& path, Handler handler);
  // Stops serving, closes every connection and removes the socket.
  void Stop();
  // How long a client may go without progress (before Start; tests).
  void SetIdleLimit(std::chrono::milliseconds idle) { idle_ = idle; }

 private:
  void Loop();

  std::string path_;
  Handler handler_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::chrono::milliseconds idle_ = kControlIdle;
};

// Sends `lines` one by one to the server at `path`. `answer` is called with
// each line's result; sending stops after the first error. Fails when the
// server cannot be reached or hangs up.
Result SendControl(const std::string& path, const std::vector<std::string>& lines,
                   const std::function<void(const std::string& line, const Result&)>& answer);

}  // namespace ptsim

#endif

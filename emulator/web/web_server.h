// The terminal in a browser: `ptsim run --web [ADDR:]PORT` serves a page that
// shows the customer display and the receipt as they change, the devices'
// state and the transcript as it grows, and drives the terminal with control
// lines.
//
// The server (cpp-httplib) runs on threads of its own beside the controller
// loop. What the page shows is copied from the models under their locks and
// encoded (PNG, JSON) outside them by one watcher thread (live.h); every page
// gets the changes on an event stream with a bounded buffer, and a page that
// does not keep up is dropped, so neither a slow page nor a stalled one holds
// up a reply, the transcript or another page.
//
// Every action of the page is a control line, handed to the same dispatch as
// the control socket's (the handler given to Start), restricted to the verbs
// the page's panels need; a file it names is a bare name in the run's folder.
//
// Safety, for a server on a developer's machine:
//   - it listens on 127.0.0.1 unless an address is given;
//   - every route wants the run's random token: in the address printed at the
//     start (?token=...), which the first visit trades for a cookie (HttpOnly,
//     SameSite=Strict);
//   - the Host header must name the server by an IP address or as localhost
//     (a page of another name that resolves to us, DNS rebinding, is
//     refused), and an Origin header, when there is one, must be the page's
//     own, so that no other site in the same browser reads or drives it;
//   - a change is a POST with a JSON body (which no cross-site form can send);
//   - uploads are size-limited and written only inside the run's folder.
// A request refused or malformed gets a 4xx with the reason in plain text.
#ifndef PTSIM_WEB_WEB_SERVER_H
#define PTSIM_WEB_WEB_SERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "result.h"

namespace ptsim {

class Terminal;
class Live;

// What a page may upload: a card dump is 1 KiB, a card file a few lines.
constexpr size_t kMaxUpload = 64 * 1024;

// "[ADDR:]PORT" of --web: ADDR an IPv4 address (or [IPv6]), PORT 0..65535.
struct WebAddress {
  std::string host = "127.0.0.1";
  int port = 0;
  bool given = false;  // an address was given (not the loopback default)
};
Result ParseWebAddress(const std::string& text, WebAddress* out);
bool IsLoopback(const std::string& host);

class WebServer {
 public:
  // Runs `line`; `as_sent` is the line as the page sent it, for the
  // transcript's note (a file name is bare there, `line` holds its path).
  using Handler = std::function<Result(const std::string& line, const std::string& as_sent)>;

  WebServer();
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Serves what `live` (started) watches at `address`. `handler` runs the
  // page's control lines (the one dispatch, which notes them in the
  // transcript); `run_dir` is the page's folder in the run's (ptsim run
  // gives it the uploads/ of --out DIR, so that no upload takes the place of
  // the run's own files), where uploads go and file names of control lines
  // point.
  Result Start(Live* live, const WebAddress& address, const std::string& run_dir, Handler handler);
  void Stop();
  // How the answer to a control line names the line, for the page's list of
  // what it sent: `shown` masks its secrets (the terminal's ShownLine).
  // Until it is set the line is named as it came.
  void ShowLinesAs(std::function<std::string(const std::string&)> shown);
  // The address to open, token included: "http://127.0.0.1:41234/?token=...".
  std::string url() const;
  int port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A folder of the run's own (mode 0700) for the page's files when there is
// no --out folder: its path, or why none can be made.
Result PrivateFolder();
// Removes it with the files in it.
void RemovePrivateFolder(const std::string& dir);

// Checks a control line from the page against the verbs its panels use, and
// puts the run's folder in front of the bare file name it names. Returns the
// line to run, or an error that says why it is refused.
Result PageLine(const std::string& line, const std::string& run_dir);
// Whether `name` is a plain file name: letters, digits, '.', '-', '_', not
// starting with '.', at most 64 bytes.
bool BareName(const std::string& name);

}  // namespace ptsim

#endif

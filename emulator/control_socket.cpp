#include "control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ptsim {

namespace {

constexpr size_t kMaxClients = 8;

Result MakeAddress(const std::string& path, sockaddr_un* addr) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) {
    return Error("control socket path must be 1 to " + std::to_string(sizeof addr->sun_path - 1) +
                 " bytes long: " + path);
  }
  memcpy(addr->sun_path, path.c_str(), path.size());
  return Ok();
}

// A connection to the server at `path`, in *fd.
Result Connect(const std::string& path, int* fd) {
  sockaddr_un addr;
  if (Result r = MakeAddress(path, &addr); !r.ok) return r;
  *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) return Error(std::string("socket: ") + strerror(errno));
  if (connect(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const Result r = Error(path + ": " + strerror(errno));
    close(*fd);
    *fd = -1;
    return r;
  }
  return Ok();
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::string AnswerBytes(const Result& r) {
  return std::string(r.ok ? "ok " : "error ") + std::to_string(r.text.size()) + "\n" + r.text;
}

struct Client {
  int fd;
  std::string pending;  // bytes received, not yet handled
  std::string out;      // answers not yet sent
  size_t sent = 0;      // of out
  bool closing = false;  // hang up once out is sent
  std::chrono::steady_clock::time_point last;  // the last byte taken or sent
};

// Sends what the client will take now; false when it has hung up.
bool SendSome(Client& c) {
  while (c.sent < c.out.size()) {
    const ssize_t n =
        send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.sent += static_cast<size_t>(n);
      c.last = std::chrono::steady_clock::now();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  c.out.clear();
  c.sent = 0;
  return true;
}

}  // namespace

ControlServer::~ControlServer() { Stop(); }

Result ControlServer::Start(const std::string& path, Handler handler) {
  sockaddr_un addr;
  if (Result r = MakeAddress(path, &addr); !r.ok) return r;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Error(path + ": exists and is not a socket");
    int live = -1;
    if (Connect(path, &live).ok) {
      close(live);
      return Error(path + ": another run is listening there");
    }
    unlink(path.c_str());  // left behind by a run that ended without cleaning up
  }
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return Error(std::string("socket: ") + strerror(errno));
  // Owner-only from the moment it exists: whoever can connect can drive the
  // terminal.
  const mode_t old = umask(077);
  const int bound = bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bind_errno = errno;
  umask(old);
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(listen_, 4) != 0) {
    const Result r = Error(path + ": " + strerror(bound != 0 ? bind_errno : errno));
    close(listen_);
    listen_ = -1;
    return r;
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    const Result r = Error(std::string("pipe: ") + strerror(errno));
    close(listen_);
    listen_ = -1;
    unlink(path.c_str());
    return r;
  }
  path_ = path;
  handler_ = std::move(handler);
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
  return Ok();
}

void ControlServer::Stop() {
  if (!running_.exchange(false)) return;
  const char b = 0;
  (void)!write(wake_[1], &b, 1);
  thread_.join();
  close(listen_);
  close(wake_[0]);
  close(wake_[1]);
  listen_ = wake_[0] = wake_[1] = -1;
  unlink(path_.c_str());
}

// One thread serves every client, and never waits on one: a client's answers
// wait in its own buffer until it reads them, and its next line is taken only
// once they are gone, so a client that stops reading holds nothing but its
// own answers. One that makes no progress for kControlIdle (sends no byte,
// takes none of its answers) is hung up, and so is the one idle the longest
// when a client comes while the table is full.
void ControlServer::Loop() {
  using Clock = std::chrono::steady_clock;
  std::vector<Client> clients;
  char buf[4096];
  const std::string too_long =
      AnswerBytes(Error("control line too long (at most " + std::to_string(kMaxControlLine) +
                        " bytes)"));
  while (running_) {
    // Lines already received, one answer at a time.
    for (Client& c : clients) {
      size_t end;
      while (c.out.empty() && !c.closing && (end = c.pending.find('\n')) != std::string::npos) {
        const std::string line = c.pending.substr(0, end);
        c.pending.erase(0, end + 1);
        if (line.size() > kMaxControlLine) {
          c.out = too_long;
          c.closing = true;
        } else {
          c.out = AnswerBytes(handler_(line));
        }
        if (!SendSome(c)) {
          c.closing = true;
          c.out.clear();
        }
      }
      if (c.out.empty() && !c.closing && c.pending.size() > kMaxControlLine) {
        c.out = too_long;
        c.closing = true;
        if (!SendSome(c)) c.out.clear();
      }
    }
    // Gone: hung up, done with, or idle too long.
    const Clock::time_point now = Clock::now();
    for (size_t k = clients.size(); k-- > 0;) {
      Client& c = clients[k];
      if ((c.closing && c.out.empty()) || now - c.last > idle_) {
        close(c.fd);
        clients.erase(clients.begin() + static_cast<long>(k));
      }
    }
    std::vector<pollfd> fds;
    fds.push_back(pollfd{wake_[0], POLLIN, 0});
    fds.push_back(pollfd{listen_, POLLIN, 0});
    Clock::time_point deadline = Clock::time_point::max();
    for (const Client& c : clients) {
      fds.push_back(pollfd{c.fd, static_cast<short>(!c.out.empty() ? POLLOUT : POLLIN), 0});
      deadline = std::min(deadline, c.last + idle_);
    }
    int timeout = -1;
    if (!clients.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    for (size_t k = 0; k < clients.size(); ++k) {
      Client& c = clients[k];
      const short ev = fds[k + 2].revents;
      if (ev == 0) continue;
      if (!c.out.empty()) {
        if (!SendSome(c)) {
          c.closing = true;
          c.out.clear();
        }
      } else if (ev & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          c.pending.append(buf, static_cast<size_t>(n));
          c.last = Clock::now();
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          c.closing = true;  // hung up; what it left unended is dropped
        }
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (clients.size() >= kMaxClients) {
          // The one idle the longest makes room: a full table of idle
          // clients must not lock out a live one.
          size_t oldest = 0;
          for (size_t k = 1; k < clients.size(); ++k) {
            if (clients[k].last < clients[oldest].last) oldest = k;
          }
          close(clients[oldest].fd);
          clients.erase(clients.begin() + static_cast<long>(oldest));
        }
        clients.push_back(Client{fd, {}, {}, 0, false, Clock::now()});
      }
    }
  }
  for (const Client& c : clients) close(c.fd);
}

Result SendControl(const std::string& path, const std::vector<std::string>& lines,
                   const std::function<void(const std::string&, const Result&)>& answer) {
  int fd = -1;
  if (Result r = Connect(path, &fd); !r.ok) return r;
  std::string in;
  char buf[4096];
  Result reached = Ok();
  for (const std::string& line : lines) {
    if (line.find('\n') != std::string::npos) {
      answer(line, Error("a control line cannot hold a line break"));
      break;
    }
    if (!SendAll(fd, line + "\n")) {
      reached = Error(path + ": the emulator hung up");
      break;
    }
    // The answer: a header line, then as many bytes as it says.
    Result r;
    size_t need = std::string::npos;
    size_t header = 0;
    while (true) {
      if (need == std::string::npos) {
        const size_t nl = in.find('\n');
        if (nl != std::string::npos) {
          const std::string head = in.substr(0, nl);
          const size_t space = head.find(' ');
          r.ok = head.compare(0, space, "ok") == 0;
          need = strtoul(head.c_str() + (space == std::string::npos ? 0 : space + 1), nullptr, 10);
          header = nl + 1;
        } else if (in.size() > 64) {
          break;  // not an answer of ours
        }
      }
      if (need != std::string::npos && in.size() >= header + need) break;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    if (need == std::string::npos || in.size() < header + need) {
      reached = Error(path + ": the emulator hung up before answering");
      break;
    }
    r.text = in.substr(header, need);
    in.erase(0, header + need);
    answer(line, r);
    if (!r.ok) break;
  }
  close(fd);
  return reached;
}

}  // namespace ptsim

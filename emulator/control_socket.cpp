#include "control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
  std::string pending;  // bytes of a line not yet ended
};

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

void ControlServer::Loop() {
  std::vector<Client> clients;
  char buf[4096];
  while (running_) {
    std::vector<pollfd> fds;
    fds.push_back(pollfd{wake_[0], POLLIN, 0});
    // While the table is full, new clients wait in the listen queue.
    fds.push_back(pollfd{listen_, static_cast<short>(clients.size() < kMaxClients ? POLLIN : 0), 0});
    for (const Client& c : clients) fds.push_back(pollfd{c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    std::vector<bool> drop(clients.size(), false);
    for (size_t k = 0; k < clients.size(); ++k) {
      if (fds[k + 2].revents == 0) continue;
      Client& c = clients[k];
      const ssize_t n = read(c.fd, buf, sizeof buf);
      if (n <= 0) {
        drop[k] = true;
        continue;
      }
      c.pending.append(buf, static_cast<size_t>(n));
      size_t start = 0, end;
      while (!drop[k] && (end = c.pending.find('\n', start)) != std::string::npos) {
        const std::string line = c.pending.substr(start, end - start);
        start = end + 1;
        const Result r =
            line.size() > kMaxControlLine
                ? Error("control line too long (at most " +
                               std::to_string(kMaxControlLine) + " bytes)")
                : handler_(line);
        if (!SendAll(c.fd, AnswerBytes(r)) || line.size() > kMaxControlLine) drop[k] = true;
      }
      c.pending.erase(0, start);
      if (!drop[k] && c.pending.size() > kMaxControlLine) {
        (void)SendAll(c.fd, AnswerBytes(Error("control line too long (at most " +
                                               std::to_string(kMaxControlLine) + " bytes)")));
        drop[k] = true;
      }
    }
    for (size_t k = clients.size(); k-- > 0;) {
      if (drop[k]) {
        close(clients[k].fd);
        clients.erase(clients.begin() + static_cast<long>(k));
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients.push_back(Client{fd, {}});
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

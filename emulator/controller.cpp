#include "controller.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ptsim {

Controller::Controller() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

Controller::~Controller() {
  Stop();
  for (auto& [module, route] : routes_) route.model->SetWake(nullptr);
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
  for (const Port& p : ports_) {
    if (p.held >= 0) close(p.held);
  }
}

void Controller::AddModel(int port, uint8_t module, std::shared_ptr<Model> model) {
  std::lock_guard<std::mutex> lock(mu_);
  model->SetWake([this] {
    late_ = true;
    Wake();
  });
  routes_[module] = Route{port, std::move(model)};
}

Model* Controller::FindModel(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [module, route] : routes_) {
    if (route.model->name() == name) return route.model.get();
  }
  return nullptr;
}

Model* Controller::FindModelByVerb(const std::string& verb) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [module, route] : routes_) {
    for (const std::string& v : route.model->verbs()) {
      if (v == verb) return route.model.get();
    }
  }
  return nullptr;
}

std::optional<uint8_t> Controller::FindModule(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [module, route] : routes_) {
    if (route.model->name() == name) return module;
  }
  return std::nullopt;
}

// The slave side of pty master `fd`, opened for the emulator itself, or -1
// when `fd` is no pty.
static int OpenPtyPeer(int fd) {
  constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int peer = ioctl(fd, TIOCGPTPEER, kFlags);
  if (peer < 0) {
    char name[64];
    if (ptsname_r(fd, name, sizeof name) == 0) peer = open(name, kFlags);
  }
  return peer;
}

void Controller::AttachPort(int port, int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  Port p{port, fd, FrameDecoder{}};
  // Reads never wait: the loop reads after poll(2) says there is something,
  // and a sync reads each port until it has nothing.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // A pty's slave is held from the start, so that its master never hangs up
  // while no client has the port open, and the emulator's own descriptors
  // are all in place before any client opens a port.
  p.held = OpenPtyPeer(fd);
  ports_.push_back(std::move(p));
  Wake();
}

void Controller::Start() {
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] { Loop(); });
}

void Controller::Stop() {
  if (!running_.exchange(false)) return;
  Wake();
  thread_.join();
}

void Controller::SetFault(uint8_t module, int command, const Fault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_[{module, command}] = fault;
}

void Controller::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

std::vector<std::string> Controller::Faults() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& [key, fault] : faults_) {
    const auto route = routes_.find(static_cast<uint8_t>(key.first));
    const Model* model = route != routes_.end() ? route->second.model.get() : nullptr;
    std::string command = "*";
    if (key.second >= 0) {
      command = model != nullptr ? model->CommandName(static_cast<uint8_t>(key.second))
                                 : std::to_string(key.second);
      command = command.substr(0, command.find(' '));
    }
    out.push_back((model != nullptr ? model->name() : std::to_string(key.first)) + " " + command +
                  " " + Describe(fault));
  }
  return out;
}

void Controller::Inspect(const std::function<void()>& look) {
  std::lock_guard<std::mutex> lock(mu_);
  look();
}

std::optional<Fault> Controller::TakeFault(uint8_t module, uint8_t command) {
  for (int key : {static_cast<int>(command), -1}) {
    auto it = faults_.find({module, key});
    if (it == faults_.end()) continue;
    if (it->second.after > 0) {
      --it->second.after;
      return std::nullopt;
    }
    Fault f = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

Controller::Outgoing Controller::Serve(int port, const Frame& request, const Bytes& raw) {
  std::lock_guard<std::mutex> lock(mu_);
  auto route = routes_.find(request.module);
  Request req{port, request.module, request.command, request.body};
  std::string what =
      "module " + std::to_string(request.module) + " command " + std::to_string(request.command);
  Bytes shown = raw;
  bool masked = false;
  // Every entry of this request and its answer names its model.
  std::string model;
  if (route != routes_.end()) {
    const Route& r = route->second;
    model = r.model->name();
    what = model + " " + r.model->CommandName(request.command);
    // Show the body as the model allows (keys masked), keeping the header.
    // A masked frame gets the checksum of what is shown: the real one would
    // give away the sum of the masked bytes.
    const Bytes body = r.model->Redact(req);
    if (body != request.body && body.size() == request.body.size()) {
      std::copy(body.begin(), body.end(), shown.begin() + kFrameHeader);
      shown.back() = Checksum(shown.data(), shown.size() - 1);
      masked = true;
    }
  }
  const std::string mask_note = masked ? route->second.model->MaskNote(req) : std::string();
  transcript_.Add(EntryKind::kRequest, port, shown,
                  mask_note.empty() ? what : what + " (" + mask_note + ")", model);

  if (route == routes_.end() || route->second.port != port) {
    transcript_.Add(EntryKind::kNote, port, {},
                    "no module " + std::to_string(request.module) + " on this port: no reply");
    return {};
  }
  WithdrawDeferred(port, req, route->second.model.get());
  std::optional<Reply> reply = route->second.model->Handle(req);
  for (std::string& model_note : route->second.model->TakeNotes()) {
    transcript_.Add(EntryKind::kNote, port, {}, std::move(model_note), model);
  }
  const std::optional<Fault> fault = TakeFault(request.module, request.command);
  Outgoing out;
  if (fault) {
    transcript_.Add(EntryKind::kFault, port, {}, "fault " + what + ": " + Describe(*fault),
                    model);
    out.delay_ms = fault->delay_ms;
    out.split = fault->split;
    out.hold = fault->hold;
  }
  // A reply that comes later is the fault's too: the model drops it.
  if (reply && reply->later && fault && fault->no_reply && !fault->raw)
    route->second.model->AnsweredByFault(req);
  if (fault && fault->no_reply) reply.reset();
  if (reply && reply->later && !(fault && (fault->raw || fault->no_reply))) {
    // The model writes it once its card has answered (ServeLate).
    return {};
  }
  if (!reply && !(fault && fault->raw)) {
    transcript_.Add(EntryKind::kNote, port, {}, "no reply", model);
    return {};
  }

  Bytes& wire = out.wire;
  Bytes shown_wire;
  std::string note;
  if (fault && fault->raw) {
    wire = *fault->raw;
    route->second.model->AnsweredByFault(req);
  } else {
    out.unless = reply->unless_followed_by;
    // The wire as the faults bend it, built once for the frame sent and once
    // more for the transcript when the model masks the body.
    auto bend = [&](const Bytes& body) {
      Frame f;
      f.module = request.module;
      f.flag = reply->flag;
      f.command = request.command;
      f.body = body;
      if (fault) {
        if (fault->flag) f.flag = *fault->flag;
        if (fault->module) f.module = *fault->module;
        if (fault->command) f.command = *fault->command;
        if (fault->result) {
          if (f.body.empty())
            f.body.push_back(*fault->result);
          else
            f.body[0] = *fault->result;
        }
      }
      Bytes w = Encode(f);
      if (fault && fault->bad_checksum) w.back() = static_cast<uint8_t>(w.back() + 1);
      if (fault && fault->twice) {
        const Bytes once = w;
        w.insert(w.end(), once.begin(), once.end());
      }
      return w;
    };
    wire = bend(reply->body);
    if (reply->shown) shown_wire = bend(*reply->shown);
    note = reply->note;
  }
  if (fault && !fault->noise.empty()) {
    wire.insert(wire.begin(), fault->noise.begin(), fault->noise.end());
    if (!shown_wire.empty())
      shown_wire.insert(shown_wire.begin(), fault->noise.begin(), fault->noise.end());
  }
  transcript_.Add(EntryKind::kReply, port, shown_wire.empty() ? wire : shown_wire, note, model);
  return out;
}

Controller::Outgoing Controller::TakeLateReply(Model* model, int* fd) {
  *fd = -1;
  std::optional<LateReply> late = model->TakeLateReply();
  if (!late) return {};
  for (const auto& [module, route] : routes_) {
    if (route.model.get() != model) continue;
    Frame f;
    f.module = module;
    f.flag = late->reply.flag;
    f.command = late->command;
    f.body = late->reply.body;
    Outgoing out;
    out.wire = Encode(f);
    Bytes shown = out.wire;
    if (late->reply.shown) {
      f.body = *late->reply.shown;
      shown = Encode(f);
    }
    transcript_.Add(EntryKind::kReply, route.port, shown, late->reply.note, model->name());
    for (const Port& p : ports_) {
      if (p.index == route.port) *fd = p.fd;
    }
    return out;
  }
  return {};
}

void Controller::ServeLate() {
  std::vector<std::pair<int, Outgoing>> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [module, route] : routes_) {
      Model* model = route.model.get();
      for (std::string& note : model->TakeNotes())
        transcript_.Add(EntryKind::kNote, route.port, {}, std::move(note));
      int fd = -1;
      Outgoing late = TakeLateReply(model, &fd);
      if (fd >= 0 && !late.wire.empty()) out.emplace_back(fd, std::move(late));
    }
  }
  for (const auto& [fd, late] : out) {
    Write(fd, late.wire, 0);
    ++written_;
  }
}

void Controller::WithdrawDeferred(int port, const Request& request, Model* model) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = deferred_.begin(); it != deferred_.end(); ++it) {
    if (it->port != port || it->module != request.module || it->unless != request.command ||
        it->due <= now)
      continue;
    deferred_.erase(it);
    std::string note = model->Withdrawn(request);
    transcript_.Add(EntryKind::kNote, port, {},
                    "the reply above is withdrawn, unsent" + (note.empty() ? "" : ": " + note),
                    model->name());
    return;
  }
}

int Controller::WriteDueDeferred() {
  std::vector<Deferred> due;
  int next = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = deferred_.begin(); it != deferred_.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = deferred_.erase(it);
        continue;
      }
      const auto ms =
          std::chrono::ceil<std::chrono::milliseconds>(it->due - now).count();
      next = next < 0 ? static_cast<int>(ms) : std::min(next, static_cast<int>(ms));
      ++it;
    }
  }
  for (const Deferred& d : due) {
    Write(d.fd, d.out.wire, d.out.split);
    ++written_;
  }
  return next;
}

void Controller::Write(int fd, const Bytes& bytes, size_t split) {
  const size_t step = split > 0 ? split : bytes.size();
  for (size_t off = 0; off < bytes.size(); off += step) {
    const size_t n = std::min(step, bytes.size() - off);
    size_t done = 0;
    while (done < n) {
      const ssize_t w = write(fd, bytes.data() + off + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
        usleep(100);
      } else {
        return;  // nobody on the other side any more
      }
    }
    // Pieces of a split reply reach the library in separate reads.
    if (split > 0 && off + step < bytes.size()) usleep(2000);
  }
}

// A pty's master reports POLLHUP, at once and on every poll, while no one
// has its slave open, and no event tells when someone opens it. So the
// emulator opens each UART's slave itself when the port is attached (or, for
// a master handed over already hung up, on the first hang-up) and keeps it:
// the master then stays quiet until a library writes, and the loop sleeps in poll(2)
// until a request, a port attached or Stop(). The held slave reads nothing;
// what a library would find in the port's input it flushes before a request.
void Controller::Loop() {
  while (running_) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (size_t i = 0; i < ports_.size(); ++i) {
        if (ports_[i].gone) continue;
        fds.push_back(pollfd{ports_[i].fd, POLLIN, 0});
        which.push_back(i);
      }
    }
    fds.push_back(pollfd{wake_[0], POLLIN, 0});
    // Without a wake-up pipe, look at running_ now and then; wake when a
    // deferred reply is due.
    int timeout = wake_[0] >= 0 ? -1 : 200;
    const int deferred = WriteDueDeferred();
    if (deferred >= 0) timeout = timeout < 0 ? deferred : std::min(timeout, deferred);
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds.back().revents != 0) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      SyncPorts();
      if (late_.exchange(false)) ServeLate();
      continue;  // the ports or running_ have changed, or a sync was asked for
    }
    for (size_t k = 0; k + 1 < fds.size(); ++k) {
      if (fds[k].revents & POLLIN) {
        if (ServeReadable(which[k], fds[k].fd) < 0) HoldSlave(which[k]);
      } else if (fds[k].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        HoldSlave(which[k]);
      }
    }
  }
}

int Controller::ServeReadable(size_t i, int fd) {
  uint8_t buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  std::vector<Frame> frames;
  std::vector<Bytes> raws;
  int index;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Port& p = ports_[i];
    index = p.index;
    p.decoder.Feed(buf, static_cast<size_t>(n), &frames, &raws);
  }
  for (size_t f = 0; f < frames.size(); ++f) {
    // A deferred reply due by now goes out before the next request is served.
    WriteDueDeferred();
    const Outgoing out = Serve(index, frames[f], raws[f]);
    if (out.hold && !out.wire.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      held_.push_back(Held{fd, out});
      continue;
    }
    if (out.unless && !out.wire.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      deferred_.push_back(Deferred{fd, index, frames[f].module, *out.unless,
                                   std::chrono::steady_clock::now() + kWithdrawWindow, out});
      continue;
    }
    if (out.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(out.delay_ms));
    if (!out.wire.empty()) {
      Write(fd, out.wire, out.split);
      ++written_;
    }
  }
  return 1;
}

void Controller::SyncPorts() {
  uint64_t asked;
  {
    std::lock_guard<std::mutex> lock(sync_mu_);
    asked = sync_asked_;
    if (asked == sync_done_) return;
  }
  std::vector<std::pair<size_t, int>> ports;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < ports_.size(); ++i) {
      if (!ports_[i].gone) ports.emplace_back(i, ports_[i].fd);
    }
  }
  // A read that finds a pty's input empty first waits for the bytes the
  // kernel is still passing on, so reading each port until it has nothing
  // takes in every byte written to it before the sync was asked for.
  for (const auto& [i, fd] : ports) {
    while (ServeReadable(i, fd) > 0) {
    }
  }
  {
    std::lock_guard<std::mutex> lock(sync_mu_);
    sync_done_ = asked;
  }
  sync_cv_.notify_all();
}

void Controller::Sync() {
  if (!running_ || wake_[1] < 0 || std::this_thread::get_id() == thread_.get_id()) return;
  std::unique_lock<std::mutex> lock(sync_mu_);
  const uint64_t ticket = ++sync_asked_;
  Wake();
  // Bounded only against a loop that has died; a live loop answers at once.
  sync_cv_.wait_for(lock, std::chrono::seconds(30),
                    [&] { return sync_done_ >= ticket || !running_; });
}

// Opens and keeps the slave of port `i`'s pty, so that its master no longer
// hangs up. A descriptor that is no pty (or whose slave cannot be opened) has
// hung up for good and is no longer polled.
void Controller::HoldSlave(size_t i) {
  std::lock_guard<std::mutex> lock(mu_);
  Port& p = ports_[i];
  if (p.held >= 0) {
    // Held and still hung up: the far end is gone for good.
    p.gone = true;
    return;
  }
  p.held = OpenPtyPeer(p.fd);
  if (p.held < 0) p.gone = true;
}

bool Controller::Settled() const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Port& p : ports_) {
    if (p.held < 0 && !p.gone) return false;
  }
  return true;
}

void Controller::Wake() {
  if (wake_[1] < 0) return;
  const char b = 0;
  (void)!write(wake_[1], &b, 1);
}

}  // namespace ptsim

#include "pcsc/vpcd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "controller.h"
#include "models/card.h"
#include "models/slot.h"

namespace ptsim {

namespace {

using Clock = std::chrono::steady_clock;

// vpcd's one-byte commands.
enum : uint8_t { kPowerOff = 0, kPowerOn = 1, kReset = 2, kGetAtr = 4 };

// How long one poll of the loop sleeps at most: the latency of a card put in
// or taken out, and of Stop().
constexpr int kTickMs = 100;

// The message with its length in front.
Bytes Framed(const Bytes& message) {
  Bytes out;
  out.reserve(message.size() + 2);
  out.push_back(static_cast<uint8_t>(message.size() >> 8));
  out.push_back(static_cast<uint8_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

bool ParseIp(const std::string& host, sockaddr_storage* out, socklen_t* len) {
  memset(out, 0, sizeof *out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    *len = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    *len = sizeof *v6;
    return true;
  }
  return false;
}

std::string HostPort(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

}  // namespace

Result ParseVpcdAddress(const std::string& text, VpcdAddress* out) {
  std::string host, port = text;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  long v;
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      !ParseInt(port, 1, 65535 - 3, &v))
    return Error("--pcsc: \"" + text +
                 "\" is not [HOST:]PORT (PORT 1..65532, vpcd's first reader; the slots take it "
                 "and the three after it)");
  out->port = static_cast<int>(v);
  if (colon != std::string::npos) {
    sockaddr_storage ss;
    socklen_t len;
    if (!ParseIp(host, &ss, &len))
      return Error("--pcsc: \"" + host + "\" is not an IP address (127.0.0.1, [::1] ...)");
    out->host = host;
    out->given = true;
  }
  return Ok();
}

bool IsLoopbackAddress(const std::string& host) {
  sockaddr_storage ss;
  socklen_t len;
  if (!ParseIp(host, &ss, &len)) return false;
  if (ss.ss_family == AF_INET) {
    const uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(&ss)->sin_addr.s_addr);
    return (a >> 24) == 127;
  }
  return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr);
}

Bytes VpcdBridge::ContactlessAtr() {
  // T0 80: TD1 follows, no historical bytes; TD1 80: TD2 follows, T=0;
  // TD2 01: T=1; TCK: the exclusive or of T0 to TD2.
  return {0x3B, 0x80, 0x80, 0x01, 0x01};
}

// One slot's reader: whether the bridge is connected to it, and what is on
// the way in and out.
struct VpcdBridge::Link {
  enum class State { kEmpty, kConnecting, kJoined };
  size_t slot = 0;
  int port = 0;
  int fd = -1;
  State state = State::kEmpty;
  bool present = false;         // the slot holds a card (seen at the last tick)
  Bytes atr;                    // its answer to reset then
  Bytes joined_atr;             // and when the reader was joined
  Clock::time_point heard;      // kJoined: when vpcd last sent something
  Clock::time_point next_try;   // kEmpty: the next connection not before
  Clock::time_point deadline;   // kConnecting: given up then; kJoined: `out` stalls then
  Bytes in;                     // the start of a message not whole yet
  Bytes out;                    // answers vpcd has not taken yet
  std::string unreachable;      // why the last try failed, told once

  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
    state = State::kEmpty;
    in.clear();
    out.clear();
  }
};

VpcdBridge::VpcdBridge(Controller* controller) : VpcdBridge(controller, {}) {
  // The models live as long as the controller; they are looked up once, here,
  // because the cards are reached with the controller's lock held.
  for (const char* name : {"iccard", "sam8", "sam9", "nfc"}) {
    auto* slot = dynamic_cast<CardSlot*>(controller->FindModel(name));
    slots_.push_back({name, [slot]() { return slot != nullptr ? &slot->card() : nullptr; }});
  }
}

VpcdBridge::VpcdBridge(Controller* controller, std::vector<Slot> slots)
    : controller_(controller), transcript_(&controller->transcript()), slots_(std::move(slots)) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

VpcdBridge::~VpcdBridge() {
  Stop();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

Result VpcdBridge::Start(const VpcdAddress& address) {
  sockaddr_storage ss;
  socklen_t len;
  if (!ParseIp(address.host, &ss, &len))
    return Error("--pcsc: \"" + address.host + "\" is not an IP address");
  if (address.port < 1 || address.port + static_cast<int>(slots_.size()) - 1 > 65535)
    return Error("--pcsc: the readers' ports do not fit below 65536");
  if (wake_[0] < 0) return Error("--pcsc: no pipe for the bridge's thread: " + std::string(strerror(errno)));
  if (running_.exchange(true)) return Ok();
  address_ = address;
  std::string readers;
  for (size_t i = 0; i < slots_.size(); ++i) {
    readers += (i > 0 ? ", " : "") + slots_[i].name + " " + std::to_string(address.port + static_cast<int>(i));
  }
  transcript_->Add(EntryKind::kNote, -1, {},
                   "pcsc: the slots are vpcd's readers on " + address.host + " (" + readers + ")");
  thread_ = std::thread([this] { Loop(); });
  return Ok();
}

void VpcdBridge::Stop() {
  if (!running_.exchange(false)) return;
  if (wake_[1] >= 0) {
    const char b = 0;
    (void)!write(wake_[1], &b, 1);
  }
  thread_.join();
}

void VpcdBridge::Note(const Link& link, const std::string& text) {
  transcript_->Add(EntryKind::kNote, -1, {}, "pcsc " + slots_[link.slot].name + ": " + text);
}

void VpcdBridge::Loop() {
  std::vector<Link> links(slots_.size());
  for (size_t i = 0; i < links.size(); ++i) {
    links[i].slot = i;
    links[i].port = address_.port + static_cast<int>(i);
  }
  while (running_) Tick(links);
  for (Link& link : links) {
    if (link.state == Link::State::kJoined) Note(link, "the reader is left (ptsim stops)");
    link.Close();
  }
}

void VpcdBridge::Tick(std::vector<Link>& links) {
  // Which slots hold a card, seen as the UART loop sees them.
  controller_->Inspect([&] {
    for (Link& link : links) {
      ApduCard* card = slots_[link.slot].card();
      // A slot holding a PC/SC reader's card is not offered back to PC/SC.
      link.present = card != nullptr && card->present() && card->remote() == nullptr;
      link.atr = link.present ? card->atr() : Bytes{};
    }
  });

  const Clock::time_point now = Clock::now();
  sockaddr_storage where;
  socklen_t where_len = 0;
  ParseIp(address_.host, &where, &where_len);
  auto fail = [&](Link& link, const std::string& why) {
    link.Close();
    link.next_try = Clock::now() + kRetry;
    if (why == link.unreachable) return;
    link.unreachable = why;
    Note(link, "no vpcd reader on " + HostPort(address_.host, link.port) + " (" + why +
                   "): trying again every second");
  };

  for (Link& link : links) {
    if (!link.present && link.state != Link::State::kEmpty) {
      if (link.state == Link::State::kJoined) Note(link, "the card is out: the reader is empty");
      link.Close();
      link.next_try = now;
    }
    // Another card in place of the first (a new ATR) is, for PC/SC, the
    // first taken out and the other put in.
    if (link.present && link.state == Link::State::kJoined && link.atr != link.joined_atr) {
      Note(link, "a card with another ATR: the reader is left and joined again");
      link.Close();
      link.next_try = now;
    }
    if (link.present && link.state == Link::State::kEmpty && now >= link.next_try) {
      const int fd = socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        fail(link, strerror(errno));
        continue;
      }
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (where.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&where)->sin_port = htons(static_cast<uint16_t>(link.port));
      else
        reinterpret_cast<sockaddr_in6*>(&where)->sin6_port = htons(static_cast<uint16_t>(link.port));
      link.fd = fd;
      if (connect(fd, reinterpret_cast<sockaddr*>(&where), where_len) != 0 && errno != EINPROGRESS) {
        fail(link, strerror(errno));
        continue;
      }
      link.state = Link::State::kConnecting;
      link.deadline = now + kConnectLimit;
    }
  }

  std::vector<pollfd> fds;
  std::vector<Link*> which;
  for (Link& link : links) {
    if (link.state == Link::State::kConnecting) {
      fds.push_back(pollfd{link.fd, POLLOUT, 0});
    } else if (link.state == Link::State::kJoined) {
      fds.push_back(pollfd{link.fd, static_cast<short>(POLLIN | (link.out.empty() ? 0 : POLLOUT)), 0});
    } else {
      continue;
    }
    which.push_back(&link);
  }
  fds.push_back(pollfd{wake_[0], POLLIN, 0});
  const int n = poll(fds.data(), fds.size(), kTickMs);
  ++polls_;
  if (n < 0) return;  // EINTR: the next tick looks again
  if (fds.back().revents != 0) {
    char drain[16];
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }
  }

  for (size_t k = 0; k < which.size(); ++k) {
    Link& link = *which[k];
    const short ev = fds[k].revents;
    if (link.state == Link::State::kConnecting) {
      if (ev == 0) {
        if (Clock::now() >= link.deadline) fail(link, "no answer within a second");
        continue;
      }
      int err = 0;
      socklen_t err_len = sizeof err;
      if (getsockopt(link.fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) err = errno;
      if (err != 0) {
        fail(link, strerror(err));
        continue;
      }
      link.state = Link::State::kJoined;
      link.joined_atr = link.atr;
      link.heard = Clock::now();
      link.unreachable.clear();
      ++joins_;
      Note(link, "in vpcd's reader on " + HostPort(address_.host, link.port));
      continue;
    }

    bool leave = false;       // vpcd must see the card taken out and put back
    std::string gone;         // vpcd went away: why
    if (ev & POLLIN) {
      uint8_t buf[4096];
      const ssize_t r = read(link.fd, buf, sizeof buf);
      if (r == 0) {
        gone = "vpcd closed the connection";
      } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
        gone = strerror(errno);
      } else if (r > 0) {
        link.heard = Clock::now();
        // vpcd writes a message's length and its bytes apart; an ACK held
        // back for the first would hold the second for the kernel's 40 ms.
        const int one = 1;
        setsockopt(link.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        link.in.insert(link.in.end(), buf, buf + r);
        // Every whole message, in order; the rest waits for the next read.
        size_t at = 0;
        while (!leave && link.in.size() - at >= 2) {
          const size_t len = static_cast<size_t>(link.in[at]) << 8 | link.in[at + 1];
          if (link.in.size() - at - 2 < len) break;
          const Bytes message(link.in.begin() + static_cast<long>(at) + 2,
                              link.in.begin() + static_cast<long>(at + 2 + len));
          at += 2 + len;
          if (!Handle(link, message)) leave = true;
        }
        link.in.erase(link.in.begin(), link.in.begin() + static_cast<long>(at));
      }
    } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
      gone = "the connection broke";
    }
    if (gone.empty() && !leave && !link.out.empty()) {
      const ssize_t w = send(link.fd, link.out.data(), link.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        link.out.erase(link.out.begin(), link.out.begin() + w);
        link.deadline = Clock::now() + kStallLimit;
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        gone = strerror(errno);
      }
      if (gone.empty() && !link.out.empty() && Clock::now() >= link.deadline)
        gone = "vpcd took no answer for two seconds";
    }
    // pcscd asks for the ATR every few hundred milliseconds; vpcd that has
    // said nothing for longer than this has let the connection go without
    // closing it (it does, after an exchange it could not finish).
    if (gone.empty() && !leave && Clock::now() - link.heard > kSilenceLimit)
      gone = "vpcd has said nothing for three seconds";
    if (!gone.empty()) {
      Note(link, gone + ": joining again in a second");
      link.Close();
      link.next_try = Clock::now() + kRetry;
    } else if (leave) {
      Note(link, "the reader is left and joined again: PC/SC sees the card out and back in");
      link.Close();
      link.next_try = Clock::now();
    }
  }
}

bool VpcdBridge::Handle(Link& link, const Bytes& message) {
  const std::string& name = slots_[link.slot].name;
  bool keep = true;
  Bytes answer;
  bool answered = false;
  controller_->Inspect([&] {
    ApduCard* card = slots_[link.slot].card();
    if (card == nullptr || !card->present() || card->remote() != nullptr) {
      // Taken out since the tick began: an empty ATR tells vpcd so.
      if (message.size() == 1 && message[0] == kGetAtr) answered = true;
      keep = answered;
      return;
    }
    if (message.size() == 1) {
      switch (message[0]) {
        case kPowerOff:
          card->PowerDown();
          Note(link, "power off");
          break;
        case kPowerOn:
          if (card->powered()) {
            Note(link, "power on (powered already: left as it is)");
          } else {
            card->PowerUp();
            Note(link, "power on");
          }
          break;
        case kReset:
          card->PowerDown();
          card->PowerUp();
          Note(link, "reset");
          break;
        case kGetAtr:
          // Asked every few hundred milliseconds: not noted.
          answer = card->atr().empty() ? ContactlessAtr() : card->atr();
          answered = true;
          break;
        default: Note(link, "vpcd command " + std::to_string(message[0]) + " is unknown: ignored");
      }
      return;
    }
    if (message.empty()) return;
    const std::string mask = ApduCard::MaskNote(message);
    transcript_->Add(EntryKind::kNote, -1, {},
                     "pcsc " + name + " > " + Hex(ApduCard::RedactCommand(message)) +
                         (mask.empty() ? "" : "  (" + mask + ")"));
    // The slot's own path for an APDU: the card's rules, then its card, and
    // what the transcript may show of both.
    const Reply reply = card->ApduReply(message);
    for (std::string& note : card->TakeNotes()) {
      transcript_->Add(EntryKind::kNote, -1, {}, "pcsc " + name + ": " + note);
    }
    if (reply.body.empty() || reply.body[0] != 1) {
      Note(link, "the card is not powered (the app powered it down): no answer");
      keep = false;
      return;
    }
    const Bytes& shown = reply.shown ? *reply.shown : reply.body;
    transcript_->Add(EntryKind::kNote, -1, {},
                     "pcsc " + name + " < " + Hex(shown.data() + 1, shown.size() - 1) +
                         (reply.note.empty() ? "" : "  (" + reply.note + ")"));
    const Bytes response(reply.body.begin() + 1, reply.body.end());
    answer = response;
    answered = true;
  });
  if (answered) {
    if (link.out.empty()) link.deadline = Clock::now() + kStallLimit;
    const Bytes framed = Framed(answer.size() <= kMaxMessage ? answer : Bytes{});
    link.out.insert(link.out.end(), framed.begin(), framed.end());
  }
  return keep;
}

}  // namespace ptsim

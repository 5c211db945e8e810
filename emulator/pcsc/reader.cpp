#include "pcsc/reader.h"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "models/card_mask.h"

#ifdef PTSIM_HAVE_PCSCLITE
#include <PCSC/winscard.h>
#endif

namespace ptsim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

[[maybe_unused]] constexpr const char* kUnavailable =
    "PC/SC readers are unavailable: this ptsim was built without libpcsclite "
    "(install libpcsclite-dev and build again)";

}  // namespace

#ifndef PTSIM_HAVE_PCSCLITE

bool PcscAvailable(std::string* why) {
  *why = kUnavailable;
  return false;
}

Result PcscReaders() { return Error(kUnavailable); }

std::unique_ptr<RemoteCard> OpenPcscCard(const std::string&, const std::string&, std::string* why) {
  *why = kUnavailable;
  return nullptr;
}

#else

namespace {

// A control line's own PC/SC calls (the list of readers) wait this long.
constexpr milliseconds kControlWait{2000};
// How long the watcher waits for a change of the reader at a time.
constexpr milliseconds kWatchStep{250};
// The part of the library's wait that a step may take, in percent: the rest
// is the reply's way over the UART and the library's own polling.
constexpr int kStepShare = 70;

std::string PcscError(LONG rv) { return pcsc_stringify_error(rv); }

// Runs `call` on a thread of its own and gives its result, or nothing when
// it has not returned within `wait` (the thread then ends by itself).
template <typename T>
std::optional<T> Bounded(std::function<T()> call, milliseconds wait) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
  };
  auto state = std::make_shared<State>();
  std::thread([state, call = std::move(call)] {
    T value = call();
    std::lock_guard<std::mutex> lock(state->mu);
    state->value = std::move(value);
    state->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->mu);
  state->cv.wait_for(lock, wait, [&] { return state->value.has_value(); });
  return state->value;
}

// The readers, or the reason there are none.
struct ReaderList {
  std::vector<std::string> names;
  std::string error;
};

ReaderList ListReaders() {
  ReaderList out;
  SCARDCONTEXT ctx = 0;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
  if (rv != SCARD_S_SUCCESS) {
    out.error = "the PC/SC service is not there: " + PcscError(rv);
    return out;
  }
  DWORD size = 0;
  rv = SCardListReaders(ctx, nullptr, nullptr, &size);
  std::string buf;
  if (rv == SCARD_S_SUCCESS && size > 0) {
    buf.assign(size, '\0');
    rv = SCardListReaders(ctx, nullptr, buf.data(), &size);
  }
  SCardReleaseContext(ctx);
  if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
    out.error = "no PC/SC reader is connected";
    return out;
  }
  if (rv != SCARD_S_SUCCESS) {
    out.error = "the PC/SC readers cannot be listed: " + PcscError(rv);
    return out;
  }
  // A multi-string: names ended by NUL, the list by one more.
  buf.resize(std::min<size_t>(size, buf.size()));
  for (size_t at = 0; at < buf.size() && buf[at] != '\0';) {
    const size_t end = buf.find('\0', at);
    out.names.push_back(buf.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (out.names.empty()) out.error = "no PC/SC reader is connected";
  return out;
}

// The ATR of the card in `reader` now; nothing when none is in.
std::optional<Bytes> CardIn(const std::string& reader) {
  SCARDCONTEXT ctx = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS)
    return std::nullopt;
  SCARD_READERSTATE rs{};
  rs.szReader = reader.c_str();
  rs.dwCurrentState = SCARD_STATE_UNAWARE;
  const LONG rv = SCardGetStatusChange(ctx, 0, &rs, 1);
  SCardReleaseContext(ctx);
  if (rv != SCARD_S_SUCCESS || (rs.dwEventState & SCARD_STATE_PRESENT) == 0 ||
      (rs.dwEventState & SCARD_STATE_MUTE) != 0)
    return std::nullopt;
  return Bytes(rs.rgbAtr, rs.rgbAtr + std::min<DWORD>(rs.cbAtr, sizeof rs.rgbAtr));
}

std::optional<ReaderList> ListReadersBounded() {
  return Bounded<ReaderList>(ListReaders, kControlWait);
}

// What the worker and the watcher share with the slot's side.
struct Shared {
  std::string slot, reader;
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> wake;  // null once the card is gone
  bool stop = false;

  // The step asked for, and the one running.
  struct Job {
    enum Kind { kPowerUp, kExchange, kPowerDown } kind;
    Bytes command;
    Clock::time_point deadline;
    milliseconds budget;
  };
  std::optional<Job> queued;         // waiting for the worker
  bool forget_queued = false;        // forget set for the queued step
  std::optional<Job> power_down;     // asked while a step ran
  bool running = false;              // the worker is in a PC/SC call for a step
  bool expired = false;              // that step's deadline has passed
  bool forget = false;               // its outcome is nobody's (a fault answered)
  Clock::time_point deadline;        // of the running step
  std::optional<RemoteCard::Outcome> outcome;
  std::vector<std::string> notes;

  bool present = false;
  Bytes atr;          // the reader's ATR of the card in it
  bool live = false;  // connected, and the card not pulled since
  bool have_work_ctx = false;
  SCARDCONTEXT work_ctx = 0;
  bool have_watch_ctx = false;
  SCARDCONTEXT watch_ctx = 0;

  // With mu held.
  void Note(std::string text) { notes.push_back(slot + " reader: " + std::move(text)); }
  void Wake() {
    if (wake) wake();
  }
};

void Work(const std::shared_ptr<Shared>& s) {
  SCARDCONTEXT ctx = 0;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (rv == SCARD_S_SUCCESS) {
      s->work_ctx = ctx;
      s->have_work_ctx = true;
    } else {
      s->Note("the PC/SC service is not there: " + PcscError(rv));
      s->Wake();
    }
  }
  SCARDHANDLE card = 0;
  bool connected = false;
  DWORD protocol = 0;
  auto disconnect = [&] {
    if (connected) SCardDisconnect(card, SCARD_UNPOWER_CARD);
    connected = false;
  };
  for (;;) {
    Shared::Job job;
    {
      std::unique_lock<std::mutex> lock(s->mu);
      s->cv.wait(lock, [&] { return s->stop || s->queued || s->power_down; });
      if (s->stop) break;
      if (s->power_down) {
        job = *s->power_down;
        s->power_down.reset();
      } else {
        job = *s->queued;
        s->queued.reset();
      }
      s->running = job.kind != Shared::Job::kPowerDown;
      s->expired = false;
      s->forget = s->forget_queued;
      s->forget_queued = false;
      s->deadline = job.deadline;
    }
    if (job.kind == Shared::Job::kPowerDown) {
      const bool was = connected;
      disconnect();
      std::lock_guard<std::mutex> lock(s->mu);
      s->live = false;
      if (was) s->Note("power off");
      s->Wake();
      continue;
    }
    std::optional<Bytes> answer;
    std::string note;
    if (rv != SCARD_S_SUCCESS) {
      note = "no PC/SC service: no answer";
    } else if (job.kind == Shared::Job::kPowerUp) {
      LONG r;
      if (connected) {
        r = SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                           SCARD_RESET_CARD, &protocol);
        if (r != SCARD_S_SUCCESS) disconnect();
      } else {
        r = SCARD_E_INVALID_HANDLE;
      }
      if (!connected) {
        r = SCardConnect(ctx, s->reader.c_str(), SCARD_SHARE_SHARED,
                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
        connected = r == SCARD_S_SUCCESS;
      }
      if (connected) {
        unsigned char atr[MAX_ATR_SIZE];
        DWORD atr_len = sizeof atr;
        DWORD state = 0, proto = 0;
        r = SCardStatus(card, nullptr, nullptr, &state, &proto, atr, &atr_len);
        if (r == SCARD_S_SUCCESS) {
          answer = Bytes(atr, atr + std::min<DWORD>(atr_len, sizeof atr));
          note = std::string("power on, T=") + (protocol == SCARD_PROTOCOL_T1 ? "1" : "0");
        }
      }
      if (!answer) note = "power on failed: " + PcscError(r);
    } else if (!connected) {
      note = "the card is not powered: no APDU sent";
    } else {
      // The longest response APDU: 65536 bytes and the status word.
      Bytes response(65538);
      DWORD len = static_cast<DWORD>(response.size());
      const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
      const LONG r = SCardTransmit(card, pci, job.command.data(),
                                   static_cast<DWORD>(job.command.size()), nullptr,
                                   response.data(), &len);
      if (r == SCARD_S_SUCCESS && len >= 2 && len <= response.size()) {
        response.resize(len);
        answer = std::move(response);
      } else {
        note = "SCardTransmit: " + PcscError(r);
        if (r == static_cast<LONG>(SCARD_W_REMOVED_CARD) ||
            r == static_cast<LONG>(SCARD_W_RESET_CARD) || r == static_cast<LONG>(SCARD_E_NO_SMARTCARD))
          disconnect();
      }
    }
    std::lock_guard<std::mutex> lock(s->mu);
    s->running = false;
    if (job.kind == Shared::Job::kPowerUp) s->live = answer.has_value();
    if (!connected) s->live = false;
    if (s->expired) {
      // The app's wait is over: what came is nobody's.
      s->Note("the answer came after the deadline and is dropped");
    } else if (s->forget) {
      s->forget = false;
    } else {
      if (!note.empty()) s->Note(note);
      s->outcome = RemoteCard::Outcome{job.kind == Shared::Job::kPowerUp
                                           ? RemoteCard::Step::kPowerUp
                                           : RemoteCard::Step::kExchange,
                                       job.command, std::move(answer)};
    }
    s->Wake();
  }
  disconnect();
  {
    std::lock_guard<std::mutex> lock(s->mu);
    s->have_work_ctx = false;
  }
  if (rv == SCARD_S_SUCCESS) SCardReleaseContext(ctx);
}

void Watch(const std::shared_ptr<Shared>& s) {
  SCARDCONTEXT ctx = 0;
  bool have = false;
  SCARD_READERSTATE rs{};
  rs.szReader = s->reader.c_str();
  rs.dwCurrentState = SCARD_STATE_UNAWARE;
  for (;;) {
    milliseconds wait = kWatchStep;
    {
      std::unique_lock<std::mutex> lock(s->mu);
      if (s->stop) break;
      if (!have) {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) == SCARD_S_SUCCESS) {
          have = true;
          s->watch_ctx = ctx;
          s->have_watch_ctx = true;
          rs.dwCurrentState = SCARD_STATE_UNAWARE;
        } else {
          s->cv.wait_for(lock, kWatchStep, [&] { return s->stop; });
          continue;
        }
      }
      if (s->running && !s->expired) {
        const auto left = std::chrono::ceil<milliseconds>(s->deadline - Clock::now());
        wait = std::max(milliseconds{1}, std::min(wait, left));
      }
    }
    const LONG rv = SCardGetStatusChange(ctx, static_cast<DWORD>(wait.count()), &rs, 1);
    std::unique_lock<std::mutex> lock(s->mu);
    if (s->stop) break;
    if (rv == SCARD_S_SUCCESS) {
      const DWORD now = rs.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
      const bool present = (now & SCARD_STATE_PRESENT) != 0 && (now & SCARD_STATE_MUTE) == 0;
      // The high word counts the card's comings and goings.
      const bool moved = (now >> 16) != (rs.dwCurrentState >> 16) &&
                         rs.dwCurrentState != SCARD_STATE_UNAWARE;
      s->atr = present ? Bytes(rs.rgbAtr, rs.rgbAtr + std::min<DWORD>(rs.cbAtr, sizeof rs.rgbAtr))
                       : Bytes{};
      if (present != s->present || (moved && s->live)) {
        if (!present || moved) s->live = false;
        if (present != s->present)
          s->Note(present ? "a card is in \"" + s->reader + "\""
                          : "the card is out of \"" + s->reader + "\"");
        s->present = present;
        s->Wake();
      }
      rs.dwCurrentState = now;
    } else if (rv != static_cast<LONG>(SCARD_E_TIMEOUT) && rv != static_cast<LONG>(SCARD_E_CANCELLED)) {
      // The reader or the service has gone: no card, and a new look later.
      if (s->present) {
        s->present = false;
        s->live = false;
        s->Note("the reader is gone: " + PcscError(rv));
        s->Wake();
      }
      s->have_watch_ctx = false;
      lock.unlock();
      SCardReleaseContext(ctx);
      have = false;
      lock.lock();
      s->cv.wait_for(lock, kWatchStep, [&] { return s->stop; });
      if (s->stop) break;
    }
    if (s->running && !s->expired && Clock::now() >= s->deadline) {
      s->expired = true;
      if (s->have_work_ctx) SCardCancel(s->work_ctx);
      s->Note("no answer within the deadline: cancelled, no reply");
      s->Wake();
    }
  }
  std::lock_guard<std::mutex> lock(s->mu);
  if (have) {
    s->have_watch_ctx = false;
    SCardReleaseContext(ctx);
  }
}

class PcscCard : public RemoteCard {
 public:
  PcscCard(const std::string& slot, const std::string& reader, std::optional<Bytes> atr)
      : s_(std::make_shared<Shared>()) {
    s_->slot = slot;
    s_->reader = reader;
    s_->present = atr.has_value();
    s_->atr = atr.value_or(Bytes{});
    worker_ = std::thread([s = s_] { Work(s); });
    watcher_ = std::thread([s = s_] { Watch(s); });
  }
  ~PcscCard() override {
    bool stuck;
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      s_->stop = true;
      s_->wake = nullptr;
      stuck = s_->running;
      if (s_->have_watch_ctx) SCardCancel(s_->watch_ctx);
      if (stuck && s_->have_work_ctx) SCardCancel(s_->work_ctx);
    }
    s_->cv.notify_all();
    watcher_.join();
    // A worker in a call that the card does not end finishes it by itself.
    if (stuck)
      worker_.detach();
    else
      worker_.join();
  }

  void SetWake(std::function<void()> wake) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->wake = std::move(wake);
  }
  bool Present() const override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->present;
  }
  bool Live() const override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->live;
  }
  Bytes ReaderAtr() const override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->atr;
  }
  bool Begin(Step step, const Bytes& command, milliseconds budget) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->running || s_->queued) {
      s_->Note("still busy with the last command: result 0");
      return false;
    }
    const milliseconds share{budget.count() * kStepShare / 100};
    s_->queued = Shared::Job{step == Step::kPowerUp ? Shared::Job::kPowerUp
                                                    : Shared::Job::kExchange,
                             command, Clock::now() + share, share};
    s_->outcome.reset();
    s_->forget_queued = false;
    s_->cv.notify_all();
    return true;
  }
  void BeginPowerDown() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->queued.reset();
    s_->live = false;
    s_->power_down = Shared::Job{Shared::Job::kPowerDown, {}, Clock::now(), milliseconds{0}};
    s_->cv.notify_all();
  }
  void Forget() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->outcome) {
      s_->outcome.reset();
    } else if (s_->queued) {
      s_->forget_queued = true;
    } else if (s_->running) {
      s_->forget = true;
    }
  }
  std::optional<Outcome> TakeOutcome() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    std::optional<Outcome> out = std::move(s_->outcome);
    s_->outcome.reset();
    return out;
  }
  Bytes Shown(const Bytes& apdu, const Bytes& response) override {
    (void)apdu;
    return MaskResponse(response);
  }
  std::vector<std::string> TakeNotes() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    std::vector<std::string> out = std::move(s_->notes);
    s_->notes.clear();
    return out;
  }
  std::optional<std::string> State() const override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return "reader=\"" + s_->reader + "\"" + (s_->present ? " card-in" : " card-out") +
           (s_->live ? " connected" : "");
  }

 private:
  std::shared_ptr<Shared> s_;
  std::thread worker_, watcher_;
};

}  // namespace

bool PcscAvailable(std::string* why) {
  why->clear();
  return true;
}

Result PcscReaders() {
  const std::optional<ReaderList> list = ListReadersBounded();
  if (!list) return Error("the PC/SC service did not answer within 2 s");
  if (!list->error.empty()) return Error(list->error);
  std::string out;
  for (const std::string& name : list->names) out += (out.empty() ? "" : "\n") + name;
  return Ok(out);
}

std::unique_ptr<RemoteCard> OpenPcscCard(const std::string& slot, const std::string& reader,
                                         std::string* why) {
  const std::optional<ReaderList> list = ListReadersBounded();
  if (!list) {
    *why = "the PC/SC service did not answer within 2 s";
    return nullptr;
  }
  if (!list->error.empty()) {
    *why = list->error;
    return nullptr;
  }
  if (std::find(list->names.begin(), list->names.end(), reader) == list->names.end()) {
    *why = "no PC/SC reader \"" + reader + "\" (pcsc readers lists them)";
    return nullptr;
  }
  const std::optional<std::optional<Bytes>> in =
      Bounded<std::optional<Bytes>>([reader] { return CardIn(reader); }, kControlWait);
  return std::make_unique<PcscCard>(slot, reader, in ? *in : std::nullopt);
}

#endif

}  // namespace ptsim

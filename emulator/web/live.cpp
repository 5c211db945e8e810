/*
 * Follows the terminal's panel, receipt, transcript and devices, and sends the connected pages
 * what changed as server-sent events. Tick() runs the watchers, on the thread Start() makes or,
 * after StartDriven(), wherever the caller calls it. A watcher compares with what it saw last,
 * does its slow work without mu_, then stores the new state and builds the event under mu_.
 * Publish() takes mu_ itself, so it must be called after that lock is released; it appends the
 * event to each Stream, from which Take() hands it on. Screens are also kept in history_, for the
 * pages and for WriteHistory().
 */
#include "web/live.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "png/png_writer.h"
#include "models/printer.h"
#include "terminal.h"

namespace ptsim {

using Json = nlohmann::json;

namespace {

constexpr int kReceiptCheckMs = 50;
constexpr int kDevicesBusyMs = 100;
constexpr int kDevicesIdleMs = 1000;
constexpr size_t kTranscriptBacklog = 2000;  // entries a new page gets of the past
// The most one tick sends; 1200 new entries go out over three ticks, as 500, 500 and 200.
constexpr size_t kTranscriptBatch = 500;

std::string SseEvent(const std::string& name, const Json& data) {
  // Without indentation the dump has no raw line breaks, which would split the data field. The
  // replace handler swaps invalid UTF-8 for a replacement character, where the default one would
  // throw.
  return "event: " + name + "\ndata: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) +
         "\n\n";
}

// Why the customer sees nothing, or "lit".
std::string Label(const Panel::View& v) {
  if (v.held_off) return "held off (line 65)";
  if (!v.wake) return "off (line 64 low)";
  if (v.asleep) return "asleep";
  if (!v.display_on) return "display off";
  return "lit";
}

// The page's pictures, empty when they cannot be encoded.
std::string PagePng(const PngPicture& picture, int compression) {
  std::string png;
  if (!EncodePng(picture, {"", "", ""}, &png, compression).ok) png.clear();
  return png;
}

// The screen is encoded fast: the page redraws it often, and it is mostly
// flat.
std::string PanelPng(std::vector<uint8_t> rgb) {
  return PagePng(PanelPicture(Panel::kWidth, Panel::kHeight, std::move(rgb)), 1);
}

}  // namespace

// False means the stream is over. A wait that runs out returns true with `out` empty, so the
// caller can tell a quiet stream from an ended one.
bool Live::Stream::Take(std::string* out, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms),
               [this] { return dropped_ || !queued_.empty(); });
  if (dropped_) return false;
  out->swap(queued_);
  queued_.clear();
  return true;
}

bool Live::Stream::Dropped() {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

void Live::Stream::Put(const std::string& event) {
  std::lock_guard<std::mutex> lock(mu_);
  if (dropped_) return;
  // The size is checked before the append, so the queue never grows past kStreamBuffer. A dropped
  // stream stays dropped, and later events are ignored.
  if (queued_.size() + event.size() > kStreamBuffer) {
    // The page does not keep up: it is dropped rather than waited for.
    dropped_ = true;
    queued_.clear();
  } else {
    queued_ += event;
  }
  cv_.notify_all();
}

void Live::Stream::Drop() {
  std::lock_guard<std::mutex> lock(mu_);
  dropped_ = true;
  cv_.notify_all();
}

Live::Live(Terminal* terminal) : terminal_(terminal) {
  // A black screen, so that DisplayPng() has a picture before the panel first lights up.
  display_png_ = std::make_shared<const std::string>(
      PanelPng(std::vector<uint8_t>(static_cast<size_t>(Panel::kWidth) * Panel::kHeight * 3, 0)));
}

Live::~Live() { Stop(); }

Result Live::Start() {
  if (running_) return Ok();
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
  return Ok();
}

// Makes no thread: the caller calls Tick() with times of its own choosing, and Stop() then has
// nothing to join.
Result Live::StartDriven() {
  running_ = true;
  return Ok();
}

void Live::Stop() {
  // The exchange lets only one caller shut the watcher down; a repeated Stop() just drops the
  // streams.
  if (running_.exchange(false)) {
    {
      // running_ is already false here. Taking stop_mu_ before notifying means Loop() either sees
      // that in its check or is already waiting, so the wake-up cannot fall between the two.
      std::lock_guard<std::mutex> lock(stop_mu_);
      stop_cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    // After the join, because KeepLast() reads quiet_pending_ and seen_writes_, which the watcher
    // thread changes without a lock.
    KeepLast();
  }
  // Subscribe() checks running_ under this same lock, so no stream can join once the list is
  // cleared.
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& s : streams_) s->Drop();
  streams_.clear();
}

void Live::KeepLast() {
  const Panel::View full = terminal_->panel().Look(true);
  // Saves a last screen that had not yet been quiet for kQuietMs, or was drawn after the last
  // tick. If it equals the newest kept one, Keep() passes over it.
  if (full.lit && (quiet_pending_ || full.writes != seen_writes_)) Keep(full.rgb);
}

void Live::Loop() {
  while (running_) {
    Tick(Clock::now());
    std::unique_lock<std::mutex> lock(stop_mu_);
    // A timed wait rather than a sleep, so that Stop() does not have to sit out the tick.
    stop_cv_.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return !running_; });
  }
}

void Live::Tick(Clock::time_point now) {
  bool watched;
  {
    std::lock_guard<std::mutex> lock(mu_);
    watched = !streams_.empty();
  }
  // Runs even with no page connected, since the history is kept for the whole run; the other
  // watchers serve pages only.
  WatchDisplay(now, watched);
  if (!watched) return;
  if (now - receipt_checked_ >= std::chrono::milliseconds(kReceiptCheckMs)) {
    receipt_checked_ = now;
    WatchReceipt();
  }
  WatchTranscript();
  WatchDevices(now);
}

// Serves two ends at different paces: the history gets settled screens, while watching pages get
// each change the tick notices. Look(false) is enough to notice a change; the pixels are fetched
// with Look(true) once one of the two needs them.
void Live::WatchDisplay(Clock::time_point now, bool watched) {
  Panel& panel = terminal_->panel();
  const Panel::View look = panel.Look(false);
  const bool written = look.writes != seen_writes_;
  const bool switched_on = look.lit && !seen_lit_;
  if (written) {
    // Each write seen restarts the quiet time, so a screen drawn in several bursts less than
    // kQuietMs apart is kept once, after the last of them.
    last_write_ = now;
    quiet_pending_ = true;
    display_dirty_ = true;
  }
  if (look.lit != seen_lit_) display_dirty_ = true;
  seen_writes_ = look.writes;
  seen_lit_ = look.lit;

  const bool quiet =
      quiet_pending_ && look.lit && now - last_write_ >= std::chrono::milliseconds(kQuietMs);
  // Goes on for a display that came on with its screen already drawn, for a screen that has
  // settled, or for a change some page is waiting to see.
  if (!(switched_on && !written) && !quiet && !(watched && display_dirty_)) return;

  Panel::View full = panel.Look(true);
  if (quiet) quiet_pending_ = false;
  // The screen the display comes on with (unless it is being drawn: the
  // screen it settles on is kept then), and each one it settles on.
  if (((switched_on && !written) || quiet) && full.lit) Keep(full.rgb);
  // With nobody watching, display_dirty_ stays set, so the first page to connect gets a fresh
  // picture on the next tick.
  if (!watched || !display_dirty_) return;
  display_dirty_ = false;
  std::shared_ptr<const std::string> png;
  if (full.lit) png = std::make_shared<const std::string>(PanelPng(full.rgb));
  std::string event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A dark display leaves the last picture and its version as they are; the event then tells the
    // page through "lit" and "label".
    if (png != nullptr && !png->empty()) {
      display_png_ = png;
      ++display_version_;
    }
    lit_ = full.lit;
    display_label_ = Label(full);
    event = DisplayEvent();
  }
  Publish(event);
}

void Live::Keep(std::vector<uint8_t> rgb) {
  std::string event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the newest kept screen is compared: A, A, B, A is kept as A, B, A.
    if (!history_.empty() && history_.back().rgb == rgb) return;
    // Ids come from a counter and are not reused, so an id a page still holds cannot come to mean
    // another screen after the oldest are dropped.
    history_.push_back(Kept{next_kept_++, std::move(rgb), nullptr});
    while (history_.size() > kHistoryMax) history_.pop_front();
    if (streams_.empty()) return;
    event = HistoryEvent();
  }
  Publish(event);
}

void Live::WatchReceipt() {
#if PTSIM_HAVE_RECEIPT
  auto* printer = dynamic_cast<Printer*>(terminal_->controller().FindModel("printer"));
  if (printer == nullptr) return;
  std::vector<PrintJob> jobs;
  bool same = false;
  // The jobs are compared in place and copied only if they differ; rendering and encoding wait
  // until Inspect() has returned.
  terminal_->controller().Inspect([&] {
    const std::vector<PrintJob>& now = printer->Jobs();
    // receipt_seen_ makes the first look count as a change even when there are no jobs.
    same = receipt_seen_ && now.size() == seen_jobs_.size() &&
           std::equal(now.begin(), now.end(), seen_jobs_.begin(),
                      [](const PrintJob& a, const PrintJob& b) {
                        return a.op == b.op && a.values == b.values && a.data == b.data &&
                               a.language == b.language;
                      });
    if (!same) jobs = now;
  });
  if (same) return;
  receipt_seen_ = true;
  seen_jobs_ = jobs;
  // The same renderer and the same bytes as printer render: the page shows
  // what receipt.png would hold now.
  const Rendered r = RenderReceipt(jobs);
  std::shared_ptr<const std::string> png;
  // A receipt without height leaves png null, and ReceiptPng() then returns null, but the version
  // still rises so that pages drop the old picture.
  if (r.paper.height() > 0) {
    std::string bytes = PagePng(ReceiptPicture(r.paper), -1);
    if (!bytes.empty()) png = std::make_shared<const std::string>(std::move(bytes));
  }
  std::string event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    receipt_png_ = png;
    ++receipt_version_;
    receipt_dots_ = r.paper.height();
    receipt_problems_ = r.problems;
    event = ReceiptEvent();
  }
  Publish(event);
#endif
}

nlohmann::json Live::EntryJson(const Entry& e) const {
  char at[32];
  snprintf(at, sizeof at, "%8.3f ", static_cast<double>(e.at_us) / 1e6);
  // The page's filter goes by the model the entry was made for; the device
  // nodes' entries and the emulator's own notes by their kind.
  std::string model = e.model;
  if (model.empty()) {
    switch (e.kind) {
      case EntryKind::kGpio: model = "gpio"; break;
      case EntryKind::kSpi: model = "panel"; break;
      case EntryKind::kFault: model = "fault"; break;
      case EntryKind::kNote: model = "note"; break;
      case EntryKind::kRequest:
      case EntryKind::kReply: break;  // a frame to no module
    }
  }
  // "line" is the transcript's own line without the line break. "page" is true for notes whose
  // text starts with "page: ", since rfind() from position 0 can match only there.
  return Json{{"seq", e.seq},
              {"line", at + RenderEntry(e)},
              {"model", model},
              {"port", e.port},
              {"fault", e.kind == EntryKind::kFault},
              {"page", e.kind == EntryKind::kNote && e.text.rfind("page: ", 0) == 0}};
}

void Live::WatchTranscript() {
  // transcript_seq_ moves on only while a page is watching, so after a pause the batches resume
  // where the last one ended.
  const std::vector<Entry> entries = terminal_->transcript().Since(transcript_seq_, kTranscriptBatch);
  if (entries.empty()) return;
  transcript_moved_ = true;
  Json batch = Json::array();
  for (const Entry& e : entries) {
    transcript_seq_ = e.seq;
    batch.push_back(EntryJson(e));
  }
  Publish(SseEvent("transcript", batch));
}

void Live::WatchDevices(Clock::time_point now) {
  // At once after the page did something; while the terminal is busy at most
  // every kDevicesBusyMs (each look is a dozen queries under the models' lock);
  // and now and then while it is idle.
  const auto since = now - devices_checked_;
  // The exchange comes first so that a poke is always used up, whatever the times say. At 150 ms
  // since the last look, new transcript entries make one due; without them it waits for the full
  // 1000 ms.
  const bool due = poked_.exchange(false) ||
                   (transcript_moved_ && since >= std::chrono::milliseconds(kDevicesBusyMs)) ||
                   since >= std::chrono::milliseconds(kDevicesIdleMs);
  if (!due) return;
  transcript_moved_ = false;
  devices_checked_ = now;
  Json d;
  // Asks through the same control lines a user would send. A refused query shows its reason in
  // brackets and does not stop the others.
  auto ask = [this](const std::string& line) {
    const Result r = terminal_->Control(line);
    std::string text = r.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return r.ok ? text : "(" + text + ")";
  };
  for (const char* q : {"nfc state", "iccard state", "sam8 state", "sam9 state", "printer state",
                        "msr state", "scanner state", "store a", "store b", "store c"})
    d[q] = ask(q);
  Json lines = Json::object();
  for (int line : {21, 61, 64, 65, 79, 80}) lines[std::to_string(line)] = ask("gpio line " + std::to_string(line));
  d["gpio"] = lines;
  d["faults"] = terminal_->controller().Faults();
  const std::string json = d.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Json objects keep their keys sorted, so equal states give equal text and a plain string
    // comparison finds a change.
    if (json == devices_json_) return;
    devices_json_ = json;
    event = DevicesEvent();
  }
  Publish(event);
}

void Live::Publish(const std::string& event) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& s : streams_) s->Put(event);
}

// The events' data; called with mu_ held.
std::string Live::DisplayEvent() {
  return SseEvent("display", Json{{"version", display_version_}, {"lit", lit_}, {"label", display_label_}});
}

std::string Live::HistoryEvent() {
  Json ids = Json::array();
  for (const Kept& k : history_) ids.push_back(k.id);
  return SseEvent("history", Json{{"screens", ids}});
}

std::string Live::ReceiptEvent() {
  return SseEvent("receipt", Json{{"version", receipt_version_},
                                  {"dots", receipt_dots_},
                                  {"problems", receipt_problems_}});
}

// devices_json_ is already serialized, so it is placed in the event as it is; SseEvent() would
// quote it as a string.
std::string Live::DevicesEvent() { return "event: devices\ndata: " + devices_json_ + "\n\n"; }

std::shared_ptr<Live::Stream> Live::Subscribe() {
  auto s = std::make_shared<Stream>();
  // Since() counts its maximum from the oldest entry, so all are fetched and the front is cut off
  // below: of 2600 entries the first 600 go.
  std::vector<Entry> past = terminal_->transcript().Since(0, ~size_t{0});
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The caller gets null when kMaxStreams pages are connected or Live is not running.
    if (streams_.size() >= kMaxStreams || !running_) return nullptr;
    // The current state is queued under the lock that also adds the stream, so whatever is
    // published afterwards lands behind it.
    s->Put(DisplayEvent());
    s->Put(HistoryEvent());
    s->Put(ReceiptEvent());
    s->Put(DevicesEvent());
    streams_.push_back(s);
  }
  // The transcript so far (its latest part); the page passes over what the
  // watcher then sends again.
  if (past.size() > kTranscriptBacklog) past.erase(past.begin(), past.end() - kTranscriptBacklog);
  Json batch = Json::array();
  for (const Entry& e : past) batch.push_back(EntryJson(e));
  s->Put(SseEvent("transcript", batch));
  // Makes the next tick query the devices at once.
  poked_ = true;
  return s;
}

void Live::Unsubscribe(const std::shared_ptr<Stream>& stream) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (*it == stream) {
      streams_.erase(it);
      break;
    }
  }
  // Wakes a Take() that is still waiting, which then returns false; done even if Stop() has
  // already removed the stream.
  stream->Drop();
}

std::shared_ptr<const std::string> Live::DisplayPng() {
  std::lock_guard<std::mutex> lock(mu_);
  // The caller shares ownership, so the bytes stay valid while the watcher puts a newer picture in
  // place.
  return display_png_;
}

std::shared_ptr<const std::string> Live::ReceiptPng() {
  std::lock_guard<std::mutex> lock(mu_);
  return receipt_png_;
}

// Encodes a kept screen on first request and stores the result with it. The encoding runs without
// mu_, so the screen may leave the history meanwhile; hence the second search by id, and the
// caller gets its picture either way.
std::shared_ptr<const std::string> Live::HistoryPng(uint64_t id) {
  std::vector<uint8_t> rgb;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(history_.begin(), history_.end(), [id](const Kept& k) { return k.id == id; });
    if (it == history_.end()) return nullptr;
    if (it->png != nullptr) return it->png;
    rgb = it->rgb;
  }
  auto png = std::make_shared<const std::string>(PanelPng(rgb));
  std::lock_guard<std::mutex> lock(mu_);
  for (Kept& k : history_) {
    if (k.id == id) k.png = png;
  }
  return png;
}

size_t Live::HistorySize() {
  std::lock_guard<std::mutex> lock(mu_);
  return history_.size();
}

// Works on a copy of the history, so that encoding and file writes do not hold mu_. In an existing
// folder only names of three digits and ".png", such as "007.png", are removed; other files stay.
Result Live::WriteHistory(const Folder& out) {
  std::deque<Kept> kept;
  {
    std::lock_guard<std::mutex> lock(mu_);
    kept = history_;
  }
  // No folder for a run without screens, unless an earlier run's is there
  // to be emptied.
  const std::vector<std::string> names = out.Names();
  if (kept.empty() && std::find(names.begin(), names.end(), "display") == names.end()) return Ok();
  Folder dir;
  if (const Result r = out.OpenSub("display", &dir); !r.ok) return r;
  // An earlier run's screens go first, so that the folder holds this run's.
  for (const std::string& name : dir.Names())
    if (name.size() == 7 && name.compare(3, 4, ".png") == 0 &&
        name.find_first_not_of("0123456789") == 3)
      dir.Remove(name);
  int n = 0;
  for (const Kept& k : kept) {
    char name[16];
    // Numbered by place in the history, not by id: if ids 1 to 4 were dropped, id 5 becomes
    // "001.png".
    snprintf(name, sizeof name, "%03d.png", ++n);
    const std::string shown = dir.path() + "/" + name;
    std::string png;
    if (const Result r = EncodePng(PanelPicture(Panel::kWidth, Panel::kHeight, k.rgb),
                                   {"cannot write " + shown + ": ", "cannot encode " + shown,
                                    "cannot encode " + shown},
                                   &png);
        !r.ok)
      return r;
    // The first failure ends the run of writes; the pictures written before it stay in the folder.
    if (const Result r = dir.Write(name, png); !r.ok) return r;
  }
  return Ok();
}

}  // namespace ptsim

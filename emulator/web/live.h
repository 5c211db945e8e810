// What the browser page follows, gathered by one watcher thread: the
// customer display's screen and the screens it showed before, the receipt as
// it prints, the transcript as it grows, and the devices' state.
//
// The watcher looks at the models every kTickMs. It copies what changed under
// the models' own locks (the panel's, the controller's) and encodes it (PNG,
// JSON) after letting go of them, so a reply is never held up by a page. The
// event streams of the pages each get a bounded buffer: one that falls more
// than kStreamBuffer bytes behind is dropped (the page reconnects and starts
// from the present state).
//
// The screen history runs whether a page is open or not (ptsim run --out
// writes it): a screen is kept when the display is switched on (unless the
// panel is being written to then), and when the panel has had no write for
// kQuietMs while lit; at most kHistoryMax, the
// oldest go, and a screen equal to the one kept last is not kept again.
#ifndef PTSIM_WEB_LIVE_H
#define PTSIM_WEB_LIVE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "files.h"
#include "render/receipt.h"
#include "result.h"
#include "transcript.h"

namespace ptsim {

class Terminal;

class Live {
 public:
  static constexpr int kTickMs = 20;
  static constexpr int kQuietMs = 250;
  static constexpr size_t kHistoryMax = 64;
  static constexpr size_t kStreamBuffer = 1 << 20;
  static constexpr size_t kMaxStreams = 4;

  explicit Live(Terminal* terminal);
  ~Live();
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // Starts the watcher, with a private folder for its own files (an error
  // when there is none to be had).
  Result Start();
  // Starts without the watcher's thread: the caller calls Tick itself, with a
  // clock of its own (a test that makes each interval happen).
  Result StartDriven();
  // Ends the watcher and every event stream, keeping the screen shown then
  // (KeepLast).
  void Stop();
  // The run's end: the screen the panel shows now, lit, is kept if it was
  // not yet (it had no kQuietMs to settle), so that the last one is there too.
  void KeepLast();

  using Clock = std::chrono::steady_clock;
  // One look at the models, as at `now`: what the watcher does every kTickMs
  // (a test calls it with a clock of its own, without Start).
  void Tick(Clock::time_point now);

  // One page's event stream: server-sent events, as text.
  class Stream {
   public:
    // Waits up to `ms` for events; false once the stream is dropped or the
    // watcher stopped. `out` is empty when nothing came in time.
    bool Take(std::string* out, int ms);
    // Whether it was dropped (fell too far behind, or the watcher stopped).
    bool Dropped();

   private:
    friend class Live;
    void Put(const std::string& event);
    void Drop();
    std::mutex mu_;
    std::condition_variable cv_;
    std::string queued_;
    bool dropped_ = false;
  };
  // A new stream that starts with the present state; null when kMaxStreams
  // are open already.
  std::shared_ptr<Stream> Subscribe();
  void Unsubscribe(const std::shared_ptr<Stream>& stream);

  // PNG files for the page. The screen is the last one that was lit (black
  // before the first); the receipt is null while nothing reached the paper.
  std::shared_ptr<const std::string> DisplayPng();
  std::shared_ptr<const std::string> ReceiptPng();
  std::shared_ptr<const std::string> HistoryPng(uint64_t id);
  // Something was done to the terminal: look at the devices at the next tick.
  void Poke() { poked_ = true; }
  // Writes the kept screens into the folder display of `out` (made when
  // missing) as 001.png, 002.png ... oldest first, never through a link.
  Result WriteHistory(const Folder& out);
  size_t HistorySize();

 private:
  struct Kept {
    uint64_t id;
    std::vector<uint8_t> rgb;
    std::shared_ptr<const std::string> png;  // encoded when first asked for
  };

  void Loop();
  void WatchDisplay(Clock::time_point now, bool watched);
  void Keep(std::vector<uint8_t> rgb);
  void WatchReceipt();
  void WatchTranscript();
  nlohmann::json EntryJson(const Entry& e) const;
  void WatchDevices(Clock::time_point now);
  void Publish(const std::string& event);
  std::string DisplayEvent();
  std::string HistoryEvent();
  std::string ReceiptEvent();
  std::string DevicesEvent();

  Terminal* terminal_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> poked_{true};
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;

  std::mutex mu_;  // what follows, but the watcher's own counters
  std::vector<std::shared_ptr<Stream>> streams_;
  std::shared_ptr<const std::string> display_png_;
  uint64_t display_version_ = 0;
  bool lit_ = false;
  std::string display_label_ = "off";
  std::deque<Kept> history_;
  uint64_t next_kept_ = 1;
  std::shared_ptr<const std::string> receipt_png_;
  uint64_t receipt_version_ = 0;
  int receipt_dots_ = 0;
  std::vector<std::string> receipt_problems_;
  std::string devices_json_ = "{}";

  // The watcher's own.
  uint64_t seen_writes_ = ~0ull;
  bool seen_lit_ = false;
  bool display_dirty_ = true;
  bool quiet_pending_ = false;
  Clock::time_point last_write_{};
  std::vector<PrintJob> seen_jobs_;
  bool receipt_seen_ = false;
  Clock::time_point receipt_checked_{};
  uint64_t transcript_seq_ = 0;
  bool transcript_moved_ = false;
  Clock::time_point devices_checked_{};
};

}  // namespace ptsim

#endif

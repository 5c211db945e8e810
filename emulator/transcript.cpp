/*
 * Numbers, times and stores what the emulator reports, and copies it to a file if one is set.
 * Add() hands each entry first to Stream(), which appends its rendered line to unwritten_, and
 * then to Keep(), which drops the oldest entries over the bound. Writer(), on its own thread,
 * takes the waiting lines and writes them with mu_ released. Readers get copies made under mu_,
 * and StreamTo() is what starts, replaces and joins the writer.
 */
#include "transcript.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace ptsim {

namespace {

// What an entry costs in memory, near enough.
size_t Cost(const Entry& e) {
  return sizeof(Entry) + e.bytes.size() + e.text.size() + e.model.size();
}

std::string At(int64_t at_us) {
  // Seconds with millisecond precision, right-aligned so the entries line up.
  char at[32];
  // 130000 us gives "   0.130 ": eight columns and a space.
  snprintf(at, sizeof at, "%8.3f ", static_cast<double>(at_us) / 1e6);
  return at;
}

}  // namespace

Transcript::Transcript() : begin_(std::chrono::steady_clock::now()) {}

// Joins the writer after its last lines; destroying a thread that is still joinable would end the
// process.
Transcript::~Transcript() { StreamTo(-1); }

void Transcript::Add(EntryKind kind, int port, Bytes bytes, std::string text, std::string model) {
  const int64_t at = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - begin_)
                         .count();
  std::lock_guard<std::mutex> lock(mu_);
  Entry e{next_++, kind, port, std::move(bytes), std::move(text), at, std::move(model)};
  // Before Keep(), which moves the entry away and may drop it at once.
  Stream(e);
  Keep(std::move(e));
}

void Transcript::Keep(Entry entry) {
  kept_bytes_ += Cost(entry);
  entries_.push_back(std::move(entry));
  // An entry that alone costs more than limit_ goes too, which leaves the deque empty.
  while (kept_bytes_ > limit_ && !entries_.empty()) {
    kept_bytes_ -= Cost(entries_.front());
    dropped_until_us_ = entries_.front().at_us;
    entries_.pop_front();
    ++dropped_;
  }
}

void Transcript::Stream(const Entry& entry) {
  if (stream_ < 0) return;
  unwritten_ += RenderLine(entry);
  wrote_.notify_one();
}

void Transcript::Writer(int fd) {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    // The wait also ends on stop_writer_, but lines still waiting are written before the thread
    // returns.
    wrote_.wait(lock, [this] { return !unwritten_.empty() || stop_writer_; });
    if (unwritten_.empty()) return;  // stopped, with everything written
    std::string lines;
    // The swap leaves unwritten_ empty for new lines, so Add() waits for the lock only, not for
    // write().
    lines.swap(unwritten_);
    lock.unlock();
    size_t done = 0;
    while (done < lines.size()) {
      const ssize_t n = write(fd, lines.data() + done, lines.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a full disk: the entries are still kept in memory
      done += static_cast<size_t>(n);
    }
    lock.lock();
  }
}

std::vector<Entry> Transcript::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<Entry>(entries_.begin(), entries_.end());
}

std::vector<Entry> Transcript::Since(uint64_t seq, size_t max) const {
  std::lock_guard<std::mutex> lock(mu_);
  // seq is given under mu_ and so rises through the deque, which the binary search needs. With
  // entries 5 to 9 kept, seq 6 starts at 7, and seq 2 at 5, the oldest left.
  auto from = std::upper_bound(entries_.begin(), entries_.end(), seq,
                               [](uint64_t s, const Entry& e) { return s < e.seq; });
  const size_t n = std::min(max, static_cast<size_t>(entries_.end() - from));
  return std::vector<Entry>(from, from + static_cast<std::ptrdiff_t>(n));
}

// next_ is not reset, so a reader's last seq stays valid for Since(). The note goes to the stream
// alone, with seq 0, and is not among the kept entries.
void Transcript::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
  kept_bytes_ = 0;
  dropped_ = 0;
  if (stream_ >= 0) {
    const int64_t at = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - begin_)
                           .count();
    Stream(Entry{
        0, EntryKind::kNote, -1, {}, "clear-transcript: the transcript query starts here", at});
  }
}

void Transcript::StreamTo(int fd) {
  std::thread done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_writer_ = true;
    wrote_.notify_one();
    // The thread is taken out under the lock but joined after it, since Writer() needs mu_ to
    // finish.
    done.swap(writer_);
  }
  if (done.joinable()) done.join();
  std::lock_guard<std::mutex> lock(mu_);
  stop_writer_ = false;
  stream_ = fd;
  // Their entries are in entries_ as well and are streamed again below; left here, the lines would
  // be written twice.
  unwritten_.clear();  // added while the old stream stopped
  if (fd < 0) return;
  for (const Entry& e : entries_) Stream(e);
  writer_ = std::thread([this, fd] { Writer(fd); });
}

void Transcript::SetKept(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Takes effect at the next Add(), where Keep() trims.
  limit_ = bytes;
}

uint64_t Transcript::dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

std::string RenderEntry(const Entry& e) {
  std::string line;
  switch (e.kind) {
    case EntryKind::kRequest: line = "MT" + std::to_string(e.port) + " > "; break;
    case EntryKind::kReply: line = "MT" + std::to_string(e.port) + " < "; break;
    case EntryKind::kGpio: line = "GPIO "; break;
    case EntryKind::kSpi: line = "SPI "; break;
    case EntryKind::kNote: line = "-- "; break;
    case EntryKind::kFault: line = "!! "; break;
  }
  if (!e.bytes.empty()) line += Hex(e.bytes);
  if (!e.text.empty()) line += (e.bytes.empty() ? "" : "    ") + e.text;
  return line;
}

std::string RenderLine(const Entry& e) { return At(e.at_us) + RenderEntry(e) + "\n"; }

std::string Transcript::Render() const {
  std::string out;
  uint64_t dropped;
  int64_t until;
  size_t limit;
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    limit = limit_;
    dropped = dropped_;
    until = dropped_until_us_;
    entries.assign(entries_.begin(), entries_.end());
  }
  if (dropped > 0) {
    // A limit of 8388608 is shown as "8 MiB", one of 65536 as "64 KiB".
    out += At(until) + "-- " + std::to_string(dropped) +
           " earlier entries dropped: the transcript keeps its last " +
           (limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                    : std::to_string(limit >> 10) + " KiB") +
           " (ptsim run --out keeps them all)\n";
  }
  for (const Entry& e : entries) out += RenderLine(e);
  return out;
}

}  // namespace ptsim

// Everything the emulator saw and did, in order.
//
// Rendered one line per entry, each after its time offset in seconds since
// the transcript began (the run's start):
//
//     0.004 MT3 > 1E 00 08 08 00 FF 81 AE    sam8 activate
//     0.004 MT3 < 1E 00 0F 08 00 01 81 01 ...
//     0.130 !! fault sam8 apdu: delay=50ms    (the reply below is written 50 ms later)
//     0.131 -- no reply
//
// "MT<n> >" is a request that came in on UART n, "MT<n> <" the bytes written
// back, "!!" a fault a test injected into the reply that follows it, "--" a
// note of the emulator's (no reply, a control line from outside, a card that
// blocked itself), "GPIO" and "SPI" the device nodes' requests.
//
// The transcript keeps its last entries in memory, up to a bound (kKept
// bytes of frames and texts, about 120,000 lines of a card session); older
// ones are dropped, and Render() then starts with a note of how many. A
// transcript that streams to a file (StreamTo) writes every entry there as
// it is added, so the file holds the whole run, even one that was killed:
// a thread of its own writes the lines, so that a slow disk never holds up
// the loop that adds them.
#ifndef PTSIM_TRANSCRIPT_H
#define PTSIM_TRANSCRIPT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"

namespace ptsim {

enum class EntryKind { kRequest, kReply, kGpio, kSpi, kNote, kFault };

struct Entry {
  uint64_t seq = 0;
  EntryKind kind = EntryKind::kNote;
  int port = -1;  // UART index for frames
  Bytes bytes;    // frame bytes as they crossed the wire (masked where secret)
  std::string text;
  int64_t at_us = 0;  // microseconds since the transcript began
  // The model the entry belongs to ("printer", "sam8"), named where the
  // entry is made; empty when none is known (a frame to no module). Readers
  // go by it, never by the frame's bytes, which a fault or noise may bend.
  std::string model;
};

class Transcript {
 public:
  static constexpr size_t kKept = 8u << 20;

  Transcript();
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;
  void Add(EntryKind kind, int port, Bytes bytes, std::string text, std::string model = {});
  // The entries kept, oldest first.
  std::vector<Entry> Entries() const;
  // The entries kept that came after entry `seq` (0: from the first), at
  // most `max` of them, oldest first: for a reader that follows the transcript.
  std::vector<Entry> Since(uint64_t seq, size_t max) const;
  // One line per entry, each after its time offset: "   0.004 MT3 > 1E 00 08 ...  sam8 activate",
  // after a note of the entries dropped, if any.
  std::string Render() const;
  // Forgets the entries; the time offsets still count from the beginning.
  // A stream gets a note that the transcript was cleared there.
  void Clear();
  // From now on every entry is also written to `fd` (a regular file the
  // caller keeps open), the entries kept so far first; -1 stops it, once
  // every line added before is written.
  void StreamTo(int fd);
  // The bound of the entries kept (tests set a small one).
  void SetKept(size_t bytes);
  // Entries dropped to keep the bound since the beginning (or the last Clear).
  uint64_t dropped() const;

 private:
  void Keep(Entry entry);  // with mu_ held
  void Stream(const Entry& entry);  // with mu_ held
  void Writer(int fd);               // the stream's thread

  mutable std::mutex mu_;
  std::deque<Entry> entries_;
  size_t kept_bytes_ = 0;  // of entries_
  size_t limit_ = kKept;
  uint64_t dropped_ = 0;
  int64_t dropped_until_us_ = 0;  // the time of the last entry dropped
  int stream_ = -1;
  std::string unwritten_;  // lines for the stream, not yet written
  bool stop_writer_ = false;
  std::condition_variable wrote_;  // unwritten_ has lines, or the writer is to stop
  std::thread writer_;
  uint64_t next_ = 1;
  std::chrono::steady_clock::time_point begin_;
};

// One entry as Render() writes it, with its time offset and a line break.
std::string RenderLine(const Entry& e);

// One entry without its time offset: "MT3 > 1E 00 08 ...    sam8 activate".
std::string RenderEntry(const Entry& e);

}  // namespace ptsim

#endif

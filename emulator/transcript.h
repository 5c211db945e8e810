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
#ifndef PTSIM_TRANSCRIPT_H
#define PTSIM_TRANSCRIPT_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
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
};

class Transcript {
 public:
  Transcript();
  void Add(EntryKind kind, int port, Bytes bytes, std::string text);
  std::vector<Entry> Entries() const;
  // The entries that came after entry `seq` (0: from the first), at most
  // `max` of them, oldest first: for a reader that follows the transcript.
  std::vector<Entry> Since(uint64_t seq, size_t max) const;
  // One line per entry, each after its time offset: "   0.004 MT3 > 1E 00 08 ...  sam8 activate".
  std::string Render() const;
  // Forgets the entries; the time offsets still count from the beginning.
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  uint64_t next_ = 1;
  std::chrono::steady_clock::time_point begin_;
};

// One entry without its time offset: "MT3 > 1E 00 08 ...    sam8 activate".
std::string RenderEntry(const Entry& e);

}  // namespace ptsim

#endif

// Everything the emulator saw and did, in order.
#ifndef PTSIM_TRANSCRIPT_H
#define PTSIM_TRANSCRIPT_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frame.h"

namespace ptsim {

enum class EntryKind { kRequest, kReply, kGpio, kSpi, kNote };

struct Entry {
  uint64_t seq = 0;
  EntryKind kind = EntryKind::kNote;
  int port = -1;  // UART index for frames
  Bytes bytes;    // frame bytes as they crossed the wire (masked where secret)
  std::string text;
};

class Transcript {
 public:
  void Add(EntryKind kind, int port, Bytes bytes, std::string text);
  std::vector<Entry> Entries() const;
  // One line per entry: "MT3 > 1E 00 08 ...  sam8 activate".
  std::string Render() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  uint64_t next_ = 1;
};

std::string RenderEntry(const Entry& e);

}  // namespace ptsim

#endif

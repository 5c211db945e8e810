#include "transcript.h"

#include <algorithm>
#include <cstdio>

namespace ptsim {

Transcript::Transcript() : begin_(std::chrono::steady_clock::now()) {}

void Transcript::Add(EntryKind kind, int port, Bytes bytes, std::string text) {
  const int64_t at = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - begin_)
                         .count();
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(Entry{next_++, kind, port, std::move(bytes), std::move(text), at});
}

std::vector<Entry> Transcript::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

std::vector<Entry> Transcript::Since(uint64_t seq, size_t max) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto from = std::upper_bound(entries_.begin(), entries_.end(), seq,
                               [](uint64_t s, const Entry& e) { return s < e.seq; });
  const size_t n = std::min(max, static_cast<size_t>(entries_.end() - from));
  return std::vector<Entry>(from, from + static_cast<long>(n));
}

void Transcript::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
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

std::string Transcript::Render() const {
  std::string out;
  char at[32];
  for (const Entry& e : Entries()) {
    // Seconds with millisecond precision, right-aligned so the entries line up.
    snprintf(at, sizeof at, "%8.3f ", static_cast<double>(e.at_us) / 1e6);
    out += at + RenderEntry(e) + "\n";
  }
  return out;
}

}  // namespace ptsim

#include "transcript.h"

namespace ptsim {

void Transcript::Add(EntryKind kind, int port, Bytes bytes, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(Entry{next_++, kind, port, std::move(bytes), std::move(text)});
}

std::vector<Entry> Transcript::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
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
  }
  if (!e.bytes.empty()) line += Hex(e.bytes);
  if (!e.text.empty()) line += (e.bytes.empty() ? "" : "    ") + e.text;
  return line;
}

std::string Transcript::Render() const {
  std::string out;
  for (const Entry& e : Entries()) out += RenderEntry(e) + "\n";
  return out;
}

}  // namespace ptsim

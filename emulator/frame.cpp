#include "frame.h"

#include <cctype>
#include <cstdio>

namespace ptsim {

uint8_t Checksum(const uint8_t* bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

Bytes Encode(const Frame& frame) {
  const size_t total = frame.body.size() + kFrameOverhead;
  Bytes out;
  out.reserve(total);
  out.push_back(kFrameStart);
  out.push_back(static_cast<uint8_t>(total >> 8));
  out.push_back(static_cast<uint8_t>(total));
  out.push_back(frame.module);
  out.push_back(frame.reserved);
  out.push_back(frame.flag);
  out.push_back(frame.command);
  out.insert(out.end(), frame.body.begin(), frame.body.end());
  out.push_back(Checksum(out.data(), out.size()));
  return out;
}

void FrameDecoder::Feed(const uint8_t* bytes, size_t n, std::vector<Frame>* out,
                        std::vector<Bytes>* raw) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (pending_.empty()) {
      if (b == kFrameStart)
        pending_.push_back(b);
      else
        ++dropped_;
      continue;
    }
    pending_.push_back(b);
    if (pending_.size() == 3) {
      want_ = static_cast<size_t>(pending_[1]) << 8 | pending_[2];
      if (want_ < kFrameOverhead || want_ > kFrameMax) {
        dropped_ += pending_.size();
        pending_.clear();
      }
      continue;
    }
    if (pending_.size() < 3 || pending_.size() < want_) continue;
    if (Checksum(pending_.data(), pending_.size() - 1) == pending_.back()) {
      Frame f;
      f.module = pending_[3];
      f.reserved = pending_[4];
      f.flag = pending_[5];
      f.command = pending_[6];
      f.body.assign(pending_.begin() + kFrameHeader, pending_.end() - 1);
      out->push_back(std::move(f));
      if (raw != nullptr) raw->push_back(pending_);
    } else {
      dropped_ += pending_.size();
    }
    pending_.clear();
  }
}

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  s.reserve(n * 3);
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
    s += buf;
  }
  return s;
}

std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

bool ParseHex(const std::string& text, Bytes* out) {
  Bytes result;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    const int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      result.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return false;
  *out = std::move(result);
  return true;
}

}  // namespace ptsim

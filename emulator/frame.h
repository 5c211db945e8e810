// The controller's side of the serial protocol: its own frame codec, written
// from the wire format (start byte 0x1E, 2-byte big-endian total length,
// module, reserved, flag, command, body, 8-bit sum).
#ifndef PTSIM_FRAME_H
#define PTSIM_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ptsim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFrameStart = 0x1E;
constexpr size_t kFrameHeader = 7;  // start byte, length (2), module, reserved, flag, command
constexpr size_t kFrameOverhead = kFrameHeader + 1;  // and the checksum
constexpr size_t kFrameMax = 2048;

struct Frame {
  uint8_t module = 0;
  uint8_t reserved = 0;
  uint8_t flag = 0;
  uint8_t command = 0;
  Bytes body;
};

uint8_t Checksum(const uint8_t* bytes, size_t n);
Bytes Encode(const Frame& frame);

// Reassembles frames from a byte stream. Bytes before a start byte, headers
// with an impossible length and frames with a wrong sum are dropped; after a
// drop the decoder hunts for the next start byte from the byte that follows.
class FrameDecoder {
 public:
  // Feeds bytes; every frame they complete is appended to `out` with its raw bytes.
  void Feed(const uint8_t* bytes, size_t n, std::vector<Frame>* out, std::vector<Bytes>* raw);
  size_t dropped() const { return dropped_; }

 private:
  Bytes pending_;
  size_t want_ = 0;
  size_t dropped_ = 0;
};

std::string Hex(const Bytes& bytes);
std::string Hex(const uint8_t* bytes, size_t n);
// Parses hexadecimal bytes, with or without blanks between them ("1E00 08").
// Returns false on an odd digit count or a non-hex character.
bool ParseHex(const std::string& text, Bytes* out);

}  // namespace ptsim

#endif

// libFuzzer on the emulator's side of the device channel: the ring as a
// program may leave it (any bytes, any head and start position), read by the
// same code as in `ptsim run`. Every entry handed on must lie inside the ring
// and name a node of the table (a library's print within its bound), every answer goes to the header, and the
// position taken to never passes what the writers claim to have put in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "devices/channel.h"

namespace {

namespace ch = ptsim::channel;

constexpr int kNodes = 2;

struct CheckingSink : ch::Sink {
  const ch::Header* h;
  void InRing(const uint8_t* p, size_t n) const {
    if (p < h->ring || p + n > h->ring + ch::kRingBytes) abort();
  }
  void Node(int node) const {
    if (node < 0 || node >= kNodes) abort();
  }
  void OnWrite(int node, const uint8_t* bytes, size_t n) override {
    Node(node);
    if (n > ch::kMaxWrite) abort();
    InRing(bytes, n);
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  long OnIoctl(int node, uint64_t request, uint64_t, int* err) override {
    Node(node);
    *err = 22;
    return request & 1 ? -1 : 0;
  }
  int OnOpen(int node) override {
    Node(node);
    return 0;
  }
  // A library's print names no node, and is cut at kMaxPrint.
  void OnPrint(const uint8_t* bytes, size_t n) override {
    if (n > ch::kMaxPrint) abort();
    InRing(bytes, n);
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  }
};

uint64_t Take64(const uint8_t*& data, size_t& size) {
  uint64_t v = 0;
  const size_t n = size < 8 ? size : 8;
  memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ch::Header* h = new ch::Header();
  // Input: the start position, the head's distance from it, then the ring's
  // bytes from the start position on (wrapping at the ring's end).
  const uint64_t start = Take64(data, size) % (4 * ch::kRingBytes);
  const uint64_t claimed = Take64(data, size);
  for (size_t i = 0; i < size && i < ch::kRingBytes; ++i)
    h->ring[(start + i) % ch::kRingBytes] = data[i];
  // Small distances most of the time, so that entries are read.
  const uint64_t distance = claimed & 1 ? claimed >> 1 : (claimed >> 1) % (size + 64);
  h->head.store(start + distance);
  CheckingSink sink;
  sink.h = h;
  uint64_t tail = start;
  const char* why = nullptr;
  const bool ok = ch::Take(h, kNodes, &tail, ch::kRingBytes, &sink, &why);
  if (tail < start || tail - start > distance) abort();
  if (!ok && why == nullptr) abort();
  // Clear what this input wrote, so that the next starts from zeros.
  for (size_t i = 0; i < size && i < ch::kRingBytes; ++i) h->ring[(start + i) % ch::kRingBytes] = 0;
  return 0;
}

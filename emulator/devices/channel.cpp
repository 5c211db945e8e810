// The emulator's side of the device channel: the ring read as untrusted input.
#include "devices/channel.h"

#include <cstring>

namespace ptsim::channel {

namespace {

// One answer slot serves all calls: the result and errno go in first, and the release store of the
// call's number publishes them, so a waiter that sees its number with an acquire load reads the
// matching pair.
void Answer(Header* h, uint32_t call, int64_t result, int err) {
  h->answer = result;
  h->answer_errno = err;
  h->answered.store(call, std::memory_order_release);
  Wake(&h->answered);
}

}  // namespace

bool Take(Header* h, int nodes, uint64_t* tail, size_t budget, Sink* sink, const char** why) {
  // Loaded once, so entries put in during this pass wait for the next one.
  const uint64_t head = h->head.load(std::memory_order_acquire);
  // Unsigned: a head behind *tail wraps to a huge difference and fails here too.
  if (head - *tail > kRingBytes) {
    *why = "the ring holds more than it can";
    return false;
  }
  size_t taken = 0;
  // Checked between entries, so the last one may overrun the budget. Only *tail moves here;
  // h->tail is left to the caller.
  while (*tail != head && taken < budget) {
    const size_t at = static_cast<size_t>(*tail % kRingBytes);
    const size_t to_end = kRingBytes - at;
    const uint64_t left = head - *tail;
    // Less room than an entry's head before the end: skipped by the writers.
    if (to_end < sizeof(Entry)) {
      if (left < to_end) {
        *why = "an entry cut at the ring's end";
        return false;
      }
      *tail += to_end;
      taken += to_end;
      continue;
    }
    if (left < sizeof(Entry)) {
      *why = "an entry shorter than its head";
      return false;
    }
    // Read once: the writers' memory may change under us.
    Entry e;
    memcpy(&e, h->ring + at, sizeof e);
    // The minimum size keeps the loop moving forward and the subtractions below from wrapping;
    // to_end keeps an entry from running past the ring's end.
    if (e.size < sizeof(Entry) || e.size % 8 != 0 || e.size > to_end || e.size > left) {
      *why = "an entry of a size that does not fit";
      return false;
    }
    if (e.kind != kPad && e.kind != kPrint && e.node >= nodes) {
      *why = "an entry for a node that is not there";
      return false;
    }
    switch (e.kind) {
      case kPad:
        if (e.size != to_end) {
          *why = "padding that does not reach the ring's end";
          return false;
        }
        break;
      case kWrite:
        // Five bytes make an entry of 40, which leaves 8 after the head, so n = 5 passes and n = 9
        // does not.
        if (e.n > e.size - sizeof(Entry) || e.n > kMaxWrite) {
          *why = "a write longer than its entry";
          return false;
        }
        sink->OnWrite(e.node, h->ring + at + sizeof(Entry), e.n);
        break;
      case kIoctl: {
        int err = 0;
        // Posted: the result and err are dropped, since nobody waits.
        sink->OnIoctl(e.node, e.a, e.b, &err);
        break;
      }
      case kCall: {
        int err = 0;
        const long r = sink->OnIoctl(e.node, e.a, e.b, &err);
        Answer(h, e.call, r, r < 0 ? err : 0);
        break;
      }
      // The errno carries the whole answer; the result stays 0 even when the node is missing.
      case kOpen: Answer(h, e.call, 0, sink->OnOpen(e.node)); break;
      case kPrint:
        if (e.n > e.size - sizeof(Entry) || e.n > kMaxPrint) {
          *why = "a library's print longer than its entry";
          return false;
        }
        sink->OnPrint(h->ring + at + sizeof(Entry), e.n);
        break;
      default: *why = "an entry of no known kind"; return false;
    }
    *tail += e.size;
    taken += e.size;
  }
  return true;
}

}  // namespace ptsim::channel

// Small 1-bit pictures the renderer builds a receipt from (a character cell,
// a band of text, a code) and the ways it turns and stretches them.
#ifndef PTSIM_RENDER_RASTER_H
#define PTSIM_RENDER_RASTER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ptsim {

// Offset of (x, y) in a raster `w` wide; callers keep all three in range.
inline size_t Index(int y, int w, int x) {
  return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
}

struct Bits {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // h rows of w, 1 = black
  Bits() = default;
  Bits(int width, int height)
      : w(std::max(width, 0)), h(std::max(height, 0)), px(Index(h, w, 0), 0) {}
  uint8_t Get(int x, int y) const { return px[Index(y, w, x)]; }
  // Outside the picture it is ignored.
  void Set(int x, int y, uint8_t v = 1) {
    if (x >= 0 && x < w && y >= 0 && y < h) px[Index(y, w, x)] = v;
  }
};

// `b` with every dot `sx` wide and `sy` tall.
Bits Scale(const Bits& b, int sx, int sy);
Bits Rotate(const Bits& b, int quarter_turns_clockwise);
// `b` with `left` and `right` white columns added.
Bits Pad(const Bits& b, int left, int right);

}  // namespace ptsim

#endif

/*
 * Builds new pictures dot by dot and leaves the source untouched; scaling and padding copy both
 * colours, while rotation copies only black dots onto a white result.
 */
#include "render/raster.h"

namespace ptsim {

Bits Scale(const Bits& b, int sx, int sy) {
  Bits out(b.w * sx, b.h * sy);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) out.Set(x, y, b.Get(x / sx, y / sy));
  return out;
}

Bits Rotate(const Bits& b, int quarter_turns_clockwise) {
  // The low two bits count, so 5 turns act as 1 and -1 acts as 3.
  const int q = quarter_turns_clockwise & 3;
  if (q == 0) return b;
  Bits out(q == 2 ? b.w : b.h, q == 2 ? b.h : b.w);
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) {
      if (!b.Get(x, y)) continue;
      if (q == 1) out.Set(b.h - 1 - y, x);
      if (q == 2) out.Set(b.w - 1 - x, b.h - 1 - y);
      if (q == 3) out.Set(y, b.w - 1 - x);
    }
  return out;
}

Bits Pad(const Bits& b, int left, int right) {
  Bits out(b.w + left + right, b.h);
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) out.Set(x + left, y, b.Get(x, y));
  return out;
}

}  // namespace ptsim

// The printer's settings as the renderer keeps them while it replays a
// receipt, at their power-on (and init) values.
#ifndef PTSIM_RENDER_SETTINGS_H
#define PTSIM_RENDER_SETTINGS_H

#include <algorithm>

namespace ptsim {

struct Settings {
  int bold = 0;
  int orientation = 0;  // 0 upright, 1 turned 90 clockwise, 2 upside down, 3 turned 270
  int underline = 0;    // dots of underline, 0 to 3
  int line_space = 8;   // white dots below each line of text
  int picture_left = 0;
  int wide = 1, high = 1;  // character magnification
  int char_space = 0;
  int left = 0, right = 0;  // margins in dots
  int align = 0;            // 0 left, 1 centre, 2 right
  int chin_left = 0, chin_right = 0;
  int inverse = 0;
  int font_style = 0;  // 0 mono, 1 mono italic, 2 sans, 3 serif
  int font_size = 0;   // 0 normal (24 dots), 1 large (32), 2 small (16)
  int density = 2;     // 0 lightest to 4 darkest
  int bar_height = 80, bar_wide = 2, bar_left = 0;
  bool qr_center = false;
};

inline int CellHeight(int font_size) {
  switch (font_size) {
    case 1: return 32;
    case 2: return 16;
    default: return 24;
  }
}

// Sizes clamped to what a 384-dot head can do with them.
inline int Wide(const Settings& s) { return std::clamp(s.wide, 1, 4); }
inline int High(const Settings& s) { return std::clamp(s.high, 1, 4); }
inline int LineHeight(const Settings& s) { return CellHeight(s.font_size) * High(s); }

}  // namespace ptsim

#endif

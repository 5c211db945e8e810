// Text on the receipt: the bytes of a text request read in the character set
// of its language setting, and each character drawn as a cell of dots in the
// settings in force, with FreeType from DejaVu (Latin, Greek, Cyrillic,
// symbols) and WenQuanYi Micro Hei (CJK).
//
// Font files are looked up in this order:
//   PTSIM_FONT_DIR   a directory holding DejaVuSansMono.ttf, DejaVuSans.ttf
//                    and DejaVuSerif.ttf
//   PTSIM_CJK_FONT   the CJK font file (a .ttc or .ttf)
// then in /usr/share/fonts/truetype/dejavu, /usr/share/fonts/dejavu,
// /usr/share/fonts/TTF, /usr/local/share/fonts (DejaVu), and
// /usr/share/fonts/truetype/wqy, /usr/share/fonts/wqy-microhei,
// /usr/share/fonts/TTF, /usr/local/share/fonts (wqy-microhei.ttc). The text
// faces fall back to DejaVuSansMono.ttf when one is missing; a receipt with
// text and no font at all is not rendered (the error names the places tried).
#ifndef PTSIM_RENDER_TEXT_H
#define PTSIM_RENDER_TEXT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "frame.h"
#include "render/raster.h"
#include "render/settings.h"
#include "result.h"

namespace ptsim {

// A character and where its first byte is in the text it was read from.
struct Char {
  uint32_t cp;
  size_t offset;
};

// `text` read in the character set of `language` (the system module's
// setting): 2 GB18030, 3 Big5, 4 Shift_JIS, 5 EUC-KR, anything else ASCII
// with bytes 80..FF as Latin-1. A byte that is no character of the set reads
// as '?'.
std::vector<Char> Decode(const Bytes& text, int language);

// Whether a character takes a double-width (square) cell.
inline bool IsWide(uint32_t cp) { return cp >= 0x1100; }

class Fonts {
 public:
  Fonts();
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // Opens the faces on first use; fails (each time) when no text face is found.
  Result Load();
  // One character cell in the style of `s`; only after Load worked.
  Bits Cell(uint32_t cp, const Settings& s);

 private:
  struct Faces;
  std::unique_ptr<Faces> faces_;
};

}  // namespace ptsim

#endif

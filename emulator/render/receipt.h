// The receipt as a 58 mm thermal printer puts it on paper: 384 dots across
// at 8 dots per mm, every dot black or white. The renderer replays the
// requests the printer accepted (settings, text, pictures, feeds and codes),
// in order, on a fresh printer; see models/printer.h for what each setting
// value looks like on paper.
//
// Text is drawn with FreeType from DejaVu (Latin, Greek, Cyrillic, symbols)
// and WenQuanYi Micro Hei (CJK), codes are encoded by libzint, and the paper
// is written as a 1-bit PNG with libpng.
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
#ifndef PTSIM_RENDER_RECEIPT_H
#define PTSIM_RENDER_RECEIPT_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"

namespace ptsim {

// One request the printer accepted: command, body, and the language that
// was in effect when it came (the system module's setting; 0 = never set).
struct PrintJob {
  uint8_t command = 0;
  Bytes body;
  int language = 0;
};

constexpr int kPaperDots = 384;  // printable dots across the paper
// The longest receipt drawn: 10 m of paper. What would come after it is
// dropped (and said so), so that a program feeding paper in a loop cannot
// make the picture take all memory.
constexpr int kPaperRowsMax = 80000;

// Offset of (x, y) in a raster `w` wide; callers keep all three in range.
inline size_t Index(int y, int w, int x) {
  return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
}

// The printed paper: kPaperDots dots per row, rows top to bottom.
class Paper {
 public:
  int width() const { return kPaperDots; }
  int height() const { return static_cast<int>(dots_.size() / kPaperDots); }
  bool Black(int x, int y) const {
    return x >= 0 && x < kPaperDots && y >= 0 && y < height() &&
           dots_[Index(y, kPaperDots, x)] != 0;
  }
  // Adds `rows` white rows at the bottom, up to kPaperRowsMax in all.
  void Feed(int rows);
  // Whether a feed went past kPaperRowsMax.
  bool Ended() const { return ended_; }
  // Sets the dot at (x, y) black; outside the paper it is ignored.
  void Set(int x, int y);
  bool Blank() const;

 private:
  std::vector<uint8_t> dots_;
  bool ended_ = false;
};

struct Rendered {
  Paper paper;
  std::vector<std::string> problems;  // content that did not print as sent
};

// Replays `jobs` on a printer fresh from power-on.
Rendered RenderReceipt(const std::vector<PrintJob>& jobs);

// Why a code request (99, 104, 109, 110) cannot be encoded, or "" when it
// can. The printer refuses such a request.
std::string CodeProblem(uint8_t command, const Bytes& body);

// Writes the paper as a 1-bit greyscale PNG, 58 mm wide: the 384 printable
// dots with the paper's unprintable 40-dot edges on either side, a short
// lead above and the tear-off feed below, at 203 dots per inch.
bool WriteReceiptPng(const Paper& paper, const std::string& path, std::string* error);

}  // namespace ptsim

#endif

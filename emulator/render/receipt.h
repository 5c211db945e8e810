// The receipt as a 58 mm thermal printer puts it on paper: 384 dots across
// at 8 dots per mm, every dot black or white. The renderer replays the jobs
// the printer model parsed and accepted (settings, text, pictures, feeds and
// codes), in order, on a fresh printer; see models/printer.h for what each
// setting value looks like on paper.
//
// The rooms of the renderer: render/text (character sets, fonts, character
// cells), render/codes (the codes, by libzint), render/layout.cpp (lines,
// margins, alignment and where each block lands), render/paper.cpp (the
// paper and its PNG, written by the emulator's PNG writer).
#ifndef PTSIM_RENDER_RECEIPT_H
#define PTSIM_RENDER_RECEIPT_H

#include <cstdint>
#include <string>
#include <vector>

#include "models/printer_commands.h"
#include "png/png_writer.h"
#include "render/raster.h"
#include "result.h"

namespace ptsim {

constexpr int kPaperDots = 384;  // printable dots across the paper
// The longest receipt drawn: 10 m of paper. What would come after it is
// dropped (and said so), so that a program feeding paper in a loop cannot
// make the picture take all memory.
constexpr int kPaperRowsMax = 80000;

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

// The paper as a 1-bit greyscale picture, 58 mm wide: the 384 printable
// dots with the paper's unprintable 40-dot edges on either side, a short
// lead above and the tear-off feed below, at 203 dots per inch.
PngPicture ReceiptPicture(const Paper& paper);
// ReceiptPicture as the PNG file at `path`.
Result WriteReceiptPng(const Paper& paper, const std::string& path);

}  // namespace ptsim

#endif

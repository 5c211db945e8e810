/*
 * Keeps the printed strip as one byte per dot, row after row, and turns it into a 1-bit picture
 * for the PNG writer. Feed adds white rows at the bottom and has to come before Set, which ignores
 * dots on rows not yet fed. ReceiptPicture frames the dots with white paper, and WriteReceiptPng
 * passes the result to WritePng together with the error texts.
 */
#include "render/receipt.h"

#include <algorithm>

#include "png/png_writer.h"

namespace ptsim {

void Paper::Feed(int rows) {
  if (rows <= 0) return;
  // Compared by subtraction, so a huge row count cannot overflow a sum; rows past the limit are
  // cut.
  if (rows > kPaperRowsMax - height()) {
    ended_ = true;
    rows = kPaperRowsMax - height();
  }
  dots_.resize(dots_.size() + static_cast<size_t>(rows) * kPaperDots, 0);
}

void Paper::Set(int x, int y) {
  if (x >= 0 && x < kPaperDots && y >= 0 && y < height()) dots_[Index(y, kPaperDots, x)] = 1;
}

bool Paper::Blank() const {
  return std::none_of(dots_.begin(), dots_.end(), [](uint8_t d) { return d != 0; });
}

PngPicture ReceiptPicture(const Paper& paper) {
  constexpr int kEdge = 40;  // unprintable paper either side of the head
  constexpr int kLead = 24;  // paper above the first printed row
  constexpr int kTear = 96;  // feed to the tear bar after the last row
  PngPicture picture;
  picture.width = kPaperDots + 2 * kEdge;
  picture.height = kLead + paper.height() + kTear;
  picture.depth = 1;
  picture.dots_per_metre = 8000;  // 8 dots per mm
  picture.title = "receipt, 58 mm thermal paper, 384 dots";
  const size_t row_bytes = static_cast<size_t>((picture.width + 7) / 8);
  picture.rows.assign(row_bytes * static_cast<size_t>(picture.height), 0xFF);  // white
  for (int y = 0; y < paper.height(); ++y) {
    uint8_t* row = picture.rows.data() + static_cast<size_t>(y + kLead) * row_bytes;
    for (int x = 0; x < kPaperDots; ++x)
      if (paper.Black(x, y)) {
        const int ix = x + kEdge;
        // Dot x = 0 gives ix = 40: byte 5, mask 0x80.
        row[static_cast<size_t>(ix / 8)] &= static_cast<uint8_t>(~(0x80 >> (ix % 8)));
      }
  }
  return picture;
}

Result WriteReceiptPng(const Paper& paper, const std::string& path) {
  return WritePng(path, ReceiptPicture(paper),
                  {path + ": ", path + ": libpng could not write it", "libpng: out of memory"});
}

}  // namespace ptsim

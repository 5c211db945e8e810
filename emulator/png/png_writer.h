// The emulator's one PNG writer (libpng): the customer display's screen, the
// receipt and the page's pictures are all encoded by it, so it sits in a room
// of its own rather than with any one of them. Cross builds have no libpng of their
// target; there it fails, and the pictures come from the host build.
#ifndef PTSIM_PNG_PNG_WRITER_H
#define PTSIM_PNG_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

namespace ptsim {

struct PngPicture {
  int width = 0, height = 0;
  int depth = 8;           // bits per sample: 8, or 1 for a black and white picture
  bool colour = false;     // three samples a pixel (RGB), else one (grey)
  int dots_per_metre = 0;  // the resolution it is stored with, when not 0
  std::string title;       // its Title text, when not empty
  // height rows, each of (width * samples * depth + 7) / 8 bytes, the
  // leftmost pixel in the top bits.
  std::vector<uint8_t> rows;
};

// How a picture's failures read to whoever asked for it.
struct PngWording {
  std::string file;    // then the system's reason: the file cannot be created or written
  std::string encode;  // libpng failed while it wrote the picture
  std::string memory;  // libpng did not start
};

Result WritePng(const std::string& path, const PngPicture& picture, const PngWording& words);

// The picture as a PNG file's bytes, into *encoded. `compression` is zlib's
// level (0-9), or -1 for libpng's default; the page, which encodes often,
// asks for a fast one.
Result EncodePng(const PngPicture& picture, const PngWording& words, std::string* encoded,
                 int compression = -1);

// The panel's picture as a PngPicture: `rgb` holds width * height pixels of
// three bytes, row by row.
PngPicture PanelPicture(int width, int height, std::vector<uint8_t> rgb);

// The panel's picture (PanelPicture) as the file at `path`.
Result WritePanelPng(const std::string& path, int width, int height, std::vector<uint8_t> rgb);

}  // namespace ptsim

#endif

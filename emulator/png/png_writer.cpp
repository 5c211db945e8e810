/*
 * Turns raw pixel rows into a PNG held in memory and, given a path, saves it as a file.
 * WritePanelPng wraps the panel's RGB bytes with PanelPicture and passes them to WritePng, which
 * encodes through EncodePng before it writes. Failures come back as a Result in the caller's
 * PngWording, except for the size check's own text.
 */
#include "png/png_writer.h"

#include "files.h"

#ifdef PTSIM_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace ptsim {

Result EncodePng(const PngPicture& picture, const PngWording& words, std::string* encoded,
                 int compression) {
  encoded->clear();
  const int samples = picture.colour ? 3 : 1;
  // Rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes as one-bit grey and 30
  // as 8-bit RGB. A negative width wraps here, but is refused below before any row is read.
  const size_t row_bytes =
      (static_cast<size_t>(picture.width) * static_cast<size_t>(samples * picture.depth) + 7) / 8;
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rows.size() != row_bytes * static_cast<size_t>(picture.height))
    return Error("no picture to write");
#ifndef PTSIM_HAVE_PNG
  (void)compression;
  return Error(words.file + "this ptsim is built without libpng");
#else
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Error(words.memory);
  }
  // libpng's errors come back by longjmp: nothing on this frame changes
  // after the setjmp (the bytes go to the caller's string).
  if (setjmp(png_jmpbuf(png))) {
    // A libpng error in any call below lands here; the bytes appended so far are dropped, so a
    // failure leaves *encoded empty.
    png_destroy_write_struct(&png, &info);
    encoded->clear();
    return Error(words.encode);
  }
  png_set_write_fn(
      png, encoded,
      [](png_structp p, png_bytep bytes, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(bytes), n);
      },
      nullptr);
  if (compression >= 0) png_set_compression_level(png, compression);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), picture.depth,
               picture.colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (picture.dots_per_metre > 0) {
    const auto d = static_cast<png_uint_32>(picture.dots_per_metre);
    png_set_pHYs(png, info, d, d, PNG_RESOLUTION_METER);
  }
  // The resolution and title must be set before png_write_info, which writes them ahead of the
  // rows.
  if (!picture.title.empty()) {
    png_text text[1];
    text[0].compression = PNG_TEXT_COMPRESSION_NONE;
    text[0].key = const_cast<char*>("Title");
    text[0].text = const_cast<char*>(picture.title.c_str());
    text[0].lang = nullptr;
    png_set_text(png, info, text, 1);
  }
  png_write_info(png, info);
  for (int y = 0; y < picture.height; ++y)
    png_write_row(png, picture.rows.data() + static_cast<size_t>(y) * row_bytes);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return Ok();
#endif
}

Result WritePng(const std::string& path, const PngPicture& picture, const PngWording& words) {
  // Encoded in memory, then written as a file of its own (files.h): never
  // into a FIFO or a device, never through a link.
  // A device is refused before the picture is made.
  if (const Result r = RefuseDevice(path); !r.ok)
    return Error(words.file + r.text.substr(std::min(r.text.size(), path.size() + 2)));
  std::string encoded;
  if (const Result r = EncodePng(picture, words, &encoded); !r.ok) return r;
  // WriteFile's reason follows the path it names.
  if (const Result r = WriteFile(path, encoded); !r.ok)
    return Error(words.file + r.text.substr(std::min(r.text.size(), path.size() + 2)));
  return Ok();
}

// The size of `rgb` is not checked here: EncodePng refuses it unless it is width * height * 3
// bytes, 12 for 2 by 2.
PngPicture PanelPicture(int width, int height, std::vector<uint8_t> rgb) {
  PngPicture picture;
  picture.width = width;
  picture.height = height;
  picture.colour = true;
  picture.rows = std::move(rgb);
  return picture;
}

// Only the first wording ends in ": ", because a reason is appended to it; the other two are whole
// messages.
Result WritePanelPng(const std::string& path, int width, int height, std::vector<uint8_t> rgb) {
  return WritePng(
      path, PanelPicture(width, height, std::move(rgb)),
      {"cannot write " + path + ": ", "cannot encode " + path, "cannot encode " + path});
}

}  // namespace ptsim

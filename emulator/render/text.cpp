/*
 * Turns text bytes into code points, and each code point into a black-and-white cell of dots.
 * Decode() stands alone, while Cell() needs a Load() that worked, since it uses the mono face
 * without checking for it. Cell() picks a face, renders the glyph in grey, cuts it to dots at the
 * density's threshold, then scales, pads, underlines, turns and inverts it in that order. The
 * faces are shared between calls, so size and slant are set anew for every glyph drawn.
 */
#include "render/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace ptsim {

namespace {

// Glyph coverage (0..255) from which a dot burns, per print density.
int Threshold(int density) {
  // A higher density burns fainter coverage: a pixel of 120 stays white at density 1 (144) and
  // turns black at density 2 (112). Values outside 0 to 4 take the nearest end.
  static const int kThresholds[] = {176, 144, 112, 80, 48};
  return kThresholds[std::clamp(density, 0, 4)];
}

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v != nullptr ? v : "";
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first of `dirs` that holds `file`, or "".
std::string FindFile(const std::vector<std::string>& dirs, const std::string& file,
                     std::string* tried) {
  for (const std::string& d : dirs) {
    if (d.empty()) continue;
    const std::string p = d + "/" + file;
    if (IsFile(p)) return p;
    *tried += " " + p;
  }
  return "";
}

}  // namespace

struct Fonts::Faces {
  ~Faces() {
    // Faces go before the library, because FT_Done_FreeType also frees the faces it still has and
    // a later FT_Done_Face would touch freed memory.
    for (FT_Face f : text)
      if (f != nullptr) FT_Done_Face(f);
    if (cjk != nullptr) FT_Done_Face(cjk);
    if (lib != nullptr) FT_Done_FreeType(lib);
  }

  Result Open() {
    if (FT_Init_FreeType(&lib) != 0) return Error("FreeType does not start");
    const std::vector<std::string> dirs = {
        Env("PTSIM_FONT_DIR"), "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu",
        "/usr/share/fonts/TTF", "/usr/local/share/fonts"};
    static const char* const kFiles[] = {"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSerif.ttf"};
    std::string tried;
    for (int i = 0; i < 3; ++i) {
      const std::string p = FindFile(dirs, kFiles[i], &tried);
      if (!p.empty()) FT_New_Face(lib, p.c_str(), 0, &text[i]);
    }
    if (text[0] == nullptr)
      return Error("no text font (DejaVuSansMono.ttf) in:" + tried +
                   " (install fonts-dejavu-core or set PTSIM_FONT_DIR)");
    std::string cjk_path = Env("PTSIM_CJK_FONT");
    if (cjk_path.empty() || !IsFile(cjk_path))
      cjk_path = FindFile({"/usr/share/fonts/truetype/wqy", "/usr/share/fonts/wqy-microhei",
                           "/usr/share/fonts/TTF", "/usr/local/share/fonts"},
                          "wqy-microhei.ttc", &tried);
    if (!cjk_path.empty()) FT_New_Face(lib, cjk_path.c_str(), 0, &cjk);
    return Ok();
  }

  // The text face of a font style: 0 and 1 mono, 2 sans, 3 serif.
  FT_Face Text(int style) const {
    const int i = style == 2 ? 1 : style == 3 ? 2 : 0;
    return text[i] != nullptr ? text[i] : text[0];
  }

  std::optional<Result> opened;  // the first Load's result
  FT_Library lib = nullptr;
  FT_Face text[3] = {nullptr, nullptr, nullptr};
  FT_Face cjk = nullptr;
};

Fonts::Fonts() : faces_(std::make_unique<Faces>()) {}
Fonts::~Fonts() = default;

Result Fonts::Load() {
  // The first result is kept, failure included, so Open() runs once and does not make a second
  // library over the first.
  if (!faces_->opened) faces_->opened = faces_->Open();
  return *faces_->opened;
}

Bits Fonts::Cell(uint32_t cp, const Settings& s) {
  const int h = CellHeight(s.font_size);
  FT_Face face = faces_->Text(s.font_style);
  FT_UInt index = FT_Get_Char_Index(face, cp);
  bool cjk_face = false;
  // The CJK face is asked only when the text face lacks the character. What comes from it gets a
  // square cell even below 0x1100, where IsWide() says no.
  if (index == 0 && faces_->cjk != nullptr) {
    const FT_UInt i = FT_Get_Char_Index(faces_->cjk, cp);
    if (i != 0) {
      face = faces_->cjk;
      index = i;
      cjk_face = true;
    }
  }
  Bits cell;
  if (index == 0) {
    // No font has it: an empty box, as printers print for a missing glyph.
    cell = Bits(IsWide(cp) ? h : h / 2, h);
    for (int x = 1; x < cell.w - 1; ++x) {
      cell.Set(x, 2);
      cell.Set(x, h - 3);
    }
    for (int y = 2; y < h - 2; ++y) {
      cell.Set(1, y);
      cell.Set(cell.w - 2, y);
    }
  } else {
    // The em is chosen so that ascender and descender together fit the cell height. With 2048
    // units per em, ascender 1900 and descender -500, a 24-dot cell gives em 49152 / 2400 = 20 and
    // baseline (38000 + 1024) / 2048 = row 19.
    const int units = std::max(1, face->ascender - face->descender);
    const int em = std::max(4, h * face->units_per_EM / units);
    const int baseline = (face->ascender * em + face->units_per_EM / 2) / face->units_per_EM;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em));
    FT_Matrix shear = {0x10000, 0x3800, 0, 0x10000};  // a 12-degree slant
    FT_Set_Transform(face, s.font_style == 1 ? &shear : nullptr, nullptr);
    int advance = cjk_face ? h : h / 2;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) == 0) {
      FT_GlyphSlot g = face->glyph;
      // The strength is in 64ths of a dot: em 20 gives 80, or 1.25 dots, and small sizes keep at
      // least 0.75. The advance is left alone, so bold text keeps its width.
      if (s.bold && g->format == FT_GLYPH_FORMAT_OUTLINE)
        FT_Outline_Embolden(&g->outline, std::max(48, em * 4));
      advance = static_cast<int>((g->advance.x + 32) >> 6);
      // A double-width character fills a square cell, its glyph centred.
      int shift = 0;
      if (cjk_face) {
        shift = (h - advance) / 2;
        advance = h;
      }
      if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) == 0) {
        cell = Bits(std::max(advance, 1), h);
        const FT_Bitmap& bm = g->bitmap;
        const int threshold = Threshold(s.density);
        for (unsigned r = 0; r < bm.rows; ++r) {
          const unsigned char* row = bm.buffer + static_cast<long>(r) * bm.pitch;
          for (unsigned c = 0; c < bm.width; ++c)
            if (row[c] >= threshold)
              cell.Set(shift + g->bitmap_left + static_cast<int>(c),
                       baseline - g->bitmap_top + static_cast<int>(r));
        }
      }
    }
    // A glyph that fails to load or render becomes a blank cell, so it still takes up its width in
    // the line.
    if (cell.w == 0) cell = Bits(std::max(advance, 1), h);
    FT_Set_Transform(face, nullptr, nullptr);
  }
  // Padding and underline come after scaling, so their dots are not magnified: a 2-dot underline
  // stays 2 dots at double height. The underline follows the padding to run on through the
  // character spacing.
  cell = Scale(cell, Wide(s), High(s));
  if (IsWide(cp)) cell = Pad(cell, s.chin_left, s.chin_right);
  cell = Pad(cell, 0, s.char_space);
  const bool turned = (s.orientation & 1) != 0;
  if (!turned) {
    const int lines = std::clamp(s.underline, 0, 3);
    for (int y = cell.h - lines; y < cell.h; ++y)
      for (int x = 0; x < cell.w; ++x) cell.Set(x, y);
  }
  if (s.orientation == 1) cell = Rotate(cell, 1);
  if (s.orientation == 3) cell = Rotate(cell, 3);
  // This comes last, so that padding and underline are inverted along with the glyph.
  if (s.inverse)
    for (uint8_t& p : cell.px) p ^= 1;
  return cell;
}

namespace {

// The character set of a language setting.
const char* Charset(int language) {
  switch (language) {
    case 2: return "GB18030";  // simplified Chinese: GB2312 and GBK are subsets
    case 3: return "BIG5";
    case 4: return "SHIFT_JIS";
    case 5: return "EUC-KR";
    default: return nullptr;  // 0 (never set), 1 and the rest: ASCII, high bytes as Latin-1
  }
}

}  // namespace

std::vector<Char> Decode(const Bytes& text, int language) {
  std::vector<Char> out;
  const char* charset = Charset(language);
  iconv_t cd = charset != nullptr ? iconv_open("UTF-32LE", charset) : reinterpret_cast<iconv_t>(-1);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (size_t i = 0; i < text.size(); ++i) out.push_back({text[i], i});
    return out;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data() + pos));
    size_t in_left = text.size() - pos;
    // Room for a single UTF-32 character makes iconv stop after one, and in_left then tells how
    // many bytes it took. In GB18030 the bytes 41 C4 E3 give one character at offset 0 and one at
    // offset 1.
    unsigned char buf[4];
    char* o = reinterpret_cast<char*>(buf);
    size_t o_left = sizeof buf;
    iconv(cd, &in, &in_left, &o, &o_left);
    const size_t used = (text.size() - pos) - in_left;
    if (o_left == 0 && used > 0) {
      const uint32_t cp = uint32_t{buf[0]} | uint32_t{buf[1]} << 8 | uint32_t{buf[2]} << 16 |
                          uint32_t{buf[3]} << 24;
      out.push_back({cp, pos});
      pos += used;
    } else {
      // Not a character of this set, or cut short at the end: the printer
      // prints a question mark for the byte and goes on with the next.
      out.push_back({'?', pos});
      // Moving on by one byte guarantees that the loop ends; the call below clears any shift state
      // the failed try left in cd.
      ++pos;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace ptsim

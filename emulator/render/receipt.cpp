/*
 * Replays a list of print jobs onto an in-memory strip of paper and saves that strip as a 1-bit
 * PNG. RenderReceipt passes the jobs in order to one Printer, whose settings and waiting text
 * carry over from job to job. Text is queued as runs that copy the settings in force, then
 * decoded, drawn as cells with FreeType, broken into lines and copied to the bottom of the paper.
 * Codes are parsed and encoded with zint first. Pictures, feeds and accepted codes flush waiting
 * text beforehand, so the paper keeps the order of the jobs.
 */
#include "render/receipt.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <iconv.h>
#include <png.h>
#include <zint.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ptsim {

void Paper::Feed(int rows) {
  if (rows <= 0) return;
  // The room left is computed first, so a very large request cannot overflow the addition. The
  // paper grows by what still fits, and ended_ records that something was cut.
  if (rows > kPaperRowsMax - height()) {
    ended_ = true;
    rows = kPaperRowsMax - height();
  }
  dots_.resize(dots_.size() + static_cast<size_t>(rows) * kPaperDots, 0);
}

void Paper::Set(int x, int y) {
  // The range check is what lets Blit draw without clipping: dots beside the paper, or on rows
  // that Feed had to cut, are dropped here.
  if (x >= 0 && x < kPaperDots && y >= 0 && y < height()) dots_[Index(y, kPaperDots, x)] = 1;
}

bool Paper::Blank() const {
  return std::none_of(dots_.begin(), dots_.end(), [](uint8_t d) { return d != 0; });
}

namespace {

// Command numbers of the requests the renderer acts on.
enum : uint8_t {
  kText = 80,
  kPrint = 81,
  kInit = 84,
  kBold = 85,
  kOrientation = 86,
  kUnderline = 87,
  kLineSpace = 88,
  kPictureLeft = 89,
  kWide = 90,
  kHigh = 91,
  kCharSpace = 93,
  kPicture = 94,
  kLeftMargin = 95,
  kRightMargin = 96,
  kFeed = 97,
  kAlign = 98,
  kQR = 99,
  kChinSpace = 100,
  kBarHigh = 101,
  kBarWide = 102,
  kBarLeft = 103,
  kOnebar = 104,
  kInverse = 105,
  kQRCenter = 106,
  kFontStyle = 108,
  kDataMatrix = 109,
  kPDF417 = 110,
  kFontSize = 111,
  kDensity = 144,
  kLine = 146,
};

// Every setting at its power-on (and init) value.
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

int CellHeight(int font_size) {
  switch (font_size) {
    case 1: return 32;
    case 2: return 16;
    default: return 24;
  }
}

// Glyph coverage (0..255) from which a dot burns, per print density.
int Threshold(int density) {
  // A lower threshold lets fainter edge dots burn, so strokes get thicker as density rises. The
  // default density 2 needs a coverage of 112; values outside 0 to 4 use the nearest end.
  static const int kThresholds[] = {176, 144, 112, 80, 48};
  return kThresholds[std::clamp(density, 0, 4)];
}

// A small 1-bit picture: a character cell, a band of text, a code.
struct Bits {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Bits() = default;
  Bits(int width, int height)
      : w(std::max(width, 0)), h(std::max(height, 0)), px(Index(h, w, 0), 0) {}
  // Reads without a range check, unlike Set, so callers loop within w and h.
  uint8_t Get(int x, int y) const { return px[Index(y, w, x)]; }
  void Set(int x, int y, uint8_t v = 1) {
    if (x >= 0 && x < w && y >= 0 && y < h) px[Index(y, w, x)] = v;
  }
};

Bits Scale(const Bits& b, int sx, int sy) {
  Bits out(b.w * sx, b.h * sy);
  // Each target dot looks up its source by integer division: with sx = 2, target columns 6 and 7
  // both read source column 3.
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) out.Set(x, y, b.Get(x / sx, y / sy));
  return out;
}

Bits Rotate(const Bits& b, int quarter_turns_clockwise) {
  const int q = quarter_turns_clockwise & 3;
  if (q == 0) return b;
  // Odd quarter turns swap width and height. For one turn clockwise of a picture 12 wide and 24
  // high, the result is 24 by 12 and the top left dot (0, 0) goes to (23, 0), the top right
  // corner.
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

// --- fonts ---

std::string Env(const char* name) {
  // An unset variable and an empty one both come back as "", which FindFile skips in its directory
  // list.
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
  // Directories are tried in order and the first hit wins. Paths that miss are added to `tried`,
  // which Load puts into its error message so the user sees where it looked.
  for (const std::string& d : dirs) {
    if (d.empty()) continue;
    const std::string p = d + "/" + file;
    if (IsFile(p)) return p;
    *tried += " " + p;
  }
  return "";
}

// Owns the FreeType library and its faces for one Printer. Nothing is opened until Load is called,
// so a receipt without text needs no fonts installed; Text and Cjk hand out borrowed pointers that
// last as long as this object.
class Fonts {
 public:
  ~Fonts() {
    // Faces belong to the library and FT_Done_FreeType destroys those still open, so they have to
    // be released before it.
    for (FT_Face f : faces_)
      if (f != nullptr) FT_Done_Face(f);
    if (cjk_ != nullptr) FT_Done_Face(cjk_);
    if (lib_ != nullptr) FT_Done_FreeType(lib_);
  }

  // Opens the faces on first use; false (see error) when no text face is found.
  bool Load(std::string* error) {
    // The first outcome is kept, good or bad. A repeated call after a failure returns false
    // without writing `error` again, so the caller must hold on to the first message, as Printer
    // does in font_error_.
    if (loaded_) return ok_;
    loaded_ = true;
    if (FT_Init_FreeType(&lib_) != 0) {
      *error = "FreeType does not start";
      return false;
    }
    const std::vector<std::string> dirs = {
        Env("PTSIM_FONT_DIR"), "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu",
        "/usr/share/fonts/TTF", "/usr/local/share/fonts"};
    static const char* const kFiles[] = {"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSerif.ttf"};
    std::string tried;
    for (int i = 0; i < 3; ++i) {
      const std::string p = FindFile(dirs, kFiles[i], &tried);
      // The pointer tells whether this worked. A sans or serif slot left null is covered by Text,
      // which falls back to the mono face; a missing mono face fails the load just below.
      if (!p.empty()) FT_New_Face(lib_, p.c_str(), 0, &faces_[i]);
    }
    if (faces_[0] == nullptr) {
      *error = "no text font (DejaVuSansMono.ttf) in:" + tried +
               " (install fonts-dejavu-core or set PTSIM_FONT_DIR)";
      return false;
    }
    std::string cjk = Env("PTSIM_CJK_FONT");
    // A PTSIM_CJK_FONT that names no regular file is passed over in favour of the usual
    // directories. This face is optional: without it Load still succeeds and Cell draws boxes for
    // characters the text face lacks.
    if (cjk.empty() || !IsFile(cjk))
      cjk = FindFile({"/usr/share/fonts/truetype/wqy", "/usr/share/fonts/wqy-microhei",
                      "/usr/share/fonts/TTF", "/usr/local/share/fonts"},
                     "wqy-microhei.ttc", &tried);
    if (!cjk.empty()) FT_New_Face(lib_, cjk.c_str(), 0, &cjk_);
    ok_ = true;
    return true;
  }

  bool loaded() const { return loaded_ && ok_; }
  // The text face of a font style: 0 and 1 mono, 2 sans, 3 serif.
  FT_Face Text(int style) const {
    const int i = style == 2 ? 1 : style == 3 ? 2 : 0;
    return faces_[i] != nullptr ? faces_[i] : faces_[0];
  }
  FT_Face Cjk() const { return cjk_; }

 private:
  bool loaded_ = false, ok_ = false;
  FT_Library lib_ = nullptr;
  FT_Face faces_[3] = {nullptr, nullptr, nullptr};
  FT_Face cjk_ = nullptr;
};

// --- text decoding ---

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

struct Char {
  uint32_t cp;
  size_t offset;  // of its first byte in the decoded text
};

// Turns bytes into code points and remembers where each began, so that Shape can map a character
// back to the run it came from. Undecodable bytes still yield a character, so no input byte
// disappears without a trace here.
std::vector<Char> Decode(const Bytes& text, int language) {
  std::vector<Char> out;
  const char* charset = Charset(language);
  iconv_t cd = charset != nullptr ? iconv_open("UTF-32LE", charset) : reinterpret_cast<iconv_t>(-1);
  // Reached both when the language has no charset and when iconv does not know the one asked for.
  // Each byte then becomes the code point of the same value, so 0xE9 is U+00E9.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (size_t i = 0; i < text.size(); ++i) out.push_back({text[i], i});
    return out;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data() + pos));
    size_t in_left = text.size() - pos;
    unsigned char buf[4];
    char* o = reinterpret_cast<char*>(buf);
    // Room for exactly one UTF-32 character makes iconv stop after the first one, and the drop in
    // in_left gives its length in bytes. In GB18030 the bytes D6 D0 give U+4E2D with `used` = 2. A
    // larger buffer would take in several characters and lose their separate offsets.
    size_t o_left = sizeof buf;
    iconv(cd, &in, &in_left, &o, &o_left);
    const size_t used = (text.size() - pos) - in_left;
    if (o_left == 0 && used > 0) {
      // Assembled byte by byte from little-endian order, so the result does not depend on the
      // host: 2D 4E 00 00 becomes 0x4E2D.
      const uint32_t cp = uint32_t{buf[0]} | uint32_t{buf[1]} << 8 | uint32_t{buf[2]} << 16 |
                          uint32_t{buf[3]} << 24;
      out.push_back({cp, pos});
      pos += used;
    } else {
      // Not a character of this set, or cut short at the end: the printer
      // prints a question mark for the byte and goes on with the next.
      out.push_back({'?', pos});
      ++pos;
      // A call with null buffers puts the descriptor back in its initial state, so the rejected
      // bytes cannot affect the next conversion.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

// A plain cut-off, not a width table: U+4E2D counts as wide, U+00E9 does not. It decides the shape
// of the missing-glyph box and whether the chin_left and chin_right spacing applies.
bool IsWide(uint32_t cp) { return cp >= 0x1100; }

// --- codes ---

struct Code {
  int w = 0, h = 0;        // modules
  std::vector<uint8_t> m;  // h rows of w modules, 1 = dark
  std::string text;        // human readable text of a bar code
};

struct OnebarType {
  uint8_t code;
  const char* name;
  int symbology;
  int min_len, max_len;  // digits a fixed-length symbology takes, 0: any
};

// EAN-13 and EAN-8 share one zint symbology, so the length range is what tells them apart. The
// fixed-length ranges admit data with or without the check digit: 12 or 13 digits for EAN-13, 7 or
// 8 for EAN-8.
const OnebarType kOnebarTypes[] = {
    {65, "UPC-A", BARCODE_UPCA, 11, 12},     {66, "UPC-E", BARCODE_UPCE, 6, 8},
    {67, "EAN-13", BARCODE_EANX, 12, 13},    {68, "EAN-8", BARCODE_EANX, 7, 8},
    {69, "Code 39", BARCODE_CODE39, 0, 0},   {70, "ITF", BARCODE_C25INTER, 0, 0},
    {71, "Codabar", BARCODE_CODABAR, 0, 0},  {72, "Code 93", BARCODE_CODE93, 0, 0},
    {73, "Code 128", BARCODE_CODE128, 0, 0},
};

const OnebarType* FindOnebar(uint8_t code) {
  for (const OnebarType& t : kOnebarTypes)
    if (t.code == code) return &t;
  return nullptr;
}

// Parsed code request: symbology, options and the data bytes.
struct CodeRequest {
  int symbology = 0;
  int option_1 = -1, option_2 = 0;
  std::string name;
  // Points into the request body and owns nothing, so that body must outlive the CodeRequest.
  const uint8_t* data = nullptr;
  size_t n = 0;
  int module = 2;    // dots per module (2D codes)
  int row_high = 0;  // PDF417: row height in modules
};

// Low byte first: 0x2C 0x01 is 300. There is no size check, so callers test the body size before
// calling, as the || conditions in ParseCode do.
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Reads a code body; "" or the reason it is not a code request.
std::string ParseCode(uint8_t command, const Bytes& b, CodeRequest* r) {
  // Number of bytes before the data. Each case checks that the header is complete before reading
  // from it, then that the length it states equals what follows; a mismatch rejects the whole
  // request rather than encoding a part.
  size_t header = 0;
  switch (command) {
    case kQR:
      // The length sits in bytes 3 and 4, so a body of 12 bytes must state 7.
      if (b.size() < 5 || Le16(b, 3) != b.size() - 5) return "QR: body and length disagree";
      header = 5;
      r->symbology = BARCODE_QRCODE;
      r->name = "QR";
      r->option_1 = 2;  // error correction level M
      r->module = std::clamp<int>(b[2], 1, 16);
      break;
    case kDataMatrix:
      if (b.size() < 3 || Le16(b, 1) != b.size() - 3) return "DataMatrix: body and length disagree";
      header = 3;
      r->symbology = BARCODE_DATAMATRIX;
      r->name = "DataMatrix";
      r->module = std::clamp<int>(b[0], 1, 16);
      break;
    case kPDF417:
      if (b.size() < 5 || Le16(b, 3) != b.size() - 5) return "PDF417: body and length disagree";
      header = 5;
      r->symbology = BARCODE_PDF417;
      r->name = "PDF417";
      r->option_2 = std::clamp<int>(b[0], 1, 30);  // data columns
      r->row_high = std::clamp<int>(b[1], 2, 10);  // row height in modules
      r->option_1 = b[2] <= 8 ? b[2] : -1;         // error correction level, else automatic
      break;
    case kOnebar: {
      // A bar code states its length in a single byte, which limits the data to 255 bytes.
      if (b.size() < 2 || b[1] != b.size() - 2) return "bar code: body and length disagree";
      header = 2;
      const OnebarType* t = FindOnebar(b[0]);
      if (t == nullptr) return "bar code type " + std::to_string(b[0]) + " is not one of 65 to 73";
      r->symbology = t->symbology;
      r->name = t->name;
      const size_t n = b.size() - 2;
      // Only the fixed-length types are checked here. For the others min_len is 0, and the encoder
      // decides which characters and lengths it accepts.
      if (t->min_len > 0) {
        if (n < static_cast<size_t>(t->min_len) || n > static_cast<size_t>(t->max_len))
          return std::string(t->name) + " takes " + std::to_string(t->min_len) + " to " +
                 std::to_string(t->max_len) + " digits, not " + std::to_string(n);
        for (size_t i = 2; i < b.size(); ++i)
          if (b[i] < '0' || b[i] > '9') return std::string(t->name) + " takes digits only";
      }
      break;
    }
    // CodeProblem takes any command number, so one that is not a code has to get an answer too.
    default: return "not a code";
  }
  r->data = b.data() + header;
  r->n = b.size() - header;
  // Code 128 data may open with a code set choice ({A, {B, {C); the encoder
  // picks code sets itself.
  if (command == kOnebar && b[0] == 73 && r->n >= 2 && r->data[0] == '{' &&
      (r->data[1] == 'A' || r->data[1] == 'B' || r->data[1] == 'C')) {
    r->data += 2;
    r->n -= 2;
  }
  // Tested after the code set prefix is removed, so a Code 128 body holding just "{B" counts as
  // empty as well.
  if (r->n == 0) return r->name + ": no data to encode";
  return "";
}

bool ModuleSet(const zint_symbol* s, int row, int col) {
  // zint packs eight modules to a byte, lowest bit first: column 10 is bit 2 of byte 1. Picture
  // data from a job runs the other way, highest bit first.
  return (s->encoded_data[row][col >> 3] >> (col & 7)) & 1;
}

std::string EncodeCode(const CodeRequest& r, Code* out) {
  // The deleter frees the symbol on each of the returns below, so anything needed later is copied
  // into `out`.
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> s(ZBarcode_Create(), ZBarcode_Delete);
  if (!s) return "encoder out of memory";
  s->symbology = r.symbology;
  // DATA_MODE has zint take the bytes as they are instead of interpreting them as UTF-8, since a
  // job may carry binary data.
  s->input_mode = DATA_MODE;
  s->option_1 = r.option_1;
  s->option_2 = r.option_2;
  const int rc = ZBarcode_Encode(s.get(), r.data, static_cast<int>(r.n));
  // Codes below ZINT_ERROR are warnings, and the symbol is still usable.
  if (rc >= ZINT_ERROR) return r.name + ": " + s->errtxt;
  // Also bounds what ModuleSet reads from the fixed array: at most row 199 and column 1151, which
  // is byte 143 of a row.
  if (s->rows <= 0 || s->width <= 0 || s->rows > 200 || s->width > 1152)
    return r.name + ": the encoder gave no symbol";
  out->w = s->width;
  out->h = s->rows;
  out->m.assign(Index(out->h, out->w, 0), 0);
  for (int y = 0; y < out->h; ++y)
    for (int x = 0; x < out->w; ++x) out->m[Index(y, out->w, x)] = ModuleSet(s.get(), y, x);
  out->text = reinterpret_cast<const char*>(s->text);
  return "";
}

// --- the printer ---

// A piece of the line waiting for the print command or a line end: text from
// the text command, or a field from the line command.
struct Run {
  // A copy taken when the text arrived. A later change of font or bold therefore leaves text
  // already waiting as it was, while margins, alignment and line spacing are read from s_ at print
  // time.
  Settings s;
  int language = 0;
  Bytes text;
  bool field = false;
  int field_align = 0, field_x = 0, field_w = 0;
};

// Holds the printer's state between jobs: current settings, waiting runs and fonts. Text moves
// from Text or Field into pending_, then through Shape and FlowLines to PrintLines; Blit puts
// finished pictures on the paper. Finish has to come after the last job, or text still waiting
// goes unreported.
class Printer {
 public:
  explicit Printer(Rendered* out) : out_(out) {}

  void Job(const PrintJob& j) {
    const Bytes& b = j.body;
    auto byte = [&](int* v) {
      // A body of another size leaves the setting as it was. Values are stored raw and brought
      // into range where they are used, for example in Wide, High and AreaLeft.
      if (b.size() == 1) *v = b[0];
    };
    auto be16 = [&](int* v) {
      // High byte first, so 1, 44 is 300. Code lengths and picture widths come low byte first
      // instead.
      if (b.size() == 2) *v = b[0] * 256 + b[1];
    };
    switch (j.command) {
      case kInit:
        // Waiting text is dropped without printing and Finish does not count it. What is already
        // on the paper stays, and so do the loaded fonts.
        s_ = Settings();
        pending_.clear();
        break;
      case kBold: byte(&s_.bold); break;
      case kOrientation: byte(&s_.orientation); break;
      case kUnderline: byte(&s_.underline); break;
      case kLineSpace: byte(&s_.line_space); break;
      case kPictureLeft: be16(&s_.picture_left); break;
      case kWide: byte(&s_.wide); break;
      case kHigh: byte(&s_.high); break;
      case kCharSpace: byte(&s_.char_space); break;
      case kLeftMargin: be16(&s_.left); break;
      case kRightMargin: be16(&s_.right); break;
      case kAlign: byte(&s_.align); break;
      case kChinSpace:
        if (b.size() == 2) {
          s_.chin_left = b[0];
          s_.chin_right = b[1];
        }
        break;
      case kInverse: byte(&s_.inverse); break;
      case kFontStyle: byte(&s_.font_style); break;
      case kFontSize: byte(&s_.font_size); break;
      case kDensity: byte(&s_.density); break;
      case kBarHigh: byte(&s_.bar_height); break;
      case kBarWide: byte(&s_.bar_wide); break;
      case kBarLeft: byte(&s_.bar_left); break;
      // No command switches this off again except init, which restores all settings.
      case kQRCenter: s_.qr_center = true; break;
      case kText: Text(b, j.language); break;
      case kPrint: EndLine(); break;
      case kLine: Field(b, j.language); break;
      case kPicture: Picture(b); break;
      case kFeed:
        if (b.size() == 2) Feed(b[0], b[1]);
        break;
      case kQR:
      case kDataMatrix:
      case kPDF417:
      case kOnebar: PrintCode(j.command, b); break;
      default: break;
    }
  }

  void Finish() {
    // Counts text bytes, not runs, so a field without text raises no complaint. The waiting text
    // is reported but not printed.
    size_t waiting = 0;
    for (const Run& r : pending_) waiting += r.text.size();
    if (waiting > 0)
      out_->problems.push_back(std::to_string(waiting) +
                               " bytes of text never printed: no print command or line end "
                               "followed them");
    if (out_->paper.Ended())
      out_->problems.push_back("the receipt is longer than " +
                               std::to_string(kPaperRowsMax / 8000) +
                               " m of paper: the rest is not drawn");
  }

 private:
  // Sizes clamped to what a 384-dot head can do with them.
  static int Wide(const Settings& s) { return std::clamp(s.wide, 1, 4); }
  static int High(const Settings& s) { return std::clamp(s.high, 1, 4); }
  // Leaves at least 8 dots to the right of the margin, however large the value sent.
  int AreaLeft() const { return std::clamp(s_.left, 0, kPaperDots - 8); }
  int AreaWidth() const {
    // With margins 20 and 30 the area is 384 - 20 - 30 = 334 dots. Margins that overlap still
    // leave 8.
    return std::max(8, kPaperDots - AreaLeft() - std::clamp(s_.right, 0, kPaperDots));
  }
  // x of a block `w` dots wide: by the alignment, with `left_space` added
  // to the left margin when it is left aligned.
  int BlockX(int w, int left_space, bool centre) const {
    // For a block 100 dots wide and no margins, x is left_space when left aligned, 142 centred and
    // 284 right aligned. A block wider than the area would come out negative when centred or right
    // aligned, so the result stops at 0.
    const int align = centre ? 1 : s_.align;
    int x = AreaLeft() + left_space;
    if (align == 1) x = AreaLeft() + (AreaWidth() - w) / 2;
    if (align == 2) x = AreaLeft() + AreaWidth() - w;
    return std::max(0, x);
  }
  int LineHeight(const Settings& s) const { return CellHeight(s.font_size) * High(s); }

  void Text(const Bytes& b, int language) {
    // Each line feed closes the current piece and prints the line; what follows the last one stays
    // queued. "AB\nC" prints AB and leaves C waiting for a later text, print or flushing command.
    Bytes piece;
    for (uint8_t c : b) {
      if (c == '\n') {
        Append(piece, language);
        piece.clear();
        EndLine();
      } else {
        piece.push_back(c);
      }
    }
    Append(piece, language);
    PrintFullLines();
  }

  void Append(const Bytes& piece, int language) {
    // Nothing is queued for an empty piece, so a line feed on its own finds pending_ empty in
    // EndLine and feeds one blank line.
    if (piece.empty()) return;
    Run r;
    r.s = s_;
    r.language = language;
    r.text = piece;
    pending_.push_back(r);
  }

  void Field(const Bytes& b, int language) {
    // Four header bytes come first: alignment, bold, start and width. Bold is taken from the field
    // itself, while the remaining style comes from the current settings.
    if (b.size() < 4) return;
    Run r;
    r.s = s_;
    r.s.bold = b[1] != 0;
    r.language = language;
    r.field = true;
    r.field_align = b[0];
    r.field_x = b[2] == 0 ? 255 : b[2] - 1;  // 1 is the first dot; 256 arrives as 0
    r.field_w = b[3] == 0 ? 256 : b[3];
    // Line feeds are left out because a field shares its line with other fields and must not end
    // it.
    for (size_t i = 4; i < b.size(); ++i)
      if (b[i] != '\n') r.text.push_back(b[i]);
    pending_.push_back(r);
  }

  // One character cell in the style of `s`.
  Bits Cell(uint32_t cp, const Settings& s) {
    const int h = CellHeight(s.font_size);
    FT_Face face = fonts_.Text(s.font_style);
    // Index 0 is FreeType's missing glyph. The text face is asked first, so Latin letters keep the
    // chosen style and the CJK face serves only what that face lacks.
    FT_UInt index = FT_Get_Char_Index(face, cp);
    bool cjk_face = false;
    if (index == 0 && fonts_.Cjk() != nullptr) {
      const FT_UInt i = FT_Get_Char_Index(fonts_.Cjk(), cp);
      if (i != 0) {
        face = fonts_.Cjk();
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
      // Descender is negative, so this is the full height of a line in font units. The em size is
      // chosen to make that height fit the cell: with 1000 units per em, ascender 900 and
      // descender -300, a 24-dot cell gives em = 24 * 1000 / 1200 = 20 and a baseline 18 dots
      // below the top.
      const int units = std::max(1, face->ascender - face->descender);
      const int em = std::max(4, h * face->units_per_EM / units);
      const int baseline = (face->ascender * em + face->units_per_EM / 2) / face->units_per_EM;
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em));
      FT_Matrix shear = {0x10000, 0x3800, 0, 0x10000};  // a 12-degree slant
      // Set before every load because styles 0 and 1 share the mono face; a slant left over from
      // one character would otherwise tilt the next.
      FT_Set_Transform(face, s.font_style == 1 ? &shear : nullptr, nullptr);
      int advance = cjk_face ? h : h / 2;
      if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) == 0) {
        FT_GlyphSlot g = face->glyph;
        // The strength is in 1/64 pixel: em 20 gives 80, or 1.25 pixels, and 48 is the floor. It
        // must happen between loading and rendering, and it leaves g->advance alone, so bold text
        // keeps its column width.
        if (s.bold && g->format == FT_GLYPH_FORMAT_OUTLINE)
          FT_Outline_Embolden(&g->outline, std::max(48, em * 4));
        // Rounds from 1/64 pixels to whole dots: 800 is 12.5 and becomes 13.
        advance = static_cast<int>((g->advance.x + 32) >> 6);
        // A double-width character fills a square cell, its glyph centred.
        int shift = 0;
        if (cjk_face) {
          // An advance of 20 in a 24-dot cell moves the glyph 2 dots to the right.
          shift = (h - advance) / 2;
          advance = h;
        }
        if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) == 0) {
          cell = Bits(std::max(advance, 1), h);
          const FT_Bitmap& bm = g->bitmap;
          const int threshold = Threshold(s.density);
          // bitmap_top counts upward from the baseline, so with baseline 18 and bitmap_top 15 the
          // bitmap starts on row 3. Parts of a glyph that overhang the cell are dropped by
          // Bits::Set.
          for (unsigned r = 0; r < bm.rows; ++r) {
            const unsigned char* row = bm.buffer + static_cast<long>(r) * bm.pitch;
            for (unsigned c = 0; c < bm.width; ++c)
              if (row[c] >= threshold)
                cell.Set(shift + g->bitmap_left + static_cast<int>(c),
                         baseline - g->bitmap_top + static_cast<int>(r));
          }
        }
      }
      // A glyph that could not be loaded or rendered still takes up its white cell, so the text
      // after it keeps its place.
      if (cell.w == 0) cell = Bits(std::max(advance, 1), h);
      FT_Set_Transform(face, nullptr, nullptr);
    }
    // The order matters from here on. Magnification comes before padding, so spacing stays in real
    // dots; the underline comes after it, so the line runs unbroken through the gaps; inversion
    // comes last and covers glyph, gaps and underline alike.
    cell = Scale(cell, Wide(s), High(s));
    if (IsWide(cp)) cell = Pad(cell, s.chin_left, s.chin_right);
    cell = Pad(cell, 0, s.char_space);
    const bool turned = (s.orientation & 1) != 0;
    // Characters turned by 90 or 270 degrees get no underline.
    if (!turned) {
      const int lines = std::clamp(s.underline, 0, 3);
      for (int y = cell.h - lines; y < cell.h; ++y)
        for (int x = 0; x < cell.w; ++x) cell.Set(x, y);
    }
    // Orientation 2 is absent here because PrintLines turns the whole line upside down at once,
    // which also reverses the order of the characters.
    if (s.orientation == 1) cell = Rotate(cell, 1);
    if (s.orientation == 3) cell = Rotate(cell, 3);
    if (s.inverse)
      for (uint8_t& p : cell.px) p ^= 1;
    return cell;
  }

  // A character cell of the waiting text, and where the text after it
  // starts: byte `next` of run `run` (the run's size when it ends there).
  struct Shaped {
    // The cell is drawn already; run and next exist so that PrintFullLines can tell how much of
    // pending_ has been used up.
    Bits cell;
    size_t run = 0, next = 0;
  };
  struct Placed {
    Bits cell;
    int x;
  };

  // Cells of the runs [first, last), decoded together so that a double-byte
  // character split between two text requests stays one character. Each
  // character takes the settings of the run its first byte came in.
  std::vector<Shaped> Shape(size_t first, size_t last) {
    // One charset decodes the whole range, that of the first run, so callers group runs by
    // language. The range must hold at least one run.
    Bytes all;
    std::vector<size_t> starts;  // of each run in `all`
    for (size_t i = first; i < last; ++i) {
      starts.push_back(all.size());
      all.insert(all.end(), pending_[i].text.begin(), pending_[i].text.end());
    }
    // The run holding byte `pos` of `all` (the last run for its end).
    auto run_of = [&](size_t pos) {
      // With runs of 3 and 2 bytes, starts is {0, 3}: byte 2 belongs to run 0, byte 3 to run 1.
      // The second loop also steps over runs without text, which start at the same byte as the run
      // after them.
      size_t k = starts.size() - 1;
      while (k > 0 && starts[k] > pos) --k;
      while (k + 1 < starts.size() && starts[k + 1] <= pos) ++k;
      return k;
    };
    const std::vector<Char> chars = Decode(all, pending_[first].language);
    std::vector<Shaped> out;
    for (size_t c = 0; c < chars.size(); ++c) {
      const uint32_t cp = chars[c].cp;
      // Control characters take no space on the line; a tab is drawn as one space.
      if (cp < 0x20 && cp != '\t') continue;
      const size_t end = c + 1 < chars.size() ? chars[c + 1].offset : all.size();
      const size_t k = run_of(chars[c].offset);
      // If a two-byte character has one byte in each of two runs, it is drawn with the settings of
      // the first, and the text after it starts at byte 1 of the second. At the very end the
      // position is the size of the last run.
      const size_t next_run = end == all.size() ? starts.size() - 1 : run_of(end);
      out.push_back({Cell(cp == '\t' ? ' ' : cp, pending_[first + k].s), first + next_run,
                     end - starts[next_run]});
    }
    return out;
  }

  // The flowing text (no fields) of the waiting runs, in lines that fit
  // between the margins.
  std::vector<std::vector<Shaped>> FlowLines(std::vector<Shaped> flow) const {
    // Starts with one empty line, so the result is never empty. EndLine relies on this: a line
    // holding only fields still gets its pass through PrintLines.
    std::vector<std::vector<Shaped>> lines(1);
    int used = 0;
    for (Shaped& c : flow) {
      // With 384 dots and cells of 12, the 33rd character opens a new line. A cell wider than the
      // area goes on a line by itself, since an empty line is never broken.
      if (used + c.cell.w > AreaWidth() && !lines.back().empty()) {
        lines.emplace_back();
        used = 0;
      }
      used += c.cell.w;
      lines.back().push_back(std::move(c));
    }
    return lines;
  }

  // A line buffer that holds more than one line prints its full lines at
  // once, as a printer does when its buffer fills; the last line waits.
  void PrintFullLines() {
    if (pending_.empty()) return;
    for (const Run& r : pending_)
      if (r.field) return;  // fields are placed on this one line
    // The text stays queued when no font is found; EndLine reports the problem once the line is
    // due.
    if (!fonts_.Load(&font_error_)) return;
    std::vector<Shaped> flow;
    for (size_t i = 0; i < pending_.size();) {
      // Neighbouring runs of one language are shaped together, so a character split between two
      // requests is decoded whole.
      size_t j = i + 1;
      while (j < pending_.size() && pending_[j].language == pending_[i].language) ++j;
      std::vector<Shaped> part = Shape(i, j);
      for (Shaped& c : part) flow.push_back(std::move(c));
      i = j;
    }
    std::vector<std::vector<Shaped>> lines = FlowLines(std::move(flow));
    // A single line may still grow with the next request, so it waits.
    if (lines.size() < 2) return;
    // Points just behind the last character of the last full line. Everything before it is about
    // to be printed and has to leave pending_, or it would appear twice.
    const Shaped& last_printed = lines[lines.size() - 2].back();
    const size_t run = last_printed.run, next = last_printed.next;
    // The unfinished line is dropped as cells but remains as bytes in pending_, to be shaped again
    // together with what follows.
    lines.pop_back();
    PrintLines(lines, {});
    // First the fully printed runs go, then the printed start of the run that was reached. With
    // run = 1 and next = 4, run 0 is removed and the following run loses its first 4 bytes. A run
    // used up to its end is removed as well.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(run));
    Bytes& rest = pending_.front().text;
    rest.erase(rest.begin(), rest.begin() + static_cast<long>(std::min(next, rest.size())));
    if (rest.empty()) pending_.erase(pending_.begin());
  }

  void EndLine() {
    if (pending_.empty()) {
      // An empty line is as tall as the current font and magnification make it: 24 + 8 = 32 dots
      // with the default settings.
      out_->paper.Feed(LineHeight(s_) + s_.line_space);
      return;
    }
    if (!fonts_.Load(&font_error_)) {
      out_->problems.push_back("text not printed: " + font_error_);
      // Dropped once reported, so Finish does not count the same bytes again.
      pending_.clear();
      return;
    }
    std::vector<Shaped> flow;
    std::vector<Placed> fields;
    for (size_t i = 0; i < pending_.size();) {
      size_t j = i + 1;
      if (!pending_[i].field) {
        // Plain runs group by language up to the next field; a field is always shaped alone, so
        // its clipping and position concern only its own text.
        while (j < pending_.size() && !pending_[j].field &&
               pending_[j].language == pending_[i].language)
          ++j;
        std::vector<Shaped> part = Shape(i, j);
        for (Shaped& c : part) flow.push_back(std::move(c));
      } else {
        const std::vector<Shaped> cells = Shape(i, j);
        const Run& r = pending_[i];
        int w = 0;
        for (const Shaped& c : cells) w += c.cell.w;
        int x = AreaLeft() + r.field_x;
        // Text 60 dots wide in a field of 100 moves right by 20 when centred and by 40 when right
        // aligned. Text wider than its field starts at the left edge.
        if (r.field_align == 1) x += std::max(0, (r.field_w - w) / 2);
        if (r.field_align == 2) x += std::max(0, r.field_w - w);
        for (const Shaped& c : cells) {
          // The first character that would cross the right edge ends the field; no character is
          // cut in half.
          if (x + c.cell.w > AreaLeft() + r.field_x + r.field_w) break;  // the field clips
          fields.push_back({c.cell, x});
          x += c.cell.w;
        }
      }
      i = j;
    }
    pending_.clear();
    PrintLines(FlowLines(std::move(flow)), fields);
  }

  // Prints `lines` by the alignment, orientation and line spacing in force;
  // the fields go on the first line.
  void PrintLines(const std::vector<std::vector<Shaped>>& lines,
                  const std::vector<Placed>& fields) {
    for (size_t l = 0; l < lines.size(); ++l) {
      int w = 0, h = 0;
      for (const Shaped& c : lines[l]) {
        w += c.cell.w;
        h = std::max(h, c.cell.h);
      }
      if (l == 0)
        for (const Placed& p : fields) h = std::max(h, p.cell.h);
      // A line without cells, such as one of control characters only, still takes the height of a
      // blank one.
      if (h == 0) h = LineHeight(s_);
      // As wide as the paper rather than the text, so turning it by 180 degrees also moves
      // left-aligned text to the right edge.
      Bits band(kPaperDots, h);
      int x = BlockX(w, 0, false);
      auto draw = [&](const Bits& c, int at) {
        // Cells stand on the bottom row of the band: a cell 16 high in a band of 32 starts at row
        // 16. Only black dots are drawn, so a white part never erases a neighbour or an
        // overlapping field.
        for (int y = 0; y < c.h; ++y)
          for (int cx = 0; cx < c.w; ++cx)
            if (c.Get(cx, y)) band.Set(at + cx, h - c.h + y);
      };
      for (const Shaped& c : lines[l]) {
        draw(c.cell, x);
        x += c.cell.w;
      }
      if (l == 0)
        for (const Placed& p : fields) draw(p.cell, p.x);
      if (s_.orientation == 2) band = Rotate(band, 2);
      Blit(band, 0);
      out_->paper.Feed(s_.line_space);
    }
  }

  // Puts `b` on the paper below what is there, its left edge at x.
  void Blit(const Bits& b, int x) {
    // Read before the feed, which changes the height; afterwards it would point below the new
    // rows.
    const int top = out_->paper.height();
    out_->paper.Feed(b.h);
    for (int y = 0; y < b.h; ++y)
      for (int bx = 0; bx < b.w; ++bx)
        if (b.Get(bx, y)) out_->paper.Set(x + bx, top + y);
  }

  void FlushText() {
    // EndLine feeds a blank line when nothing waits, so it is called only when there is text.
    if (!pending_.empty()) EndLine();
  }

  void Feed(int mode, int count) {
    FlushText();
    // In mode 1 the count is in text lines: 3 lines of the default font are 3 * (24 + 8) = 96
    // dots. In other modes it is in dots.
    out_->paper.Feed(mode == 1 ? count * (LineHeight(s_) + s_.line_space) : count);
  }

  void Picture(const Bytes& b) {
    if (b.size() < 3 || b[0] != 0x21) return;
    const int w = b[1] | b[2] << 8;
    // Rejected before the flush, so a picture that is not printed leaves the waiting text
    // undisturbed.
    if (w == 0 || w > kPaperDots) {
      out_->problems.push_back("picture " + std::to_string(w) + " dots wide: not printed");
      return;
    }
    FlushText();
    const size_t row_bytes = (static_cast<size_t>(w) + 7) / 8;
    const size_t data = b.size() - 3;
    // Rows are padded to whole bytes. A width of 100 takes 13 bytes, so 30 bytes of data make 2
    // rows and leave 4 bytes to report.
    const int rows = static_cast<int>(data / row_bytes);
    if (data % row_bytes != 0)
      out_->problems.push_back("picture " + std::to_string(w) + " dots wide: the last " +
                               std::to_string(data % row_bytes) +
                               " bytes do not fill a row and were not printed");
    Bits pic(w, rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x)
        if ((b[3 + static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x / 8)] >>
             (7 - x % 8)) &
            1)
          pic.Set(x, y);
    const int x = BlockX(w, std::clamp(s_.picture_left, 0, kPaperDots), false);
    // The picture is still drawn; Paper::Set drops the columns beyond the edge.
    if (x + w > kPaperDots)
      out_->problems.push_back("picture " + std::to_string(w) + " dots wide at dot " +
                               std::to_string(x) + ": cut at the paper's edge");
    Blit(pic, x);
  }

  void PrintCode(uint8_t command, const Bytes& b) {
    CodeRequest r;
    Code code;
    std::string why = ParseCode(command, b, &r);
    // Parsing and encoding come before the flush, so a refused code does not break the line of
    // text in progress.
    if (why.empty()) why = EncodeCode(r, &code);
    if (!why.empty()) {
      out_->problems.push_back(why + ": not printed");
      return;
    }
    FlushText();
    Bits bits;
    int left_space = 0;
    bool centre = false;
    if (command == kOnebar) {
      const int mw = std::clamp(s_.bar_wide, 1, 6);
      bits = Bits(code.w * mw, std::max(1, s_.bar_height));
      // Only the first row of modules is read, and each dark module is drawn down the full bar
      // height.
      for (int x = 0; x < code.w; ++x)
        if (code.m[static_cast<size_t>(x)])
          for (int y = 0; y < bits.h; ++y)
            for (int k = 0; k < mw; ++k) bits.Set(x * mw + k, y);
      left_space = s_.bar_left;
    } else {
      int mw = r.module, mh = r.module;
      if (command == kPDF417) {
        // Modules are 2 dots wide if the symbol then fits between the margins, else 1. At 120
        // modules it needs 240 dots and stays at 2; row_high = 3 then makes each row 6 dots tall.
        mw = code.w * 2 <= AreaWidth() ? 2 : 1;
        mh = mw * r.row_high;
      }
      bits = Bits(code.w * mw, code.h * mh);
      for (int y = 0; y < code.h; ++y)
        for (int x = 0; x < code.w; ++x)
          if (code.m[Index(y, code.w, x)])
            for (int dy = 0; dy < mh; ++dy)
              for (int dx = 0; dx < mw; ++dx) bits.Set(x * mw + dx, y * mh + dy);
      centre = command == kQR && s_.qr_center;
    }
    // Checked against the whole paper, not the margins, and after the flush, so the waiting text
    // is out by now even if the code is not drawn.
    if (bits.w > kPaperDots) {
      out_->problems.push_back(r.name + " " + std::to_string(bits.w) +
                               " dots wide: wider than the paper, not printed");
      return;
    }
    // Pulls a block back if its left space would push it over the edge: bars 300 dots wide with
    // bar_left = 200 start at 84.
    const int x = std::min(BlockX(bits.w, left_space, centre), kPaperDots - bits.w);
    Blit(bits, x);
    if (command == kOnebar && !code.text.empty() && fonts_.Load(&font_error_)) {
      // The human readable line under the bars, in the small font.
      Settings small;
      // All else keeps its default, so bold, inverse or a turned orientation in the current
      // settings does not reach this line.
      small.font_size = 2;
      std::vector<Bits> cells;
      int w = 0;
      for (char ch : code.text) {
        const auto c = static_cast<unsigned char>(ch);
        cells.push_back(Cell(c, small));
        w += cells.back().w;
      }
      Bits band(kPaperDots, CellHeight(2));
      // Centred on the bars, not on the paper. Text wider than the bars sticks out equally on both
      // sides, up to the paper's edges.
      int cx = x + (bits.w - w) / 2;
      for (const Bits& c : cells) {
        for (int y = 0; y < c.h; ++y)
          for (int k = 0; k < c.w; ++k)
            if (c.Get(k, y)) band.Set(cx + k, y);
        cx += c.w;
      }
      out_->paper.Feed(2);
      Blit(band, 0);
    }
  }

  // Borrowed from RenderReceipt; it has to outlive the Printer.
  Rendered* out_;
  Settings s_;
  std::vector<Run> pending_;
  Fonts fonts_;
  std::string font_error_;
};

}  // namespace

Rendered RenderReceipt(const std::vector<PrintJob>& jobs) {
  Rendered out;
  {
    // One Printer for the whole list, so settings last from job to job but never from one call to
    // the next. It lives in its own block and is gone, fonts included, before the result is
    // returned.
    Printer printer(&out);
    for (const PrintJob& j : jobs) printer.Job(j);
    printer.Finish();
  }
  return out;
}

// Runs the same parse and encode steps as PrintCode but draws nothing. An empty string means the
// code can be encoded; its width on the paper is not examined.
std::string CodeProblem(uint8_t command, const Bytes& body) {
  CodeRequest r;
  Code code;
  std::string why = ParseCode(command, body, &r);
  if (why.empty()) why = EncodeCode(r, &code);
  return why;
}

bool WriteReceiptPng(const Paper& paper, const std::string& path, std::string* error) {
  constexpr int kEdge = 40;  // unprintable paper either side of the head
  constexpr int kLead = 24;  // paper above the first printed row
  constexpr int kTear = 96;  // feed to the tear bar after the last row
  const int width = kPaperDots + 2 * kEdge;
  const int height = kLead + paper.height() + kTear;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    if (png != nullptr) png_destroy_write_struct(&png, nullptr);
    fclose(f);
    *error = "libpng: out of memory";
    return false;
  }
  // Built before setjmp, so the jump libpng makes on an error does not skip past its construction
  // and the vector is still released normally.
  std::vector<png_byte> row(static_cast<size_t>((width + 7) / 8));
  // libpng reports errors by jumping back here, so this branch cleans up for all the png_ calls
  // below it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    *error = path + ": libpng could not write it";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 8000, 8000, PNG_RESOLUTION_METER);  // 8 dots per mm
  png_text text[1];
  text[0].compression = PNG_TEXT_COMPRESSION_NONE;
  text[0].key = const_cast<char*>("Title");
  text[0].text = const_cast<char*>("receipt, 58 mm thermal paper, 384 dots");
  text[0].lang = nullptr;
  png_set_text(png, info, text, 1);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0xFF);  // white
    // Negative in the lead and at least paper.height() in the tear, so those rows stay white.
    const int py = y - kLead;
    if (py >= 0 && py < paper.height())
      for (int x = 0; x < kPaperDots; ++x)
        if (paper.Black(x, py)) {
          const int ix = x + kEdge;
          // Bits are packed highest first and a cleared bit is black. Dot x = 0 gives ix = 40,
          // which is the top bit of byte 5.
          row[static_cast<size_t>(ix / 8)] &= static_cast<png_byte>(~(0x80 >> (ix % 8)));
        }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only now, so a failure here means the file is not complete.
  if (fclose(f) != 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace ptsim

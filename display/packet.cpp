// Panel unit of the customer display.
//
// The panel's controller takes a command byte with the command/data line
// (GPIO 61) low and its parameter and pixel bytes with the line high, each
// command or parameter byte as a write of its own. Pixels are three bytes,
// colour bits 23-16, 15-8, 7-0 (18 bits per pixel: the panel keeps the top six
// bits of each).
//
// Glyph record, as displayString receives a string of them back to back:
//
//   offset  size       field
//   0       1          width w in pixels (0..255)
//   1       1          height h in rows (0..255)
//   2       h * B      bitmap, B = (w + 7) / 8 bytes per row, top row first,
//                      most significant bit leftmost; the unused low bits of
//                      a row's last byte are ignored
#include "display/packet.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "display/atc.h"
#include "mtgpio.h"

extern "C" {

namespace {

// Manufacturer commands of the initialisation, by their register names.
constexpr uint8_t kPositiveGammaControl = 0xE0;
constexpr uint8_t kNegativeGammaControl = 0xE1;
constexpr uint8_t kPowerControl1 = 0xC0;
constexpr uint8_t kPowerControl2 = 0xC1;
constexpr uint8_t kVcomControl = 0xC5;
constexpr uint8_t kFrameRateControl = 0xB1;
constexpr uint8_t kDisplayInversionControl = 0xB4;
constexpr uint8_t kDisplayFunctionControl = 0xB6;
constexpr uint8_t kAdjustControl3 = 0xF7;

// Address mode 0x68: columns reversed, rows and columns exchanged (the
// 480-wide landscape layout), BGR order. Pixel format 0x66: 18 bits a pixel.
constexpr uint8_t kLandscapeBgr = 0x68;
constexpr uint8_t kEighteenBits = 0x66;

constexpr unsigned kCommandDataLine = 61;
constexpr unsigned kWakeLine = 64;
constexpr unsigned kLineCommand = 0;
constexpr unsigned kLineData = 1;

constexpr useconds_t kInitWaitUs = 120000;
constexpr useconds_t kResetWaitUs = 150000;
constexpr useconds_t kWakeWaitUs = 150000;

constexpr int kWidth = 480;
constexpr int kHeight = 320;
constexpr int kScreenPixels = kWidth * kHeight;
constexpr int kScreenBytes = 3 * kScreenPixels;
// Bulk transfers hand the link pieces of this size (a multiple of its 1024).
constexpr int kBulkPiece = 65536;

struct InitStep {
  uint8_t command;
  uint8_t count;
  uint8_t params[15];
};

// The panel's initialisation, walked in order by Api_InitLCD.
const InitStep kInitTable[] = {
    {kPositiveGammaControl,
     15,
     {0x0F, 0x13, 0x1D, 0x09, 0x18, 0x0A, 0x43, 0x66, 0x4F, 0x07, 0x0F, 0x0E, 0x18, 0x1A, 0x03}},
    {kNegativeGammaControl,
     15,
     {0x0F, 0x1A, 0x1D, 0x04, 0x0F, 0x04, 0x31, 0x14, 0x43, 0x03, 0x0D, 0x0C, 0x26, 0x29, 0x00}},
    {kSetAddressMode, 1, {kLandscapeBgr}},
    {kSetPixelFormat, 1, {kEighteenBits}},
    {kPowerControl1, 2, {0x0E, 0x14}},
    {kPowerControl2, 1, {0x43}},
    {kVcomControl, 3, {0x00, 0x36, 0x80}},
    {kFrameRateControl, 2, {0xC0, 0x11}},
    {kDisplayInversionControl, 1, {0x02}},
    {kDisplayFunctionControl, 3, {0x02, 0x22, 0x3B}},
    {kAdjustControl3, 4, {0xA9, 0x51, 0x2C, 0x82}},
    {kExitSleepMode, 0, {}},
};

// One screenful of pixel bytes for the bulk transfers. Static rather than on
// the stack: a Java thread's stack may be smaller than this.
unsigned char g_screen[kScreenBytes];

void SetLine(unsigned level) { setGpioOut(kCommandDataLine, level); }

// A command and its parameters, framed as the panel takes them.
void SendCommand(uint8_t command, const uint8_t* params, int count) {
  SetLine(kLineCommand);
  LCDWRCmd(command);
  if (count == 0) return;
  SetLine(kLineData);
  for (int i = 0; i < count; ++i) LCDWRDat(params[i]);
}

// A window edge pair as the panel takes it: each value's low 16 bits, high
// byte first.
void SendAddress(uint8_t command, int first, int last) {
  const uint8_t params[4] = {
      static_cast<uint8_t>(static_cast<unsigned>(first) >> 8),
      static_cast<uint8_t>(static_cast<unsigned>(first)),
      static_cast<uint8_t>(static_cast<unsigned>(last) >> 8),
      static_cast<uint8_t>(static_cast<unsigned>(last)),
  };
  SendCommand(command, params, 4);
}

void ColourBytes(int colour, unsigned char out[3]) {
  const unsigned c = static_cast<unsigned>(colour);
  out[0] = static_cast<unsigned char>(c >> 16);
  out[1] = static_cast<unsigned char>(c >> 8);
  out[2] = static_cast<unsigned char>(c);
}

void SendColour(int colour) {
  unsigned char rgb[3];
  ColourBytes(colour, rgb);
  for (unsigned char b : rgb) LCDWRDat(b);
}

// The first `bytes` of g_screen in bulk pieces.
void SendScreenBuffer(int bytes) {
  for (int done = 0; done < bytes;) {
    const int piece = bytes - done < kBulkPiece ? bytes - done : kBulkPiece;
    LCD_WR_Dat(reinterpret_cast<const char*>(g_screen) + done, piece);
    done += piece;
  }
}

// A segment whose coordinates may lie beyond int: off the screen, and so
// refused by Api_LCDDispLine, which it is only handed when they fit.
void Segment(int64_t x0, int64_t x1, int64_t y0, int64_t y1, int colour) {
  if (x0 > x1) {
    const int64_t t = x0;
    x0 = x1;
    x1 = t;
  }
  if (y0 > y1) {
    const int64_t t = y0;
    y0 = y1;
    y1 = t;
  }
  if (x0 < 0 || y0 < 0 || x1 >= kWidth || y1 >= kHeight) return;
  Api_LCDDispLine(static_cast<int>(x0), static_cast<int>(x1), static_cast<int>(y0),
                  static_cast<int>(y1), colour);
}

int CopiesOf(LineState state) {
  switch (state) {
    case TWO_TIMES: return 1;
    case THREE_TIMES: return 2;
    default: return 0;
  }
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// A sloped line as runs along its major axis (see Api_LCDDispSpecialLine).
// Pixel (major offset a, minor offset b) of the line.
struct Sloped {
  int64_t x1, y1;
  int64_t sx, sy;  // direction of the end point on each axis: -1 or 1
  bool x_major;
  int colour;

  // Major offsets a0..a1 at minor offset b.
  void Run(int64_t a0, int64_t a1, int64_t b) const {
    if (x_major)
      Segment(x1 + sx * a0, x1 + sx * a1, y1 + sy * b, y1 + sy * b, colour);
    else
      Segment(x1 + sx * b, x1 + sx * b, y1 + sy * a0, y1 + sy * a1, colour);
  }
  // Major offset a at minor offsets b0..b1.
  void Across(int64_t a, int64_t b0, int64_t b1) const {
    if (x_major)
      Segment(x1 + sx * a, x1 + sx * a, y1 + sy * b0, y1 + sy * b1, colour);
    else
      Segment(x1 + sx * b0, x1 + sx * b1, y1 + sy * a, y1 + sy * a, colour);
  }
};

// Bit patterns of a glyph byte as pixel bytes, for one call's two colours:
// the expansion is then one copy of 24 bytes per bitmap byte.
struct GlyphColours {
  unsigned char patterns[256][24];
  bool made = false;
  int text_made = 0, back_made = 0;

  // Rebuilt only when the colours change: a string of the same colours as
  // the last costs no table.
  void Set(int text, int back) {
    if (made && text == text_made && back == back_made) return;
    made = true;
    text_made = text;
    back_made = back;
    unsigned char fg[3], bg[3];
    ColourBytes(text, fg);
    ColourBytes(back, bg);
    for (int v = 0; v < 256; ++v) {
      for (int bit = 0; bit < 8; ++bit) {
        const unsigned char* c = (v & (0x80 >> bit)) != 0 ? fg : bg;
        memcpy(&patterns[v][3 * bit], c, 3);
      }
    }
  }
};

// Static for the same reason as g_screen.
GlyphColours g_patterns;

}  // namespace

void Api_InitLCD(void) {
  for (const InitStep& step : kInitTable) SendCommand(step.command, step.params, step.count);
  usleep(kInitWaitUs);
}

void Api_ResetSoLCD(void) {
  const uint8_t param = 0x01;
  SendCommand(kSoftReset, &param, 1);
  usleep(kResetWaitUs);
}

void Api_LCDgoSleepMode(void) {
  setGpioOut(kWakeLine, 0);
  SendCommand(kEnterSleepMode, nullptr, 0);
}

void Api_LCDExitSleepMode(void) {
  SendCommand(kExitSleepMode, nullptr, 0);
  usleep(kWakeWaitUs);
  setGpioOut(kWakeLine, 1);
}

void Api_LCDBlockWrite(int usXstart, int usXend, int usYstart, int usYend) {
  SendAddress(kSetColumnAddress, usXstart, usXend);
  SendAddress(kSetPageAddress, usYstart, usYend);
  SendCommand(kWriteMemoryStart, nullptr, 0);
}

void LCD_WR_Dat(const char* pDat, int len) { Api_WriteSPI(pDat, len); }

int Api_sentLcdDat(const int* pDat, int len) {
  if (len > kScreenPixels || (len > 0 && pDat == nullptr)) return 0;
  SetLine(kLineData);
  if (len <= 0) return 0;
  for (int i = 0; i < len; ++i) ColourBytes(pDat[i], &g_screen[3 * i]);
  SendScreenBuffer(3 * len);
  return 0;
}

int Api_LCD_ALL_Clear(int ulColor) {
  SetLine(kLineData);
  ColourBytes(ulColor, g_screen);
  // Doubling copies: the fill costs a few memcpy calls, not 153,600 stores.
  for (int filled = 3; filled < kScreenBytes;) {
    const int n = filled < kScreenBytes - filled ? filled : kScreenBytes - filled;
    memcpy(g_screen + filled, g_screen, static_cast<size_t>(n));
    filled += n;
  }
  SendScreenBuffer(kScreenBytes);
  return 0;
}

void Api_LCDDispOneDot(int usXstart, int usYstart, int usColor) {
  if (static_cast<unsigned>(usXstart) > kWidth - 1 || static_cast<unsigned>(usYstart) > kHeight - 1)
    return;
  Api_LCDBlockWrite(usXstart, usXstart, usYstart, usYstart);
  SetLine(kLineData);
  SendColour(usColor);
}

int Api_LCDDispLine(int usXstart, int usXend, int usYstart, int usYend, int usColor) {
  if (usYstart > usYend || usXstart > usXend || usYend > kHeight - 1 || usXend > kWidth - 1 ||
      usXstart < 0 || usYstart < 0 || (usXstart != usXend && usYstart != usYend))
    return 0;
  Api_LCDBlockWrite(usXstart, usXend, usYstart, usYend);
  SetLine(kLineData);
  const int pixels = (usXend - usXstart + 1) * (usYend - usYstart + 1);
  for (int i = 0; i < pixels; ++i) SendColour(usColor);
  return 1;
}

int Api_LCDDispSpecialLine(int point_X1, int point_Y1, int point_X2, int point_Y2, int usColor,
                           LineState line_state) {
  const int c = CopiesOf(line_state);
  const int64_t x1 = point_X1, y1 = point_Y1, x2 = point_X2, y2 = point_Y2;
  const int64_t dx = Abs(x1 - x2), dy = Abs(y1 - y2);

  if (dx == 0 && dy == 0) {
    Segment(x1, x1, y1, y1, usColor);
    if (c >= 1) {
      Segment(x1, x1, y1 - 1, y1 - 1, usColor);
      Segment(x1 - 1, x1 - 1, y1, y1, usColor);
    }
    if (c == 2) {
      Segment(x1, x1, y1 + 1, y1 + 1, usColor);
      Segment(x1 + 1, x1 + 1, y1, y1, usColor);
    }
    return 1;
  }
  if (dx == 0) {
    Segment(x1, x1, y1, y2, usColor);
    if (c >= 1) Segment(x1 - 1, x1 - 1, y1, y2, usColor);
    if (c == 2) Segment(x1 + 1, x1 + 1, y1, y2, usColor);
    return 1;
  }
  if (dy == 0) {
    Segment(x1, x2, y1, y1, usColor);
    if (c >= 1) Segment(x1, x2, y1 - 1, y1 - 1, usColor);
    if (c == 2) Segment(x1, x2, y1 + 1, y1 + 1, usColor);
    return 1;
  }

  // Runs along the major axis, one per step of the minor axis; the remainder
  // of M / m goes out as one extra pixel every s-th run.
  const Sloped line{x1, y1, x2 > x1 ? 1 : -1, y2 > y1 ? 1 : -1, dx >= dy, usColor};
  const int64_t major = line.x_major ? dx : dy;
  const int64_t minor = line.x_major ? dy : dx;
  const int64_t q = major / minor;
  const int64_t r = major % minor;
  const int64_t s = r == 0 ? 1 : minor / r + (minor % r != 0 ? 1 : 0);

  // Only the steps whose minor offsets i..i+2 can reach a row (column) of
  // the screen draw anything; the others are skipped, with the extra pixels
  // they would have handed out counted in closed form.
  const int64_t start = line.x_major ? y1 : x1;
  const int64_t dir = line.x_major ? line.sy : line.sx;
  const int64_t extent = line.x_major ? kHeight : kWidth;
  // Minor offset b lies on the screen when 0 <= start + dir * b < extent.
  int64_t lo = dir > 0 ? -start : start - (extent - 1);
  int64_t hi = dir > 0 ? extent - 1 - start : start;
  lo -= 2;  // the copies at i + 1 and i + 2
  if (lo < 0) lo = 0;
  if (hi > minor - 1) hi = minor - 1;

  for (int64_t i = lo; i <= hi; ++i) {
    int64_t e = r > 0 ? (i + s - 1) / s : 0;  // extra pixels of runs 0..i-1
    const int64_t extra = (r > 0 && i % s == 0) ? 1 : 0;
    const int64_t a0 = q * i + e;
    const int64_t a1 = q * (i + 1) + e + extra;
    line.Run(a0, a1, i);
    if (c >= 1) line.Run(a0, a1, i + 1);
    if (c == 2) line.Run(a0, a1, i + 2);
    e += extra;
    if (i != minor - 1) line.Across(q * (i + 1) + e, i, i + 1);
  }
  return 1;
}

void Api_LCDDispCircle(int usXstart, int usYstart, int usRadius, int ucFill, int usColor) {
  const int64_t xc = usXstart, yc = usYstart, radius = usRadius;
  if (yc + radius > kHeight - 1 || yc < radius || xc < radius || xc + radius > kWidth - 1) return;
  // Once the check holds, every plotted coordinate lies on the screen.
  auto plot = [usColor](int64_t x, int64_t y) {
    Api_LCDDispOneDot(static_cast<int>(x), static_cast<int>(y), usColor);
  };
  int64_t d = 3 - 2 * radius;
  int64_t y = radius;
  auto step = [&d, &y](int64_t x) {
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
  };
  if (ucFill == 0) {
    for (int64_t x = 0; y >= x; ++x) {
      plot(xc + x, yc + y);
      plot(xc - x, yc + y);
      plot(xc + x, yc - y);
      plot(xc - x, yc - y);
      plot(xc + y, yc + x);
      plot(xc - y, yc + x);
      plot(xc + y, yc - x);
      plot(xc - y, yc - x);
      step(x);
    }
    return;
  }
  if (radius < 0) return;
  for (int64_t i = 0; y >= i; ++i) {
    for (int64_t k = 0; k <= y - i; ++k) {
      plot(xc + i, yc + i + k);
      plot(xc - i, yc + i + k);
      plot(xc + i, yc - i - k);
      plot(xc - i, yc - i - k);
      plot(xc + i + k, yc + i);
      plot(xc - i - k, yc + i);
      plot(xc + i + k, yc - i);
      plot(xc - i - k, yc - i);
    }
    step(i);
  }
}

int Api_LCDDispVecterStr(int startX, int startY, int fontClr, int backClr, int strcnt,
                         const unsigned char* pDat) {
  if (strcnt <= 0 || pDat == nullptr) return 1;
  g_patterns.Set(fontClr, backClr);

  int64_t cursor_x = startX;
  int64_t wraps = 0;
  const unsigned char* record = pDat;
  for (int g = 0; g < strcnt; ++g) {
    const int w = record[0];
    const int h = record[1];
    const int row_bytes = (w + 7) / 8;
    const int byte_count = row_bytes * h;
    const int remain = w % 8;
    const unsigned char* bitmap = record + 2;

    // Sized per glyph; at least one byte so that an empty glyph is not taken
    // for a failed allocation.
    const size_t size = static_cast<size_t>(byte_count) * 24;
    unsigned char* pixels = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
    if (pixels == nullptr) {
      perror("malloc");
      return -1;
    }
    unsigned char* out = pixels;
    for (int n = 0; n < byte_count; ++n) {
      const unsigned char* pattern = g_patterns.patterns[bitmap[n]];
      if (remain != 0 && (n + 1) % row_bytes == 0) {
        memcpy(out, pattern, static_cast<size_t>(3 * remain));
        out += 3 * remain;
      } else {
        memcpy(out, pattern, 24);
        out += 24;
      }
    }

    if (cursor_x + w > kWidth) {
      cursor_x = 0;
      ++wraps;
    }
    const int64_t top = startY + wraps * h;
    const int64_t bottom = top + h - 1;
    if (bottom > kHeight - 1) {
      free(pixels);
      return 1;
    }
    // The window takes the low 16 bits of each value.
    Api_LCDBlockWrite(static_cast<int>(cursor_x & 0xFFFF),
                      static_cast<int>((cursor_x + w - 1) & 0xFFFF), static_cast<int>(top & 0xFFFF),
                      static_cast<int>(bottom & 0xFFFF));
    cursor_x += w;
    SetLine(kLineData);
    Api_WriteSPI(reinterpret_cast<const char*>(pixels), static_cast<int>(out - pixels));
    free(pixels);
    record = bitmap + byte_count;
  }
  return 1;
}

}  // extern "C"

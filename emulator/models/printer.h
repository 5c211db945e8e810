// The receipt printer (module 2 on UART 2). It accepts every setting and
// content request whose body is well formed, keeps the receipt as one line
// per accepted request in the order they came, answers the state query with
// a state a test sets, and answers the text command (80) with a reply body a
// test can program. A request it cannot parse is refused (flag 0) and leaves
// the receipt as it was.
//
// Receipt lines (numbers in decimal, DATA in hex, "TEXT" quoted with \n, \r,
// \t, \", \\ and \xNN escapes):
//   init | print | qr-center
//   bold N | orientation N | word-line N | line-space N | picture-left-space N
//   word-wide N | word-high N | char-space N | left-margin N | right-margin N
//   align N | chin-space A B | inverse N | font-style N | font-size N
//   concentration N | onebar-high N | onebar-wide N | onebar-left-space N
//   text "TEXT"                       command 80 (empty text adds no line)
//   picture WIDTH DATA                command 94
//   feed MODE COUNT                   command 97
//   line A B C D DATA                 command 146, one data byte per element
//   qr SIZE "DATA" | datamatrix SIZE "DATA" | pdf417 A B C "DATA" | onebar TYPE "DATA"
//
// Control lines:
//   printer receipt                 query: the receipt so far, one line each
//   printer clear-receipt           a fresh roll: the receipt and its content
//                                   go, the settings made so far stay in force
//   printer state [STATE]           the state command 82 reports: ready (0),
//                                   paper-out (1), overheated (2), cover-open (3)
//                                   or a number 0..255; the reply's result byte
//                                   is the state plus one. No STATE: query
//   printer state STATE after=N     the same, once N more requests to the printer
//                                   are answered (the query says so meanwhile)
//   printer text-reply [HEX]        the reply body to command 80, result byte
//                                   first (no HEX: back to 01)
//   printer render FILE.png         the receipt as a picture (see below); answers
//                                   with its size and anything that did not print
//
// Like the hardware, the printer takes nothing to print while its state is
// paper-out, overheated or cover-open: text (80, also as the callback), print
// (81), picture, feed, line and every code are refused with the flag byte
// state plus one (2 paper out, 3 overheated, 4 cover open; the value the state
// query's result byte carries), so the library returns that number and the
// app can tell why. Text that opens with DLE, ESC or GS (10, 1B, 1D) is a
// command to the printer itself, as the pass-through sends, and is answered
// in any state. Settings are still taken. Refused requests never reach
// the paper nor the receipt. A code that the encoder cannot encode (a letter
// in an EAN-13, say) is taken, as a printer takes it, and prints nothing; the
// transcript shows why beside the reply, and so does the render answer.
//
// The paper (receipt.png) is a 58 mm roll, 384 dots across at 8 dots per mm.
// What reaches it, from a printer fresh from power-on, replaying the accepted
// requests in order (settings taken before a clear-receipt included):
//   text (80)      bytes gather in the line buffer; a line end (0A) or the
//                  print command (81) prints the buffer as a line, wrapped at
//                  the right margin. A buffer that holds more than a line
//                  prints its full lines at once (text only; a buffer with a
//                  line field waits). 81 or 0A with an empty buffer feeds one
//                  line. 0D and other control bytes print nothing; a tab
//                  prints as a blank. A picture, a feed or a code prints what
//                  the buffer holds first. Text still in the buffer at the end
//                  is not printed (render says so). A line takes the settings
//                  in force when each piece of it came; alignment, orientation
//                  upside down and line spacing are those of when it prints.
//   line (146)     FIRST align within the field (0 left, 1 centre, 2 right),
//                  SECOND bold when not 0, THIRD the field's first dot from the
//                  left margin (1 = at the margin), FOURTH the field's width in
//                  dots (text past it is cut); one character per element. Both
//                  arrive as their low byte: 0 stands for 256. The field joins
//                  the line buffer and prints with it, beside the text.
//   language       the system module's setting (command 25) when the text came:
//                  1 or never set: ASCII, bytes 80..FF as Latin-1;
//                  2: simplified Chinese, GB2312/GBK (decoded as GB18030);
//                  3: traditional Chinese, Big5; 4: Japanese, Shift_JIS;
//                  5: Korean, EUC-KR; other values: as 1. A byte that is no
//                  character of the set prints as '?'.
//   align (98)     0 left, 1 centre, 2 right, between the margins; it applies
//                  to text lines (as set when the line prints), pictures and codes.
//   bold (85)      0 off, 1 on (strokes thickened, same advance).
//   font-size (111) 0 normal: 24-dot cells, 12 dots a Latin character, 32 to
//                  a line; 1 large: 32-dot cells; 2 small: 16-dot cells.
//   font-style (108) 0 DejaVu Sans Mono; 1 the same slanted (italic); 2 DejaVu
//                  Sans; 3 DejaVu Serif; other values as 0. Characters no
//                  DejaVu face has (CJK) come from WenQuanYi Micro Hei, in a
//                  square cell of the font size; a character no font has
//                  prints as an empty box.
//   word-wide (90), word-high (91)  1..4 times wider / taller characters.
//   orientation (86) 0 upright; 1 each character turned 90 degrees clockwise;
//                  2 the whole line upside down; 3 each character turned 270.
//                  Pictures and codes are not turned.
//   word-line (87) underline 0 off, 1..3 dots thick (not on turned characters).
//   inverse (105)  1 white characters on black cells.
//   line-space (88) white dots below each line of text and each fed line
//                  (power-on 8); a fed line is the cell height times
//                  word-high, plus this.
//   char-space (93) white dots after every character.
//   chin-space (100) white dots before and after every double-width
//                  (CJK) character.
//   left-margin (95), right-margin (96) dots kept blank at either side.
//   concentration (144) print density 0 (light) to 4 (dark), power-on 2: how
//                  much of a dot a glyph must cover for the dot to burn.
//   picture (94)   WIDTH dots wide (1..384), rows of (WIDTH+7)/8 bytes one
//                  after the other, the top bit leftmost, 1 black; placed by
//                  the alignment, picture-left-space (89) added to the left
//                  margin when left aligned. Bytes short of a full row are
//                  dropped.
//   feed (97)      MODE 0: COUNT dots of blank paper; MODE 1: COUNT lines.
//   qr (99)        SIZE 1..7: modules of SIZE+1 dots, error correction M;
//                  centred after qr-center (106) until init, else aligned.
//   datamatrix (109) SIZE 1..7: modules of SIZE+1 dots (ECC 200).
//   pdf417 (110)   A data columns (1..8), B row height in module widths
//                  (3..7), C error correction level (0..8; above 8 the
//                  encoder's choice); modules 2 dots wide, 1 when 2 do not fit.
//   onebar (104)   bars onebar-high (101) dots tall (power-on 80), modules
//                  onebar-wide (102) dots (power-on 2), onebar-left-space
//                  (103) added to the left margin when left aligned; the
//                  human-readable digits in small type below. TYPE:
//                    65 A UPC-A (11 or 12 digits)   70 F ITF (interleaved 2 of 5)
//                    66 B UPC-E (6 to 8 digits)     71 G Codabar
//                    67 C EAN-13 (12 or 13 digits)  72 H Code 93
//                    68 D EAN-8 (7 or 8 digits)     73 I Code 128 (a leading
//                    69 E Code 39                        {A, {B or {C is dropped)
//   init (84)      every setting back to its power-on value, the line buffer
//                  emptied.
// A code wider than the paper and a picture wider than 384 dots are not
// printed; the render answer lists them.
#ifndef PTSIM_MODELS_PRINTER_H
#define PTSIM_MODELS_PRINTER_H

#include <functional>
#include <vector>

#include "model.h"
#include "models/printer_commands.h"

namespace ptsim {

class Printer : public Model {
 public:
  std::string name() const override { return "printer"; }
  std::optional<Reply> Handle(const Request& request) override;
  Result Control(const Args& args) override;
  std::string CommandName(uint8_t command) const override;
  std::string Help() const override;

  // The receipt, one line per entry, each ending in a newline.
  std::string Receipt() const;
  // The accepted requests that make up the receipt, in order, as parsed jobs
  // (what the renderer draws).
  const std::vector<PrintJob>& Jobs() const { return jobs_; }
  // Where the language setting of text comes from (the system module's).
  void SetLanguageSource(std::function<int()> language) { language_ = std::move(language); }
  // Whether this build draws receipts (it needs libpng, FreeType and libzint).
#if PTSIM_HAVE_RECEIPT
  static constexpr bool kRenders = true;
#else
  static constexpr bool kRenders = false;
#endif
  // The receipt drawn: its PNG bytes (empty when nothing reached the paper),
  // its length in dots and what did not print as sent.
  struct Picture {
    std::string png;
    int dots = 0;
    std::vector<std::string> problems;
  };
  // Draws the receipt into *picture; fails in a build that draws no receipts.
  Result Draw(Picture* picture) const;
  // Renders the receipt into `path` when anything reached the paper. The
  // answer says what was written (or that nothing was printed) and what did
  // not print.
  Result RenderPng(const std::string& path) const;

 private:
  std::vector<std::string> receipt_;
  std::vector<PrintJob> jobs_;
  std::function<int()> language_;
  uint8_t state_ = 0;
  int state_after_ = -1;    // requests still answered in state_, then state_next_ (-1: none)
  uint8_t state_next_ = 0;
  Bytes text_reply_ = {0x01};
};

}  // namespace ptsim

#endif

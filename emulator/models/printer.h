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
//   printer clear-receipt
//   printer state [STATE]           the state command 82 reports: ready (0),
//                                   paper-out (1), overheated (2), cover-open (3)
//                                   or a number 0..255; the reply's result byte
//                                   is the state plus one. No STATE: query
//   printer text-reply [HEX]        the reply body to command 80, result byte
//                                   first (no HEX: back to 01)
#ifndef PTSIM_MODELS_PRINTER_H
#define PTSIM_MODELS_PRINTER_H

#include <vector>

#include "model.h"

namespace ptsim {

class Printer : public Model {
 public:
  enum : uint8_t { kText = 80, kState = 82 };

  std::string name() const override { return "printer"; }
  std::optional<Reply> Handle(const Request& request) override;
  ControlResult Control(const Args& args) override;
  std::string CommandName(uint8_t command) const override;
  std::string Help() const override;

  // The receipt, one line per entry, each ending in a newline.
  std::string Receipt() const;

 private:
  std::vector<std::string> receipt_;
  uint8_t state_ = 0;
  Bytes text_reply_ = {0x01};
};

}  // namespace ptsim

#endif

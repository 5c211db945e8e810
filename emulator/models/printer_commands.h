// The receipt printer's commands (module 2), one row each: the printer model
// parses and answers requests by this table, the receipt's text lines are
// written from it, and the renderer draws the jobs it parsed. No other file
// knows a printer command number.
//
// Body layouts (offsets in bytes; "length" is the data's length, low byte
// first, and must match the bytes that follow):
//   kEmpty       no body
//   kByte        [0] the value
//   kBe16        [0..1] the value, high byte first
//   kTwoBytes    [0] [1] two values
//   kText        the text bytes (any number, none included)
//   kPicture     [0] 21, [1..2] width low byte first, then the picture rows
//   kLine        [0..3] align, bold, first dot, width; one byte per element
//   kQR          [0..1] 00 00, [2] size + 1 (at least 1), [3..4] length, data
//   kDataMatrix  [0] size + 1 (at least 1), [1..2] length, data
//   kPDF417      [0..2] columns, row height, error correction, [3..4] length, data
//   kOnebar      [0] type, [1] length (one byte), data
//   kQuery       no body; answered with the state, never a job
#ifndef PTSIM_PRINTER_COMMANDS_H
#define PTSIM_PRINTER_COMMANDS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "frame.h"

namespace ptsim {

enum class Body : uint8_t {
  kEmpty,
  kByte,
  kBe16,
  kTwoBytes,
  kText,
  kPicture,
  kLine,
  kQR,
  kDataMatrix,
  kPDF417,
  kOnebar,
  kQuery,
};

// The commands by what they do; their numbers are in the table only. The
// order is the table's.
enum class PrinterOp : uint8_t {
  kText,
  kPrint,
  kState,
  kInit,
  kBold,
  kOrientation,
  kUnderline,
  kLineSpace,
  kPictureLeft,
  kWide,
  kHigh,
  kCharSpace,
  kPicture,
  kLeftMargin,
  kRightMargin,
  kFeed,
  kAlign,
  kQR,
  kChinSpace,
  kBarHigh,
  kBarWide,
  kBarLeft,
  kOnebar,
  kInverse,
  kQRCenter,
  kFontStyle,
  kDataMatrix,
  kPDF417,
  kFontSize,
  kDensity,
  kLine,
};

struct PrinterCommand {
  PrinterOp op;
  uint8_t number;    // the request's command byte
  const char* name;  // in the transcript and the receipt's lines
  Body body;
  bool prints;  // puts something on the paper: refused while the printer cannot print
  bool code;    // a code (QR, DataMatrix, PDF417, bar code), checked against the encoder
};

// The row of command byte `number`, or nullptr for a command the printer
// does not have.
const PrinterCommand* FindPrinterCommand(uint8_t number);
const PrinterCommand& PrinterCommandOf(PrinterOp op);

// One request the printer accepted, parsed by its body layout: the numbers
// of its header in the order the body carries them (a width, a size, the
// line's four parameters, a setting's value), the bytes after the header
// (text, picture rows, elements, code data), and the language in effect when
// it came (the system module's setting; 0 = never set).
struct PrintJob {
  PrinterOp op = PrinterOp::kPrint;
  std::array<int, 4> values{};
  Bytes data;
  int language = 0;
};

// `body` parsed as a request of `command`; nothing when it is malformed (or
// the state query, which is no job).
std::optional<PrintJob> ParsePrintJob(const PrinterCommand& command, const Bytes& body,
                                      int language);

// The job as a line of the receipt (models/printer.h lists them); "" for an
// empty text, which adds no line.
std::string ReceiptLine(const PrintJob& job);

}  // namespace ptsim

#endif

/*
 * Turns request bodies into print jobs and print jobs into receipt lines, both driven by one table
 * of commands. FindPrinterCommand reaches a row by command byte, PrinterCommandOf by op, which
 * works because the rows stand in the enum's order, as checked at compile time. A row's Body picks
 * the case in ParsePrintJob that fills a job's values and data, and the same Body picks in ShapeOf
 * what ReceiptLine shows of them. A new layout therefore needs a case in both.
 */
#include "models/printer_commands.h"

#include <cstdio>

namespace ptsim {

namespace {

constexpr bool kPrints = true, kCode = true;

// The command bytes have gaps (83, 92 and 107 among them), so a row's index cannot be worked out
// from its number. A row marked kPrints is refused in a state that cannot print, and its jobs go
// with clear-receipt; jobs of the other rows stay.
constexpr PrinterCommand kCommands[] = {
    {PrinterOp::kText, 80, "text", Body::kText, kPrints, false},
    {PrinterOp::kPrint, 81, "print", Body::kEmpty, kPrints, false},
    {PrinterOp::kState, 82, "state", Body::kQuery, false, false},
    {PrinterOp::kInit, 84, "init", Body::kEmpty, false, false},
    {PrinterOp::kBold, 85, "bold", Body::kByte, false, false},
    {PrinterOp::kOrientation, 86, "orientation", Body::kByte, false, false},
    {PrinterOp::kUnderline, 87, "word-line", Body::kByte, false, false},
    {PrinterOp::kLineSpace, 88, "line-space", Body::kByte, false, false},
    {PrinterOp::kPictureLeft, 89, "picture-left-space", Body::kBe16, false, false},
    {PrinterOp::kWide, 90, "word-wide", Body::kByte, false, false},
    {PrinterOp::kHigh, 91, "word-high", Body::kByte, false, false},
    {PrinterOp::kCharSpace, 93, "char-space", Body::kByte, false, false},
    {PrinterOp::kPicture, 94, "picture", Body::kPicture, kPrints, false},
    {PrinterOp::kLeftMargin, 95, "left-margin", Body::kBe16, false, false},
    {PrinterOp::kRightMargin, 96, "right-margin", Body::kBe16, false, false},
    {PrinterOp::kFeed, 97, "feed", Body::kTwoBytes, kPrints, false},
    {PrinterOp::kAlign, 98, "align", Body::kByte, false, false},
    {PrinterOp::kQR, 99, "qr", Body::kQR, kPrints, kCode},
    {PrinterOp::kChinSpace, 100, "chin-space", Body::kTwoBytes, false, false},
    {PrinterOp::kBarHigh, 101, "onebar-high", Body::kByte, false, false},
    {PrinterOp::kBarWide, 102, "onebar-wide", Body::kByte, false, false},
    {PrinterOp::kBarLeft, 103, "onebar-left-space", Body::kByte, false, false},
    {PrinterOp::kOnebar, 104, "onebar", Body::kOnebar, kPrints, kCode},
    {PrinterOp::kInverse, 105, "inverse", Body::kByte, false, false},
    {PrinterOp::kQRCenter, 106, "qr-center", Body::kEmpty, false, false},
    {PrinterOp::kFontStyle, 108, "font-style", Body::kByte, false, false},
    {PrinterOp::kDataMatrix, 109, "datamatrix", Body::kDataMatrix, kPrints, kCode},
    {PrinterOp::kPDF417, 110, "pdf417", Body::kPDF417, kPrints, kCode},
    {PrinterOp::kFontSize, 111, "font-size", Body::kByte, false, false},
    {PrinterOp::kDensity, 144, "concentration", Body::kByte, false, false},
    {PrinterOp::kLine, 146, "line", Body::kLine, kPrints, false},
};

// PrinterCommandOf indexes the table by op; a command byte or a name that
// came twice would leave a row that nothing reaches.
constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a, so this is true only when both
  // strings end together: "qr" against "qr-center" compares the terminator with '-' and gives
  // false.
  return *a == *b;
}
constexpr bool WellFormed() {
  constexpr size_t n = std::size(kCommands);
  // kLine is taken as the last op; an op added after it has to take its place here.
  if (n != static_cast<size_t>(PrinterOp::kLine) + 1) return false;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<size_t>(kCommands[i].op) != i) return false;
    for (size_t j = i + 1; j < n; ++j)
      if (kCommands[i].number == kCommands[j].number ||
          SameName(kCommands[i].name, kCommands[j].name))
        return false;
  }
  return true;
}
static_assert(WellFormed(),
              "kCommands lists every PrinterOp once, in the enum's order, "
              "each with its own command byte and name");

// How a receipt line shows a job of each body layout: how many of its
// values, then its data quoted, in hex, or not at all.
enum class Shown : uint8_t { kNone, kQuoted, kHex };
struct LineShape {
  size_t values;
  Shown data;
};

// The number of values has to match what ParsePrintJob fills for the same layout: a smaller one
// hides a value, a larger one shows a zero the request did not carry. PrintJob has room for four,
// which kLine uses up.
LineShape ShapeOf(Body body) {
  switch (body) {
    case Body::kByte:
    case Body::kBe16: return {1, Shown::kNone};
    case Body::kTwoBytes: return {2, Shown::kNone};
    case Body::kText: return {0, Shown::kQuoted};
    case Body::kPicture: return {1, Shown::kHex};
    case Body::kLine: return {4, Shown::kHex};
    case Body::kQR:
    case Body::kDataMatrix:
    case Body::kOnebar: return {1, Shown::kQuoted};
    case Body::kPDF417: return {3, Shown::kQuoted};
    case Body::kEmpty:
    case Body::kQuery: break;
  }
  return {0, Shown::kNone};
}

// Quotes and backslashes are escaped along with control bytes, so the text stays on one line and
// its bytes can be told apart. Bytes from 7F up are escaped whatever the language: E9 becomes
// \xE9.
std::string Quote(const Bytes& b) {
  std::string out = "\"";
  for (const uint8_t c : b) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          // Room for four characters, such as \x1B, and the terminator.
          char esc[5];
          snprintf(esc, sizeof esc, "\\x%02X", c);
          out += esc;
        }
    }
  }
  return out + "\"";
}

std::string PlainHex(const Bytes& b) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const uint8_t c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

// The data of a code body: `header` bytes ending in the data's length (two
// bytes, low first, when `wide_length`), then exactly that many bytes.
bool CodeData(const Bytes& body, size_t header, bool wide_length, Bytes* data) {
  // The header has to be complete before its length bytes are read.
  if (body.size() < header) return false;
  // Low byte first: 2C 01 is 44 + 256 = 300. The header must be at least 2 bytes with wide_length,
  // 1 without.
  const size_t len = wide_length ? body[header - 2] + 256u * body[header - 1] : body[header - 1];
  // Missing and surplus bytes are both refused; a length of 0 with nothing after it passes and
  // gives empty data.
  if (body.size() != header + len) return false;
  data->assign(body.begin() + static_cast<long>(header), body.end());
  return true;
}

constexpr uint8_t kPictureMark = 0x21;  // opens every picture body

}  // namespace

// Command bytes are unique, so the first match is the only one. The pointer leads into a static
// table and stays valid for the whole run.
const PrinterCommand* FindPrinterCommand(uint8_t number) {
  for (const PrinterCommand& c : kCommands) {
    if (c.number == number) return &c;
  }
  return nullptr;
}

// The index is not checked: op has to be one of the enumerators.
const PrinterCommand& PrinterCommandOf(PrinterOp op) { return kCommands[static_cast<size_t>(op)]; }

// Checks the layout, not the range of the values: a bold of 9 or a picture width of 500 is
// accepted here. Values that a layout does not carry stay 0.
std::optional<PrintJob> ParsePrintJob(const PrinterCommand& command, const Bytes& b, int language) {
  PrintJob job;
  job.op = command.op;
  job.language = language;
  std::array<int, 4>& v = job.values;
  switch (command.body) {
    case Body::kEmpty:
      if (!b.empty()) return std::nullopt;
      break;
    case Body::kByte:
      if (b.size() != 1) return std::nullopt;
      v[0] = b[0];
      break;
    case Body::kBe16:
      if (b.size() != 2) return std::nullopt;
      // High byte first: 01 80 is 256 + 128 = 384.
      v[0] = b[0] * 256 + b[1];
      break;
    case Body::kTwoBytes:
      if (b.size() != 2) return std::nullopt;
      v[0] = b[0];
      v[1] = b[1];
      break;
    case Body::kText: job.data = b; break;
    case Body::kPicture:
      if (b.size() < 3 || b[0] != kPictureMark) return std::nullopt;
      // Low byte first, unlike kBe16: 80 01 is 128 + 256 = 384. The rows that follow are not
      // compared with the width and may be empty.
      v[0] = b[1] + 256 * b[2];
      job.data.assign(b.begin() + 3, b.end());
      break;
    case Body::kLine:
      if (b.size() < 4) return std::nullopt;
      for (size_t i = 0; i < 4; ++i) v[i] = b[i];
      job.data.assign(b.begin() + 4, b.end());
      break;
    case Body::kQR:
      // CodeData goes first because it proves that five bytes are there before b[0] to b[2] are
      // read. A size byte of 0 is refused, as it would give -1 below.
      if (!CodeData(b, 5, true, &job.data) || b[0] != 0 || b[1] != 0 || b[2] < 1)
        return std::nullopt;
      // The body 00 00 04 02 00 41 42 gives size 3 and data AB, which ReceiptLine shows as qr 3
      // "AB".
      v[0] = b[2] - 1;
      break;
    case Body::kDataMatrix:
      if (!CodeData(b, 3, true, &job.data) || b[0] < 1) return std::nullopt;
      v[0] = b[0] - 1;
      break;
    case Body::kPDF417:
      if (!CodeData(b, 5, true, &job.data)) return std::nullopt;
      for (size_t i = 0; i < 3; ++i) v[i] = b[i];
      break;
    case Body::kOnebar:
      // The length is a single byte, so a bar code carries at most 255 bytes of data.
      if (!CodeData(b, 2, false, &job.data)) return std::nullopt;
      v[0] = b[0];
      break;
    case Body::kQuery: return std::nullopt;
  }
  return job;
}

// Name, values and data are set apart by single spaces: a picture 16 dots wide with the row FF 00
// becomes "picture 16 FF00". The newline is left to Printer::Receipt.
std::string ReceiptLine(const PrintJob& job) {
  const PrinterCommand& c = PrinterCommandOf(job.op);
  if (c.body == Body::kText && job.data.empty()) return "";
  const LineShape shape = ShapeOf(c.body);
  std::string line = c.name;
  for (size_t i = 0; i < shape.values; ++i) line += " " + std::to_string(job.values[i]);
  if (shape.data == Shown::kQuoted) line += " " + Quote(job.data);
  if (shape.data == Shown::kHex) line += " " + PlainHex(job.data);
  return line;
}

}  // namespace ptsim

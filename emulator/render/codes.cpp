#include "render/codes.h"

#include <zint.h>

#include <algorithm>
#include <memory>

#include "render/raster.h"

namespace ptsim {

namespace {

struct OnebarType {
  uint8_t code;
  const char* name;
  int symbology;
  int min_len, max_len;  // digits a fixed-length symbology takes, 0: any
};

const OnebarType kOnebarTypes[] = {
    {65, "UPC-A", BARCODE_UPCA, 11, 12},     {66, "UPC-E", BARCODE_UPCE, 6, 8},
    {67, "EAN-13", BARCODE_EANX, 12, 13},    {68, "EAN-8", BARCODE_EANX, 7, 8},
    {69, "Code 39", BARCODE_CODE39, 0, 0},   {70, "ITF", BARCODE_C25INTER, 0, 0},
    {71, "Codabar", BARCODE_CODABAR, 0, 0},  {72, "Code 93", BARCODE_CODE93, 0, 0},
    {73, "Code 128", BARCODE_CODE128, 0, 0},
};
constexpr uint8_t kCode128 = 73;

const OnebarType* FindOnebar(int code) {
  for (const OnebarType& t : kOnebarTypes)
    if (t.code == code) return &t;
  return nullptr;
}

bool ModuleSet(const zint_symbol* s, int row, int col) {
  return (s->encoded_data[row][col >> 3] >> (col & 7)) & 1;
}

}  // namespace

Result ParseCode(const PrintJob& job, CodeRequest* r) {
  r->data = job.data;
  switch (job.op) {
    case PrinterOp::kQR:
      r->symbology = BARCODE_QRCODE;
      r->name = "QR";
      r->option_1 = 2;  // error correction level M
      r->module = std::clamp(job.values[0] + 1, 1, 16);
      break;
    case PrinterOp::kDataMatrix:
      r->symbology = BARCODE_DATAMATRIX;
      r->name = "DataMatrix";
      r->module = std::clamp(job.values[0] + 1, 1, 16);
      break;
    case PrinterOp::kPDF417:
      r->symbology = BARCODE_PDF417;
      r->name = "PDF417";
      r->option_2 = std::clamp(job.values[0], 1, 30);         // data columns
      r->row_high = std::clamp(job.values[1], 2, 10);         // row height in modules
      r->option_1 = job.values[2] <= 8 ? job.values[2] : -1;  // error correction, else automatic
      break;
    case PrinterOp::kOnebar: {
      const int type = job.values[0];
      const OnebarType* t = FindOnebar(type);
      if (t == nullptr)
        return Error("bar code type " + std::to_string(type) + " is not one of 65 to 73");
      r->symbology = t->symbology;
      r->name = t->name;
      const size_t n = r->data.size();
      if (t->min_len > 0) {
        if (n < static_cast<size_t>(t->min_len) || n > static_cast<size_t>(t->max_len))
          return Error(std::string(t->name) + " takes " + std::to_string(t->min_len) + " to " +
                       std::to_string(t->max_len) + " digits, not " + std::to_string(n));
        for (const uint8_t c : r->data)
          if (c < '0' || c > '9') return Error(std::string(t->name) + " takes digits only");
      }
      // Code 128 data may open with a code set choice ({A, {B, {C); the
      // encoder picks code sets itself.
      const Bytes& d = r->data;
      if (type == kCode128 && d.size() >= 2 && d[0] == '{' &&
          (d[1] == 'A' || d[1] == 'B' || d[1] == 'C'))
        r->data.erase(r->data.begin(), r->data.begin() + 2);
      break;
    }
    default: return Error("not a code");
  }
  if (r->data.empty()) return Error(r->name + ": no data to encode");
  return Ok();
}

Result EncodeCode(const CodeRequest& r, Code* out) {
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> s(ZBarcode_Create(), ZBarcode_Delete);
  if (!s) return Error("encoder out of memory");
  s->symbology = r.symbology;
  s->input_mode = DATA_MODE;
  s->option_1 = r.option_1;
  s->option_2 = r.option_2;
  const int rc = ZBarcode_Encode(s.get(), r.data.data(), static_cast<int>(r.data.size()));
  if (rc >= ZINT_ERROR) return Error(r.name + ": " + s->errtxt);
  if (s->rows <= 0 || s->width <= 0 || s->rows > 200 || s->width > 1152)
    return Error(r.name + ": the encoder gave no symbol");
  out->w = s->width;
  out->h = s->rows;
  out->m.assign(Index(out->h, out->w, 0), 0);
  for (int y = 0; y < out->h; ++y)
    for (int x = 0; x < out->w; ++x) out->m[Index(y, out->w, x)] = ModuleSet(s.get(), y, x);
  out->text = reinterpret_cast<const char*>(s->text);
  return Ok();
}

Result CheckCode(const PrintJob& job) {
  CodeRequest r;
  Code code;
  const Result parsed = ParseCode(job, &r);
  if (!parsed.ok) return parsed;
  return EncodeCode(r, &code);
}

}  // namespace ptsim

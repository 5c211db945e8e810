// The codes on a receipt (QR, DataMatrix, PDF417 and the nine bar code
// types), encoded by libzint into modules the layout scales into dots.
#ifndef PTSIM_RENDER_CODES_H
#define PTSIM_RENDER_CODES_H

#include <cstdint>
#include <string>
#include <vector>

#include "models/printer_commands.h"
#include "result.h"

namespace ptsim {

// A code job read for the encoder: symbology, options and the data.
struct CodeRequest {
  int symbology = 0;
  int option_1 = -1, option_2 = 0;
  std::string name;
  Bytes data;
  int module = 2;    // dots per module (2D codes)
  int row_high = 0;  // PDF417: row height in modules
};

// An encoded code.
struct Code {
  int w = 0, h = 0;        // modules
  std::vector<uint8_t> m;  // h rows of w modules, 1 = dark
  std::string text;        // human readable text of a bar code
};

// Reads a code job (QR, DataMatrix, PDF417, bar code); fails with what the
// encoder could not take from it.
Result ParseCode(const PrintJob& job, CodeRequest* r);
Result EncodeCode(const CodeRequest& r, Code* out);

// Whether the code job can be encoded; the failure says why not. The printer
// takes such a request and prints nothing for it.
Result CheckCode(const PrintJob& job);

}  // namespace ptsim

#endif

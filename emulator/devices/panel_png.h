// PNG files of the panel's pictures (libpng), kept apart from the panel so
// that the model itself needs no image library.
#ifndef PTSIM_DEVICES_PANEL_PNG_H
#define PTSIM_DEVICES_PANEL_PNG_H

#include <cstdint>
#include <string>
#include <vector>

namespace ptsim {

// `rgb` holds width * height pixels of three bytes, row by row.
bool WritePanelPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                   std::string* error);

}  // namespace ptsim

#endif

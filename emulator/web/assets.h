// The page's files, built into ptsim from emulator/web/page/ (assets.cmake
// turns each into a string at build time): plain HTML, CSS and JavaScript,
// so the page works with no network and no build step of its own.
#ifndef PTSIM_WEB_ASSETS_H
#define PTSIM_WEB_ASSETS_H

#include <cstddef>
#include <string>

namespace ptsim {

struct Asset {
  const char* name;  // "page.js"
  const char* type;  // its Content-Type
  const char* body;
  size_t size;
};

// The file of that name, or null.
const Asset* FindAsset(const std::string& name);

}  // namespace ptsim

#endif

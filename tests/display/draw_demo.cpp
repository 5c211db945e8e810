// A program that draws on the customer display as an app would, through the
// library's JNI entry points (the methods used here touch no JNI
// environment): the screen filled, a circle, a disc and a line. Run under
// `ptsim run --out DIR` it leaves DIR/display.png.
//   usage: draw_demo path/to/libminilcd_orbe.so
#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

using NoArgs = int(void*, void*);
using Coord = int(void*, void*, int, int, int, int);
using Fill = int(void*, void*, int);
using Shape = int(void*, void*, int, int, int, int, int);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: draw_demo LIBRARY\n");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "draw_demo: %s\n", dlerror());
    return 1;
  }
  auto fn = [lib](const char* method) {
    return dlsym(lib, (std::string("Java_android_pt_Cminilcd_") + method).c_str());
  };
  if (reinterpret_cast<NoArgs*>(fn("open"))(nullptr, nullptr) != 0) {
    fprintf(stderr, "draw_demo: open failed\n");
    return 1;
  }
  reinterpret_cast<NoArgs*>(fn("enableDisplay"))(nullptr, nullptr);
  reinterpret_cast<Coord*>(fn("sentLcdCoord"))(nullptr, nullptr, 0, 0, 479, 319);
  reinterpret_cast<Fill*>(fn("fullScreen"))(nullptr, nullptr, 0x202060);
  reinterpret_cast<Shape*>(fn("drawCircle"))(nullptr, nullptr, 240, 160, 60, 0, 0xFFFF00);
  reinterpret_cast<Shape*>(fn("drawCircle"))(nullptr, nullptr, 240, 160, 10, 1, 0xFF0000);
  reinterpret_cast<Shape*>(fn("drawLine"))(nullptr, nullptr, 20, 300, 460, 20, 0xFFFFFF);
  reinterpret_cast<NoArgs*>(fn("close"))(nullptr, nullptr);
  return 0;
}

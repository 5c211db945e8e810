// The program that bench/web_bench.mjs runs on the emulated terminal (as the
// COMMAND of ptsim run --web): it does what an app does, through the
// libraries' JNI entry points, when its driver says so on standard input.
//
//   exchanges N     N SAM APDU exchanges (Cpsam0.exeAPDU, GET CHALLENGE);
//                   answers "exchanges N US" with the microseconds per exchange
//   draw RRGGBB     the customer display filled with that colour
//                   (Cminilcd.fullScreen); answers "drawn MS", the wall clock
//                   in milliseconds when the call returned
//   print WORD      a receipt line (Cprinter.sentWord, WORD and a line end);
//                   answers "printed MS" likewise
//   (end of input)  exits
//
//   usage: web_bench_child LIBDIR
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "fake_jni.h"

namespace {

using NoArgs = jint(JNIEnv*, jobject);
using ActivateFn = jint(JNIEnv*, jobject, jbyteArray);
using ExeApduFn = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);
using CoordFn = jint(JNIEnv*, jobject, jint, jint, jint, jint);
using FillFn = jint(JNIEnv*, jobject, jint);
using TextFn = jint(JNIEnv*, jobject, jbyteArray, jint);

double WallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void* Open(const std::string& dir, const char* file) {
  void* lib = dlopen((dir + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "web_bench_child: %s\n", dlerror());
    exit(1);
  }
  return lib;
}

template <typename F>
F* Fn(void* lib, const std::string& cls, const char* method) {
  void* f = dlsym(lib, ("Java_android_pt_" + cls + "_" + method).c_str());
  if (f == nullptr) {
    fprintf(stderr, "web_bench_child: no %s.%s\n", cls.c_str(), method);
    exit(1);
  }
  return reinterpret_cast<F*>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: web_bench_child LIBDIR\n");
    return 2;
  }
  pttest::FakeJni jni;
  void* sam = Open(argv[1], "libsam1_orbe.so");
  void* lcd = Open(argv[1], "libminilcd_orbe.so");
  void* printer = Open(argv[1], "libprinter_orbe.so");
  if (Fn<NoArgs>(sam, "Cpsam0", "open")(jni.env(), nullptr) < 0 ||
      Fn<ActivateFn>(sam, "Cpsam0", "activate")(jni.env(), nullptr, jni.Bytes(std::vector<uint8_t>(64))) < 0 ||
      Fn<NoArgs>(lcd, "Cminilcd", "open")(jni.env(), nullptr) != 0 ||
      Fn<NoArgs>(printer, "Cprinter", "open")(jni.env(), nullptr) < 0) {
    fprintf(stderr, "web_bench_child: the SAM, the display or the printer did not open\n");
    return 1;
  }
  Fn<NoArgs>(lcd, "Cminilcd", "enableDisplay")(jni.env(), nullptr);
  Fn<CoordFn>(lcd, "Cminilcd", "sentLcdCoord")(jni.env(), nullptr, 0, 0, 479, 319);
  auto exe = Fn<ExeApduFn>(sam, "Cpsam0", "exeAPDU");
  auto fill = Fn<FillFn>(lcd, "Cminilcd", "fullScreen");
  auto print_text = Fn<TextFn>(printer, "Cprinter", "sentWord");
  const jbyteArray apdu = jni.Bytes({0x00, 0x84, 0x00, 0x00, 0x08});
  const jbyteArray reply = jni.Bytes(std::vector<uint8_t>(258));

  std::string word;
  while (std::cin >> word) {
    if (word == "exchanges") {
      long n = 0;
      std::cin >> n;
      const auto start = std::chrono::steady_clock::now();
      for (long i = 0; i < n; ++i) {
        if (exe(jni.env(), nullptr, apdu, 5, reply) != 10) {
          fprintf(stderr, "web_bench_child: exchange %ld failed\n", i);
          return 1;
        }
        jni.ClearEvents();
      }
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      printf("exchanges %ld %.1f\n", n, us / static_cast<double>(n > 0 ? n : 1));
    } else if (word == "draw") {
      std::string rgb;
      std::cin >> rgb;
      fill(jni.env(), nullptr, static_cast<jint>(strtol(rgb.c_str(), nullptr, 16)));
      printf("drawn %.3f\n", WallMs());
    } else if (word == "print") {
      std::string text;
      std::cin >> text;
      text += "\n";
      if (print_text(jni.env(), nullptr, jni.Bytes(std::vector<uint8_t>(text.begin(), text.end())),
                 static_cast<jint>(text.size())) != 0) {
        fprintf(stderr, "web_bench_child: the line was not printed\n");
        return 1;
      }
      printf("printed %.3f\n", WallMs());
    }
    fflush(stdout);
  }
  return 0;
}

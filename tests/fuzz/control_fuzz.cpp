// libFuzzer target for the control language, as it reaches the emulator
// from outside: control lines (a socket's, a Java test's), scenario files,
// card files and card dumps. Each input runs on a fresh terminal.
//
// Input: [0] what the rest is (modulo 4):
//   0  control lines, one a line, each given to the terminal as it stands;
//   1  a scenario file, run as `ptsim run --scenario` runs it;
//   2  a card file, loaded by `sam8 load` and `iccard load`;
//   3  a card dump, loaded by `nfc load` (and saved again when it loads).
// What can fail, for every line and file: a crash or a sanitizer report; a
// refusal without a reason, or a reason with a NUL byte in it (it would be
// cut short wherever it is printed); a terminal that no longer answers its
// queries afterwards.
//
// The lines run in a folder of the target's own, and a line that names a
// path with a '/' in it is passed over: the language writes files (nfc save,
// panel screen, printer render), and a fuzzed line must write nowhere else.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "emulator/terminal.h"
#include "temp_dir.h"

namespace {

std::string g_dir;

[[noreturn]] void Fail(const std::string& why) {
  fprintf(stderr, "control_fuzz: %s\n", why.c_str());
  abort();
}

void Check(const ptsim::Result& r, const std::string& what) {
  if (!r.ok && r.text.empty()) Fail(what + ": refused without a reason");
  if (!r.ok && r.text.find('\0') != std::string::npos) Fail(what + ": a reason with a NUL byte");
}

void Put(const std::string& path, const uint8_t* data, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  if (!out) Fail("cannot write " + path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The run's folder, removed when the fuzzer exits.
  static const pttest::TempDir dir("control-fuzz");
  if (!dir.ok()) Fail("cannot make a folder");
  g_dir = dir.path();
  if (chdir(g_dir.c_str()) != 0) Fail("chdir");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 4;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  ptsim::Terminal terminal;
  const std::string file = g_dir + "/input";
  switch (mode) {
    case 0: {
      const std::string text(reinterpret_cast<const char*>(rest), n);
      for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.find('/') != std::string::npos) continue;
        Check(terminal.Control(line), "line");
      }
      break;
    }
    case 1:
      Put(file, rest, n);
      Check(terminal.RunScenario(file), "scenario");
      break;
    case 2:
      Put(file, rest, n);
      Check(terminal.Control("sam8 load " + file), "sam8 load");
      Check(terminal.Control("iccard load " + file), "iccard load");
      Check(terminal.Control("sam8 last-apdu"), "last-apdu");
      break;
    case 3: {
      Put(file, rest, n);
      const ptsim::Result loaded = terminal.Control("nfc load " + file);
      Check(loaded, "nfc load");
      if (loaded.ok) Check(terminal.Control("nfc save " + g_dir + "/saved"), "nfc save");
      break;
    }
  }
  unlink(file.c_str());
  // Whatever the input did, the terminal still answers.
  for (const char* query : {"sam8 state", "nfc state", "transcript", "help"}) {
    const ptsim::Result r = terminal.Control(query);
    if (!r.ok) Fail(std::string(query) + " refused after the input: " + r.text);
  }
  return 0;
}

// ptsim: runs a program on the emulated terminal.
//
//   ptsim run [--scenario FILE] [--out DIR] [--quiet] -- COMMAND [ARGS...]
//
// The program (a Java application, a test) and its children see /dev/ttyMT0..3
// as the terminal's UARTs, served by the emulator's peripheral controller. The
// scenario file holds control lines (see control.cpp and the models), applied
// before the program starts. Afterwards the transcript is printed (unless
// --quiet) and, with --out, written to DIR/transcript.txt, and the receipt,
// when the printer holds one, to DIR/receipt.txt.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "terminal.h"
#include "testbed.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: ptsim run [--scenario FILE] [--out DIR] [--quiet] -- COMMAND [ARGS...]\n");
  return 2;
}

bool ApplyScenario(ptsim::Terminal& terminal, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    fprintf(stderr, "ptsim: cannot read %s\n", path.c_str());
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const ptsim::ControlResult r = terminal.Control(line);
    if (!r.ok) {
      fprintf(stderr, "ptsim: %s:%d: %s\n", path.c_str(), number, r.text.c_str());
      return false;
    }
  }
  return true;
}

int RunChild(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) {
    perror("ptsim: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[0], argv);
    fprintf(stderr, "ptsim: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "run") != 0) return Usage();

  // The device paths are redirected only inside umockdev's preload; start
  // over under it when it is not loaded yet.
  if (!ptsim::Testbed::Available()) {
    std::vector<char*> args;
    args.push_back(const_cast<char*>("umockdev-wrapper"));
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    fprintf(stderr, "ptsim: cannot run umockdev-wrapper: %s\n", strerror(errno));
    return 1;
  }

  std::string scenario, out_dir;
  bool quiet = false;
  int i = 2;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--scenario" && i + 1 < argc)
      scenario = argv[++i];
    else if (a == "--out" && i + 1 < argc)
      out_dir = argv[++i];
    else if (a == "--quiet")
      quiet = true;
    else
      return Usage();
  }
  if (i >= argc) return Usage();

  ptsim::Terminal terminal;
  if (!terminal.StartTestbed()) {
    fprintf(stderr, "ptsim: %s\n", terminal.error().c_str());
    return 1;
  }
  if (!scenario.empty() && !ApplyScenario(terminal, scenario)) return 2;

  const int rc = RunChild(argv + i);
  terminal.Stop();

  const std::string transcript = terminal.transcript().Render();
  if (!quiet) printf("--- what crossed the wire ---\n%s", transcript.c_str());
  if (!out_dir.empty()) {
    mkdir(out_dir.c_str(), 0755);
    std::ofstream(out_dir + "/transcript.txt") << transcript;
    // What the program printed, when it printed anything.
    const ptsim::ControlResult receipt = terminal.Control("printer receipt");
    if (receipt.ok && !receipt.text.empty())
      std::ofstream(out_dir + "/receipt.txt") << receipt.text;
  }
  return rc;
}

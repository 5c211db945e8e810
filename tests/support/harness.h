// Test harness of the front-end suites: a deliverable loaded as the JVM loads
// it, the emulated terminal on the far side of its UART, the reads it makes,
// and the lines it logs.
#ifndef PT_TESTS_HARNESS_H
#define PT_TESTS_HARNESS_H

#include <dlfcn.h>

#include <string>
#include <vector>

#include "emulator/terminal.h"

namespace pttest {

// A deliverable dlopen'ed with RTLD_LOCAL, as System.loadLibrary does, so
// that several libraries with their own link core live side by side.
class Library {
 public:
  explicit Library(const std::string& file);  // "libsam1_orbe.so", from the build's lib dir
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void* Symbol(const std::string& name) const;  // aborts when absent
  template <typename F>
  F* Fn(const std::string& name) const { return reinterpret_cast<F*>(Symbol(name)); }
  template <typename T>
  T& Var(const std::string& name) const { return *static_cast<T*>(Symbol(name)); }

 private:
  void* handle_ = nullptr;
  std::string file_;
};

// Counts read(2) calls on one descriptor, made by any code in the process;
// the reply waits' budgets are measured with it instead of with a clock.
void WatchReads(int fd);
long ReadsSeen();

// Android log lines, captured through liblog's own logger hook.
struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};
void CaptureLog();
std::vector<LogLine> TakeLog();
// Texts of the captured lines with this priority and tag.
std::vector<std::string> LogTexts(const std::vector<LogLine>& lines, int priority,
                                  const std::string& tag = "kelvo_jni");

// The emulated terminal serving /dev/ttyMT2 and /dev/ttyMT3 through umockdev.
// Tests using it run under umockdev-wrapper.
class Emulated {
 public:
  Emulated();
  bool ok() const { return ok_; }
  const std::string& error() const { return terminal_.error(); }
  // Runs a control line; fails the test when it is refused.
  std::string Control(const std::string& line);
  ptsim::Terminal& terminal() { return terminal_; }
  // Frames the emulator received (requests), oldest first.
  std::vector<ptsim::Bytes> Requests();
  void ClearTranscript() { terminal_.transcript().Clear(); }

 private:
  ptsim::Terminal terminal_;
  bool ok_ = false;
};

ptsim::Bytes Hex(const std::string& text);

}  // namespace pttest

#endif

// Test harness of the front-end suites: a deliverable loaded as the JVM loads
// it, the emulated terminal on the far side of its UART, the reads it makes,
// and the lines it logs.
#ifndef PT_TESTS_HARNESS_H
#define PT_TESTS_HARNESS_H

#include <dlfcn.h>
#include <sys/types.h>

#include <functional>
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
  F* Fn(const std::string& name) const {
    return reinterpret_cast<F*>(Symbol(name));
  }
  template <typename T>
  T& Var(const std::string& name) const {
    return *static_cast<T*>(Symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string file_;
};

// Counts read(2) calls on one descriptor, made by any code in the process;
// the reply waits' budgets are measured with it instead of with a clock.
void WatchReads(int fd);
// Counts read(2) calls on any descriptor of the pty whose slave is `slave`
// (a /dev/pts path), for reads made by a library's own open before its
// descriptor is known.
void WatchPtyReads(const std::string& slave);
long ReadsSeen();
// Counts read(2) calls made by a deliverable's own code on any descriptor
// that is not the pty whose slave is `slave`: a closed one, or one the
// process has reused for another file. Independent of WatchReads.
void WatchStrayReads(const std::string& slave);
long StrayReads();
// Ends WatchStrayReads and WatchReads (and the read hook, whose captures may
// end with the test): what a fixture's tear-down calls.
void StopWatchingReads();
// Calls `fn(n)` in the reading thread just before the nth watched read since
// WatchReads (1: the first) is made, for every n: bytes written there are in
// the port when that very read looks. Set it after WatchReads, which drops it,
// and before the reads it is for.
void BeforeWatchedReads(std::function<void(long)> fn);
// The calling thread's timer slack (ns) at the watched reads since WatchReads:
// the lowest and the highest value seen, -1 before any read.
struct SlackRange {
  long lo, hi;
};
SlackRange SlackAtReads();
// The room (bytes) each watched read since WatchReads was offered: the
// smallest and the largest, -1 before any read.
struct ReadSizeRange {
  long lo, hi;
};
ReadSizeRange ReadSizesOffered();

// Holds the `nth` pause of `us` microseconds (1: the next) that code other
// than a library under test makes (the emulator's pause between the pieces
// of a split reply, 2000 us) until ReleaseHeldPause: the rest of that reply
// then comes exactly when the test says. One pause at a time.
void HoldPause(useconds_t us, int nth);
// Lets the held pause (or the one still to be held) go; true when one was held.
bool ReleaseHeldPause();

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

// The emulated terminal on UARTs 2 and 3, its device nodes and UARTs served
// through the device shim linked into the test executable, so a library's
// own open of /dev/ttyMT2 or /dev/ttyMT3 reaches it, on the host and under
// qemu-user alike.
class Emulated {
 public:
  Emulated();
  ~Emulated();
  bool ok() const { return started_.ok; }
  // Connects `lib` to UART `port` by calling its open method `open`, and
  // returns what it returns.
  template <typename OpenFn>
  int Connect(const Library& lib, int port, OpenFn open) {
    (void)lib;
    (void)port;
    return open();
  }
  // The /dev/pts path of the library side of UART `port`.
  std::string PtySlave(int port) const;
  // The path a library side opens for UART `port`: /dev/ttyMTn.
  std::string DevicePath(int port) const;
  const std::string& error() const { return started_.text; }
  // Runs a control line; fails the test when it is refused.
  std::string Control(const std::string& line);
  // Writes `bytes` into UART `port` as the controller's side, past its
  // models (noise of a faulty line), and waits in poll(2), bounded, until
  // `reader` (a descriptor of the library's side) has input. False when the
  // write or the wait failed.
  bool Inject(int port, const ptsim::Bytes& bytes, int reader);
  ptsim::Terminal& terminal() { return terminal_; }
  // Frames the emulator received (requests), oldest first.
  std::vector<ptsim::Bytes> Requests();
  // What the kit's libraries printed to standard output since the transcript
  // began (or was cleared): the device shim makes each print a note of the
  // transcript instead of bytes on fd 1.
  std::string Printed();
  void ClearTranscript() {
    terminal_.controller().Sync();
    terminal_.transcript().Clear();
  }

 private:
  ptsim::Terminal terminal_;
  ptsim::Result started_ = ptsim::Error("not started");
};

ptsim::Bytes Hex(const std::string& text);

// Calls on the device nodes of the terminal that Emulated serves in the
// process (its device server's counts): ioctl(2) on /dev/mtgpio, write(2)
// and ioctl(2) on /dev/spiminilcd, so far.
long GpioIoctls();
long SpiWrites();
long SpiIoctls();
// Descriptors of the node (/dev/mtgpio) open in this process.
int NodeDescriptors(const char* node);

// A frame as the controller sends it, in the hex of control lines (no blanks),
// for "fault ... raw=" and "noise=".
std::string FrameHex(uint8_t module, uint8_t flag, uint8_t command, const ptsim::Bytes& body);

}  // namespace pttest

#endif

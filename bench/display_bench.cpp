// What the customer display costs an app on the emulated terminal, with the
// device nodes served in this process (the device shim linked in hands each
// call on the nodes to the terminal's device server, on the caller's thread):
//
//   node/spi-write            one 1-byte write(2) on /dev/spiminilcd as the
//                             library opens it, taken by the panel as pixel
//                             data (memory write started);
//   node/gpio-request         one ioctl(2) on /dev/mtgpio, line 61 out-high
//                             and out-low in turn (both per call, in
//                             batches ended by a get-in);
//   node/write-dev-null       the same 1-byte write on /dev/null: what a
//                             system call costs without the emulator;
//   fullScreen/library        the JNI entry point of the real deliverable
//                             (460,800 bytes in 450 writes), against
//   fullScreen/raw            the loop a user would write: 450 writes of the
//                             same 1024 bytes on the same device;
//   glyphs/expand             displayString's glyph expansion (no device open,
//                             so nothing is sent), pixels per second, against
//   glyphs/memcpy             a memcpy of the same output bytes;
//   draw/circle-filled-40,    drawCircle and drawLine through JNI: writes and
//   draw/circle-outline-40,   GPIO requests per call against the figures a
//   draw/line-...             dot, a window and a pixel cost (14 writes and 6
//                             requests a dot; 11 + 3 n writes and 6 requests
//                             a window of n pixels), and time per
//                             intercepted call.
//
// Under `ptsim run` the channel rows run too: the same node rows and the
// filled circle with the library's nodes opened over the device channel, the
// emulator in the ptsim process. Every node row is timed until the panel
// holds the last call. With --control the drawing row empties the transcript
// between calls, as the in-process rows do:
//   build/host/bin/ptsim run --quiet --control ctl -- build/host/bin/display_bench
//
// The summary at the end prints the figures per call and the ratios of the
// pairs.
//   build/host/bin/display_bench
//   build/host/bin/display_bench --benchmark_filter=fullScreen --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jni.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_jni.h"
#include "control_socket.h"
#include "devices/channel.h"
#include "harness.h"

namespace {

using NoArgs = jint(JNIEnv*, jobject);
using Fill = jint(JNIEnv*, jobject, jint);
using Coord = jint(JNIEnv*, jobject, jint, jint, jint, jint);
using Circle = jint(JNIEnv*, jobject, jint, jint, jint, jint, jint);
using Line = jint(JNIEnv*, jobject, jint, jint, jint, jint, jint);
using VecterStr = int(int, int, int, int, int, const unsigned char*);

constexpr unsigned long kOutLow = 0x40049014, kOutHigh = 0x40049015;
constexpr unsigned long kLine61 = 0x80000000UL | 61;

// The library and the emulator's devices. In the process (the suites' way,
// and a JVM's with ptsim.Emulator) the terminal's device server is attached
// to the shim linked into this executable; under `ptsim run` the channel
// rows detach it, and the same shim reaches the emulator process instead.
struct World {
  ptsim::Terminal terminal;
  pttest::FakeJni jni;
  std::unique_ptr<pttest::Library> lib;
  bool attached = false;

  World() { lib = std::make_unique<pttest::Library>("libminilcd_orbe.so"); }
  template <typename F>
  F* Jni(const std::string& method) const {
    return lib->Fn<F>("Java_android_pt_Cminilcd_" + method);
  }
  // The library's nodes opened afresh in the process (attached) or over the
  // channel (detached).
  void Use(bool in_process) {
    if (in_process == attached) return;
    if (in_process)
      terminal.nodes().AttachInProcess();
    else
      terminal.nodes().DetachInProcess();
    attached = in_process;
    if (Jni<NoArgs>("open")(jni.env(), nullptr) != 0) {
      fprintf(stderr, "display_bench: open failed\n");
      abort();
    }
  }
  // A memory write over the whole screen, so that data bytes are pixels.
  void FullWindow() { Jni<Coord>("sentLcdCoord")(jni.env(), nullptr, 0, 0, 479, 319); }
};

World& W(bool in_process = true) {
  static World* w = new World();
  w->Use(in_process);
  return *w;
}

std::map<std::string, double>& Means() {
  static std::map<std::string, double> m;
  return m;
}

// A data descriptor opened the way the library opens its node.
int OpenSpi() { return open("/dev/spiminilcd", O_RDWR); }

// The calls of a row come in batches; each batch ends with a GPIO request
// that waits for its answer (get-in), which the emulator answers only once
// it has taken every call before it: the time is until the panel holds the
// last write.
constexpr int kBatch = 10000;
constexpr unsigned long kGetIn = 0x80049012;

void Settle(int gpio) { benchmark::DoNotOptimize(ioctl(gpio, kGetIn, kLine61)); }

void PerCall(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                  benchmark::Counter::kIsRate |
                                                      benchmark::Counter::kInvert);
}

void SpiWrites(benchmark::State& state, bool in_process) {
  World& w = W(in_process);
  w.FullWindow();
  w.lib->Fn<int(unsigned, unsigned)>("setGpioOut")(61, 1);
  const int fd = OpenSpi();
  const int gpio = open("/dev/mtgpio", O_RDONLY);
  const unsigned char byte = 0x3C;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(write(fd, &byte, 1));
    Settle(gpio);
  }
  close(gpio);
  close(fd);
  PerCall(state);
  if (in_process) w.terminal.transcript().Clear();
}

void GpioRequests(benchmark::State& state, bool in_process) {
  World& w = W(in_process);
  const int fd = open("/dev/mtgpio", O_RDONLY);
  bool high = false;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(ioctl(fd, high ? kOutHigh : kOutLow, kLine61));
      high = !high;
    }
    Settle(fd);
  }
  close(fd);
  PerCall(state);
  if (in_process) w.terminal.transcript().Clear();
}

// The driver logs every request, and the log stays in memory: a fixed count.
BENCHMARK_CAPTURE(SpiWrites, in_process, true)->Name("node/spi-write")->Iterations(40);
BENCHMARK_CAPTURE(GpioRequests, in_process, true)->Name("node/gpio-request")->Iterations(20);

void WriteDevNull(benchmark::State& state) {
  const int fd = open("/dev/null", O_WRONLY);
  const unsigned char byte = 0x3C;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(write(fd, &byte, 1));
  }
  close(fd);
  PerCall(state);
}
BENCHMARK(WriteDevNull)->Name("node/write-dev-null")->Iterations(40);

void FullScreenLibrary(benchmark::State& state) {
  World& w = W();
  w.FullWindow();
  for (auto _ : state) w.Jni<Fill>("fullScreen")(w.jni.env(), nullptr, 0x336699);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 460800);
}
BENCHMARK(FullScreenLibrary)->Name("fullScreen/library")->Unit(benchmark::kMicrosecond);

void FullScreenRaw(benchmark::State& state) {
  World& w = W();
  w.FullWindow();
  w.lib->Fn<int(unsigned, unsigned)>("setGpioOut")(61, 1);
  const int fd = OpenSpi();
  std::vector<unsigned char> piece(1024);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 7);
  for (auto _ : state) {
    for (int i = 0; i < 450; ++i) benchmark::DoNotOptimize(write(fd, piece.data(), piece.size()));
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 460800);
}
BENCHMARK(FullScreenRaw)->Name("fullScreen/raw")->Unit(benchmark::kMicrosecond);

// Twenty glyphs of 16 x 32 in two rows, as a string of text would be.
std::vector<unsigned char> Glyphs() {
  std::vector<unsigned char> g;
  for (int i = 0; i < 20; ++i) {
    g.push_back(16);
    g.push_back(32);
    for (int k = 0; k < 64; ++k) g.push_back(static_cast<unsigned char>(k * 37 + i));
  }
  return g;
}
constexpr int64_t kGlyphPixels = 20 * 16 * 32;

void GlyphExpand(benchmark::State& state) {
  World& w = W();
  // Neither node open: the layout and the expansion run, nothing is sent.
  w.Jni<NoArgs>("close")(w.jni.env(), nullptr);
  w.lib->Fn<void()>("closeGpioDev")();
  const std::vector<unsigned char> glyphs = Glyphs();
  auto* draw = w.lib->Fn<VecterStr>("Api_LCDDispVecterStr");
  for (auto _ : state) benchmark::DoNotOptimize(draw(0, 0, 0xFFFFFF, 0x000000, 20, glyphs.data()));
  state.SetItemsProcessed(state.iterations() * kGlyphPixels);
  w.Jni<NoArgs>("open")(w.jni.env(), nullptr);
}
BENCHMARK(GlyphExpand)->Name("glyphs/expand");

void GlyphMemcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(kGlyphPixels) * 3;
  std::vector<unsigned char> from(bytes, 0x5A), to(bytes);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kGlyphPixels);
}
BENCHMARK(GlyphMemcpy)->Name("glyphs/memcpy");

// A drawing under `ptsim run`, until the panel holds its last write (a
// get-in through the library's descriptor).
void ChannelDraw(benchmark::State& state, const std::function<void(World&)>& draw) {
  World& w = W(false);
  auto get_in = w.lib->Fn<int(unsigned)>("getGpioIn");
  const char* control = getenv("PTSIM_CONTROL");
  for (auto _ : state) {
    draw(w);
    benchmark::DoNotOptimize(get_in(61));
    // As the in-process rows do, the transcript is emptied between calls,
    // when the run takes control lines.
    if (control != nullptr) {
      state.PauseTiming();
      (void)ptsim::SendControl(control, {"clear-transcript"},
                               [](const std::string&, const ptsim::Result&) {});
      state.ResumeTiming();
    }
  }
}

// One drawing call: its writes and GPIO requests against the figure, and the
// time per intercepted call.
void Draw(benchmark::State& state, const std::function<void(World&)>& draw, double figure_writes,
          double figure_requests) {
  World& w = W();
  long writes = 0, requests = 0;
  for (auto _ : state) {
    ptsim::DeviceServer& nodes = w.terminal.nodes();
    const long w0 = nodes.counts(nodes.Find(ptsim::Panel::kNode)).writes;
    const long r0 = nodes.counts(nodes.Find(ptsim::GpioDriver::kNode)).ioctls;
    draw(w);
    writes += nodes.counts(nodes.Find(ptsim::Panel::kNode)).writes - w0;
    requests += nodes.counts(nodes.Find(ptsim::GpioDriver::kNode)).ioctls - r0;
    state.PauseTiming();
    w.terminal.transcript().Clear();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["writes"] = static_cast<double>(writes) / n;
  state.counters["requests"] = static_cast<double>(requests) / n;
  state.counters["figure_writes"] = figure_writes;
  state.counters["figure_requests"] = figure_requests;
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(writes + requests),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The figures: a dot is 14 writes and 6 GPIO requests; a filled circle is
// about 3.2 R^2 dots.
BENCHMARK_CAPTURE(
    Draw, circle_filled_40,
    [](World& w) { w.Jni<Circle>("drawCircle")(w.jni.env(), nullptr, 240, 160, 40, 1, 0xFF0000); },
    14 * 3.2 * 40 * 40, 6 * 3.2 * 40 * 40)
    ->Name("draw/circle-filled-40")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
// About 5.7 R dots for an outline.
BENCHMARK_CAPTURE(
    Draw, circle_outline_40,
    [](World& w) { w.Jni<Circle>("drawCircle")(w.jni.env(), nullptr, 240, 160, 40, 0, 0xFF0000); },
    14 * 5.7 * 40, 6 * 5.7 * 40)
    ->Name("draw/circle-outline-40")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
// Horizontal, 401 pixels: one window and three writes a pixel.
BENCHMARK_CAPTURE(
    Draw, line_horizontal_401,
    [](World& w) { w.Jni<Line>("drawLine")(w.jni.env(), nullptr, 40, 100, 440, 100, 0x00FF00); },
    11 + 3 * 401, 6)
    ->Name("draw/line-horizontal-401")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
// Sloped 400 by 100: q = 4, r = 0; 100 runs of 5 pixels and 99 joints of 2,
// one window each.
BENCHMARK_CAPTURE(
    Draw, line_sloped_400x100,
    [](World& w) { w.Jni<Line>("drawLine")(w.jni.env(), nullptr, 40, 100, 440, 200, 0x00FF00); },
    100 * (11 + 3 * 5) + 99 * (11 + 3 * 2), 6 * (100 + 99))
    ->Name("draw/line-sloped-400x100")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

// Prints the ratios of the pairs after the table.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        Means()[r.benchmark_name()] =
            r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto m = Means();
    auto ratio = [&m](const char* what, const char* a, const char* b) {
      if (m.count(a) == 0 || m.count(b) == 0 || m[b] <= 0) return;
      printf("%-44s %8.2fx   (%s / %s)\n", what, m[a] / m[b], a, b);
    };
    printf("\n");
    auto per_call = [&m](const char* what, const char* row) {
      if (m.count(row) != 0) printf("%-44s %8.3f us\n", what, m[row] / kBatch / 1e3);
    };
    per_call("one SPI write, in the process", "node/spi-write/iterations:40");
    per_call("one SPI write, under ptsim run", "channel/spi-write/iterations:40");
    per_call("one GPIO request, in the process", "node/gpio-request/iterations:20");
    per_call("one GPIO request, under ptsim run", "channel/gpio-request/iterations:20");
    per_call("one 1-byte write(2) to /dev/null", "node/write-dev-null/iterations:40");
    ratio("filled circle r40: ptsim run against in-process", "channel/circle-filled-40/iterations:20",
          "draw/circle-filled-40/iterations:20");
    ratio("fullScreen against the raw 450 x 1024 loop", "fullScreen/library", "fullScreen/raw");
    ratio("glyph expansion against memcpy of its bytes", "glyphs/expand", "glyphs/memcpy");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (getenv(ptsim::channel::kEnv) != nullptr) {
    benchmark::RegisterBenchmark("channel/spi-write", SpiWrites, false)->Iterations(40);
    benchmark::RegisterBenchmark("channel/gpio-request", GpioRequests, false)->Iterations(20);
    benchmark::RegisterBenchmark("channel/circle-filled-40", ChannelDraw, [](World& w) {
      w.Jni<Circle>("drawCircle")(w.jni.env(), nullptr, 240, 160, 40, 1, 0xFF0000);
    })->Unit(benchmark::kMillisecond)->Iterations(20);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

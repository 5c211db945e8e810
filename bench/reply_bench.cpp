// What one request/reply exchange costs, against baselines measured in the
// same run:
//   RawRoundTrip      a plain write of the request and a blocking read of the
//                     reply over the same kind of channel (socketpair), with
//                     the same echoing peer;
//   ExchangePacket    the link core's reply wait for the same frames;
//   EmulatorServe     the emulator's own handling of one request (decode,
//                     dispatch, encode), without any I/O.
// The ratio printed at the end is ExchangePacket / RawRoundTrip: the price
// of polling non-blocking reads with a 1 ms pause.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "atc.h"
#include "emulator/terminal.h"
#include "packet.h"

namespace {

const unsigned char kReply[] = {0x1E, 0x00, 0x09, 0x08, 0x00, 0x01, 0x81, 0x01, 0xB2};

// Answers every 8-byte request on `fd` with kReply.
class Echo {
 public:
  Echo() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) abort();
    thread_ = std::thread([this] {
      unsigned char buf[64];
      size_t have = 0;
      for (;;) {
        const ssize_t n = read(fds_[1], buf + have, sizeof buf - have);
        if (n <= 0) return;
        have += static_cast<size_t>(n);
        while (have >= 8) {
          if (write(fds_[1], kReply, sizeof kReply) != sizeof kReply) return;
          have -= 8;
        }
      }
    });
  }
  ~Echo() {
    shutdown(fds_[0], SHUT_RDWR);
    thread_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2];
  std::thread thread_;
};

double g_raw_ns = 0, g_exchange_ns = 0;

void RawRoundTrip(benchmark::State& state) {
  Echo echo;
  const unsigned char request[] = {0x1E, 0x00, 0x08, 0x08, 0x00, 0xFF, 0x81, 0xAE};
  unsigned char buf[64];
  for (auto _ : state) {
    if (write(echo.fd(), request, sizeof request) != sizeof request) state.SkipWithError("write");
    size_t got = 0;
    while (got < sizeof kReply) {
      const ssize_t n = read(echo.fd(), buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
}
BENCHMARK(RawRoundTrip)->UseRealTime();

void ExchangeRoundTrip(benchmark::State& state) {
  Echo echo;
  FD_COM = echo.fd();
  const ReplyWait wait = {.module = 8, .command = 129, .polls = 1000, .checks = REPLY_CHECK_RESULT};
  for (auto _ : state) {
    if (ExchangePacket(&wait) != REPLY_OK) state.SkipWithError("exchange failed");
  }
  FD_COM = -1;
}
BENCHMARK(ExchangeRoundTrip)->UseRealTime();

void EmulatorServe(benchmark::State& state) {
  ptsim::Terminal terminal;
  ptsim::Frame request;
  request.module = 8;
  request.flag = 0xFF;
  request.command = 129;
  const ptsim::Bytes raw = ptsim::Encode(request);
  for (auto _ : state) {
    benchmark::DoNotOptimize(terminal.controller().Serve(3, request, raw));
    if (state.iterations() % 4096 == 0) terminal.transcript().Clear();
  }
}
BENCHMARK(EmulatorServe);

// Collects the real time per iteration of the two round trips for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      const double ns = r.GetAdjustedRealTime();
      if (name.rfind("RawRoundTrip", 0) == 0) g_raw_ns = ns;
      if (name.rfind("ExchangeRoundTrip", 0) == 0) g_exchange_ns = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_raw_ns > 0 && g_exchange_ns > 0) {
    printf("exchange / raw round trip: %.1fx\n", g_exchange_ns / g_raw_ns);
  }
  benchmark::Shutdown();
  return 0;
}

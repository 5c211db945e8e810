// The device channel between a program's shim and the emulator's device
// server (emulator/devices/channel.h), both in this process: the shim linked
// into the test executable is pointed at a channel the test's terminal
// serves, as `ptsim run` points a program's. What the contract promises:
// writes whole and in order with line 61's level, nothing dropped when the
// ring is full, answers only where one comes back, control lines applying to
// the calls after their answer, an idle program's write still delivered, a
// UART write after the calls before it, EIO once the emulator has gone or the
// ring was broken, and locks that exclude across descriptors.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices/channel.h"
#include "harness.h"
#include "temp_dir.h"

namespace {

namespace ch = ptsim::channel;

constexpr unsigned long kOutLow = 0x40049014, kOutHigh = 0x40049015, kGetIn = 0x80049012;
constexpr unsigned long kPin = 0x80000000UL;

using UseChannel = int (*)(const char*);

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    // A UART of the test's own: the path names a pty's slave.
    char pty[64];
    termios raw{};
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&uart_master_, &uart_slave_, pty, &raw, nullptr), 0);
    terminal_.nodes().AddUart(dir_ + "/uart", pty);
    const ptsim::Result r = terminal_.nodes().StartChannel(dir_);
    ASSERT_TRUE(r.ok) << r.text;
    use_ = reinterpret_cast<UseChannel>(dlsym(RTLD_DEFAULT, "ptsim_devices_use_channel"));
    ASSERT_NE(use_, nullptr) << "no device shim in the test executable";
    ASSERT_EQ(use_(terminal_.nodes().channel_path().c_str()), 1);
    // The test's own view of the ring, to see what the emulator is doing.
    const int fd = open(terminal_.nodes().channel_path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* map = mmap(nullptr, sizeof(ch::Header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(map, MAP_FAILED);
    ring_ = static_cast<ch::Header*>(map);
  }
  void TearDown() override {
    if (use_ != nullptr) use_(nullptr);
    terminal_.nodes().StopChannel();
    if (ring_ != nullptr) munmap(ring_, sizeof(ch::Header));
    if (uart_master_ >= 0) close(uart_master_);
    if (uart_slave_ >= 0) close(uart_slave_);
  }

  long Counted(const char* node, bool writes) {
    const auto c = terminal_.nodes().counts(terminal_.nodes().Find(node));
    return writes ? c.writes : c.ioctls;
  }
  // Polls, 1 ms apart, until `done`; false after `polls` of them.
  static bool PollUntil(const std::function<bool()>& done, int polls) {
    for (int i = 0; i < polls; ++i) {
      if (done()) return true;
      usleep(1000);
    }
    return done();
  }

  ptsim::Terminal terminal_;
  pttest::TempDir temp_{"channel"};
  const std::string& dir_ = temp_.path();
  int uart_master_ = -1, uart_slave_ = -1;
  UseChannel use_ = nullptr;
  ch::Header* ring_ = nullptr;
};

TEST_F(Channel, WritesArriveWholeInOrderWithTheirLevelAndNothingIsDroppedWhenFull) {
  ASSERT_TRUE(terminal_.Control("panel record on").ok);
  const int spi = open("/dev/spiminilcd", O_RDWR);
  const int gpio = open("/dev/mtgpio", O_RDONLY);
  ASSERT_GE(spi, 0);
  ASSERT_GE(gpio, 0);
  // Six writes of the longest whole size (half again the ring) with line
  // 61 high, and after each a 1-byte write with the line set to a level of
  // its own.
  std::vector<std::vector<uint8_t>> sent;
  std::vector<bool> levels;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(ioctl(gpio, kOutHigh, kPin | 61), 0);
    std::vector<uint8_t> big(ch::kMaxWrite);
    for (size_t k = 0; k < big.size(); ++k)
      big[k] = static_cast<uint8_t>(k * 7 + static_cast<size_t>(i));
    ASSERT_EQ(write(spi, big.data(), big.size()), static_cast<ssize_t>(big.size()));
    sent.push_back(big);
    levels.push_back(true);
    ASSERT_EQ(ioctl(gpio, i % 2 != 0 ? kOutHigh : kOutLow, kPin | 61), 0);
    const uint8_t one = static_cast<uint8_t>(0x80 + i);
    ASSERT_EQ(write(spi, &one, 1), 1);
    sent.push_back({one});
    levels.push_back(i % 2 != 0);
  }
  // Longer than a whole write: the first kMaxWrite bytes, as a short write.
  std::vector<uint8_t> longer(ch::kMaxWrite + 100, 0x5A);
  EXPECT_EQ(write(spi, longer.data(), longer.size()), static_cast<ssize_t>(ch::kMaxWrite));
  sent.emplace_back(ch::kMaxWrite, 0x5A);
  levels.push_back(true);

  ASSERT_TRUE(terminal_.Control("panel state").ok);  // a control line takes everything in
  const auto all = terminal_.panel().Recorded();
  ASSERT_EQ(all.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(all[i].bytes, sent[i]) << "write " << i;
    EXPECT_EQ(all[i].data, levels[i]) << "line 61 at write " << i;
  }
  close(spi);
  close(gpio);
}

TEST_F(Channel, AnswersComeBackAndControlLinesApplyToTheCallsAfterTheirAnswer) {
  const int gpio = open("/dev/mtgpio", O_RDONLY);
  ASSERT_GE(gpio, 0);
  EXPECT_EQ(ioctl(gpio, kOutHigh, kPin | 79), 0);  // posted
  ASSERT_TRUE(terminal_.Control("gpio in 21 1").ok);
  EXPECT_EQ(ioctl(gpio, kGetIn, kPin | 21), 1);  // answered
  ASSERT_TRUE(terminal_.Control("gpio refuse out-low").ok);
  errno = 0;
  EXPECT_EQ(ioctl(gpio, kOutLow, kPin | 79), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ioctl(gpio, kOutHigh, kPin | 79), 0);
  EXPECT_EQ(ioctl(gpio, kOutHigh, 79), -1) << "no line flag: refused by the driver";
  ASSERT_TRUE(terminal_.Control("gpio refuse none").ok);
  EXPECT_EQ(ioctl(gpio, kOutLow, kPin | 79), 0);
  ASSERT_TRUE(terminal_.Control("gpio missing").ok);
  errno = 0;
  EXPECT_EQ(open("/dev/mtgpio", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(terminal_.Control("gpio present").ok);
  const int again = open("/dev/mtgpio", O_RDONLY);
  EXPECT_GE(again, 0);
  close(again);
  close(gpio);

  ASSERT_TRUE(terminal_.Control("panel state").ok);
  std::vector<std::string> log;
  for (const auto& r : terminal_.gpio().Requests()) log.push_back(r.text);
  EXPECT_EQ(log, (std::vector<std::string>{"set-out 79 high", "get-in 21 = 1",
                                           "set-out 79 low: refused", "set-out 79 high",
                                           "set-out 79 high: refused (no line flag, bit 31)",
                                           "set-out 79 low"}));
}

TEST_F(Channel, AWriteOfAnIdleProgramReachesThePanelWithoutAnotherCall) {
  const int spi = open("/dev/spiminilcd", O_RDWR);
  ASSERT_GE(spi, 0);
  // Idle long enough for the emulator to sleep until woken.
  ASSERT_TRUE(PollUntil([this] { return ring_->consumer.load() == ch::kSleeping; }, 5000));
  const uint8_t byte = 0x29;
  ASSERT_EQ(write(spi, &byte, 1), 1);
  EXPECT_TRUE(PollUntil([this] { return Counted("/dev/spiminilcd", true) == 1; }, 5000));
  close(spi);
}

TEST_F(Channel, AUartIsItsPtyAndItsWriteComesAfterTheNodeCallsBeforeIt) {
  const int spi = open("/dev/spiminilcd", O_RDWR);
  const int uart = open((dir_ + "/uart").c_str(), O_RDWR | O_CREAT | O_NONBLOCK, 0600);
  ASSERT_GE(spi, 0);
  ASSERT_GE(uart, 0);
  // The pty's slave, opened as asked; nothing made at the UART's path.
  EXPECT_TRUE(isatty(uart));
  EXPECT_NE(fcntl(uart, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/uart"));
  const uint8_t byte = 0x3C;
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(write(spi, &byte, 1), 1);
  ASSERT_EQ(write(uart, "x", 1), 1);
  // No control line, no wait: the UART write itself waited for them.
  EXPECT_EQ(Counted("/dev/spiminilcd", true), 5000);
  char got = 0;
  EXPECT_EQ(read(uart_master_, &got, 1), 1);
  EXPECT_EQ(got, 'x');
  // And what the emulator's side writes, the program reads.
  ASSERT_EQ(write(uart_master_, "y", 1), 1);
  pollfd p{uart, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(read(uart, &got, 1), 1);
  EXPECT_EQ(got, 'y');
  close(uart);
  close(spi);
}

TEST_F(Channel, AnEmulatorThatHasGoneGivesEio) {
  const int spi = open("/dev/spiminilcd", O_RDWR);
  const int gpio = open("/dev/mtgpio", O_RDONLY);
  ASSERT_GE(spi, 0);
  ASSERT_GE(gpio, 0);
  terminal_.nodes().StopChannel();
  const uint8_t byte = 0x3C;
  errno = 0;
  EXPECT_EQ(write(spi, &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(ioctl(gpio, kGetIn, kPin | 21), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(ioctl(gpio, kOutHigh, kPin | 21), -1);
  EXPECT_EQ(errno, EIO);
  close(spi);
  close(gpio);
}

TEST_F(Channel, ARingTheProgramBrokeIsClosedAndItsCallsFail) {
  const int spi = open("/dev/spiminilcd", O_RDWR);
  ASSERT_GE(spi, 0);
  terminal_.nodes().Drain();
  // An entry of no known kind, put in past the shim.
  const uint64_t head = ring_->head.load();
  ch::Entry bad{sizeof(ch::Entry), 99, 0, 0, 0, 0, 0};
  memcpy(ring_->ring + head % ch::kRingBytes, &bad, sizeof bad);
  ring_->head.store(head + sizeof bad);
  terminal_.nodes().Drain();
  EXPECT_EQ(ring_->closed.load(), 1u);
  EXPECT_NE(terminal_.Control("transcript").text.find(
                "device channel closed: the program broke it (an entry of no known kind)"),
            std::string::npos);
  const uint8_t byte = 0x3C;
  errno = 0;
  EXPECT_EQ(write(spi, &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
  close(spi);
}

// The run's end closes the channel while other threads still do control
// lines (the page's watch asks for the devices' state several times a
// second): each line drains the ring and publishes into it, before the end
// or after it, never into a ring being unmapped.
TEST(ChannelAtItsEnd, ControlLinesOfOtherThreadsMeetARingOrNone) {
  for (int round = 0; round < 200; ++round) {
    const pttest::TempDir temp("channel");
    ASSERT_TRUE(temp.ok());
    ptsim::Terminal terminal;
    const ptsim::Result r = terminal.nodes().StartChannel(temp.path());
    ASSERT_TRUE(r.ok) << r.text;
    std::atomic<bool> done{false};
    std::atomic<long> lines{0};
    auto watch = [&](const char* line) {
      while (!done.load()) {
        EXPECT_TRUE(terminal.Control(line).ok) << line;
        lines.fetch_add(1);
      }
    };
    std::thread state(watch, "nfc state");
    std::thread presence(watch, "node /dev/mtgpio present");
    // Ends while both threads are at it.
    const long before = lines.load();
    while (lines.load() < before + 4) std::this_thread::yield();
    terminal.nodes().StopChannel();
    done = true;
    state.join();
    presence.join();
    EXPECT_TRUE(terminal.Control("nfc state").ok) << "a line after the end";
  }
}

// An emulator process that died without closing its channel: the first call
// that waits for it gives EIO (after one look at its process), and so does
// every call after.
TEST(ChannelOfADeadEmulator, GivesEioAndNoHang) {
  const pttest::TempDir temp("channel");
  ASSERT_TRUE(temp.ok());
  const std::string& dir = temp.path();
  // A process that is gone: a child, reaped.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  // The channel as the emulator had left it, its own thread gone with it.
  const std::string path = dir + "/channel";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, sizeof(ch::Header)), 0);
  void* map = mmap(nullptr, sizeof(ch::Header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(map, MAP_FAILED);
  auto* h = static_cast<ch::Header*>(map);
  h->version = ch::kVersion;
  h->emulator_pid = gone;
  h->node_count = 1;
  snprintf(h->nodes[0].path, sizeof h->nodes[0].path, "/dev/mtgpio");
  snprintf(h->nodes[0].lock, sizeof h->nodes[0].lock, "mtgpio.lock");
  h->nodes[0].present = 1;
  close(open((dir + "/mtgpio.lock").c_str(), O_RDWR | O_CREAT, 0600));
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h->writer_mu, &attr);
  h->magic = ch::kMagic;
  auto use = reinterpret_cast<UseChannel>(dlsym(RTLD_DEFAULT, "ptsim_devices_use_channel"));
  ASSERT_NE(use, nullptr);
  ASSERT_EQ(use(path.c_str()), 1);

  const int gpio = open("/dev/mtgpio", O_RDONLY);
  ASSERT_GE(gpio, 0);
  errno = 0;
  EXPECT_EQ(ioctl(gpio, kGetIn, kPin | 21), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(ioctl(gpio, kOutHigh, kPin | 21), -1) << "a posted request, once the emulator is known gone";
  EXPECT_EQ(errno, EIO);
  close(gpio);
  use(nullptr);
  munmap(map, sizeof(ch::Header));
}

// The lock of one descriptor of a node keeps every other one out, in this
// process and in another, until it is released.
void ExpectLocksExclude(const char* node) {
  const int a = open(node, O_RDWR);
  const int b = open(node, O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(flock(a, LOCK_EX), 0);
  errno = 0;
  EXPECT_EQ(flock(b, LOCK_EX | LOCK_NB), -1) << node;
  EXPECT_EQ(errno, EWOULDBLOCK);
  const pid_t child = fork();
  if (child == 0) {
    const int c = open(node, O_RDWR);
    _exit(c >= 0 && flock(c, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << node << ": another process got it";
  ASSERT_EQ(flock(a, LOCK_UN), 0);
  EXPECT_EQ(flock(b, LOCK_EX | LOCK_NB), 0) << node;
  close(a);
  close(b);
}

TEST_F(Channel, LocksOnANodeExcludeAcrossDescriptorsAndProcesses) {
  ExpectLocksExclude("/dev/spiminilcd");
  ExpectLocksExclude("/dev/mtgpio");
}

TEST(InProcessNodes, LocksOnANodeExcludeAcrossDescriptorsAndProcesses) {
  pttest::Emulated emu;
  ASSERT_TRUE(emu.ok()) << emu.error();
  ExpectLocksExclude("/dev/spiminilcd");
  ExpectLocksExclude("/dev/mtgpio");
}

}  // namespace

// The serial layer on the emulated terminal's UARTs: real opens of
// /dev/ttyMTn (the emulator's ptys, through the device shim linked into the
// test executable, on the host and under qemu-user alike), termios read back
// after the open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "front_end.h"
#include "harness.h"
#include "linkcore/atc.h"

namespace {

class Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_.ok()) << emu_.error();
    FD_COM = -1;
  }
  void TearDown() override { Api_CloseSerial(); }
  // Opens UART `port` at `rate` as a library does.
  int Open(int port, int rate) { return Api_OpenSerial(port, rate); }
  void CheckRawAfterOpen(bool clocal, bool cread);
  pttest::Emulated emu_;
};

struct IndexCase {
  const char* name;
  int index;
};
const IndexCase kBadIndexes[] = {{"four", 4}, {"minus one", -1}, {"a thousand", 1000}};

class SerialIndex : public Serial, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(SerialIndex, OutOfRangeLeavesFdComAlone) {
  EXPECT_EQ(Api_OpenSerial(GetParam().index, 115200), 0);
  EXPECT_EQ(FD_COM, -1);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialIndex, ::testing::ValuesIn(kBadIndexes),
                         pttest::ByRowName());

struct RateCase {
  const char* name;
  int rate;
};
const RateCase kUnlistedRates[] = {
    {"1200", 1200}, {"500000", 500000}, {"576000", 576000}, {"zero", 0}, {"minus 9600", -9600}};

class SerialRate : public Serial, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SerialRate, NotInTheTableFailsButLeavesThePortOpen) {
  EXPECT_EQ(Open(3, GetParam().rate), 0);
  EXPECT_GE(FD_COM, 0);
  const int fd = FD_COM;
  // The emulator's loop may take the freed number at once for the slave it
  // holds, which it opens close-on-exec; the library's descriptor is not.
  ASSERT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(Api_CloseSerial(), 1);
  EXPECT_EQ(FD_COM, -1);
  const int after = fcntl(fd, F_GETFD);
  EXPECT_TRUE(after == -1 || (after & FD_CLOEXEC) != 0) << "descriptor still open after close";
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialRate, ::testing::ValuesIn(kUnlistedRates),
                         pttest::ByRowName());

struct BaudCase {
  int rate;
  speed_t constant;
};

class BaudTable : public Serial, public ::testing::WithParamInterface<BaudCase> {};

// Whether a speed set on a pty reads back at all here: qemu-user's termios
// translation knows only the rates up to 460800 and reads the others back as
// B0, whoever set them.
bool PtyCarries(speed_t constant) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  termios t{};
  tcgetattr(slave, &t);
  cfsetispeed(&t, constant);
  cfsetospeed(&t, constant);
  tcsetattr(slave, TCSANOW, &t);
  termios back{};
  tcgetattr(slave, &back);
  close(slave);
  close(master);
  return cfgetospeed(&back) == constant;
}

TEST_P(BaudTable, ProgramsTheTablesConstant) {
  if (!PtyCarries(GetParam().constant)) GTEST_SKIP() << "ptys here do not carry this rate";
  ASSERT_EQ(Open(2, GetParam().rate), 1);
  termios t{};
  ASSERT_EQ(tcgetattr(FD_COM, &t), 0);
  EXPECT_EQ(cfgetispeed(&t), GetParam().constant);
  EXPECT_EQ(cfgetospeed(&t), GetParam().constant);
}

INSTANTIATE_TEST_SUITE_P(Rates, BaudTable,
                         ::testing::Values(BaudCase{2400, B2400}, BaudCase{4800, B4800},
                                           BaudCase{9600, B9600}, BaudCase{19200, B19200},
                                           BaudCase{38400, B38400}, BaudCase{57600, B57600},
                                           BaudCase{115200, B115200}, BaudCase{230400, B230400},
                                           BaudCase{460800, B460800}, BaudCase{921600, B921600},
                                           BaudCase{1000000, B1000000}, BaudCase{1152000, B1152000},
                                           BaudCase{1500000, B1500000}, BaudCase{2000000, B2000000},
                                           BaudCase{2500000, B2500000}, BaudCase{3000000, B3000000},
                                           BaudCase{3500000, B3500000},
                                           BaudCase{4000000, B4000000}),
                         [](const auto& row) { return std::to_string(row.param.rate); });

// Sets the line up in a state unlike raw mode, opens it, and reads back.
void Serial::CheckRawAfterOpen(bool clocal, bool cread) {
  const int pre = open(emu_.DevicePath(3).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(pre, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pre, &before), 0);
  before.c_lflag |= ECHO | ICANON | ISIG | IEXTEN | ECHONL;
  before.c_iflag |= ICRNL | IXON | INPCK | ISTRIP;
  before.c_oflag |= OPOST;
  before.c_cflag |= PARENB | CSTOPB;
  before.c_cflag = clocal ? (before.c_cflag | CLOCAL) : (before.c_cflag & ~tcflag_t{CLOCAL});
  before.c_cflag = cread ? (before.c_cflag | CREAD) : (before.c_cflag & ~tcflag_t{CREAD});
  ASSERT_EQ(tcsetattr(pre, TCSANOW, &before), 0);

  ASSERT_EQ(Open(3, 115200), 1);
  termios t{};
  ASSERT_EQ(tcgetattr(FD_COM, &t), 0);
  close(pre);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | INPCK),
            0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ((t.c_cflag & CLOCAL) != 0, clocal);
  EXPECT_EQ((t.c_cflag & CREAD) != 0, cread);
  EXPECT_EQ(cfgetospeed(&t), speed_t{B115200});
}

TEST_F(Serial, OpenLeavesRaw8N1AndKeepsClocalAndCread) {
  CheckRawAfterOpen(true, true);
  Api_CloseSerial();
  CheckRawAfterOpen(false, true);
}

TEST_F(Serial, OpenIsNonBlockingAndExclusiveOfNothingElse) {
  ASSERT_EQ(Open(3, 115200), 1);
  const int flags = fcntl(FD_COM, F_GETFL);
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
}

TEST_F(Serial, ReadWithNothingPendingReturnsAtOnce) {
  ASSERT_EQ(Open(3, 115200), 1);
  unsigned char buf[16];
  pttest::WatchReads(FD_COM);
  EXPECT_EQ(Api_ReadSerial(buf, sizeof buf), 0);
  EXPECT_EQ(pttest::ReadsSeen(), 1);
}

// Descriptors of the process open on a pty's library side, counted in
// /proc/self/fd (other threads may open and close descriptors meanwhile).
// The emulator holds the slave of each port nobody has open, at a moment of
// its own choosing, close-on-exec; the library opens without it, so only
// descriptors without FD_CLOEXEC count.
int OpenPtyDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* e = readdir(dir)) {
    char target[64];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len <= 0 || std::string(target, static_cast<size_t>(len)).rfind("/dev/pts/", 0) != 0)
      continue;
    const int fd_flags = fcntl(atoi(e->d_name), F_GETFD);
    if (fd_flags >= 0 && (fd_flags & FD_CLOEXEC) == 0) ++n;
  }
  closedir(dir);
  return n;
}

TEST_F(Serial, RepeatedOpenKeepsOneDescriptor) {
  const int before = OpenPtyDescriptors();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Open(3, 115200), 1);
  EXPECT_EQ(OpenPtyDescriptors(), before + 1);
  Api_CloseSerial();
  EXPECT_EQ(OpenPtyDescriptors(), before);
}

TEST_F(Serial, WriteAndReadCrossTheLine) {
  ASSERT_EQ(Open(3, 115200), 1);
  emu_.ClearTranscript();
  const unsigned char frame[] = {0x1E, 0x00, 0x08, 0x08, 0x00, 0xFF, 0x81, 0xAE};
  EXPECT_EQ(Api_WriteSerial(frame, sizeof frame), 8);
  unsigned char buf[64];
  int got = 0;
  for (int poll = 0; poll < 2000 && got == 0; ++poll) {
    got = Api_ReadSerial(buf, sizeof buf);
    if (got == 0) usleep(1000);
  }
  EXPECT_GE(got, 9) << "the emulated SAM answers activation with its data";
  EXPECT_EQ(buf[0], 0x1E);
  EXPECT_EQ(buf[6], 0x81);
}

TEST(SerialClosed, CloseAndIoWithoutAPortAreQuiet) {
  FD_COM = -1;
  unsigned char buf[4] = {1, 2, 3, 4};
  testing::internal::CaptureStdout();
  EXPECT_EQ(Api_CloseSerial(), 1);
  EXPECT_EQ(FD_COM, -1);
  EXPECT_EQ(Api_WriteSerial(buf, 4), 0);
  EXPECT_EQ(Api_ReadSerial(buf, 4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SerialMissing, DeviceThatCannotBeOpenedSaysSo) {
  // No emulator here: the path is the host's own, where no such UART exists.
  if (access("/dev/ttyMT1", F_OK) == 0) GTEST_SKIP() << "this host has a /dev/ttyMT1";
  FD_COM = 5;  // replaced by the failed open's -1
  testing::internal::CaptureStdout();
  EXPECT_EQ(Api_OpenSerial(1, 115200), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "openSerial failed");
  EXPECT_EQ(FD_COM, -1);
}

TEST(SerialWriteError, FailedWriteSaysSoAndReturnsZero) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FD_COM = fds[0];  // the read end: every write fails
  const unsigned char b[2] = {1, 2};
  testing::internal::CaptureStdout();
  EXPECT_EQ(Api_WriteSerial(b, 2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "write error: ");
  FD_COM = -1;
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

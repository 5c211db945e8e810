// Two callers on one port: two threads of one library, two libraries of one
// process, two processes. Every exchange holds the port from its request to
// the copy of its reply, so each caller gets its own answer; a caller that
// cannot have the port within its budget gets -2 with nothing sent.
//
// The data pipe answers every request with its own body, so each call carries
// data of its own and a reply handed to the wrong caller shows.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_jni.h"
#include "front_end.h"
#include "harness.h"

extern char** environ;

namespace {

using pttest::Bytes;
using pttest::Hex;
using OpenFn = jint(JNIEnv*, jobject);
using SentFn = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);
using ReadFn = jint(JNIEnv*, jobject, jint, jbyteArray);
using VerifyFn = jint(JNIEnv*, jobject, jint, jint, jbyteArray, jint);
using PollFn = jint(JNIEnv*, jobject, jint);

constexpr int kCalls = 200;

// The environment variable that makes a child process of this test run the
// pipe's calls on the port named by its value.
const char* const kChildPort = "PT_TWO_CALLERS_PORT";
// ... and, when set, with file locks refused to it.
const char* const kChildRefusesLocks = "PT_TWO_CALLERS_REFUSE_LOCKS";
// The child's exit status when it cannot refuse file locks to itself.
constexpr int kNoSeccomp = 77;

// Opens a library's port as its open method does, on a descriptor of its own
// (a second open file of the port, which a dup would not be).
int AttachOwn(const pttest::Library& lib, const std::string& cls) {
  pttest::FakeJni jni;
  return lib.Fn<OpenFn>("Java_android_pt_" + cls + "_open")(jni.env(), nullptr);
}

// The library on the pty at `path` (a process without the emulator), through
// its FD_COM.
int AttachToPath(const pttest::Library& lib, const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  lib.Var<int>("FD_COM") = fd;
  return fd >= 0 ? 0 : -1;
}

// `calls` pipe requests, each of four bytes of its own (`tag`, the call's
// number, a marker); the number of replies that were exactly the echo of
// their own request, and the first one that was not.
struct EchoResult {
  int own = 0;
  std::string first_wrong;
};
EchoResult EchoCalls(SentFn* sent, uint8_t tag, int calls) {
  pttest::FakeJni jni;
  EchoResult r;
  for (int i = 0; i < calls; ++i) {
    const Bytes body = {tag, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A};
    const jbyteArray reply = jni.Bytes(Bytes(16, 0));
    const int n = sent(jni.env(), nullptr, jni.Bytes(body), 4, reply);
    Bytes want = {0x01};
    want.insert(want.end(), body.begin(), body.end());
    const Bytes got = jni.BytesOf(reply);
    if (n == 5 && Bytes(got.begin(), got.begin() + 5) == want) {
      ++r.own;
    } else if (r.first_wrong.empty()) {
      std::ostringstream s;
      s << "call " << i << " of " << static_cast<int>(tag) << ": result " << n;
      r.first_wrong = s.str();
    }
  }
  return r;
}

class TwoCallers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emu_.ok()) << emu_.error(); }

  int Attach(const pttest::Library& lib, const std::string& cls) { return AttachOwn(lib, cls); }
  void Close(const pttest::Library& lib, const std::string& cls) {
    lib.Fn<OpenFn>("Java_android_pt_" + cls + "_close")(jni_.env(), nullptr);
  }

  pttest::Emulated emu_;
  pttest::FakeJni jni_;
};

TEST_F(TwoCallers, TwoThreadsOfOneLibraryEachGetTheirOwnReplies) {
  pttest::Library pipe("libdatapipe_orbe.so");
  ASSERT_EQ(Attach(pipe, "CustomdataPipe"), 0);
  auto* sent = pipe.Fn<SentFn>("Java_android_pt_CustomdataPipe_sent");
  EchoResult a, b;
  std::thread other([&] { b = EchoCalls(sent, 0xB0, kCalls); });
  a = EchoCalls(sent, 0xA0, kCalls);
  other.join();
  EXPECT_EQ(a.own, kCalls) << a.first_wrong;
  EXPECT_EQ(b.own, kCalls) << b.first_wrong;
  Close(pipe, "CustomdataPipe");
}

// Cnfc and Cmifare on one reader, each reading a block of its own.
TEST_F(TwoCallers, TwoLibrariesOnOnePortEachGetTheirOwnReplies) {
  emu_.Control("nfc card mifare");
  emu_.Control("nfc block 4 0123456789ABCDEF0123456789ABCDEF");
  emu_.Control("nfc block 5 FEDCBA9876543210FEDCBA9876543210");
  pttest::Library nfc("libnfc_orbe.so");
  pttest::Library mifare("libmifare_orbe.so");
  ASSERT_EQ(Attach(nfc, "Cnfc"), 0);
  ASSERT_EQ(Attach(mifare, "Cmifare"), 0);
  using SeekFn = jint(JNIEnv*, jobject, jbyteArray);
  ASSERT_GE(nfc.Fn<SeekFn>("Java_android_pt_Cnfc_seek")(jni_.env(), nullptr, jni_.Bytes(Bytes(16))),
            0);
  ASSERT_EQ(nfc.Fn<VerifyFn>("Java_android_pt_Cnfc_verifyMifareCard")(
                jni_.env(), nullptr, 0x60, 4, jni_.Bytes(Bytes(6, 0xFF)), 6),
            0);
  auto reads = [](ReadFn* read, int block, const Bytes& want) {
    pttest::FakeJni jni;
    int own = 0;
    for (int i = 0; i < kCalls; ++i) {
      const jbyteArray out = jni.Bytes(Bytes(16, 0));
      if (read(jni.env(), nullptr, block, out) == 16 && jni.BytesOf(out) == want) ++own;
    }
    return own;
  };
  int by_nfc = 0, by_mifare = 0;
  std::thread other([&] {
    by_mifare = reads(mifare.Fn<ReadFn>("Java_android_pt_Cmifare_readMifareCard"), 5,
                      Hex("FEDCBA9876543210FEDCBA9876543210"));
  });
  by_nfc = reads(nfc.Fn<ReadFn>("Java_android_pt_Cnfc_readMifareCard"), 4,
                 Hex("0123456789ABCDEF0123456789ABCDEF"));
  other.join();
  EXPECT_EQ(by_nfc, kCalls);
  EXPECT_EQ(by_mifare, kCalls);
  Close(nfc, "Cnfc");
  Close(mifare, "Cmifare");
}

// The path of this test program as the system runs it (under qemu-user, its
// own binary, which qemu names here).
std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

// Runs this program again as a child that makes the pipe's calls on `port`
// (TwoCallersChild below); `refuse_locks`: with flock(2) refused to it, as a
// platform's security policy may refuse file locks on a device node. The
// child's pid, or -1.
pid_t SpawnChild(const std::string& port, bool refuse_locks) {
  std::vector<std::string> args;
#ifdef PT_TEST_RUNNER
  std::istringstream runner(PT_TEST_RUNNER);
  for (std::string word; runner >> word;) args.push_back(word);
#endif
  args.push_back(SelfPath());
  args.push_back("--gtest_filter=TwoCallersChild.DISABLED_Run");
  args.push_back("--gtest_also_run_disabled_tests");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = {std::string(kChildPort) + "=" + port};
  if (refuse_locks) env_strings.push_back(std::string(kChildRefusesLocks) + "=1");
  for (char** e = environ; *e != nullptr; ++e) env_strings.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return child;
}

// The child's exit status: its gtest result, or kNoSeccomp.
int AwaitChild(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(TwoCallers, TwoProcessesEachGetTheirOwnReplies) {
  const std::string port = emu_.PtySlave(2);
  ASSERT_FALSE(port.empty());
  pttest::Library pipe("libdatapipe_orbe.so");
  ASSERT_EQ(Attach(pipe, "CustomdataPipe"), 0);
  const pid_t child = SpawnChild(port, false);
  ASSERT_GT(child, 0);
  const EchoResult mine =
      EchoCalls(pipe.Fn<SentFn>("Java_android_pt_CustomdataPipe_sent"), 0xA0, kCalls);
  EXPECT_EQ(mine.own, kCalls) << mine.first_wrong;
  EXPECT_EQ(AwaitChild(child), 0)
      << "the other process did not get all its own replies (its output is above)";
  Close(pipe, "CustomdataPipe");
}

// Where file locks are refused, the library's mutex still keeps its own
// threads apart, and no exchange fails for the refusal.
TEST_F(TwoCallers, RefusedFileLockStillServesEveryCall) {
  const std::string port = emu_.PtySlave(2);
  ASSERT_FALSE(port.empty());
  const pid_t child = SpawnChild(port, true);
  ASSERT_GT(child, 0);
  const int status = AwaitChild(child);
  if (status == kNoSeccomp) GTEST_SKIP() << "no seccomp filter here to refuse flock(2)";
  EXPECT_EQ(status, 0) << "a call failed or got another's reply (the child's output is above)";
}

// Refuses flock(2) to this process with EACCES, for good. False where no
// seccomp filter can be installed (qemu-user, say).
bool RefuseFileLocks() {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Run only as the child of the cases above: the pipe's calls with data of its
// own, from a library in this process, on the port the parent names; with
// file locks refused, from two threads.
TEST(TwoCallersChild, DISABLED_Run) {
  const char* port = getenv(kChildPort);
  ASSERT_NE(port, nullptr);
  const bool refused = getenv(kChildRefusesLocks) != nullptr;
  if (refused && !RefuseFileLocks()) _exit(kNoSeccomp);
  pttest::Library pipe("libdatapipe_orbe.so");
  ASSERT_EQ(AttachToPath(pipe, port), 0);
  if (refused) {
    errno = 0;
    ASSERT_EQ(flock(pipe.Var<int>("FD_COM"), LOCK_EX | LOCK_NB), -1);
    ASSERT_EQ(errno, EACCES);
  }
  auto* sent = pipe.Fn<SentFn>("Java_android_pt_CustomdataPipe_sent");
  EchoResult other_thread;
  std::thread other;
  if (refused) other = std::thread([&] { other_thread = EchoCalls(sent, 0xC0, kCalls); });
  const EchoResult r = EchoCalls(sent, 0xB0, kCalls);
  if (other.joinable()) other.join();
  EXPECT_EQ(r.own, kCalls) << r.first_wrong;
  if (refused) {
    EXPECT_EQ(other_thread.own, kCalls) << other_thread.first_wrong;
  }
  pttest::FakeJni jni;
  pipe.Fn<OpenFn>("Java_android_pt_CustomdataPipe_close")(jni.env(), nullptr);
}

// Another open file of the port holds it for a whole budget: the poll gets
// -2 without writing its request or reading the port; once the port is free
// the next poll goes out.
TEST_F(TwoCallers, PortHeldForTheWholeBudgetGivesMinusTwoWithNothingSent) {
  pttest::Library msr("libmsr_orbe.so");
  ASSERT_EQ(Attach(msr, "Cmsr"), 0);
  const int holder = open(emu_.PtySlave(3).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  emu_.ClearTranscript();
  auto* poll = msr.Fn<PollFn>("Java_android_pt_Cmsr_poll");
  pttest::WatchReads(msr.Var<int>("FD_COM"));
  EXPECT_EQ(poll(jni_.env(), nullptr, 20), -2);
  EXPECT_EQ(pttest::ReadsSeen(), 0);
  EXPECT_TRUE(emu_.Requests().empty()) << "nothing written while the port was not ours";

  ASSERT_EQ(flock(holder, LOCK_UN), 0);
  emu_.Control("msr swipe track2=1234");
  EXPECT_EQ(poll(jni_.env(), nullptr, 1000), 0);
  EXPECT_EQ(emu_.Requests().size(), 1u);
  close(holder);
  Close(msr, "Cmsr");
}

}  // namespace

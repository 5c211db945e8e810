// Two callers on one port: two threads of one library, two libraries of one
// process, two processes, and threads that close and reopen the port while
// others exchange. Every exchange holds the port from its request to the copy
// of its reply, and open and close hold it too, so each caller gets its own
// answer and no read lands on a descriptor the library has given up; a
// caller that cannot have the port within its budget gets -1 with nothing
// written.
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
#include <atomic>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driven_clock.h"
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
  void TearDown() override { pttest::StopWatchingReads(); }

  int Attach(const pttest::Library& lib, const std::string& cls) { return AttachOwn(lib, cls); }
  void Close(const pttest::Library& lib, const std::string& cls) {
    lib.Fn<OpenFn>("Java_android_pt_" + cls + "_close")(jni_.env(), nullptr);
  }

  // A Mifare card in the field with blocks 4 and 5 (kBlock4, kBlock5), Cnfc
  // and Cmifare open on its reader, the card found and sector 1 authenticated.
  void OpenOnOneCard(const pttest::Library& nfc, const pttest::Library& mifare) {
    emu_.Control("nfc card mifare");
    emu_.Control(std::string("nfc block 4 ") + kBlock4Hex);
    emu_.Control(std::string("nfc block 5 ") + kBlock5Hex);
    ASSERT_EQ(Attach(nfc, "Cnfc"), 0);
    ASSERT_EQ(Attach(mifare, "Cmifare"), 0);
    using SeekFn = jint(JNIEnv*, jobject, jbyteArray);
    ASSERT_GE(nfc.Fn<SeekFn>("Java_android_pt_Cnfc_seek")(jni_.env(), nullptr, jni_.Bytes(Bytes(16))),
              0);
    ASSERT_EQ(nfc.Fn<VerifyFn>("Java_android_pt_Cnfc_verifyMifareCard")(
                  jni_.env(), nullptr, 0x60, 4, jni_.Bytes(Bytes(6, 0xFF)), 6),
              0);
  }
  static constexpr char kBlock4Hex[] = "0123456789ABCDEF0123456789ABCDEF";
  static constexpr char kBlock5Hex[] = "FEDCBA9876543210FEDCBA9876543210";
  const Bytes kBlock4 = Hex(kBlock4Hex), kBlock5 = Hex(kBlock5Hex);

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
  pttest::Library nfc("libnfc_orbe.so");
  pttest::Library mifare("libmifare_orbe.so");
  ASSERT_NO_FATAL_FAILURE(OpenOnOneCard(nfc, mifare));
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
    by_mifare = reads(mifare.Fn<ReadFn>("Java_android_pt_Cmifare_readMifareCard"), 5, kBlock5);
  });
  by_nfc = reads(nfc.Fn<ReadFn>("Java_android_pt_Cnfc_readMifareCard"), 4, kBlock4);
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

// Another open file of the port holds it for the whole budget: the poll
// gets -1 (its request was never written, so no reply is to be waited for)
// without writing or reading the port; once the port is free the next poll
// goes out. The wait for the port ends by the clock: where every pause lasts
// three times as long, it makes a third of the tries and still ends when the
// budget's last poll period begins.
struct HeldCase {
  const char* name;
  int stretch;  // how long each pause lasts, in the pauses asked for
  long tries;   // 100 us pauses until 19 of the 20 poll periods have passed
};
const HeldCase kHeld[] = {{"idle machine", 1, 190}, {"pauses three times as long", 3, 64}};

class PortHeld : public TwoCallers, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(PortHeld, ForTheWholeBudgetGivesMinusOneWithNothingWritten) {
  pttest::Library msr("libmsr_orbe.so");
  ASSERT_EQ(Attach(msr, "Cmsr"), 0);
  const int holder = open(emu_.PtySlave(3).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  emu_.ClearTranscript();
  auto* poll = msr.Fn<PollFn>("Java_android_pt_Cmsr_poll");
  pttest::WatchReads(msr.Var<int>("FD_COM"));
  pttest::StretchPauses(GetParam().stretch);
  EXPECT_EQ(poll(jni_.env(), nullptr, 20), -1);
  const long tries = pttest::DrivenPauses();
  const long waited_us = pttest::DrivenMicros();
  pttest::StretchPauses(1);
  EXPECT_EQ(pttest::ReadsSeen(), 0);
  EXPECT_TRUE(emu_.Requests().empty()) << "nothing written while the port was not ours";
  EXPECT_EQ(tries, GetParam().tries);
  EXPECT_GE(waited_us, 19000) << "the wait for the port spends the budget but its last poll";
  EXPECT_LT(waited_us, 19000 + 100 * GetParam().stretch);

  ASSERT_EQ(flock(holder, LOCK_UN), 0);
  emu_.Control("msr swipe track2=1234");
  EXPECT_EQ(poll(jni_.env(), nullptr, 1000), 0);
  EXPECT_EQ(emu_.Requests().size(), 1u);
  close(holder);
  Close(msr, "Cmsr");
}

INSTANTIATE_TEST_SUITE_P(TwoCallers, PortHeld, ::testing::ValuesIn(kHeld), pttest::ByRowName());

// ---- open and close while another thread exchanges ----

// A close from another thread waits for the exchange in flight, here one
// that gets no reply: the exchange keeps reading its own descriptor for its
// whole budget and the settle after it, and only then is the port closed.
TEST_F(TwoCallers, CloseWaitsForTheExchangeInFlight) {
  pttest::Library sam("libsam1_orbe.so");
  ASSERT_EQ(Attach(sam, "Cpsam0"), 0);
  emu_.Control("fault 8 130 no-reply times=1");
  std::atomic<bool> closed{false};
  std::atomic<bool> closed_early{false};
  std::thread closer;
  pttest::WatchReads(sam.Var<int>("FD_COM"));
  pttest::WatchStrayReads(emu_.PtySlave(3));
  pttest::BeforeWatchedReads([&](long n) {
    if (n == 1) {
      closer = std::thread([&] {
        pttest::FakeJni jni;
        sam.Fn<OpenFn>("Java_android_pt_Cpsam0_close")(jni.env(), nullptr);
        closed = true;
      });
    }
    if (closed.load()) closed_early = true;
  });
  const jbyteArray resp = jni_.Bytes(Bytes(16, 0xEE));
  EXPECT_EQ(sam.Fn<SentFn>("Java_android_pt_Cpsam0_exeAPDU")(jni_.env(), nullptr,
                                                             jni_.Bytes(Hex("0084000008")), 5, resp),
            -2);
  const long reads = pttest::ReadsSeen();
  closer.join();
  EXPECT_FALSE(closed_early) << "the port was closed while the exchange was reading it";
  EXPECT_EQ(reads, PACKET_DEFAULT_POLLS + pttest::kSettleReads)
      << "every poll of the budget and of the settle read the port";
  EXPECT_TRUE(closed);
  EXPECT_EQ(sam.Var<int>("FD_COM"), -1);
  EXPECT_EQ(pttest::StrayReads(), 0);
}

// Outcomes of the calls of one thread while another closes and reopens.
struct Tally {
  int own = 0;         // the caller's own answer
  int not_sent = 0;    // -1: the port was closed when the call came
  int wrong = 0;       // anything else, a reply of another call above all
  std::string first_wrong;
  void Wrong(const std::string& what) {
    if (wrong++ == 0) first_wrong = what;
  }
};

// Closes and reopens `cls` of `lib` `cycles` times; between the close and
// the reopen it opens other files, which take the descriptor numbers just
// freed, and keeps them open until the port is open again.
void CloseAndReopen(const pttest::Library& lib, const std::string& cls, int cycles,
                    const std::function<void()>& between = nullptr) {
  pttest::FakeJni jni;
  auto* open_fn = lib.Fn<OpenFn>("Java_android_pt_" + cls + "_open");
  auto* close_fn = lib.Fn<OpenFn>("Java_android_pt_" + cls + "_close");
  for (int i = 0; i < cycles; ++i) {
    close_fn(jni.env(), nullptr);
    int others[3];
    for (int& fd : others) fd = open("/dev/null", O_RDONLY);
    open_fn(jni.env(), nullptr);
    for (int fd : others) {
      if (fd >= 0) close(fd);
    }
    if (between) between();
  }
}

constexpr int kCycles = 60;

// Counts the successes of each exchanging thread, so that the closer can
// wait after each reopen until every one of them has had one: the cycles
// then interleave with exchanges however the machine schedules the threads.
class Progress {
 public:
  explicit Progress(int threads) : own_(static_cast<size_t>(threads)) {}
  void Own(int thread) { ++own_[static_cast<size_t>(thread)]; }
  // Waits (bounded by polls, not by time) until every thread has had a
  // success since the last call. Once a wait runs out (a library that
  // fails), it waits no more: the counts then tell.
  void AwaitEach() {
    if (seen_.empty()) seen_.assign(own_.size(), 0);
    for (size_t t = 0; t < own_.size(); ++t) {
      for (int polls = 0; !gave_up_ && own_[t].load() <= seen_[t]; ++polls) {
        if (polls == 10000) gave_up_ = true;
        usleep(1000);
      }
      seen_[t] = own_[t].load();
    }
  }

 private:
  std::vector<std::atomic<long>> own_;
  std::vector<long> seen_;
  bool gave_up_ = false;
};

TEST_F(TwoCallers, ClosingAndReopeningWhileAnotherThreadExchanges) {
  pttest::Library pipe("libdatapipe_orbe.so");
  ASSERT_EQ(Attach(pipe, "CustomdataPipe"), 0);
  pttest::WatchStrayReads(emu_.PtySlave(2));
  auto* sent = pipe.Fn<SentFn>("Java_android_pt_CustomdataPipe_sent");
  std::atomic<bool> done{false};
  Progress progress(2);
  auto echoes = [&](uint8_t tag, int thread) {
    pttest::FakeJni jni;
    Tally t;
    for (int i = 0; !done.load(); ++i) {
      const Bytes body = {tag, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A};
      const jbyteArray reply = jni.Bytes(Bytes(16, 0));
      const int n = sent(jni.env(), nullptr, jni.Bytes(body), 4, reply);
      Bytes want = {0x01};
      want.insert(want.end(), body.begin(), body.end());
      const Bytes got = jni.BytesOf(reply);
      if (n == 5 && Bytes(got.begin(), got.begin() + 5) == want) {
        ++t.own;
        progress.Own(thread);
      } else if (n == -1 && got == Bytes(16, 0)) {
        ++t.not_sent;
      } else {
        t.Wrong("call " + std::to_string(i) + ": result " + std::to_string(n));
      }
    }
    return t;
  };
  Tally a, b;
  std::thread ta([&] { a = echoes(0xA0, 0); });
  std::thread tb([&] { b = echoes(0xB0, 1); });
  CloseAndReopen(pipe, "CustomdataPipe", kCycles, [&] { progress.AwaitEach(); });
  done = true;
  ta.join();
  tb.join();
  for (const Tally* t : {&a, &b}) {
    EXPECT_EQ(t->wrong, 0) << t->first_wrong;
    EXPECT_GE(t->own, kCycles) << "a success between every two cycles";
  }
  EXPECT_EQ(pttest::StrayReads(), 0) << "a read on a descriptor the library no longer owned";
  Close(pipe, "CustomdataPipe");
}

// Cnfc keeps reading its block while Cmifare, on the same reader, closes,
// reopens and reads its own: neither ever gets the other's block.
TEST_F(TwoCallers, ALibraryThatReopensNeverAnswersAnothersExchange) {
  pttest::Library nfc("libnfc_orbe.so");
  pttest::Library mifare("libmifare_orbe.so");
  ASSERT_NO_FATAL_FAILURE(OpenOnOneCard(nfc, mifare));
  pttest::WatchStrayReads(emu_.PtySlave(3));
  Progress progress(2);
  auto read_once = [&progress](ReadFn* read, pttest::FakeJni& jni, int block, const Bytes& want,
                               Tally* t, int thread) {
    const jbyteArray out = jni.Bytes(Bytes(16, 0));
    const int n = read(jni.env(), nullptr, block, out);
    if (n == 16 && jni.BytesOf(out) == want) {
      ++t->own;
      progress.Own(thread);
    } else if (n == -1 && jni.BytesOf(out) == Bytes(16, 0)) {
      ++t->not_sent;
    } else {
      t->Wrong("result " + std::to_string(n));
    }
  };
  std::atomic<bool> done{false};
  Tally by_nfc, by_mifare;
  std::thread reader([&] {
    pttest::FakeJni jni;
    auto* read = nfc.Fn<ReadFn>("Java_android_pt_Cnfc_readMifareCard");
    while (!done.load()) read_once(read, jni, 4, kBlock4, &by_nfc, 0);
  });
  auto* read = mifare.Fn<ReadFn>("Java_android_pt_Cmifare_readMifareCard");
  std::thread mifare_reader([&] {
    pttest::FakeJni own;
    while (!done.load()) read_once(read, own, 5, kBlock5, &by_mifare, 1);
  });
  CloseAndReopen(mifare, "Cmifare", kCycles, [&] { progress.AwaitEach(); });
  done = true;
  reader.join();
  mifare_reader.join();
  EXPECT_EQ(by_nfc.wrong, 0) << by_nfc.first_wrong;
  EXPECT_EQ(by_nfc.not_sent, 0) << "Cnfc was never closed";
  EXPECT_GE(by_nfc.own, kCycles) << "a success between every two cycles";
  EXPECT_EQ(by_mifare.wrong, 0) << by_mifare.first_wrong;
  EXPECT_GE(by_mifare.own, kCycles) << "a success after every reopen";
  EXPECT_EQ(pttest::StrayReads(), 0) << "a read on a descriptor the library no longer owned";
  Close(nfc, "Cnfc");
  Close(mifare, "Cmifare");
}

}  // namespace

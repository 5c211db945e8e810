// A card this project did not write, in an emulated slot through PC/SC:
// Debian's vicc (python3-virtualsmartcard, `vicc -t iso7816`) as the card of
// a vpcd reader of the suite's pcscd, `iccard pcsc "vicc 00 00"` and
// `sam8 pcsc ...` putting it in a slot, and Ciccard and Cpsam0 talking to it
// over the UART. vicc 3.3's FCI and READ BINARY paths crash, so the commands
// are GET CHALLENGE, SELECT with P2 0C and VERIFY (its default PIN is 1234).
//
// And both directions at once: the emulator's own SAM out through vpcd (the
// bridge) and back into the contact slot through PC/SC.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "emulator/frame.h"
#include "emulator/pcsc/vpcd.h"
#include "front_end.h"
#include "pcscd.h"

namespace {

using pttest::Bytes;
using pttest::ExeApdu;
using namespace pcsctest;
using JniActivate = jint(JNIEnv*, jobject, jbyteArray);

constexpr const char* kVicc = "/usr/bin/vicc";
constexpr const char* kViccLib = "/usr/lib/python3/site-packages/virtualsmartcard";
constexpr const char* kCryptodome = "/usr/lib/python3/dist-packages/Cryptodome";
constexpr const char* kViccReader = "vicc 00 00";
constexpr int kViccIndex = 4;  // its place in pcscd's list, after the bridge's four

// vicc, with every command APDU it receives in its log.
class Vicc {
 public:
  static std::string Start() {
    if (access(kVicc, X_OK) != 0 || access(kViccLib, R_OK) != 0 || access(kCryptodome, R_OK) != 0)
      return "vicc is not installed (scripts/bootstrap installs vsmartcard-vpicc, "
             "python3-virtualsmartcard and python3-pycryptodome)";
    // vicc imports Crypto, which Debian's pycryptodome names Cryptodome.
    char templ[] = "/tmp/pt-vicc-XXXXXX";
    if (mkdtemp(templ) == nullptr) return "no folder for vicc";
    dir_ = templ;
    if (symlink(kCryptodome, (dir_ + "/Crypto").c_str()) != 0) return "no Crypto link for vicc";
    return Run();
  }
  static std::string Run() {
    log_ = dir_ + "/vicc.log";
    pid_ = fork();
    if (pid_ == 0) {
      const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      setenv("PYTHONPATH", (std::string(kViccLib) + ":" + dir_).c_str(), 1);
      const std::string port = std::to_string(Pcscd::vicc_port());
      execl(kVicc, kVicc, "-t", "iso7816", "-P", port.c_str(), "-vvv",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    return {};
  }
  // Ends vicc (the card leaves the reader); Run starts it again.
  static void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  static void Stop() {
    Kill();
    if (!dir_.empty()) Shell("rm -rf " + dir_);
    dir_.clear();
  }
  static void Pause() { kill(pid_, SIGSTOP); }
  static void Resume() { kill(pid_, SIGCONT); }
  // How many command APDUs vicc has received since it started.
  static size_t Commands() {
    const Ran r = Shell("grep -c 'Command APDU' " + log_);
    return static_cast<size_t>(std::atoi(r.out.c_str()));
  }

 private:
  static inline pid_t pid_ = -1;
  static inline std::string dir_, log_;
};

// What the suites share: pcscd and vicc for the suite, and the card's
// reader awaited with pyscard.
std::string StartAll() {
  std::string why = Pcscd::Start();
  if (why.empty()) why = Vicc::Start();
  return why;
}
void StopAll() {
  Vicc::Stop();
  Pcscd::Stop();
}
Ran Client(const std::string& args) {
  return Shell("/usr/bin/python3 " + Source("tests/pcsc/pcsc_client.py") + " " + args);
}
std::string Compact(const Bytes& b) {
  std::string hex = ptsim::Hex(b);
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  return hex;
}

class ViccInTheSlot : public pttest::FrontEnd {
 protected:
  ViccInTheSlot() : FrontEnd({"libiccard_orbe.so", "Ciccard", 3}) {}
  static void SetUpTestSuite() { skip_ = StartAll(); }
  static void TearDownTestSuite() { StopAll(); }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    const Ran r = Client(std::string("wait ") + std::to_string(kViccIndex) + " present");
    ASSERT_EQ(r.status, 0) << "vicc did not reach its reader: " << r.out;
    FrontEnd::SetUp();
    ASSERT_EQ(emu_.Control(std::string("iccard pcsc \"") + kViccReader + "\""), "");
  }
  void TearDown() override {
    if (!skip_.empty()) return;
    (void)emu_.terminal().Control("iccard pcsc off");  // the test may have done so
    FrontEnd::TearDown();
  }

  // Ciccard's activate: the answer to reset, or the error code.
  std::string Activate() {
    jbyteArray atr = jni_.Bytes(Bytes(64));
    const jint n = Method<JniActivate>("activate")(env(), nullptr, atr);
    if (n < 0) return "error " + std::to_string(n);
    return Compact(Head(atr, static_cast<size_t>(n)));
  }
  std::string Exchange(const std::string& apdu) {
    jbyteArray in = jni_.Bytes(pttest::Hex(apdu));
    jbyteArray out = jni_.Bytes(Bytes(300));
    const jint n = Method<ExeApdu>("exeAPDU")(env(), nullptr, in,
                                              static_cast<jint>(apdu.size() / 2), out);
    if (n < 0) return "error " + std::to_string(n);
    return Compact(Head(out, static_cast<size_t>(n)));
  }
  // Looks for `text` in the transcript until it is there: at most 100
  // looks, 50 ms apart (what the card's worker notes comes after the reply).
  bool AwaitTranscript(const std::string& text) {
    for (int look = 0; look < 100; ++look) {
      if (Transcript().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  // The message of a control line that must be refused.
  std::string Refused(const std::string& line) {
    const ptsim::Result r = emu_.terminal().Control(line);
    EXPECT_FALSE(r.ok) << line;
    return r.text;
  }
  std::string Transcript() {
    emu_.terminal().controller().Sync();
    return emu_.terminal().transcript().Render();
  }
  // Looks at the slot's state until it reads `want`: at most 100 looks, 50
  // ms apart (the reader is watched a quarter of a second at a time).
  bool AwaitState(const std::string& want) {
    for (int look = 0; look < 100; ++look) {
      if (emu_.Control("iccard state").rfind(want, 0) == 0) return true;
      usleep(50000);
    }
    return false;
  }

  static inline std::string skip_;
};

// What vicc answers, through Ciccard: its ATR as pcscd reads it, and for each
// command the answer opensc-tool gets from it too; nothing sent but the app's
// commands, the PIN masked in the transcript.
TEST_F(ViccInTheSlot, CiccardGetsTheCardsAtrAndAnswers) {
  const Ran atr = Shell("opensc-tool -r " + std::to_string(kViccIndex) + " -a");
  ASSERT_EQ(atr.status, 0) << atr.out;
  std::string want = Lines(atr.out).back();
  want.erase(std::remove(want.begin(), want.end(), ':'), want.end());
  for (char& c : want) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(Call0("seek"), 0) << "a card in the slot";
  const size_t before = Vicc::Commands();
  ASSERT_EQ(Activate(), want);
  struct Row {
    const char* apdu;
    std::string answer;  // a prefix of hex digits, then "/N": N bytes in all
  };
  const std::vector<Row> rows = {
      {"0084000008", "/10"},                  // GET CHALLENGE: 8 bytes, 9000
      {"00A4000C023F00", "9000/2"},           // SELECT the MF, no FCI
      {"002000000439393939", "6300/2"},       // VERIFY, a wrong PIN
      {"002000000431323334", "9000/2"},       // the right one
  };
  std::vector<std::string> challenges;
  for (const Row& row : rows) {
    const std::string got = Exchange(row.apdu);
    const size_t slash = row.answer.find('/');
    const std::string prefix = row.answer.substr(0, slash);
    const size_t bytes = std::stoul(row.answer.substr(slash + 1));
    EXPECT_EQ(got.size(), bytes * 2) << row.apdu << " -> " << got;
    EXPECT_EQ(got.compare(got.size() - std::min(got.size(), size_t{4}), 4,
                          prefix.empty() ? "9000" : prefix),
              0)
        << row.apdu << " -> " << got;
    if (std::string(row.apdu) == "0084000008") challenges.push_back(got);
  }
  challenges.push_back(Exchange("0084000008"));
  EXPECT_NE(challenges[0], challenges[1]) << "a fresh challenge each time";
  EXPECT_EQ(Vicc::Commands() - before, rows.size() + 1) << "only the app's commands";

  EXPECT_EQ(Call0("move"), 0);
  EXPECT_EQ(Exchange("0084000008"), "error -1") << "powered down";
  EXPECT_EQ(Vicc::Commands() - before, rows.size() + 1);

  EXPECT_TRUE(AwaitTranscript("iccard reader: power off")) << "the card unpowered";
  const std::string t = Transcript();
  EXPECT_NE(t.find("iccard reader: power on, T="), std::string::npos) << t;
  EXPECT_NE(t.find("iccard apdu (PIN data masked)"), std::string::npos) << t;
  EXPECT_EQ(t.find("31 32 33 34"), std::string::npos) << "the PIN in clear: " << t;
}

// The card pulled out of the reader is out of the slot; put back, it is
// there again, unpowered until the app powers it.
TEST_F(ViccInTheSlot, CardPulledFromTheReaderIsTheSlotsRemoval) {
  ASSERT_NE(Activate().rfind("error", 0), 0u);
  EXPECT_EQ(Exchange("00A4000C023F00"), "9000");
  Vicc::Kill();
  ASSERT_EQ(Client(std::string("wait ") + std::to_string(kViccIndex) + " absent").status, 0);
  ASSERT_TRUE(AwaitState("absent")) << emu_.Control("iccard state");
  EXPECT_EQ(Call0("seek"), -1) << "no card";
  EXPECT_EQ(Exchange("00A4000C023F00"), "error -1");
  EXPECT_EQ(Activate(), "") << "as from an empty slot: result 0, no data";

  ASSERT_EQ(Vicc::Run(), "");
  // vicc takes a while to start on a loaded machine: pcscd sees it first.
  ASSERT_EQ(Client(std::string("wait ") + std::to_string(kViccIndex) + " present").status, 0);
  ASSERT_TRUE(AwaitState("present idle")) << emu_.Control("iccard state");
  ASSERT_NE(Activate().rfind("error", 0), 0u);
  EXPECT_EQ(Exchange("00A4000C023F00"), "9000");
  const std::string t = Transcript();
  EXPECT_NE(t.find("iccard reader: the card is out of \"vicc 00 00\""), std::string::npos) << t;
  EXPECT_NE(t.find("iccard reader: a card is in \"vicc 00 00\""), std::string::npos) << t;
}

// A card that does not answer: the app's wait runs out (-2) with no reply
// sent; the UART's other models answer meanwhile, and once the card is back
// its late answer is dropped and the next command is answered.
TEST_F(ViccInTheSlot, SlowCardIsTheLibrarysTimeoutAndOthersKeepAnswering) {
  ASSERT_NE(Activate().rfind("error", 0), 0u);
  Vicc::Pause();
  EXPECT_EQ(Exchange("0084000008"), "error -2");
  // The worker is still in SCardTransmit: the SAM on the same UART answers.
  const int fd = open(emu_.PtySlave(3).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ptsim::Frame activate;
  activate.module = 8;
  activate.command = 129;
  const Bytes wire = ptsim::Encode(activate);
  ASSERT_EQ(write(fd, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
  ptsim::FrameDecoder decoder;
  std::vector<ptsim::Frame> frames;
  std::vector<ptsim::Bytes> raws;
  for (int look = 0; look < 100 && frames.empty(); ++look) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) decoder.Feed(buf, static_cast<size_t>(n), &frames, &raws);
  }
  close(fd);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].module, 8);
  EXPECT_EQ(frames[0].flag, 1);
  EXPECT_EQ(emu_.Control("iccard state"), "present powered mode=iccard");

  Vicc::Resume();
  EXPECT_TRUE(AwaitTranscript("iccard reader: the answer came after the deadline and is dropped"))
      << Transcript();
  EXPECT_EQ(Exchange("00A4000C023F00"), "9000");
  const std::string t = Transcript();
  EXPECT_NE(t.find("iccard reader: no answer within the deadline: cancelled, no reply"),
            std::string::npos)
      << t;
}

// A fault that silences the reply silences the card's answer too: it is
// not written when the card gives it, nor taken for the next command's.
TEST_F(ViccInTheSlot, NoReplyFaultSilencesTheCardsAnswer) {
  ASSERT_NE(Activate().rfind("error", 0), 0u);
  emu_.Control("fault iccard apdu no-reply times=1");
  EXPECT_EQ(Exchange("0084000008"), "error -2");
  EXPECT_EQ(Exchange("00A4000C023F00"), "9000");
}

// The slot's lines: the readers, a reader that is not there, and off.
TEST_F(ViccInTheSlot, ControlLines) {
  const std::string readers = emu_.Control("pcsc readers");
  EXPECT_NE(readers.find("ptsim iccard sam8 00 00\n"), std::string::npos) << readers;
  EXPECT_NE(readers.find(kViccReader), std::string::npos) << readers;
  EXPECT_EQ(Refused("iccard pcsc \"no such reader\""),
            "iccard pcsc: no PC/SC reader \"no such reader\" (pcsc readers lists them)");
  EXPECT_EQ(emu_.Control("iccard state"), "present idle mode=iccard") << "still vicc's";
  EXPECT_EQ(emu_.Control("iccard card-state"), "reader=\"vicc 00 00\" card-in");
  EXPECT_EQ(Refused("nfc pcsc x"), "nfc pcsc: no PC/SC reader \"x\" (pcsc readers lists them)");
  EXPECT_EQ(emu_.Control("iccard pcsc off"), "");
  EXPECT_EQ(emu_.Control("iccard state"), "absent idle mode=iccard");
  EXPECT_EQ(Refused("iccard pcsc off"), "iccard: holds no PC/SC reader's card");
}

// The SAM slot takes the reader's card the same way, with Cpsam0's budget.
class ViccInTheSamSlot : public pttest::FrontEnd {
 protected:
  ViccInTheSamSlot() : FrontEnd({"libsam1_orbe.so", "Cpsam0", 3}) {}
  static void SetUpTestSuite() { skip_ = StartAll(); }
  static void TearDownTestSuite() { StopAll(); }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(Client(std::string("wait ") + std::to_string(kViccIndex) + " present").status, 0);
    FrontEnd::SetUp();
  }
  static inline std::string skip_;
};

TEST_F(ViccInTheSamSlot, CpsamActivatesAndExchanges) {
  ASSERT_EQ(emu_.Control(std::string("sam8 pcsc \"") + kViccReader + "\""), "");
  jbyteArray atr = jni_.Bytes(Bytes(64));
  const jint n = Method<JniActivate>("activate")(env(), nullptr, atr);
  ASSERT_EQ(n, 11);
  EXPECT_EQ(Compact(Head(atr, 2)), "3B95");
  jbyteArray in = jni_.Bytes(pttest::Hex("0084000008"));
  jbyteArray out = jni_.Bytes(Bytes(64));
  EXPECT_EQ(Method<ExeApdu>("exeAPDU")(env(), nullptr, in, 5, out), 10);
  EXPECT_EQ(Compact(Head(out, 10)).substr(16), "9000");
  EXPECT_EQ(emu_.Control("sam8 pcsc off"), "");
}

// Both directions at once: sam8's emulated card out through vpcd's reader
// "ptsim iccard sam8 00 01" (the bridge), and that reader's card in the
// contact slot, which Ciccard drives. Both sides are in the one transcript:
// the UART's frames of the contact slot and the bridge's notes for sam8,
// the PIN masked on both.
class BothWays : public ViccInTheSlot {
 protected:
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    FrontEnd::SetUp();
    bridge_ = StartBridge(&emu_.terminal().controller());
    ASSERT_NE(bridge_, nullptr);
  }
  void TearDown() override {
    if (!skip_.empty()) return;
    (void)emu_.terminal().Control("iccard pcsc off");
    if (bridge_) bridge_->Stop();
    FrontEnd::TearDown();
  }
  std::unique_ptr<ptsim::VpcdBridge> bridge_;
};

TEST_F(BothWays, EmulatorsOwnCardThroughPcscIntoTheContactSlot) {
  emu_.Control("sam8 apdu 0084000004 A1B2C3D49000");
  emu_.Control("sam8 apdu 002000000431323334 9000");
  ASSERT_EQ(Client("wait 1 present").status, 0);
  ASSERT_EQ(emu_.Control("iccard pcsc \"ptsim iccard sam8 00 01\""), "");
  EXPECT_EQ(Activate(), "3B045053414D") << "the SAM's ATR, as pcscd read it";
  EXPECT_EQ(Exchange("0084000004"), "A1B2C3D49000");
  EXPECT_EQ(Exchange("002000000431323334"), "9000");
  EXPECT_EQ(Exchange("00B0000000"), "6D00") << "what the SAM answers to all else";
  EXPECT_EQ(Call0("move"), 0);
  EXPECT_TRUE(AwaitTranscript("iccard reader: power off"));

  const std::string t = Transcript();
  std::cout << "---- the transcript of both sides ----\n" << t << std::flush;
  const std::vector<std::string> seen = {
      "iccard reader: power on, T=",                                   // the slot's side
      "pcsc sam8 > 00 84 00 00 04",                                    // the bridge's side
      "pcsc sam8 < A1 B2 C3 D4 90 00",
      "pcsc sam8 > 00 20 00 00 04 00 00 00 00  (PIN data masked)",
      "iccard apdu (PIN data masked)",
      "iccard reader: power off"};
  for (const std::string& s : seen) EXPECT_NE(t.find(s), std::string::npos) << s;
  EXPECT_EQ(t.find("31 32 33 34"), std::string::npos) << "the PIN in clear";
}

// The field's APDU card from a PC/SC reader, through Cnfc: its type and data
// from the reader's ATR. The reader is the bridge's for sam9, whose card is
// given a contactless card's ATR as PC/SC builds it (3B 8n 80 01, the
// historical bytes of the ATS); a storage card's ATR leaves the field empty.
class FieldThroughPcsc : public pttest::FrontEnd {
 protected:
  FieldThroughPcsc() : FrontEnd({"libnfc_orbe.so", "Cnfc", 3}) {}
  static void SetUpTestSuite() { skip_ = Pcscd::Start(); }
  static void TearDownTestSuite() { Pcscd::Stop(); }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    FrontEnd::SetUp();
    bridge_ = StartBridge(&emu_.terminal().controller());
    ASSERT_NE(bridge_, nullptr);
  }
  void TearDown() override {
    if (!skip_.empty()) return;
    (void)emu_.terminal().Control("nfc pcsc off");
    if (bridge_) bridge_->Stop();
    FrontEnd::TearDown();
  }
  jint Seek(Bytes* data) {
    jbyteArray a = jni_.Bytes(Bytes(64));
    const jint type = Method<jint(JNIEnv*, jobject, jbyteArray)>("seek")(env(), nullptr, a);
    *data = Head(a, 64);
    return type;
  }
  static inline std::string skip_;
  std::unique_ptr<ptsim::VpcdBridge> bridge_;
};

TEST_F(FieldThroughPcsc, SeekReportsTheReadersAtrAndTheCardAnswers) {
  emu_.Control("sam9 atr 3B888001112233445566778881");
  emu_.Control("sam9 apdu 0084000004 010203049000");
  ASSERT_EQ(Client("wait 2 present").status, 0);
  ASSERT_EQ(emu_.Control("nfc pcsc \"ptsim sam9 nfc 00 00\""), "");
  Bytes data;
  EXPECT_EQ(Seek(&data), 2) << "an APDU card";
  EXPECT_EQ(Compact(Bytes(data.begin(), data.begin() + 8)), "1122334455667788")
      << "the ATS's historical bytes";
  EXPECT_EQ(Call0("activate"), 0);
  jbyteArray in = jni_.Bytes(pttest::Hex("0084000004"));
  jbyteArray out = jni_.Bytes(Bytes(64));
  EXPECT_EQ(Method<ExeApdu>("exeAPDU")(env(), nullptr, in, 5, out), 6);
  EXPECT_EQ(Compact(Head(out, 6)), "010203049000");
  EXPECT_EQ(Call0("move"), 0);

  // A storage card in the reader: no APDU card in the field.
  emu_.Control("sam9 atr 3B8F8001804F0CA00000030603000100000000006A");
  // The reader shows the card going and the other coming: seek until it
  // has the storage card (100 looks, 50 ms apart).
  const std::string note =
      "nfc reader: a storage card (Mifare Classic ...) is no APDU card: the field stays empty";
  bool storage = false;
  for (int look = 0; look < 100 && !storage; ++look) {
    (void)Seek(&data);  // the old card until the reader has the other
    emu_.terminal().controller().Sync();
    storage = emu_.terminal().transcript().Render().find(note) != std::string::npos;
    if (!storage) usleep(50000);
  }
  EXPECT_TRUE(storage) << emu_.terminal().transcript().Render();
  EXPECT_EQ(Seek(&data), -1) << "the field is empty";
}

}  // namespace

// The emulated cards through pcscd, as the PC/SC world reaches them: Debian's
// pcscd with vpcd's readers, opensc-tool and a pyscard script on one side,
// CiccardEMV on the UART on the other, and the emulator's bridge between
// pcscd and the slots.
//
// pcscd's socket is fixed (/run/pcscd/pcscd.comm), so the suite starts a
// pcscd of its own (pcscd -f -c DIR, with its own reader.conf.d) only when
// none runs, and ends only that one; a running daemon is left alone and the
// suite is skipped, as it is without root or without the packages. CTest
// runs the suite under the "pcscd" resource lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/pcsc/vpcd.h"
#include "front_end.h"
#include "pcscd.h"

namespace {

using pttest::Bytes;
using pttest::ExeApdu;
using namespace pcsctest;


class PcscCards : public pttest::FrontEnd {
 protected:
  PcscCards() : FrontEnd({"libiccardemv_orbe.so", "CiccardEMV", 3}) {}

  static void SetUpTestSuite() { skip_ = Pcscd::Start(); }
  static void TearDownTestSuite() { Pcscd::Stop(); }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    FrontEnd::SetUp();
    bridge_ = StartBridge(&emu_.terminal().controller());
    ASSERT_NE(bridge_, nullptr);
    // The contact slot starts empty: pcscd has seen the last test's card go.
    Await(0, false);
  }
  void TearDown() override {
    if (!cards_.empty()) Shell("rm -rf " + cards_);
    if (bridge_) bridge_->Stop();
    if (skip_.empty()) FrontEnd::TearDown();
  }

  Ran Client(const std::string& args) {
    return Shell("/usr/bin/python3 " + Source("tests/pcsc/pcsc_client.py") + " " + args);
  }
  // Waits until reader n shows a card (or none).
  void Await(int n, bool present) {
    const Ran r = Client("wait " + std::to_string(n) + (present ? " present" : " absent"));
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // How often the transcript says `text` so far.
  size_t Count(const std::string& text) {
    emu_.terminal().controller().Sync();
    const std::string t = emu_.terminal().transcript().Render();
    size_t n = 0;
    for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++n;
    return n;
  }
  // A card put in is powered up by pcscd, which reads its ATR, and powered
  // down again once no client wants it: waits (50 looks, 0.1 s apart) for a
  // power-on after the `ons_before`th and a power-off after it, after which
  // the card is the app's to power.
  void AwaitPcscdIdle(size_t ons_before) {
    bool idle = false;
    for (int look = 0; look < 50 && !idle; ++look) {
      emu_.terminal().controller().Sync();
      const std::string t = emu_.terminal().transcript().Render();
      const std::string off = "pcsc iccard: power off";
      const size_t last = t.rfind("pcsc iccard: power o");
      idle = Count("pcsc iccard: power on") > ons_before && last != std::string::npos &&
             t.compare(last, off.size(), off) == 0;
      if (!idle) usleep(100000);
    }
    ASSERT_TRUE(idle) << "pcscd did not power the card up and down";
  }

  // The app's exchange of one APDU through CiccardEMV: the response in hex.
  std::string AppExchange(const std::string& apdu) {
    jbyteArray in = jni_.Bytes(pttest::Hex(apdu));
    jbyteArray out = jni_.Bytes(Bytes(300));
    const jint n = Method<ExeApdu>("exeAPDU")(env(), nullptr, in,
                                              static_cast<jint>(apdu.size() / 2), out);
    if (n < 0) return "error " + std::to_string(n);
    std::string hex = ptsim::Hex(Head(out, static_cast<size_t>(n)));
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    return hex;
  }

  // Responses to `apdus` through opensc-tool on reader n, one a string.
  std::vector<std::string> OpenscExchange(int n, const std::vector<std::string>& apdus) {
    std::string cmd = "opensc-tool -r " + std::to_string(n);
    for (const std::string& a : apdus) cmd += " -s " + a;
    const Ran r = Shell(cmd);
    // "Received (SW1=0x90, SW2=0x00)" after the data's hex dump lines.
    std::vector<std::string> out;
    std::string data;
    bool in_data = false;
    for (const std::string& line : Lines(r.out)) {
      if (line.rfind("Received (SW1=0x", 0) == 0) {
        out.push_back(line.substr(16, 2) + line.substr(26, 2));
        in_data = line.back() == ':';
        data.clear();
        continue;
      }
      if (line.rfind("Sending:", 0) == 0) {
        if (!data.empty()) out.back() = data + out.back();
        in_data = false;
        data.clear();
        continue;
      }
      if (in_data) {
        // "6F 1A 84 ... o...": up to 16 bytes of hex, then their characters.
        for (size_t i = 0; i + 2 <= line.size() && i < 48; i += 3) {
          if (!isxdigit(static_cast<unsigned char>(line[i]))) break;
          data += line.substr(i, 2);
        }
      }
    }
    if (!data.empty() && !out.empty()) out.back() = data + out.back();
    for (std::string& s : out) {
      for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(out.size(), apdus.size()) << r.out;
    return out;
  }

  static inline std::string skip_;
  std::unique_ptr<ptsim::VpcdBridge> bridge_;
  std::string cards_;  // a test's folder of card files, removed after it
};

TEST_F(PcscCards, EveryReaderShowsItsSlotsAtr) {
  emu_.Control("iccard atr 3B6800005054434849503031");
  emu_.Control("iccard insert");
  emu_.Control("nfc card apdu");
  const std::vector<std::string> atrs = {"3b:68:00:00:50:54:43:48:49:50:30:31",
                                         "3b:04:50:53:41:4d", "3b:04:50:53:41:4d",
                                         "3b:80:80:01:01"};
  for (int n = 0; n < 4; ++n) {
    Await(n, true);
    const Ran r = Shell("opensc-tool -r " + std::to_string(n) + " -a");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Lines(r.out).back(), atrs[static_cast<size_t>(n)]) << "reader " << n;
  }
}

// The payment application's SELECT, GET PROCESSING OPTIONS, READ RECORD and
// GENERATE AC: through CiccardEMV, opensc-tool and pyscard, each on a fresh
// copy of the same card (the same counters), the same answers.
TEST_F(PcscCards, PaymentFlowAnswersAsThroughTheKit) {
  char templ[] = "/tmp/pt-cards-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  cards_ = dir;
  for (const char* copy : {"app", "opensc", "pyscard"}) {
    ASSERT_EQ(Shell("cp " + Source("examples/cards/contact-debit.card") + " " + dir + "/" + copy +
                    ".card")
                  .status,
              0);
  }
  const std::string cdol1 =
      "000000001500" "000000000000" "0276" "0000000000" "0978" "261231" "00" "A1B2C3D4";
  const std::vector<std::string> commands = {
      "00A4040007A000000999101000", "80A800000883060276A1B2C3D400", "00B2010C00",
      "80AE80001D" + cdol1 + "00"};

  // The app's way, following the T=0 card's 61xx and 6Cxx as an app does;
  // the APDUs it sent are the ones the pyscard client sends, unchanged.
  emu_.Control("iccard load " + dir + "/app.card");
  const size_t offs = Count("pcsc iccard: power on");
  emu_.Control("iccard insert");
  Await(0, true);
  AwaitPcscdIdle(offs);
  ASSERT_EQ(Call0("activate"), 0);
  std::vector<std::string> apdus, app, app_final;
  for (std::string apdu : commands) {
    for (int turn = 0; turn < 3; ++turn) {
      apdus.push_back(apdu);
      app.push_back(AppExchange(apdu));
      const std::string& r = app.back();
      if (r.size() == 4 && r.rfind("61", 0) == 0) {
        apdu = "00C00000" + r.substr(2);
      } else if (r.size() == 4 && r.rfind("6C", 0) == 0) {
        apdu = apdu.substr(0, apdu.size() - 2) + r.substr(2);
      } else {
        break;
      }
    }
    app_final.push_back(app.back());
  }
  ASSERT_EQ(app.back().substr(0, 6), "771F9F") << "a cryptogram";
  ASSERT_EQ(app.back().substr(app.back().size() - 4), "9000");
  EXPECT_EQ(Call0("move"), 0);

  emu_.Control("iccard load " + dir + "/opensc.card");
  Await(0, true);
  // opensc itself follows 61xx and 6Cxx: it is given the commands alone and
  // answers with what the app had at the end of each.
  EXPECT_EQ(OpenscExchange(0, commands), app_final);

  emu_.Control("iccard load " + dir + "/pyscard.card");
  std::string args = "transmit 0";
  for (const std::string& a : apdus) args += " " + a;
  const Ran py = Client(args);
  ASSERT_EQ(py.status, 0) << py.out;
  EXPECT_EQ(Lines(py.out), app);

  // Each PC/SC exchange is in the transcript as such; the card number of
  // the records is not.
  emu_.terminal().controller().Sync();
  const std::string transcript = emu_.terminal().transcript().Render();
  EXPECT_NE(transcript.find("pcsc iccard > 80 AE 80 00 1D"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("54 13 33 00 89 02 00 11"), std::string::npos) << "the PAN in clear";
}

// A card taken out in the emulator is gone for the PC/SC client: its state
// says so, and the connection it held no longer transmits.
TEST_F(PcscCards, RemovalIsSeenByTheClient) {
  emu_.Control("iccard load " + Source("examples/cards/contact-debit.card"));
  const size_t offs = Count("pcsc iccard: power on");
  emu_.Control("iccard insert");
  Await(0, true);
  AwaitPcscdIdle(offs);
  FILE* p = popen(("/usr/bin/python3 " + Source("tests/pcsc/pcsc_client.py") +
                   " removal 0 00A4040007A000000999101000 2>&1")
                      .c_str(),
                  "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  EXPECT_EQ(std::string(line), "connected 6123\n");
  emu_.Control("iccard remove");
  std::string rest;
  while (fgets(line, sizeof line, p) != nullptr) rest += line;
  EXPECT_EQ(pclose(p), 0) << rest;
  EXPECT_EQ(rest.rfind("removed; transmit: ", 0), 0u) << rest;
  EXPECT_EQ(rest.find("61"), std::string::npos) << "no answer from a card that is out: " << rest;
}

// One card, two users: PC/SC's power-off is what the app meets next, and a
// power-down by the app is what PC/SC meets next (the card out and back in).
TEST_F(PcscCards, PowerFromEitherSideIsSeenByTheOther) {
  emu_.Control("iccard load " + Source("examples/cards/contact-debit.card"));
  size_t offs = Count("pcsc iccard: power on");
  emu_.Control("iccard insert");
  Await(0, true);
  AwaitPcscdIdle(offs);
  ASSERT_EQ(Call0("activate"), 0);
  EXPECT_EQ(AppExchange("00A4040007A000000999101000"), "6123");
  // pcscd powers the card down once its client has gone (after a grace
  // period): the app's next exchange finds it unpowered.
  offs = Count("pcsc iccard: power on");
  const Ran r = Client("transmit 0 00A4040007A000000999101000");
  EXPECT_EQ(r.out, "6123\n");
  AwaitPcscdIdle(offs);
  EXPECT_EQ(emu_.Control("iccard state"), "present idle mode=emv");
  EXPECT_EQ(AppExchange("00A4040007A000000999101000"), "error -1");

  const std::string flag = "/tmp/pt-pcsc-hold-" + std::to_string(getpid());
  unlink(flag.c_str());
  FILE* p = popen(("/usr/bin/python3 " + Source("tests/pcsc/pcsc_client.py") +
                   " hold 0 00A4040007A000000999101000 " + flag + " 2>&1")
                      .c_str(),
                  "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  EXPECT_EQ(std::string(line), "6123\n");
  ASSERT_EQ(Call0("activate"), 0);  // the app powers the card up (a reset) ...
  EXPECT_EQ(Call0("move"), 0);      // ... and down
  close(open(flag.c_str(), O_WRONLY | O_CREAT, 0600));
  std::string rest;
  while (fgets(line, sizeof line, p) != nullptr) rest += line;
  EXPECT_EQ(pclose(p), 0) << rest;
  unlink(flag.c_str());
  // pcscd gives the client an error, or an answer without even a status
  // word: no answer of the card's.
  EXPECT_TRUE(rest == "\n" || rest.rfind("error: ", 0) == 0) << rest;

  emu_.terminal().controller().Sync();
  const std::string transcript = emu_.terminal().transcript().Render();
  EXPECT_NE(transcript.find("pcsc iccard: power off"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("pcsc iccard: the card is not powered (the app powered it down)"),
            std::string::npos)
      << transcript;
}

}  // namespace

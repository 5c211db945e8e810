// No card number, key or PIN block in anything that shows text: each kind of
// secret goes in the ways a tester and an app put it in (control lines from
// the control socket and from the page, card files, the libraries' own
// calls), and none of them comes out in the transcript file, the transcript
// query, the page's event stream or the libraries' log. (A failed test's
// report folder holds the transcript query's text; the JUnit suite's
// EmulatorExtensionTest checks the folder itself.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/frame.h"
#include "fake_jni.h"
#include "front_end.h"
#include "harness.h"
#ifdef PTSIM_HAVE_WEB
#include "emulator/web/live.h"
#endif

namespace {

using pttest::Bytes;
using pttest::Hex;

const char kPan16[] = "4761739001010119";
const char kPan19[] = "6799998900000060018";
const char kKeyA[] = "C1C2C3C4C5C6";
const char kKeyB[] = "D1D2D3D4D5D6";
const char kPinBlock[] = "2412345FFFFFFFFF";
const char kPutKeyData[] = "404142434445464748494A4B4C4D4E4F";
const char kName[] = "CARDHOLDER/TEST";

// A chip card whose record 1 holds the 19-digit card number as the track 2
// equivalent (57) and the PAN (5A), the name, the expiry and track 1
// discretionary data; T=0, so that a wrong Le is told by 6Cxx.
const char kCardFile[] =
    "protocol t0\n"
    "ef sfi=1 records\n"
    "record 1 70{ 57=6799998900000060018D27122010000000000000 5A=6799998900000060018F "
    "5F20=\"CARDHOLDER/TEST\" 5F24=271231 9F1F=\"31323334353637\" }\n";

// Each secret in every form it could take in text: as typed, as hex bytes
// (blanks between, as frames are shown; none, as control lines write them),
// and as the hex of its characters (a stripe's track bytes).
struct Secret {
  const char* what;
  std::vector<std::string> forms;
};

std::string Spaced(const std::string& compact) { return ptsim::Hex(Hex(compact)); }
std::string CharsHex(const std::string& text) {
  return ptsim::Hex(Bytes(text.begin(), text.end()));
}

std::vector<Secret> AllSecrets() {
  return {
      {"16-digit card number", {kPan16, Spaced(kPan16), CharsHex(kPan16)}},
      {"19-digit card number",
       {kPan19, Spaced(std::string(kPan19) + "F"), Spaced("6799998900000060018D"),
        CharsHex(kPan19)}},
      {"cardholder name", {kName, CharsHex(kName), "TEST/CARDHOLDER"}},
      {"expiry in a record", {"5F2403271231", "5F 24 03 27 12 31"}},
      {"Mifare key A", {kKeyA, Spaced(kKeyA)}},
      {"Mifare key B", {kKeyB, Spaced(kKeyB)}},
      {"PIN block", {kPinBlock, Spaced(kPinBlock)}},
      {"PUT KEY data", {kPutKeyData, Spaced(kPutKeyData)}},
  };
}

// Every secret found in `text`, with where it was found.
std::vector<std::string> Leaks(const std::string& where, const std::string& text) {
  std::vector<std::string> found;
  for (const Secret& s : AllSecrets()) {
    for (const std::string& form : s.forms) {
      if (text.find(form) != std::string::npos) found.push_back(where + ": " + s.what + " (" + form + ")");
    }
  }
  return found;
}

using JniActivate = jint(JNIEnv*, jobject, jbyteArray);
using JniSeek = jint(JNIEnv*, jobject, jbyteArray);
using JniVerify = jint(JNIEnv*, jobject, jint, jint, jbyteArray, jint);
using JniWrite = jint(JNIEnv*, jobject, jint, jbyteArray, jint);
using JniPoll = jint(JNIEnv*, jobject, jint);

class Secrets : public pttest::FrontEnd {
 protected:
  Secrets() : FrontEnd({"libiccard_orbe.so", "Ciccard", 3}) {}

  void BeforeOpen() override {
    char dir[] = "/tmp/secrets-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::ofstream(dir_ + "/debit.card") << kCardFile;
    stream_ = open((dir_ + "/transcript.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(stream_, 0);
    emu_.terminal().transcript().StreamTo(stream_);
  }
  void TearDown() override {
    FrontEnd::TearDown();
    if (stream_ >= 0) close(stream_);
    if (!dir_.empty()) {
      unlink((dir_ + "/debit.card").c_str());
      unlink((dir_ + "/transcript.txt").c_str());
      rmdir(dir_.c_str());
    }
  }

  // A control line as the control socket (origin "control") or the page
  // ("page") has it done and noted.
  void Line(const std::string& origin, const std::string& line) {
    emu_.Control(line);
    emu_.terminal().NoteLine(origin, line);
  }

  jint Exe(const pttest::Library& lib, const std::string& cls, const std::string& apdu_hex, Bytes* out) {
    const Bytes apdu = Hex(apdu_hex);
    jbyteArray resp = jni_.Bytes(Bytes(300, 0));
    const jint n = lib.Fn<pttest::ExeApdu>("Java_android_pt_" + cls + "_exeAPDU")(
        env(), nullptr, jni_.Bytes(apdu), static_cast<jint>(apdu.size()), resp);
    if (out != nullptr && n > 0) *out = Head(resp, static_cast<size_t>(n));
    return n;
  }

  std::string dir_;
  int stream_ = -1;
};

TEST_F(Secrets, NoneReachesAnyPathThatShowsText) {
#ifdef PTSIM_HAVE_WEB
  ptsim::Live live(&emu_.terminal());
  ASSERT_TRUE(live.Start().ok);
  const std::shared_ptr<ptsim::Live::Stream> page = live.Subscribe();
  ASSERT_NE(page, nullptr);
#endif

  // ---- In through control lines: the control socket's and the page's ----
  Line("control", std::string("msr swipe card ") + kPan16 + " name=TEST/CARDHOLDER exp=2712");
  Line("page", std::string("msr swipe track2=;") + kPan19 + "=30121010000000000? # " + kPan19);
  Line("control", std::string("nfc card mifare"));
  Line("control", std::string("nfc sector 2 ") + kKeyA + " " + kKeyB + " 4443");
  Line("page", std::string("nfc block 7 ") + kKeyA + "FF078069" + kKeyB);
  Line("control", std::string("iccard apdu 0020008008") + kPinBlock + " 9000");
  Line("page", std::string("sam8 apdu 80D8000110") + kPutKeyData + " 9000");
  // A rule that answers with a record: the card number and the expiry.
  Line("control", std::string("sam8 apdu 00B2010C 70105A08") + kPan16 + "5F24032712319000");
  Line("control", "iccard insert");
  Line("control", "iccard load \"" + dir_ + "/debit.card\"");

  // ---- In through the libraries ----
  // The contact card: a PIN block, and the chip card's record by T=0 (a
  // wrong Le first, then the right one).
  ASSERT_GT(Method<JniActivate>("activate")(env(), nullptr, jni_.Bytes(Bytes(64))), 0);
  EXPECT_EQ(Exe(*lib_, "Ciccard", std::string("0020008008") + kPinBlock, nullptr), 2);
  // VERIFY P2 88: an enciphered PIN's data are masked as a PIN block's (here
  // the block itself in them, so that a leak shows).
  EXPECT_EQ(Exe(*lib_, "Ciccard", std::string("0020008810") + kPinBlock + kPinBlock, nullptr), 2);
  Bytes record;
  EXPECT_EQ(Exe(*lib_, "Ciccard", "00B2010C00", &record), 2);
  ASSERT_EQ(record.size(), 2u);
  ASSERT_EQ(record[0], 0x6C);
  EXPECT_GT(Exe(*lib_, "Ciccard", "00B2010C" + ptsim::Hex(&record[1], 1), &record), 40);
  EXPECT_NE(ptsim::Hex(record).find(Spaced(std::string(kPan19) + "F")), std::string::npos)
      << "the app reads the card's data as they are";
  // A READ RECORD reply too late for its exeAPDU, which lands while the app
  // closes and opens again.
  emu_.Control("fault iccard apdu times=1 hold");
  char read_again[16];
  snprintf(read_again, sizeof read_again, "00B2010C%02X", static_cast<unsigned>(record.size() - 2));
  EXPECT_EQ(Exe(*lib_, "Ciccard", read_again, nullptr), -2);
  EXPECT_EQ(Close(), 0);
  // Both replies are held and released in the order they were due, once the
  // open has sent its request and is reading: the late one comes first.
  emu_.Control("fault iccard iccard-mode times=1 hold");
  pttest::WatchPtyReads(emu_.PtySlave(3));
  pttest::BeforeWatchedReads([this](long n) {
    if (n != 1) return;
    emu_.terminal().controller().Sync();
    EXPECT_EQ(emu_.Control("release"), "2");
  });
  EXPECT_EQ(Open(), -1) << "the late reply is the first frame the open sees";
  // The reply to open's own request is written before the next library's
  // request, which then finds it in the port and drops it.
  emu_.terminal().controller().Sync();

  // The SAM: PUT KEY, and a record a rule gives.
  pttest::Library sam("libsam1_orbe.so");
  ASSERT_EQ(sam.Fn<pttest::NoArgs>("Java_android_pt_Cpsam0_open")(env(), nullptr), 0);
  ASSERT_GT(sam.Fn<JniActivate>("Java_android_pt_Cpsam0_activate")(env(), nullptr,
                                                                    jni_.Bytes(Bytes(64))),
            0);
  EXPECT_EQ(Exe(sam, "Cpsam0", std::string("80D8000110") + kPutKeyData, nullptr), 2);
  EXPECT_EQ(Exe(sam, "Cpsam0", "00B2010C12", nullptr), 20);
  sam.Fn<pttest::NoArgs>("Java_android_pt_Cpsam0_close")(env(), nullptr);

  // The Mifare card: key B verified, the trailer written with both keys.
  pttest::Library nfc("libnfc_orbe.so");
  ASSERT_EQ(nfc.Fn<pttest::NoArgs>("Java_android_pt_Cnfc_open")(env(), nullptr), 0);
  ASSERT_GE(nfc.Fn<JniSeek>("Java_android_pt_Cnfc_seek")(env(), nullptr, jni_.Bytes(Bytes(16))), 0);
  const Bytes key_b = Hex(kKeyB);
  EXPECT_EQ(nfc.Fn<JniVerify>("Java_android_pt_Cnfc_verifyMifareCard")(
                env(), nullptr, 0x61, 11, jni_.Bytes(key_b), static_cast<jint>(key_b.size())),
            0);
  // The trailer again, with the access bytes it has (the query shows them).
  std::string access;
  {
    const std::string shown = emu_.Control("nfc block 11");  // "** ** ... AA BB CC DD ** ..."
    std::istringstream words(shown);
    std::string w;
    for (int i = 0; words >> w; ++i) {
      if (i >= 6 && i < 10) access += w;
    }
  }
  const Bytes trailer = Hex(std::string(kKeyA) + access + kKeyB);
  EXPECT_EQ(nfc.Fn<JniWrite>("Java_android_pt_Cnfc_writeMifareCard")(
                env(), nullptr, 11, jni_.Bytes(trailer), static_cast<jint>(trailer.size())),
            0);
  nfc.Fn<pttest::NoArgs>("Java_android_pt_Cnfc_close")(env(), nullptr);

  // The stripe reader: both swipes queued above.
  pttest::Library msr("libmsr_orbe.so");
  ASSERT_EQ(msr.Fn<pttest::NoArgs>("Java_android_pt_Cmsr_open")(env(), nullptr), 0);
  // Polled until the reader has answered with both (a reader answers an
  // armed poll as soon as a swipe is queued, so the two may come at once).
  for (int polls = 0; polls < 4; ++polls) {
    msr.Fn<JniPoll>("Java_android_pt_Cmsr_poll")(env(), nullptr, 200);
    if (emu_.Control("msr state").rfind("idle queued=0", 0) == 0 ||
        emu_.Control("msr state").rfind("armed queued=0", 0) == 0)
      break;
  }
  msr.Fn<pttest::NoArgs>("Java_android_pt_Cmsr_close")(env(), nullptr);

  // ---- Out through every path that shows text ----
  std::vector<std::string> leaks;
  auto look = [&leaks](const std::string& where, const std::string& text) {
    for (std::string& l : Leaks(where, text)) leaks.push_back(std::move(l));
  };
  const std::string query = emu_.Control("transcript");
  look("transcript query", query);
  // What each model shows of its state, as the page shows it too.
  for (const char* q : {"msr state", "iccard last-apdu", "sam8 last-apdu", "nfc block 11",
                        "iccard card-state", "nfc state"}) {
    look(q, emu_.Control(q));
  }
  emu_.terminal().transcript().StreamTo(-1);
  std::stringstream file;
  file << std::ifstream(dir_ + "/transcript.txt").rdbuf();
  look("transcript file", file.str());
#ifdef PTSIM_HAVE_WEB
  // What a page open from the start has had, until its stream goes quiet
  // (bounded by takes), and what a page opened now starts with.
  live.Poke();
  std::string events, chunk;
  for (int takes = 0; takes < 100 && page->Take(&chunk, 200) && !chunk.empty(); ++takes)
    events += chunk;
  const std::shared_ptr<ptsim::Live::Stream> late = live.Subscribe();
  ASSERT_NE(late, nullptr);
  if (late->Take(&chunk, 200)) events += chunk;
  live.Stop();
  look("page stream", events);
  EXPECT_NE(events.find("page: nfc block 7"), std::string::npos) << "the page's lines are in its stream";
#endif
  // The log as text, and the bytes its byte lines give, as hex.
  std::string log, log_bytes;
  for (const pttest::LogLine& l : pttest::TakeLog()) {
    log += l.text + "\n";
    unsigned b;
    if (sscanf(l.text.c_str(), "Page 0x%X ", &b) == 1) log_bytes += ptsim::Hex(Bytes{static_cast<uint8_t>(b)}) + " ";
  }
  look("library log", log);
  look("library log's bytes", log_bytes);
  EXPECT_NE(log.find("bytes not from this reply"), std::string::npos) << log;

  EXPECT_TRUE(leaks.empty()) << [&] {
    std::string all;
    for (const std::string& l : leaks) all += l + "\n";
    return all + "\n" + query;
  }();
  // Everything the lines and the exchanges did is there, shown masked.
  for (const char* shown : {"-- control: msr swipe card 476173******0119 name=*************** exp=****",
                            "-- page: msr swipe track2=*679999*********0018*******************\n",
                            "-- control: nfc sector 2 ************ ************ 4443",
                            "-- control: iccard apdu 0020008008**************** 9000",
                            "-- page: sam8 apdu 80D8000110******************************** 9000",
                            "cardholder data masked", "card 476173******0119",
                            "card 679999*********0018"}) {
    EXPECT_NE(query.find(shown), std::string::npos) << shown << "\n" << query;
  }
}

}  // namespace

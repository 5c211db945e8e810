// The page's server in the test's own process: which control lines the page
// may send, which requests it refuses, and that a page that does not read
// its event stream is dropped while the terminal goes on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "emulator/files.h"
#include "emulator/terminal.h"
#include "emulator/web/live.h"
#include "emulator/web/web_server.h"

namespace {

struct LineCase {
  const char* line;
  bool ok;
  const char* out;  // the line to run, or a piece of the refusal
};

const LineCase kLines[] = {
    {"nfc card mifare uid=0A0B0C0D", true, "nfc card mifare uid=0A0B0C0D"},
    {"nfc remove", true, "nfc remove"},
    {"nfc load card.bin", true, "nfc load /run/card.bin"},
    {"nfc load \"my card.bin\"", false, "not a bare file name"},
    {"nfc load ../card.bin", false, "not a bare file name"},
    {"nfc load /etc/passwd", false, "not a bare file name"},
    {"nfc load .hidden", false, "not a bare file name"},
    {"nfc load", false, "which file"},
    {"nfc card apdu type=1 data=0102", true, "nfc card apdu type=1 data=0102"},
    {"nfc card chip /etc/passwd", false, "does not send \"nfc card chip\""},
    {"nfc save card.bin", false, "does not send \"nfc save\""},
    {"nfc apdu 00A4 9000", false, "does not send \"nfc apdu\""},
    {"sam9 load sam.txt", false, "does not send \"sam9 load\""},
    {"sam9 insert", true, "sam9 insert"},
    {"iccard atr 3B00", false, "does not send \"iccard atr\""},
    {"msr swipe track2=4000", false, "does not send \"msr swipe track2=4000\""},
    {"store b 0102", true, "store b 0102"},
    {"iccard insert 3B6500002063CB6600", true, "iccard insert 3B6500002063CB6600"},
    {"msr swipe card 4000123412341234 name=TEST/CARD", true, "msr swipe card 4000123412341234 name=TEST/CARD"},
    {"printer state cover-open after=3", true, "printer state cover-open after=3"},
    {"fault printer print no-reply # a comment", true, "fault printer print no-reply"},
    {"clear-faults", true, "clear-faults"},
    {"printer render /tmp/x.png", false, "does not send \"printer render\""},
    {"panel screen /tmp/x.png", false, "does not send \"panel screen\""},
    {"nfc block 4 00", false, "does not send \"nfc block\""},
    {"iccard load /etc/shadow", false, "does not send \"iccard load\""},
    {"transcript", false, "does not send \"transcript\""},
    {"", false, "empty line"},
    {"nfc remove\nclear-transcript", false, "line break"},
};

TEST(WebPageLine, OnlyThePanelsVerbsAndBareNames) {
  for (const LineCase& c : kLines) {
    const ptsim::Result r = ptsim::PageLine(c.line, "/run");
    EXPECT_EQ(r.ok, c.ok) << c.line << ": " << r.text;
    if (c.ok) {
      EXPECT_EQ(r.text, c.out) << c.line;
    } else {
      EXPECT_NE(r.text.find(c.out), std::string::npos) << c.line << ": " << r.text;
    }
  }
}

TEST(WebAddress, PortAndOptionalAddress) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool given;
  };
  const Case cases[] = {
      {"0", true, "127.0.0.1", 0, false},           {"8080", true, "127.0.0.1", 8080, false},
      {"0.0.0.0:9000", true, "0.0.0.0", 9000, true}, {"[::1]:0", true, "[::1]", 0, true},
      {"65536", false, "", 0, false},                {"-1", false, "", 0, false},
      {"localhost:80", false, "", 0, false},         {"example.org:80", false, "", 0, false},
      {"", false, "", 0, false},                     {"80x", false, "", 0, false},
  };
  for (const Case& c : cases) {
    ptsim::WebAddress a;
    const ptsim::Result r = ptsim::ParseWebAddress(c.text, &a);
    EXPECT_EQ(r.ok, c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(r.text.find("--web: "), std::string::npos) << c.text;
      continue;
    }
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.given, c.given) << c.text;
  }
}

// The customer display as the page and --out see it, driven as the SPI node
// drives the panel (line 61's level given with each write).
class Screens {
 public:
  explicit Screens(ptsim::Terminal* t) : t_(t) {}
  void Command(uint8_t command, std::vector<uint8_t> params = {}) {
    t_->panel().WriteAt(&command, 1, false, false);
    if (!params.empty()) t_->panel().WriteAt(params.data(), params.size(), true, false);
    t_->panel().Flush();  // taken as a whole, as line 61 going low again would
  }
  // Drives GPIO line `line` (64: the screen lit, 65: the panel held off).
  void Line(int line, bool high) {
    int err = 0;
    const unsigned long pin = 0x80000000ul | static_cast<unsigned long>(line);
    EXPECT_EQ(t_->gpio().Ioctl(high ? ptsim::GpioDriver::kOutHigh : ptsim::GpioDriver::kOutLow, pin, &err), 0);
  }
  // The panel lit (line 64 high, awake, display on), as an app's start does.
  void Light() {
    Line(64, true);
    Command(0x11);  // exit sleep mode
    Command(0x29);  // set display on
  }
  // The whole screen in one colour (18-bit pixels: a byte a colour).
  void Fill(uint8_t r, uint8_t g, uint8_t b) {
    Command(0x2A, {0x00, 0x00, 0x01, 0xDF});  // columns 0..479
    Command(0x2B, {0x00, 0x00, 0x01, 0x3F});  // pages 0..319
    Command(0x2C);
    std::vector<uint8_t> pixels;
    for (int i = 0; i < ptsim::Panel::kWidth * ptsim::Panel::kHeight; ++i)
      pixels.insert(pixels.end(), {r, g, b});
    t_->panel().WriteAt(pixels.data(), pixels.size(), true, false);
    t_->panel().Flush();
  }

 private:
  ptsim::Terminal* t_;
};

// Which screens are kept: the one the panel settles on (kQuietMs lit without
// a write), the one it comes on with, never the same one twice in a row, at
// most kHistoryMax (the oldest go), and the one shown at the run's end; --out
// writes them oldest first.
TEST(LiveScreens, KeptWhenSettledOrSwitchedOnAtMostSixtyFour) {
  ptsim::Terminal terminal;
  ptsim::Live live(&terminal);
  Screens screens(&terminal);
  using ms = std::chrono::milliseconds;
  auto at = ptsim::Live::Clock::now();
  auto tick = [&](int later_ms) {
    at += ms(later_ms);
    live.Tick(at);
    return live.HistorySize();
  };

  screens.Light();
  screens.Fill(0x40, 0x00, 0x00);
  EXPECT_EQ(tick(0), 0u) << "still being drawn";
  EXPECT_EQ(tick(ptsim::Live::kQuietMs - 10), 0u) << "not quiet for long enough";
  EXPECT_EQ(tick(20), 1u) << "settled";
  EXPECT_EQ(tick(1000), 1u) << "kept once";

  // Line 64 low, then high again: on with the same screen, not kept again.
  screens.Line(64, false);
  EXPECT_EQ(tick(20), 1u);
  screens.Line(64, true);
  EXPECT_EQ(tick(20), 1u) << "the same screen";

  // Drawn while dark: kept when the display comes on, not before.
  screens.Line(64, false);
  screens.Fill(0x00, 0x40, 0x00);
  EXPECT_EQ(tick(20), 1u) << "nobody sees a dark screen";
  screens.Line(64, true);
  EXPECT_EQ(tick(20), 2u) << "switched on, before it is quiet";
  EXPECT_EQ(tick(1000), 2u) << "and not again once it is";

  // 70 more screens: the last 64 stay.
  for (int i = 0; i < 70; ++i) {
    screens.Fill(0x00, 0x00, static_cast<uint8_t>(4 * i));
    tick(0);
    tick(ptsim::Live::kQuietMs);
  }
  // And one the run ends on before it settles.
  screens.Fill(0x20, 0x20, 0x20);
  tick(0);
  live.KeepLast();
  EXPECT_EQ(live.HistorySize(), ptsim::Live::kHistoryMax);
  EXPECT_EQ(live.HistoryPng(73 - ptsim::Live::kHistoryMax), nullptr) << "the oldest went";
  ASSERT_NE(live.HistoryPng(73 - ptsim::Live::kHistoryMax + 1), nullptr);
  ASSERT_NE(live.HistoryPng(73), nullptr) << "the last screen";
  live.KeepLast();
  EXPECT_EQ(live.HistoryPng(74), nullptr) << "kept once";

  const ptsim::Result dir = ptsim::PrivateFolder();
  ASSERT_TRUE(dir.ok) << dir.text;
  ptsim::Folder out;
  ASSERT_TRUE(out.Open(dir.text).ok);
  ASSERT_TRUE(live.WriteHistory(out).ok);
  ptsim::Folder written;
  ASSERT_TRUE(out.OpenSub("display", &written).ok);
  std::vector<std::string> names = written.Names();
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), ptsim::Live::kHistoryMax);
  EXPECT_EQ(names.front(), "001.png");
  EXPECT_EQ(names.back(), "064.png");
  for (const std::string& name : names) written.Remove(name);
  rmdir(written.path().c_str());
  ptsim::RemovePrivateFolder(dir.text);
}

// While the customer sees nothing the page keeps the last lit screen, and
// says why it is dark. The watcher's looks are the test's own (Tick on a
// clock of its own, a tick period apart), so a busy machine changes nothing
// of what each look sees.
TEST(LiveScreens, DarkKeepsTheLastLitScreenWithTheReason) {
  ptsim::Terminal terminal;
  ptsim::Live live(&terminal);
  ASSERT_TRUE(live.StartDriven().ok);
  Screens screens(&terminal);
  auto stream = live.Subscribe();
  ASSERT_NE(stream, nullptr);
  ptsim::Live::Clock::time_point at{};
  // Looks and reads the stream until `text` comes (within 400 looks).
  auto until = [&](const std::string& text) {
    std::string chunk, seen;
    for (int looks = 0; looks < 400 && seen.find(text) == std::string::npos; ++looks) {
      at += std::chrono::milliseconds(ptsim::Live::kTickMs);
      live.Tick(at);
      if (!stream->Take(&chunk, 0)) break;
      seen += chunk;
    }
    return seen.find(text) != std::string::npos;
  };
  auto label = [](const std::string& l) { return "event: display\ndata: {\"label\":\"" + l + "\""; };
  // Drawn first, then lit: the first lit screen is the drawn one.
  screens.Fill(0x80, 0x40, 0x00);
  screens.Light();
  ASSERT_TRUE(until(label("lit")));
  struct Dark {
    std::function<void()> make;
    const char* label;
    std::function<void()> undo;
  };
  const Dark cases[] = {
      {[&] { screens.Line(64, false); }, "off (line 64 low)", [&] { screens.Line(64, true); }},
      {[&] { screens.Line(65, true); }, "held off (line 65)", [&] { screens.Line(65, false); }},
      {[&] { screens.Command(0x10); }, "asleep", [&] { screens.Command(0x11); }},
      {[&] { screens.Command(0x28); }, "display off", [&] { screens.Command(0x29); }},
  };
  uint8_t shade = 0;
  for (const Dark& c : cases) {
    const std::string lit = *live.DisplayPng();
    c.make();
    EXPECT_TRUE(until(label(c.label))) << c.label;
    // Drawn while dark: the page still shows the last lit screen.
    screens.Fill(0x00, shade += 0x20, 0x00);
    EXPECT_TRUE(until("SPI pixels 460800 bytes")) << c.label;
    EXPECT_EQ(*live.DisplayPng() == lit, true) << c.label << ": the last lit screen stays";
    c.undo();
    EXPECT_TRUE(until(label("lit"))) << c.label;
    EXPECT_EQ(*live.DisplayPng() == lit, false) << c.label << ": lit again, the new screen shows";
  }
  live.Unsubscribe(stream);
  live.Stop();
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ptsim::Result started = live_.Start();
    ASSERT_TRUE(started.ok) << started.text;
    const ptsim::Result folder = ptsim::PrivateFolder();
    ASSERT_TRUE(folder.ok) << folder.text;
    dir_ = folder.text;
    const ptsim::Result serving =
        server_.Start(&live_, ptsim::WebAddress{}, dir_,
                      [this](const std::string& line, const std::string& as_sent) {
                        sent_.push_back(as_sent);
                        return terminal_.Control(line);
                      });
    ASSERT_TRUE(serving.ok) << serving.text;
    token_ = server_.url().substr(server_.url().find("token=") + 6);
    self_ = "127.0.0.1:" + std::to_string(server_.port());
  }
  void TearDown() override {
    server_.Stop();
    live_.Stop();
    if (!dir_.empty()) ptsim::RemovePrivateFolder(dir_);
  }

  ptsim::Terminal terminal_;
  ptsim::Live live_{&terminal_};
  ptsim::WebServer server_;
  std::string dir_, token_, self_;
  std::vector<std::string> sent_;
};

TEST_F(WebServerTest, RefusesWhatIsNotThePagesOwn) {
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::string t = "?token=" + token_;
  const std::string origin = "http://" + self_;
  const std::string json = R"({"line":"nfc remove"})";
  const std::vector<Case> cases = {
      {"the page with its token", "GET", "/" + t, {}, 303},
      {"no token", "GET", "/", {}, 401},
      {"a wrong token", "GET", "/?token=" + std::string(token_.size(), '0'), {}, 401},
      {"the token as the cookie", "GET", "/", {{"Cookie", "a=b; ptsim_" + std::to_string(server_.port()) + "=" + token_}}, 200},
      {"another run's cookie", "GET", "/", {{"Cookie", "ptsim_1=" + token_}}, 401},
      {"a rebinding name", "GET", "/" + t, {{"Host", "rebind.test:" + std::to_string(server_.port())}}, 421},
      {"another port", "GET", "/" + t, {{"Host", "127.0.0.1:1"}}, 421},
      {"localhost", "GET", "/display.png" + t, {{"Host", "localhost:" + std::to_string(server_.port())}}, 200},
      {"another origin reading", "GET", "/events" + t, {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"another site", "GET", "/display.png" + t, {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a change without Origin", "POST", "/control" + t, {}, 403},
      {"a change from another origin", "POST", "/control" + t, {{"Origin", "http://evil.test"}}, 403},
      {"a change as a form", "POST", "/control" + t, {{"Origin", origin}}, 415},
      {"DELETE", "DELETE", "/control" + t, {{"Origin", origin}}, 405},
      {"a page that is not there", "GET", "/nothing" + t, {}, 404},
      {"an asset that is not there", "GET", "/assets/secret.txt" + t, {}, 404},
  };
  httplib::Client client("127.0.0.1", server_.port());
  for (const Case& c : cases) {
    const std::string method = c.method;
    httplib::Result res = method == "GET"    ? client.Get(c.path.c_str(), c.headers)
                          : method == "POST" ? client.Post(c.path.c_str(), c.headers, json, "text/plain")
                                             : client.Delete(c.path.c_str(), c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    if (c.status >= 400) {
      EXPECT_NE(res->body.find("ptsim: "), std::string::npos) << c.what;
    }
  }
  EXPECT_TRUE(sent_.empty()) << "no refused request reached the terminal";
}

// The page lists what it sent by the line its answer names: masked as the
// terminal shows it, done or refused.
TEST_F(WebServerTest, AnswerNamesTheLineMasked) {
  server_.ShowLinesAs([this](const std::string& line) { return terminal_.ShownLine(line); });
  httplib::Client client("127.0.0.1", server_.port());
  const httplib::Headers origin = {{"Origin", "http://" + self_}};
  const std::string path = "/control?token=" + token_;
  auto res = client.Post(path.c_str(), origin,
                         R"({"line":"msr swipe card 4761739001010119 exp=2712"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"line":"msr swipe card 476173******0119 exp=****","ok":true,"text":""})");
  res = client.Post(path.c_str(), origin,
                    R"({"line":"nfc sector 1 C1C2C3C4C5C6 D1D2D3D4D5D6 0001 panel screen /x"})",
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403) << "a line the page may not send";
  EXPECT_EQ(res->body.find("C1C2C3"), std::string::npos) << res->body;
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(WebServerTest, ControlLinesGoThroughTheHandler) {
  httplib::Client client("127.0.0.1", server_.port());
  const httplib::Headers origin = {{"Origin", "http://" + self_}};
  const std::string path = "/control?token=" + token_;
  auto res = client.Post(path.c_str(), origin, R"({"line":"nfc card mifare uid=0A0B0C0D"})",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"line":"nfc card mifare uid=0A0B0C0D","ok":true,"text":""})");
  EXPECT_EQ(terminal_.Control("nfc state").text.rfind("mifare", 0), 0u);

  // Refused by the model: its own message, as the control socket gives it.
  res = client.Post(path.c_str(), origin, R"({"line":"nfc card mifare uid=XYZ"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find(terminal_.Control("nfc card mifare uid=XYZ").text), std::string::npos);

  // An upload, then the line that names it: the run's folder, nowhere else.
  std::string dump(1024, '\0');
  for (size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<char>(i * 7);
  res = client.Post(("/upload?name=card.bin&token=" + token_).c_str(), origin, dump,
                    "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  res = client.Post(path.c_str(), origin, R"({"line":"nfc load card.bin"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"line":"nfc load card.bin","ok":true,"text":"UID 00 07 0E 15"})");
  EXPECT_EQ(sent_, (std::vector<std::string>{"nfc card mifare uid=0A0B0C0D", "nfc card mifare uid=XYZ",
                                              "nfc load card.bin"}));

  res = client.Post(("/upload?name=big.bin&token=" + token_).c_str(), origin,
                    std::string(ptsim::kMaxUpload + 1, 'x'), "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_NE(access((dir_ + "/big.bin").c_str(), F_OK), 0);

  // What was planted at the name: a FIFO is refused at once (nobody reads
  // it), a link is replaced and what it pointed at left as it was.
  ASSERT_EQ(mkfifo((dir_ + "/fifo.bin").c_str(), 0600), 0);
  res = client.Post(("/upload?name=fifo.bin&token=" + token_).c_str(), origin, dump,
                    "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409) << res->body;
  const std::string outside = dir_ + "-outside";
  ASSERT_TRUE(ptsim::WriteFile(outside, "precious").ok);
  ASSERT_EQ(symlink(outside.c_str(), (dir_ + "/link.bin").c_str()), 0);
  res = client.Post(("/upload?name=link.bin&token=" + token_).c_str(), origin, dump,
                    "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  std::string kept;
  ASSERT_TRUE(ptsim::ReadFile(outside, 64, &kept).ok);
  EXPECT_EQ(kept, "precious");
  std::string uploaded;
  ASSERT_TRUE(ptsim::ReadFile(dir_ + "/link.bin", 4096, &uploaded).ok);
  EXPECT_EQ(uploaded, dump);
  unlink(outside.c_str());
}

// A page that stops reading: its buffer fills, it is dropped, and a page that
// reads and the transcript go on.
TEST_F(WebServerTest, APageThatDoesNotReadIsDropped) {
  auto stalled = live_.Subscribe();
  auto reading = live_.Subscribe();
  ASSERT_NE(stalled, nullptr);
  ASSERT_NE(reading, nullptr);
  const std::string padding(200, 'x');
  std::string got;
  int polls = 0;
  for (; polls < 2000 && !stalled->Dropped(); ++polls) {
    for (int i = 0; i < 100; ++i)
      terminal_.transcript().Add(ptsim::EntryKind::kNote, -1, {}, "note " + padding);
    ASSERT_TRUE(reading->Take(&got, 50)) << "the reading page stays";
  }
  EXPECT_TRUE(stalled->Dropped()) << "after " << polls << " polls";
  std::string left;
  EXPECT_FALSE(stalled->Take(&left, 0));
  EXPECT_TRUE(reading->Take(&got, 0));
  live_.Unsubscribe(stalled);
  live_.Unsubscribe(reading);
  for (size_t i = 0; i < ptsim::Live::kMaxStreams; ++i) EXPECT_NE(live_.Subscribe(), nullptr);
  EXPECT_EQ(live_.Subscribe(), nullptr) << "at most kMaxStreams pages";
}

}  // namespace

// The page's server in the test's own process: which control lines the page
// may send, which requests it refuses, and that a page that does not read
// its event stream is dropped while the terminal goes on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <string>
#include <vector>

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
    {"nfc save \"my card.bin\"", false, "not a bare file name"},
    {"nfc load ../card.bin", false, "not a bare file name"},
    {"nfc load /etc/passwd", false, "not a bare file name"},
    {"nfc load .hidden", false, "not a bare file name"},
    {"nfc load", false, "which file"},
    {"sam9 load sam.txt", true, "sam9 load /run/sam.txt"},
    {"iccard insert 3B6500002063CB6600", true, "iccard insert 3B6500002063CB6600"},
    {"msr swipe card 4000123412341234 name=TEST/CARD", true, "msr swipe card 4000123412341234 name=TEST/CARD"},
    {"printer state cover-open after=3", true, "printer state cover-open after=3"},
    {"fault printer print no-reply # a comment", true, "fault printer print no-reply"},
    {"clear-faults", true, "clear-faults"},
    {"printer render /tmp/x.png", false, "does not send \"printer render\""},
    {"panel screen /tmp/x.png", false, "does not send \"panel screen\""},
    {"nfc block 4 00", false, "does not send \"nfc block\""},
    {"iccard load /etc/shadow", false, "not a bare file name"},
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
  res = client.Post(path.c_str(), origin, R"({"line":"nfc save card2.bin"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(access((dir_ + "/card2.bin").c_str(), F_OK), 0) << res->body;
  EXPECT_EQ(sent_, (std::vector<std::string>{"nfc card mifare uid=0A0B0C0D", "nfc card mifare uid=XYZ",
                                              "nfc save card2.bin"}));

  res = client.Post(("/upload?name=big.bin&token=" + token_).c_str(), origin,
                    std::string(ptsim::kMaxUpload + 1, 'x'), "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_NE(access((dir_ + "/big.bin").c_str(), F_OK), 0);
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

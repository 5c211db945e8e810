// The control language as a tester uses it: faults by model and command name,
// faults that start after N replies, their marks in the transcript, and the
// control socket of `ptsim run --control` with its client.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "emulator/control_socket.h"
#include "emulator/controller.h"
#include "emulator/frame.h"
#include "emulator/pcsc/reader.h"
#include "emulator/terminal.h"
#include "emulator/transcript.h"
#include "front_end.h"
#include "temp_dir.h"

namespace {

using ptsim::Bytes;

ptsim::Frame Request(uint8_t module, uint8_t command) {
  ptsim::Frame f;
  f.module = module;
  f.flag = 0xFF;
  f.command = command;
  return f;
}

Bytes Served(ptsim::Terminal& t, int port, uint8_t module, uint8_t command) {
  const ptsim::Frame req = Request(module, command);
  return t.controller().Serve(port, req, ptsim::Encode(req)).wire;
}

// A fault named by model and command bends the reply exactly as the same
// fault given by numbers does.
struct NamedFault {
  const char* name;
  std::string by_name;    // after "fault "
  std::string by_number;  // after "fault "
  int port;
  uint8_t module;
  uint8_t command;
};

class FaultNames : public ::testing::TestWithParam<NamedFault> {};

TEST_P(FaultNames, AddressTheSameCommandAsItsNumbers) {
  const NamedFault& c = GetParam();
  ptsim::Terminal plain, named, numbered;
  ASSERT_TRUE(named.Control("fault " + c.by_name).ok) << c.by_name;
  ASSERT_TRUE(numbered.Control("fault " + c.by_number).ok) << c.by_number;
  const Bytes bent = Served(named, c.port, c.module, c.command);
  EXPECT_EQ(bent, Served(numbered, c.port, c.module, c.command));
  EXPECT_NE(bent, Served(plain, c.port, c.module, c.command));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultNames,
    ::testing::Values(
        NamedFault{"sam_activate", "sam8 activate no-reply", "8 129 no-reply", 3, 8, 129},
        NamedFault{"sam9_apdu", "sam9 apdu flag=0", "9 130 flag=0", 3, 9, 130},
        NamedFault{"printer_print", "printer print flag=0", "2 81 flag=0", 2, 2, 81},
        NamedFault{"printer_state", "printer state result=2", "2 82 result=2", 2, 2, 82},
        NamedFault{"nfc_seek", "nfc seek no-reply", "5 48 no-reply", 3, 5, 48},
        NamedFault{"model_name_number_command", "sam8 129 no-reply", "8 129 no-reply", 3, 8, 129}),
    pttest::ByRowName());

TEST(FaultNames, AnUnknownCommandNameIsRefusedWithTheNamesThereAre) {
  ptsim::Terminal t;
  const ptsim::Result r = t.Control("fault sam8 frobnicate no-reply");
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.text.find("activate"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("apdu"), std::string::npos) << r.text;
  EXPECT_FALSE(t.Control("fault sim8 activate no-reply").ok);
}

// Words of a control line: blanks separate them, # starts a comment, and
// double quotes keep both inside one word (a file path with blanks).
struct Split {
  const char* name;
  std::string line;
  std::vector<std::string> words;
};

class SplitLines : public ::testing::TestWithParam<Split> {};

TEST_P(SplitLines, IntoTheWordsATesterMeant) {
  EXPECT_EQ(ptsim::SplitLine(GetParam().line), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Control, SplitLines,
    ::testing::Values(
        Split{"blanks and tabs", " sam8\tapdu  0084 9000 \r\n", {"sam8", "apdu", "0084", "9000"}},
        Split{"comment", "nfc remove # card away", {"nfc", "remove"}},
        Split{"quoted path with blanks", "printer render \"/tmp/my run/receipt.png\"",
              {"printer", "render", "/tmp/my run/receipt.png"}},
        Split{"hash inside quotes", "sam8 load \"cards/#1.txt\" # note",
              {"sam8", "load", "cards/#1.txt"}},
        Split{"quotes inside a word", "iccard load a\"b c\"d", {"iccard", "load", "ab cd"}},
        Split{"empty quoted word", "store a \"\"", {"store", "a", ""}}),
    pttest::ByRowName());

// Lines that cannot be split as meant are refused whole, with a message
// that can be printed as it is; the terminal is left as it was.
struct BadLine {
  const char* name;
  std::string line;
  std::string error;  // part of the message
};

class BadLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadLines, AreRefusedWithAWholeMessage) {
  ptsim::Terminal t;
  const ptsim::Result r = t.Control(GetParam().line);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find(GetParam().error), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find('\0'), std::string::npos);
  EXPECT_EQ(t.Control("sam8 state").text, "present idle");
}

INSTANTIATE_TEST_SUITE_P(
    Control, BadLines,
    ::testing::Values(BadLine{"open quote", "sam8 load \"x y", "quote that nothing closes"},
                      BadLine{"open quote after a word", "sam8 remove \"", "quote"},
                      BadLine{"NUL in a word", std::string("sam8 remove\0 now", 16), "NUL byte"},
                      BadLine{"NUL in a comment", std::string("sam8 remove # \0", 15), "byte 15"},
                      BadLine{"NUL in a model's words", std::string("sam8\0 remove", 12),
                              "NUL byte"},
                      // The length limit holds where every line enters, for a
                      // device's lines too.
                      BadLine{"over-long device line", "panel state " + std::string(16380, 'x'),
                              "control line too long (16392 bytes, at most 16384)"},
                      BadLine{"over-long model line", "sam8 remove " + std::string(16380, 'x'),
                              "control line too long"},
                      BadLine{"unknown printer state", "printer state jammed",
                              "bad state jammed (ready, paper-out, overheated, cover-open, or a "
                              "number 0..255)"}),
    pttest::ByRowName());

TEST(BadLines, AQuoteInACommentIsNoOpenQuote) {
  ptsim::Terminal t;
  EXPECT_TRUE(t.Control("sam8 remove # the \"old\" card").ok);
  EXPECT_EQ(t.Control("sam8 state").text, "absent idle");
}

TEST(FaultAfter, LetsNRepliesPassThenBendsForItsTimes) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("fault sam8 activate no-reply after=2 times=1").ok);
  std::vector<bool> answered;
  for (int i = 0; i < 4; ++i) answered.push_back(!Served(t, 3, 8, 129).empty());
  EXPECT_EQ(answered, (std::vector<bool>{true, true, false, true}));
}

TEST(FaultMarks, TheTranscriptMarksTheFaultAndTimesEveryLine) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("fault sam8 activate delay=5").ok);
  Served(t, 3, 8, 129);
  const std::string log = t.transcript().Render();
  EXPECT_NE(log.find("!! fault sam8 activate: delay=5ms"), std::string::npos) << log;
  const std::regex timed(R"(^ *[0-9]+\.[0-9]{3} \S)");
  size_t lines = 0;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    EXPECT_TRUE(std::regex_search(line, timed)) << line;
    ++lines;
    at = end == std::string::npos ? log.size() : end + 1;
  }
  EXPECT_EQ(lines, 3u) << log;  // request, fault mark, reply
}

// Each entry names its model where it is made: a reply whose module byte a
// fault bent, or that noise pushed along, still belongs to the printer, and
// a frame to no module belongs to none.
TEST(TranscriptModels, AreNamedWhereTheEntryIsMadeNotReadFromItsBytes) {
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("fault printer * module=5 noise=0102").ok);
  Served(t, 2, 2, 84);
  Served(t, 2, 77, 1);
  std::vector<std::string> models, kinds;
  for (const ptsim::Entry& e : t.transcript().Entries()) {
    models.push_back(e.model);
    kinds.push_back(ptsim::RenderEntry(e).substr(0, 5));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"MT2 >", "!! fa", "MT2 <", "MT2 >", "-- no"}));
  EXPECT_EQ(models, (std::vector<std::string>{"printer", "printer", "printer", "", ""}));
  const std::vector<ptsim::Entry> entries = t.transcript().Entries();
  ASSERT_GT(entries[2].bytes.size(), 3u);
  EXPECT_NE(entries[2].bytes[3], 2) << "the fault did not bend the reply";
}

// A control server on a socket in a folder of its own, serving a terminal.
class Socket : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    path_ = temp_.Path("control.sock");
  }
  void TearDown() override { server_.Stop(); }
  ptsim::Result Start() {
    return server_.Start(path_,
                         [this](const std::string& line) { return terminal_.Control(line); });
  }
  // Every answer to `lines`, "ok:TEXT" or "error:TEXT".
  std::vector<std::string> Send(const std::vector<std::string>& lines, bool* reached) {
    std::vector<std::string> answers;
    *reached =
        ptsim::SendControl(path_, lines, [&answers](const std::string&, const ptsim::Result& r) {
          answers.push_back((r.ok ? "ok:" : "error:") + r.text);
        }).ok;
    return answers;
  }

  pttest::TempDir temp_{"ptsim-control-test"};
  std::string path_;
  ptsim::Terminal terminal_;
  ptsim::ControlServer server_;
};

TEST_F(Socket, AnswersEachLineInOrderAndStopsAtTheFirstError) {
  const ptsim::Result started = Start();
  ASSERT_TRUE(started.ok) << started.text;
  bool reached = false;
  const std::vector<std::string> answers =
      Send({"sam8 atr 3B00", "sam8 state", "sam8 frobnicate", "sam8 remove"}, &reached);
  ASSERT_TRUE(reached);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], "ok:");
  EXPECT_EQ(answers[1], "ok:present idle");
  EXPECT_EQ(answers[2].rfind("error:", 0), 0u) << answers[2];
  // The line after the error was not sent: the SAM is still in.
  EXPECT_EQ(terminal_.Control("sam8 state").text, "present idle");
}

TEST_F(Socket, IsTheOwnersOnlyAndGoneAfterTheRun) {
  const ptsim::Result started = Start();
  ASSERT_TRUE(started.ok) << started.text;
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server_.Stop();
  EXPECT_NE(stat(path_.c_str(), &st), 0);
  bool reached = true;
  Send({"transcript"}, &reached);
  EXPECT_FALSE(reached);
}

TEST_F(Socket, ALiveRunIsNotTakenOverAndAStaleSocketIs) {
  const ptsim::Result started = Start();
  ASSERT_TRUE(started.ok) << started.text;
  ptsim::ControlServer second;
  const ptsim::Result taken = second.Start(path_, [](const std::string&) { return ptsim::Ok(); });
  EXPECT_FALSE(taken.ok);
  EXPECT_NE(taken.text.find("another run"), std::string::npos) << taken.text;
  server_.Stop();

  // A socket left by a run that ended without removing it.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  const ptsim::Result restarted = Start();
  ASSERT_TRUE(restarted.ok) << restarted.text;
  bool reached = false;
  EXPECT_EQ(Send({"written"}, &reached), std::vector<std::string>{"ok:0"});
  EXPECT_TRUE(reached);
}

TEST_F(Socket, AnOverLongLineIsRefusedAndHungUp) {
  const ptsim::Result started = Start();
  ASSERT_TRUE(started.ok) << started.text;
  bool reached = true;
  const std::vector<std::string> answers =
      Send({"sam8 atr " + std::string(ptsim::kMaxControlLine + 10, 'A'), "sam8 remove"}, &reached);
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers[0].rfind("error:", 0), 0u) << answers[0].substr(0, 80);
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(terminal_.Control("sam8 state").text, "present idle");
}

// A raw connection to the server, as any client makes one.
int Dial(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `line` on `fd` and reads its answer's header line, waiting at most
// `polls` polls of 10 ms; "" when none came (the server is held up).
std::string AskWithin(int fd, const std::string& line, int polls) {
  const std::string bytes = line + "\n";
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    return "";
  std::string in;
  for (int i = 0; i < polls && in.find('\n') == std::string::npos; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) != 1) continue;
    char buf[256];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return in.substr(0, in.find('\n'));
}

TEST_F(Socket, AClientThatDoesNotReadHoldsUpNoOther) {
  const ptsim::Result started = Start();
  ASSERT_TRUE(started.ok) << started.text;
  const int greedy = Dial(path_);
  ASSERT_GE(greedy, 0);
  // Lines whose answers (the help text) it never reads, far more than the
  // socket buffers hold; it sends what the server takes.
  fcntl(greedy, F_SETFL, O_NONBLOCK);
  const std::string line = "help\n";
  for (int i = 0; i < 20000; ++i) {
    if (send(greedy, line.data(), line.size(), MSG_NOSIGNAL) < 0) break;
  }
  const int other = Dial(path_);
  ASSERT_GE(other, 0);
  EXPECT_EQ(AskWithin(other, "written", 1000), "ok 1");
  EXPECT_EQ(AskWithin(other, "sam8 remove", 1000), "ok 0");
  close(other);
  close(greedy);
}

TEST_F(Socket, IdleClientsDoNotLockOutANewOne) {
  const ptsim::Result started = Start();
  ASSERT_TRUE(started.ok) << started.text;
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(Dial(path_));
    ASSERT_GE(idle.back(), 0);
    // Each one taken in before the next comes (the one idle the longest
    // makes room for a newcomer).
    EXPECT_EQ(AskWithin(idle.back(), "written", 1000), "ok 1");
  }
  const int ninth = Dial(path_);
  ASSERT_GE(ninth, 0);
  EXPECT_EQ(AskWithin(ninth, "written", 1000), "ok 1");
  close(ninth);
  for (int fd : idle) close(fd);
}

TEST_F(Socket, AClientIdlePastTheLimitIsHungUp) {
  server_.SetIdleLimit(std::chrono::milliseconds(20));
  const ptsim::Result started = Start();
  ASSERT_TRUE(started.ok) << started.text;
  const int fd = Dial(path_);
  ASSERT_GE(fd, 0);
  bool hung_up = false;
  for (int i = 0; i < 1000 && !hung_up; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) == 1) {
      char c;
      hung_up = recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
  }
  EXPECT_TRUE(hung_up);
  close(fd);
}

// A build without libpcsclite (the cross builds) runs, and its pcsc lines
// say why they cannot work, changing nothing.
TEST(PcscLines, WithoutLibpcscliteTheLinesSayWhy) {
  std::string why;
  if (ptsim::PcscAvailable(&why)) GTEST_SKIP() << "this build has libpcsclite (pcsc_tests use it)";
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("iccard insert").ok);
  const ptsim::Result readers = t.Control("pcsc readers");
  EXPECT_FALSE(readers.ok);
  EXPECT_EQ(readers.text, why);
  for (const char* slot : {"iccard", "sam8", "sam9", "nfc"}) {
    const ptsim::Result r = t.Control(std::string(slot) + " pcsc \"Any Reader 00 00\"");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, std::string(slot) + " pcsc: " + why);
  }
  EXPECT_EQ(t.Control("iccard state").text, "present idle mode=none") << "the slot's card stays";
  EXPECT_EQ(t.Control("pcsc readers all").text, "pcsc readers");
}

}  // namespace

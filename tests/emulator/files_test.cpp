// The files the emulator reads and writes for its user: only regular files,
// never a device, never through a link, never blocking; and the transcript's
// bound in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/files.h"
#include "emulator/terminal.h"
#include "emulator/transcript.h"
#include "emulator/models/printer.h"
#include "front_end.h"
#include "harness.h"
#include "temp_dir.h"

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }
  std::string Path(const std::string& name) const { return temp_.Path(name); }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Everything a test made goes with it, links and FIFOs included.
  pttest::TempDir temp_{"ptsim-files-test"};
  const std::string& dir_ = temp_.path();
};

// A FIFO with a reader: a write that went to it would be taken, so only the
// refusal tells that the emulator checked what it opened. Dumps and the
// panel's pictures alike.
TEST_F(Files, NothingIsWrittenToAFifo) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ptsim::Terminal t;
  ASSERT_TRUE(t.Control("nfc card mifare").ok);
  const ptsim::Result dump = t.Control("nfc save " + fifo);
  EXPECT_EQ(dump.text, "nfc save: " + fifo + ": not a regular file");
  EXPECT_FALSE(t.Control("panel screen " + fifo).ok);
  EXPECT_FALSE(t.Control("panel memory " + fifo).ok);
  char c;
  EXPECT_LE(read(reader, &c, 1), 0) << "bytes went into the FIFO";
  close(reader);
  // Without a reader an open for writing would wait for one.
  EXPECT_FALSE(t.Control("nfc save " + fifo).ok);
  EXPECT_FALSE(t.Control("panel screen " + fifo).ok);
}

TEST_F(Files, WritesReplaceTheFileWholeAndRefuseWhatIsNoFile) {
  const std::string file = Path("out.bin");
  Put(file, "an older and longer file");
  ASSERT_TRUE(ptsim::WriteFile(file, "new", 0600).ok);
  EXPECT_EQ(Get(file), "new");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const ptsim::Result device = ptsim::WriteFile("/dev/null", "x");
  EXPECT_EQ(device.text, "/dev/null: a device, not a file");
  EXPECT_EQ(ptsim::WriteFile(dir_, "x").text, dir_ + ": not a regular file");
  // A link at a path the user named is not written through, nor replaced.
  ASSERT_EQ(symlink(file.c_str(), Path("link").c_str()), 0);
  EXPECT_FALSE(ptsim::WriteFile(Path("link"), "x").ok);
  EXPECT_EQ(Get(file), "new");
}

TEST_F(Files, AFolderReplacesLinksPlantedInItWithoutFollowingThem) {
  const std::string precious = Path("precious");
  Put(precious, "keep me");
  const std::string out = Path("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(symlink(precious.c_str(), (out + "/transcript.txt").c_str()), 0);
  ASSERT_EQ(symlink(precious.c_str(), (out + "/receipt.txt").c_str()), 0);
  ptsim::Folder folder;
  ASSERT_TRUE(folder.Open(out).ok);
  int fd = -1;
  ASSERT_TRUE(folder.Create("transcript.txt", 0644, &fd).ok);
  ASSERT_EQ(write(fd, "line\n", 5), 5);
  close(fd);
  ASSERT_TRUE(folder.Write("receipt.txt", "total").ok);
  EXPECT_EQ(Get(precious), "keep me");
  struct stat st {};
  ASSERT_EQ(lstat((out + "/transcript.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Get(out + "/transcript.txt"), "line\n");
  EXPECT_EQ(Get(out + "/receipt.txt"), "total");
  // A FIFO planted there is refused, not opened.
  ASSERT_EQ(mkfifo((out + "/display.png").c_str(), 0600), 0);
  EXPECT_EQ(folder.Write("display.png", "x").text, out + "/display.png: not a regular file");
}

TEST_F(Files, AFolderIsAFolderAndNoLinkToOne) {
  ptsim::Folder folder;
  const std::string made = Path("new");
  EXPECT_TRUE(folder.Open(made).ok) << "made when missing";
  struct stat st {};
  EXPECT_EQ(stat(made.c_str(), &st), 0);
  Put(Path("file"), "x");
  EXPECT_EQ(folder.Open(Path("file")).text, Path("file") + ": not a folder");
  EXPECT_FALSE(folder.Open("/dev/null").ok);
  ASSERT_EQ(symlink(made.c_str(), Path("link").c_str()), 0);
  EXPECT_FALSE(folder.Open(Path("link")).ok);
}

TEST_F(Files, ReadsTakeRegularFilesUpToTheirBound) {
  std::string bytes;
  Put(Path("small"), "0123456789");
  ASSERT_TRUE(ptsim::ReadFile(Path("small"), 10, &bytes).ok);
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(ptsim::ReadFile(Path("small"), 9, &bytes).text,
            Path("small") + ": larger than 9 bytes");
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ptsim::ReadFile("/dev/zero", 1 << 20, &bytes).text, "/dev/zero: a device, not a file");
  EXPECT_EQ(ptsim::ReadFile(dir_, 1 << 20, &bytes).text, dir_ + ": not a regular file");
  // A FIFO without a writer: an open that waited for one would never end.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ptsim::ReadFile(Path("fifo"), 1 << 20, &bytes).text,
            Path("fifo") + ": not a regular file");
}

// A path in a control line is the user's own: a device is refused, whichever
// way the path reaches it, and the terminal's own nodes, which the device
// shim serves in this process as in a JVM with ptsim.Emulator, are reached
// only by the program's opens, never by the emulator's files.
TEST_F(Files, ControlLinesRefuseDevicePaths) {
  pttest::Emulated emu;
  ASSERT_TRUE(emu.ok()) << emu.error();
  emu.Control("nfc card mifare");
  ASSERT_EQ(symlink("/dev/urandom", Path("random-link").c_str()), 0);
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
  const bool had_uart = access("/dev/ttyMT3", F_OK) == 0;
  std::vector<std::string> verbs = {"nfc save",    "nfc load",    "panel screen",
                                    "panel memory", "iccard load", "sam8 load",
                                    "nfc card chip"};
  if (ptsim::Printer::kRenders) verbs.push_back("printer render");
  const std::vector<std::string> paths = {
      "/dev/null", "/dev/urandom", "/dev/random", "/dev/ttyMT3", "/dev/mtgpio", "/dev/spiminilcd",
      "/dev/shm/dump.bin", "/dev/../dev/zero", "//dev/null", Path("sub") + "/../../../dev/null",
      Path("random-link")};
  for (const std::string& verb : verbs) {
    for (const std::string& path : paths) {
      const ptsim::Result r = emu.terminal().Control(verb + " \"" + path + "\"");
      EXPECT_FALSE(r.ok) << verb << " " << path;
      EXPECT_NE(r.text.find("a device, not a file"), std::string::npos)
          << verb << " " << path << ": " << r.text;
    }
  }
  // A relative path from within /dev is as much a device path.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/dev"), 0);
  const ptsim::Result relative = emu.terminal().Control("nfc save ttyMT3");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relative.text, "nfc save: ttyMT3: a device, not a file");
  // Nothing was made in /dev, and none of the terminal's nodes was opened.
  EXPECT_EQ(access("/dev/ttyMT3", F_OK) == 0, had_uart);
  EXPECT_EQ(access("/dev/shm/dump.bin", F_OK), -1);
  EXPECT_EQ(pttest::NodeDescriptors("/dev/mtgpio"), 0);
  EXPECT_EQ(pttest::NodeDescriptors("/dev/spiminilcd"), 0);
  EXPECT_EQ(pttest::Untimed(emu.Control("transcript")), "");
  // A file beside them is still written.
  EXPECT_TRUE(emu.terminal().Control("nfc save " + Path("dump.bin")).ok);
}

// Card files through the control line, as a scenario loads them.
TEST_F(Files, CardFilesAreRegularFilesOfBoundedSize) {
  ptsim::Terminal t;
  EXPECT_EQ(t.Control("iccard load /dev/zero").text,
            "iccard load /dev/zero: cannot read it (a device, not a file)");
  Put(Path("big.txt"), std::string((1 << 20) + 1, '#'));
  EXPECT_EQ(t.Control("sam8 load " + Path("big.txt")).text,
            "sam8 load " + Path("big.txt") + ": cannot read it (larger than 1 MiB)");
  EXPECT_FALSE(t.Control("nfc load /dev/zero").ok);
}

// The transcript keeps its last entries up to its bound, and says how many
// it dropped; a stream gets every one.
TEST(TranscriptBound, KeepsTheLastEntriesAndSaysHowManyWentFirst) {
  // The default bound, with frames of the largest size.
  ptsim::Transcript t;
  const ptsim::Bytes frame(4096, 0x5A);
  const int added = static_cast<int>(ptsim::Transcript::kKept / frame.size()) + 100;
  for (int i = 0; i < added; ++i) t.Add(ptsim::EntryKind::kRequest, 3, frame, std::to_string(i));
  const std::vector<ptsim::Entry> kept = t.Entries();
  ASSERT_FALSE(kept.empty());
  EXPECT_LT(kept.size(), static_cast<size_t>(added));
  EXPECT_EQ(kept.back().text, std::to_string(added - 1));
  EXPECT_EQ(t.dropped() + kept.size(), static_cast<uint64_t>(added));

  // What the query renders then starts with a note of the dropped ones.
  ptsim::Transcript small;
  small.SetKept(16 << 10);
  for (int i = 0; i < 1000; ++i) small.Add(ptsim::EntryKind::kNote, -1, {}, std::to_string(i));
  const std::string rendered = small.Render();
  const std::string first = rendered.substr(0, rendered.find('\n'));
  EXPECT_NE(first.find("-- " + std::to_string(small.dropped()) +
                       " earlier entries dropped: the transcript keeps its last 16 KiB"),
            std::string::npos)
      << first;
  EXPECT_NE(rendered.find("-- 999\n"), std::string::npos);
}

TEST_F(Files, AStreamedTranscriptHoldsEveryEntryAsItIsAdded) {
  ptsim::Transcript t;
  t.SetKept(4096);
  t.Add(ptsim::EntryKind::kNote, -1, {}, "before the stream");
  const int fd = open(Path("transcript.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  t.StreamTo(fd);
  for (int i = 0; i < 200; ++i)
    t.Add(ptsim::EntryKind::kNote, -1, {}, "entry " + std::to_string(i));
  // Read before the stream ends: the file is written as the run goes (by
  // a thread of its own, so it may take a few looks).
  std::string file;
  for (int looks = 0; looks < 2000 && file.find("-- entry 199\n") == std::string::npos; ++looks) {
    if (looks > 0) usleep(1000);
    file = Get(Path("transcript.txt"));
  }
  t.StreamTo(-1);
  close(fd);
  EXPECT_NE(file.find("-- before the stream\n"), std::string::npos);
  EXPECT_NE(file.find("-- entry 0\n"), std::string::npos);
  EXPECT_NE(file.find("-- entry 199\n"), std::string::npos);
  EXPECT_GT(t.dropped(), 0u);
  EXPECT_LT(t.Render().size(), file.size());
}

}  // namespace

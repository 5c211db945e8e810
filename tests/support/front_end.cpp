/*
 * Brings the emulator and library up and down around each test, and turns recorded traffic into
 * plain values that can be compared. RequestsHex and RepliesSent cover the two directions of the
 * exchange, while Untimed and RowName only rewrite strings.
 */
#include "front_end.h"

#include <algorithm>
#include <cctype>

#include "emulator/frame.h"
#include "emulator/transcript.h"

namespace pttest {

void FrontEnd::SetUp() {
  ASSERT_TRUE(emu_.ok()) << emu_.error();
  lib_ = std::make_unique<Library>(target_.file);
  BeforeOpen();
  ASSERT_EQ(emu_.Connect(*lib_, target_.port, [&] { return Open(); }), target_.opened)
      << target_.cls << ".open";
  // Capture begins after the open, so the lines the open logs are not among those a test takes.
  CaptureLog();
  emu_.ClearTranscript();
}

void FrontEnd::TearDown() {
  // A read hook of the test may hold its locals: no read may run it now.
  StopWatchingReads();
  std::string why;
  EXPECT_TRUE(jni_.AllReleasedCleanly(&why)) << why;
  // The library is null when SetUp stopped at the emulator check.
  if (lib_) Close();
}

std::string FrontEnd::JniName(const std::string& method) const {
  return std::string("Java_android_pt_") + target_.cls + "_" + method;
}

std::vector<std::string> FrontEnd::Log(int priority) { return LogTexts(TakeLog(), priority); }

Bytes FrontEnd::Head(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

std::vector<std::string> FrontEnd::RequestsHex() {
  std::vector<std::string> out;
  for (const ptsim::Bytes& b : emu_.Requests()) {
    std::string hex;
    for (char c : ptsim::Hex(b)) {
      if (c != ' ') hex += c;
    }
    out.push_back(hex);
  }
  return out;
}

Bytes FrontEnd::RepliesSent() {
  emu_.terminal().controller().Sync();
  Bytes out;
  for (const ptsim::Entry& e : emu_.terminal().transcript().Entries()) {
    if (e.kind == ptsim::EntryKind::kReply) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  return out;
}

std::string Untimed(const std::string& transcript) {
  std::string out;
  size_t pos = 0;
  while (pos < transcript.size()) {
    size_t end = transcript.find('\n', pos);
    if (end == std::string::npos) end = transcript.size();
    std::string line = transcript.substr(pos, end - pos);
    // The offset is right-aligned seconds followed by one blank.
    size_t first = line.find_first_not_of(' ');
    size_t blank = first == std::string::npos ? std::string::npos : line.find(' ', first);
    // In "   0.004 GPIO", `first` is 3 and `blank` is 8, which is also the first character outside
    // the digits and dot, so the text from 9 on is kept. A line that starts with a word stays
    // whole, indentation included.
    if (blank != std::string::npos &&
        line.find_first_not_of("0123456789.", first) == blank) {
      line = line.substr(blank + 1);
    }
    out += line;
    if (end < transcript.size()) out += '\n';
    pos = end + 1;
  }
  return out;
}

// A run of other characters becomes one underscore, and none leads or trails. Names differing only
// there, such as "a b" and "a-b", would collide, and GoogleTest requires unique ones.
std::string RowName(const std::string& name) {
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "row" : out;
}

}  // namespace pttest

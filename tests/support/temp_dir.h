// A folder of a test's own: made under $TMPDIR (/tmp when unset) when the
// TempDir is made, and removed with everything in it (links, FIFOs and
// sockets included, never what a link points to) when it goes. The one way
// the suites make a folder; a test that needs one holds a TempDir, as a
// member of its fixture or a local.
#ifndef PTTEST_TEMP_DIR_H
#define PTTEST_TEMP_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace pttest {

class TempDir {
 public:
  // `prefix` names the folder ("/tmp/PREFIX-a1B2c3") after the test that made it.
  explicit TempDir(const std::string& prefix = "pttest") {
    const char* tmp = getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty() && !keep_) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Whether the folder was made (a test asserts it first).
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // `name` in the folder.
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Leaves the folder in place (for a person to look at what a test made).
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace pttest

#endif

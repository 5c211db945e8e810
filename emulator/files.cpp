#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ptsim {

namespace {

std::string Why(const std::string& shown, int err) { return shown + ": " + strerror(err); }

std::string SizeText(size_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= (1u << 10) && n % (1u << 10) == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

// Why a device is refused: the terminal's nodes (/dev/ttyMT3, /dev/mtgpio)
// are reached only by the program's own opens, and no other device holds a
// file.
std::string DeviceWhy(const std::string& shown) { return shown + ": a device, not a file"; }

bool IsDevice(const struct stat& st) { return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode); }

// Whether `path`, as it reads (from the working folder when relative, "."
// and ".." taken by the words), names /dev or something in it.
bool UnderDev(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    full = std::string(cwd) + "/" + full;
  }
  std::vector<std::string> words;
  for (size_t at = 0; at <= full.size();) {
    size_t end = full.find('/', at);
    if (end == std::string::npos) end = full.size();
    const std::string word = full.substr(at, end - at);
    if (word == "..") {
      if (!words.empty()) words.pop_back();
    } else if (!word.empty() && word != ".") {
      words.push_back(word);
    }
    at = end + 1;
  }
  return !words.empty() && words[0] == "dev";
}

// Whether the open folder `dir` is /dev itself (reached through a link, say).
bool IsDevFolder(int dir) {
  struct stat a {}, b {};
  return fstat(dir, &a) == 0 && stat("/dev", &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts a new file holding `bytes` at `name` in the folder `dir`: made beside
// it under a name of its own, then renamed over it. With `keep`, the new file
// stays open for more writes (*keep); otherwise it is closed. A symbolic link
// at `name` is replaced with `links` (a folder of the emulator's own, where
// any link was planted), refused otherwise (a path the user named).
Result Replace(int dir, const std::string& name, const std::string& shown, std::string_view bytes,
               mode_t mode, bool links, int* keep) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Error(shown + ": not a file name");
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode) && !links)
      return Error(shown + ": a symbolic link (files are not written through one)");
    if (IsDevice(st)) return Error(DeviceWhy(shown));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return Error(shown + ": not a regular file");
  } else if (errno != ENOENT) {
    return Error(Why(shown, errno));
  }
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temp = "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                mode);
    if (fd < 0 && errno != EEXIST) return Error(Why(shown, errno));
  }
  if (fd < 0) return Error(Why(shown, EEXIST));
  // Made with O_EXCL, so it is a new file of ours; the check costs nothing.
  struct stat made {};
  bool ok = fstat(fd, &made) == 0 && S_ISREG(made.st_mode);
  int err = ok ? 0 : EINVAL;
  if (ok && !WriteAll(fd, bytes)) {
    ok = false;
    err = errno != 0 ? errno : EIO;
  }
  if (ok && keep == nullptr && close(fd) != 0) {
    ok = false;
    err = errno;
    fd = -1;
  } else if (keep == nullptr) {
    fd = -1;
  }
  if (ok && renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (fd >= 0) close(fd);
    unlinkat(dir, temp.c_str(), 0);
    return Error(Why(shown, err));
  }
  if (keep != nullptr) *keep = fd;
  return Ok();
}

}  // namespace

Result RefuseDevice(const std::string& path) {
  struct stat st {};
  if (UnderDev(path) || (stat(path.c_str(), &st) == 0 && IsDevice(st))) return Error(DeviceWhy(path));
  return Ok();
}

Result ReadFile(const std::string& path, size_t max, std::string* bytes) {
  bytes->clear();
  if (Result r = RefuseDevice(path); !r.ok) return r;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error(Why(path, errno));
  struct stat st {};
  Result r = Ok();
  if (fstat(fd, &st) != 0) {
    r = Error(Why(path, errno));
  } else if (IsDevice(st)) {
    r = Error(DeviceWhy(path));
  } else if (!S_ISREG(st.st_mode)) {
    r = Error(path + ": not a regular file");
  } else if (static_cast<unsigned long long>(st.st_size) > max) {
    r = Error(path + ": larger than " + SizeText(max));
  } else {
    // One byte more than the bound, so that a file that grew shows.
    char buf[8192];
    while (r.ok) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) r = Error(Why(path, errno));
      if (n <= 0) break;
      bytes->append(buf, static_cast<size_t>(n));
      if (bytes->size() > max) r = Error(path + ": larger than " + SizeText(max));
    }
  }
  close(fd);
  if (!r.ok) bytes->clear();
  return r;
}

Result WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  if (Result r = RefuseDevice(path); !r.ok) return r;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error(Why(path, errno));
  if (IsDevFolder(fd)) {
    close(fd);
    return Error(DeviceWhy(path));
  }
  Result r = Replace(fd, name, path, bytes, mode, false, nullptr);
  close(fd);
  return r;
}

Folder::~Folder() {
  if (fd_ >= 0) close(fd_);
}

Result Folder::Open(const std::string& path) { return OpenAt(AT_FDCWD, path, path); }

Result Folder::OpenSub(const std::string& name, Folder* sub) const {
  return sub->OpenAt(fd_, name, path_ + "/" + name);
}

Result Folder::OpenAt(int dir, const std::string& name, const std::string& shown) {
  if (fd_ >= 0) close(fd_);
  path_ = shown;
  fd_ = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0 && errno == ENOENT && mkdirat(dir, name.c_str(), 0755) == 0)
    fd_ = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ >= 0) return Ok();
  if (errno == ENOTDIR) return Error(shown + ": not a folder");
  if (errno == ELOOP) return Error(shown + ": a symbolic link, not a folder");
  return Error(Why(shown, errno));
}

std::vector<std::string> Folder::Names() const {
  std::vector<std::string> names;
  const int fd = fd_ >= 0 ? openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    if (fd >= 0) close(fd);
    return names;
  }
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

Result Folder::Write(const std::string& name, std::string_view bytes, mode_t mode) const {
  return Replace(fd_, name, path_ + "/" + name, bytes, mode, true, nullptr);
}

Result Folder::Create(const std::string& name, mode_t mode, int* fd) const {
  return Replace(fd_, name, path_ + "/" + name, {}, mode, true, fd);
}

void Folder::Remove(const std::string& name) const { unlinkat(fd_, name.c_str(), 0); }

}  // namespace ptsim

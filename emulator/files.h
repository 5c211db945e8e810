// The files the emulator reads and writes for its user: scenario and card
// files, card dumps, transcripts, receipts and pictures.
//
// Whatever a path names, the emulator never blocks on it, never writes
// through a link and never opens a device:
// - a path the user named (a control line's, the scenario's) that is a
//   device is refused: anything under /dev as the path reads (the terminal's
//   nodes /dev/ttyMT0..3, /dev/mtgpio and /dev/spiminilcd are reached only by
//   the program's own opens; /dev/null, /dev/urandom hold no file), and a
//   character or block device anywhere (a link to one followed);
// - a file is read only when the opened descriptor is a regular file (a FIFO,
//   a device such as /dev/zero, a folder are refused), and only up to a bound;
// - a file is written as a new file beside the old one, made without
//   following a link, and renamed over it, so the old file is never seen half
//   written. A name that holds anything but a regular file (a FIFO, a
//   device, a folder) is refused; so is a symbolic link at a path the user
//   named, while one in an output Folder (where only someone else can have
//   planted it) is replaced, never followed.
#ifndef PTSIM_FILES_H
#define PTSIM_FILES_H

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace ptsim {

// Refused ("PATH: a device, not a file") when `path` names a device as above.
Result RefuseDevice(const std::string& path);

// The regular file at `path`, whole, into *bytes; refused when it holds more
// than `max` bytes. Errors read "PATH: why".
Result ReadFile(const std::string& path, size_t max, std::string* bytes);

// Writes `bytes` as the file at `path` (see above); `mode` is that of a new
// file, as umask leaves it. Errors read "PATH: why".
Result WriteFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// A folder that output files go into, opened once: a folder replaced under
// the emulator later (by a link, say) does not move where they go.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens `path`, made first (0755) when it does not exist; fails when it is
  // not a folder, or is a symbolic link.
  Result Open(const std::string& path);
  bool open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Writes `bytes` as the file `name` in the folder (see above).
  Result Write(const std::string& name, std::string_view bytes, mode_t mode = 0644) const;
  // Makes the file `name` in the folder, empty, in place of what was there
  // (see above), and opens it for writing as a run goes: *fd, the caller's
  // to close.
  Result Create(const std::string& name, mode_t mode, int* fd) const;
  // Removes the file `name`, if there is one (a link: the link).
  void Remove(const std::string& name) const;
  // The names in the folder, "." and ".." left out.
  std::vector<std::string> Names() const;
  // Opens the folder `name` in this one into *sub, made first (0755) when it
  // does not exist; fails when it is not a folder, or is a symbolic link.
  Result OpenSub(const std::string& name, Folder* sub) const;

 private:
  Result OpenAt(int dir, const std::string& name, const std::string& shown);

  int fd_ = -1;
  std::string path_;
};

}  // namespace ptsim

#endif

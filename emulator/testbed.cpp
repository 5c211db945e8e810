#include "testbed.h"

#ifdef PTSIM_HAVE_UMOCKDEV
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#endif

namespace ptsim {

#ifdef PTSIM_HAVE_UMOCKDEV

// umockdev_in_mock_environment() only answers true once a testbed exists, so
// look for the preload itself.
bool Testbed::Available() {
  const char* preload = getenv("LD_PRELOAD");
  return preload != nullptr && strstr(preload, "libumockdev-preload") != nullptr;
}

Testbed::Testbed() {
  if (!Available()) {
    error_ = "not running under umockdev-wrapper";
    return;
  }
  bed_ = umockdev_testbed_new();
  for (int i = 0; i < 4; ++i) {
    // A tty node without recorded contents becomes a pty.
    const std::string n = "ttyMT" + std::to_string(i);
    const std::string record = "P: /devices/virtual/tty/" + n + "\nN: " + n + "\nE: DEVNAME=/dev/" +
                               n + "\nE: SUBSYSTEM=tty\n\n";
    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(bed_, record.c_str(), &err)) {
      error_ = err != nullptr ? err->message : "umockdev_testbed_add_from_string failed";
      if (err != nullptr) g_error_free(err);
      return;
    }
  }
  ok_ = true;
}

Testbed::~Testbed() {
  if (bed_ != nullptr) g_object_unref(bed_);
}

int Testbed::UartFd(int index) const {
  if (!ok_ || index < 0 || index > 3) return -1;
  const std::string node = "/dev/ttyMT" + std::to_string(index);
  return umockdev_testbed_get_dev_fd(bed_, node.c_str());
}

#else  // no umockdev on this build: ports come from the caller's ptys

bool Testbed::Available() { return false; }
Testbed::Testbed() { error_ = "built without umockdev"; }
Testbed::~Testbed() = default;
int Testbed::UartFd(int) const { return -1; }

#endif

}  // namespace ptsim

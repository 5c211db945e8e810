#include "testbed.h"

#include "devices/gpio.h"

#ifdef PTSIM_HAVE_UMOCKDEV
#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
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
  if (bed_ != nullptr && gpio_handler_ != nullptr)
    umockdev_testbed_detach_ioctl(bed_, GpioDriver::kNode, nullptr);
  if (gpio_handler_ != nullptr) g_object_unref(gpio_handler_);
  if (bed_ != nullptr) {
    // The testbed does not close the pty masters behind its nodes when it is
    // freed: a process that makes one testbed after another (a suite, one per
    // test) would run the system out of ptys. Nothing else holds them once
    // the controller has stopped.
    for (int i = 0; i < 4; ++i) CloseNode(("/dev/ttyMT" + std::to_string(i)).c_str());
    if (gpio_handler_ != nullptr) CloseNode(GpioDriver::kNode);
    g_object_unref(bed_);
  }
}

void Testbed::CloseNode(const char* node) {
  const int fd = umockdev_testbed_get_dev_fd(bed_, node);
  if (fd >= 0) close(fd);
}

namespace {

// umockdev's worker thread hands over each ioctl of /dev/mtgpio. The requests
// are by value: the argument arrives as the integer itself, in the first
// bytes of the argument data.
gboolean HandleGpioIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto* gpio = static_cast<GpioDriver*>(user);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  unsigned long arg = 0;
  if (data != nullptr && data->data != nullptr && data->data_len > 0) {
    memcpy(&arg, data->data, std::min(sizeof arg, static_cast<size_t>(data->data_len)));
  }
  int err = 0;
  const long result = gpio->Ioctl(request, arg, &err);
  umockdev_ioctl_client_complete(client, result, err);
  return TRUE;
}

}  // namespace

bool Testbed::ServeGpio(GpioDriver* gpio) {
  if (!ok_ || gpio_handler_ != nullptr) return false;
  const char* record =
      "P: /devices/virtual/misc/mtgpio\nN: mtgpio\nE: DEVNAME=/dev/mtgpio\n"
      "E: SUBSYSTEM=misc\n\n";
  GError* err = nullptr;
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(HandleGpioIoctl), gpio);
  if (!umockdev_testbed_add_from_string(bed_, record, &err) ||
      !umockdev_testbed_attach_ioctl(bed_, GpioDriver::kNode, handler, &err)) {
    error_ = err != nullptr ? err->message : "cannot serve /dev/mtgpio";
    if (err != nullptr) g_error_free(err);
    g_object_unref(handler);
    return false;
  }
  gpio_handler_ = handler;
  // A missing node is one that is not there: the node is moved aside in the
  // testbed's /dev, so an open fails with ENOENT as on a terminal without
  // the driver, and moved back when it returns.
  gchar* root = umockdev_testbed_get_root_dir(bed_);
  const std::string node = std::string(root) + GpioDriver::kNode;
  const std::string aside = std::string(root) + "/dev/.mtgpio-missing";
  g_free(root);
  gpio->OnPresence([node, aside](bool present) {
    if (present)
      rename(aside.c_str(), node.c_str());
    else
      rename(node.c_str(), aside.c_str());
  });
  return true;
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
bool Testbed::ServeGpio(GpioDriver*) { return false; }

#endif

}  // namespace ptsim

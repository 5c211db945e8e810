#include "testbed.h"

#include <functional>

#include "devices/gpio.h"
#include "devices/panel.h"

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

Testbed::Testbed() = default;

Result Testbed::Start() {
  if (!Available()) return Error("not running under umockdev-wrapper");
  if (bed_ != nullptr) return Error("the testbed is already started");
  bed_ = umockdev_testbed_new();
  for (int i = 0; i < 4; ++i) {
    // A tty node without recorded contents becomes a pty.
    const std::string n = "ttyMT" + std::to_string(i);
    const std::string record = "P: /devices/virtual/tty/" + n + "\nN: " + n + "\nE: DEVNAME=/dev/" +
                               n + "\nE: SUBSYSTEM=tty\n\n";
    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(bed_, record.c_str(), &err)) {
      const Result r =
          Error(err != nullptr ? err->message : "umockdev_testbed_add_from_string failed");
      if (err != nullptr) g_error_free(err);
      return r;
    }
  }
  ok_ = true;
  return Ok();
}

Testbed::~Testbed() {
  if (bed_ != nullptr && gpio_handler_ != nullptr)
    umockdev_testbed_detach_ioctl(bed_, GpioDriver::kNode, nullptr);
  if (gpio_handler_ != nullptr) g_object_unref(gpio_handler_);
  if (bed_ != nullptr && spi_handler_ != nullptr)
    umockdev_testbed_detach_ioctl(bed_, Panel::kNode, nullptr);
  if (spi_handler_ != nullptr) g_object_unref(spi_handler_);
  if (bed_ != nullptr) {
    // The testbed does not close the pty masters behind its nodes when it is
    // freed: a process that makes one testbed after another (a suite, one per
    // test) would run the system out of ptys. Nothing else holds them once
    // the controller has stopped.
    for (int i = 0; i < 4; ++i) CloseNode(("/dev/ttyMT" + std::to_string(i)).c_str());
    if (gpio_handler_ != nullptr) CloseNode(GpioDriver::kNode);
    if (spi_handler_ != nullptr) CloseNode(Panel::kNode);
    g_object_unref(bed_);
  }
}

void Testbed::CloseNode(const char* node) {
  const int fd = umockdev_testbed_get_dev_fd(bed_, node);
  if (fd >= 0) close(fd);
}

namespace {

// The requests of both device nodes are by value: the argument arrives as
// the integer itself, in the first bytes of the argument data.
unsigned long ByValueArg(UMockdevIoctlClient* client) {
  UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  unsigned long arg = 0;
  if (data != nullptr && data->data != nullptr && data->data_len > 0) {
    memcpy(&arg, data->data, std::min(sizeof arg, static_cast<size_t>(data->data_len)));
  }
  return arg;
}

// umockdev's worker thread hands over each ioctl of /dev/mtgpio.
gboolean HandleGpioIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto* gpio = static_cast<GpioDriver*>(user);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  const unsigned long arg = ByValueArg(client);
  int err = 0;
  const long result = gpio->Ioctl(request, arg, &err);
  umockdev_ioctl_client_complete(client, result, err);
  return TRUE;
}

}  // namespace

Result Testbed::ServeGpio(GpioDriver* gpio) {
  if (!ok_ || gpio_handler_ != nullptr)
    return Error(std::string("cannot serve ") + GpioDriver::kNode);
  const char* record =
      "P: /devices/virtual/misc/mtgpio\nN: mtgpio\nE: DEVNAME=/dev/mtgpio\n"
      "E: SUBSYSTEM=misc\n\n";
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(HandleGpioIoctl), gpio);
  if (Result r = AttachNode(record, GpioDriver::kNode, handler); !r.ok) return r;
  gpio_handler_ = handler;
  gpio->OnPresence(HideWhenMissing(GpioDriver::kNode));
  return Ok();
}

namespace {

// Each write on /dev/spiminilcd, with its bytes, on umockdev's worker thread:
// the library waits for it to complete before its next GPIO request, so the
// panel reads line 61 as the library left it for this write.
gboolean HandleSpiWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto* panel = static_cast<Panel*>(user);
  UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  const size_t n = data != nullptr ? static_cast<size_t>(data->data_len) : 0;
  if (n > 0) panel->Write(data->data, n);
  umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
  return TRUE;
}

gboolean HandleSpiIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto* panel = static_cast<Panel*>(user);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  umockdev_ioctl_client_complete(client, panel->Ioctl(request, ByValueArg(client)), 0);
  return TRUE;
}

}  // namespace

Result Testbed::ServeSpi(Panel* panel) {
  if (!ok_ || spi_handler_ != nullptr) return Error(std::string("cannot serve ") + Panel::kNode);
  const char* record =
      "P: /devices/virtual/misc/spiminilcd\nN: spiminilcd\nE: DEVNAME=/dev/spiminilcd\n"
      "E: SUBSYSTEM=misc\n\n";
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-write", G_CALLBACK(HandleSpiWrite), panel);
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(HandleSpiIoctl), panel);
  if (Result r = AttachNode(record, Panel::kNode, handler); !r.ok) return r;
  spi_handler_ = handler;
  panel->OnPresence(HideWhenMissing(Panel::kNode));
  return Ok();
}

Result Testbed::AttachNode(const char* record, const char* node, void* handler) {
  auto* base = static_cast<UMockdevIoctlBase*>(handler);
  GError* err = nullptr;
  if (!umockdev_testbed_add_from_string(bed_, record, &err) ||
      !umockdev_testbed_attach_ioctl(bed_, node, base, &err)) {
    const Result r = Error(err != nullptr ? err->message : std::string("cannot serve ") + node);
    if (err != nullptr) g_error_free(err);
    g_object_unref(base);
    return r;
  }
  return Ok();
}

// A missing node is one that is not there: the node is moved aside in the
// testbed's /dev, so an open fails with ENOENT as on a terminal without the
// device, and moved back when it returns.
std::function<void(bool)> Testbed::HideWhenMissing(const char* node) const {
  gchar* root = umockdev_testbed_get_root_dir(bed_);
  const std::string path = std::string(root) + node;
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::string aside = std::string(root) + "/dev/." + name + "-missing";
  g_free(root);
  return [path, aside](bool present) {
    if (present)
      rename(aside.c_str(), path.c_str());
    else
      rename(path.c_str(), aside.c_str());
  };
}

int Testbed::UartFd(int index) const {
  if (!ok_ || index < 0 || index > 3) return -1;
  const std::string node = "/dev/ttyMT" + std::to_string(index);
  return umockdev_testbed_get_dev_fd(bed_, node.c_str());
}

#else  // no umockdev on this build: ports come from the caller's ptys

bool Testbed::Available() { return false; }
Testbed::Testbed() = default;
Testbed::~Testbed() = default;
Result Testbed::Start() { return Error("built without umockdev"); }
int Testbed::UartFd(int) const { return -1; }
Result Testbed::ServeGpio(GpioDriver*) { return Error("built without umockdev"); }
Result Testbed::ServeSpi(Panel*) { return Error("built without umockdev"); }

#endif

}  // namespace ptsim

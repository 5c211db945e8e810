#include "testbed.h"

#include <functional>

#include "devices/server.h"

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
  for (const Served& s : served_) {
    if (bed_ != nullptr) umockdev_testbed_detach_ioctl(bed_, s.path.c_str(), nullptr);
    g_object_unref(s.handler);
  }
  if (bed_ != nullptr) {
    // The testbed does not close the pty masters behind its nodes when it is
    // freed: a process that makes one testbed after another (a suite, one per
    // test) would run the system out of ptys. Nothing else holds them once
    // the controller has stopped.
    for (int i = 0; i < 4; ++i) CloseNode(("/dev/ttyMT" + std::to_string(i)).c_str());
    for (const Served& s : served_) CloseNode(s.path.c_str());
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

// umockdev's worker thread hands over each ioctl and write of a node. A
// write completes before the program's next call, so the panel reads line
// 61 as the program left it for this write.
using NodeOf = std::pair<DeviceServer*, int>;

gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  const auto* served = static_cast<const NodeOf*>(user);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  int err = 0;
  const long result = served->first->Ioctl(served->second, request, ByValueArg(client), &err);
  umockdev_ioctl_client_complete(client, result, result < 0 ? err : 0);
  return TRUE;
}

gboolean HandleWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  const auto* served = static_cast<const NodeOf*>(user);
  UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  const size_t n = data != nullptr ? static_cast<size_t>(data->data_len) : 0;
  int err = 0;
  const long result = served->first->Write(served->second, n > 0 ? data->data : nullptr, n, &err);
  umockdev_ioctl_client_complete(client, result, result < 0 ? err : 0);
  return TRUE;
}

}  // namespace

Result Testbed::ServeNode(DeviceServer* server, int node) {
  const std::string path = server->device(node)->node();
  if (!ok_) return Error("cannot serve " + path);
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::string record = "P: /devices/virtual/misc/" + name + "\nN: " + name +
                             "\nE: DEVNAME=" + path + "\nE: SUBSYSTEM=misc\n\n";
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  auto* user = new NodeOf(server, node);
  g_object_set_data_full(G_OBJECT(handler), "ptsim-node", user,
                         [](gpointer p) { delete static_cast<NodeOf*>(p); });
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(HandleIoctl), user);
  g_signal_connect(handler, "handle-write", G_CALLBACK(HandleWrite), user);
  GError* err = nullptr;
  if (!umockdev_testbed_add_from_string(bed_, record.c_str(), &err) ||
      !umockdev_testbed_attach_ioctl(bed_, path.c_str(), handler, &err)) {
    const Result r = Error(err != nullptr ? err->message : "cannot serve " + path);
    if (err != nullptr) g_error_free(err);
    g_object_unref(handler);
    return r;
  }
  served_.push_back(Served{path, handler});
  server->device(node)->OnPresence(HideWhenMissing(path.c_str()));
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
Result Testbed::ServeNode(DeviceServer*, int) { return Error("built without umockdev"); }

#endif

}  // namespace ptsim

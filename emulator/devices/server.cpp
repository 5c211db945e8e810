#include "devices/server.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "devices/shim.h"

namespace ptsim {

namespace {

// The node's name in /dev: "mtgpio".
std::string BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// ---- the in-process form ---------------------------------------------------


int OpsOpen(void* ctx, const char* path, int flags, int* node) {
  auto* server = static_cast<DeviceServer*>(ctx);
  const int n = server->Find(path);
  if (n < 0) {
    const char* pty = server->FindUart(path);
    if (pty == nullptr) return -2;
    if (!server->UartPresent(path)) {
      errno = ENOENT;  // "node PATH absent": as on a terminal without that UART
      return -1;
    }
    // A plain descriptor of the pty's slave: the shim leaves its calls alone.
    *node = -1;
    return channel::OpenUartPty(pty, flags);
  }
  int err = 0;
  const int fd = server->OpenNode(n, flags, &err);
  if (fd < 0) {
    errno = err;
    return -1;
  }
  *node = n;
  return fd;
}

long OpsWrite(void* ctx, int node, const void* bytes, size_t n, int* err) {
  return static_cast<DeviceServer*>(ctx)->Write(node, static_cast<const uint8_t*>(bytes), n, err);
}

long OpsIoctl(void* ctx, int node, unsigned long request, unsigned long arg, int* err) {
  return static_cast<DeviceServer*>(ctx)->Ioctl(node, request, arg, err);
}

void OpsPrint(void* ctx, const void* bytes, size_t n) {
  static_cast<DeviceServer*>(ctx)->Print(static_cast<const uint8_t*>(bytes), n);
}

const ptsim_device_ops kOps = {OpsOpen, OpsWrite, OpsIoctl, OpsPrint};

using AttachFn = void (*)(const ptsim_device_ops*, void*);

AttachFn FindShim() {
  return reinterpret_cast<AttachFn>(dlsym(RTLD_DEFAULT, PTSIM_DEVICES_ATTACH));
}

void CopyPath(char* to, const std::string& from) {
  memset(to, 0, channel::kPathBytes);
  memcpy(to, from.data(), std::min(from.size(), channel::kPathBytes - 1));
}

long FutexWait(std::atomic<uint32_t>* word, uint32_t value, int ms) {
  const timespec t{ms / 1000, (ms % 1000) * 1000000L};
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, value,
                 ms < 0 ? nullptr : &t, nullptr, 0);
}

}  // namespace

namespace {

// What a signal that ends ptsim leaves behind otherwise: the channel's files
// and folder. Fixed buffers, so that the handler only calls what is safe in
// a signal handler.
// The ring, the lock files and the folder.
constexpr int kLeftovers = channel::kMaxNodes + 2;
char g_leftovers[kLeftovers][4096];
channel::Header* g_served_ring = nullptr;

void RemoveLeftovers(int sig) {
  if (g_served_ring != nullptr) g_served_ring->closed.store(1);
  for (int i = 0; i + 1 < kLeftovers; ++i) {
    if (g_leftovers[i][0] != '\0') unlink(g_leftovers[i]);
  }
  if (g_leftovers[kLeftovers - 1][0] != '\0') rmdir(g_leftovers[kLeftovers - 1]);
  signal(sig, SIG_DFL);
  raise(sig);
}

void CopyLeftover(int i, const std::string& path) {
  snprintf(g_leftovers[i], sizeof g_leftovers[i], "%s", path.c_str());
}

}  // namespace

DeviceServer::~DeviceServer() {
  DetachInProcess();
  StopChannel();
  for (Node& n : nodes_) {
    if (n.lock_fd >= 0) close(n.lock_fd);
  }
}

void DeviceServer::Add(NodeDevice* device) {
  nodes_.push_back(Node{device, -1, std::make_unique<std::atomic<long>>(0),
                        std::make_unique<std::atomic<long>>(0)});
}

void DeviceServer::AddUart(const std::string& path, const std::string& pty) {
  uarts_.push_back(Uart{path, pty, std::make_unique<std::atomic<bool>>(true)});
}

bool DeviceServer::UartPresent(const char* path) const {
  for (const Uart& u : uarts_) {
    if (u.path == path) return u.present->load();
  }
  return false;
}

Result DeviceServer::SetPresent(const std::string& path, bool present) {
  for (Uart& u : uarts_) {
    if (u.path != path) continue;
    if (u.present->exchange(present) != present && transcript_ != nullptr)
      transcript_->Add(EntryKind::kNote, -1, {},
                       "node " + path + (present ? " present" : " absent (open fails)"));
    Publish();
    return Ok();
  }
  const int node = Find(path.c_str());
  if (node < 0) {
    std::string known;
    for (const Uart& u : uarts_) known += " " + u.path;
    for (const Node& n : nodes_) known += " " + std::string(n.device->node());
    return Error("node: " + path + " is no node of the terminal (its nodes:" + known + ")");
  }
  Result r = device(node)->Control({present ? "present" : "missing"});
  Publish();
  return r;
}

// The bytes as a note shows them: printable ASCII kept, the rest as \xNN.
void DeviceServer::Print(const uint8_t* bytes, size_t n) {
  if (transcript_ == nullptr) return;
  n = std::min(n, channel::kMaxPrint);
  std::string text = "library printed: ";
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      text += esc;
    }
  }
  transcript_->Add(EntryKind::kNote, -1, {}, std::move(text));
}

const char* DeviceServer::FindUart(const char* path) const {
  if (path == nullptr) return nullptr;
  for (const Uart& u : uarts_) {
    if (u.path == path) return u.pty.c_str();
  }
  return nullptr;
}

int DeviceServer::Find(const char* path) const {
  if (path == nullptr) return -1;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (strcmp(path, nodes_[i].device->node()) == 0) return static_cast<int>(i);
  }
  return -1;
}

long DeviceServer::Write(int node, const uint8_t* bytes, size_t n, int* err) {
  Node& nd = nodes_[static_cast<size_t>(node)];
  nd.writes->fetch_add(1, std::memory_order_relaxed);
  *err = 0;
  return nd.device->NodeWrite(bytes, n, err);
}

long DeviceServer::Ioctl(int node, unsigned long request, unsigned long arg, int* err) {
  Node& nd = nodes_[static_cast<size_t>(node)];
  nd.ioctls->fetch_add(1, std::memory_order_relaxed);
  *err = 0;
  return nd.device->NodeIoctl(request, arg, err);
}

DeviceServer::Counts DeviceServer::counts(int node) const {
  if (node < 0 || node >= size()) return {};
  const Node& nd = nodes_[static_cast<size_t>(node)];
  return Counts{nd.writes->load(), nd.ioctls->load()};
}

bool DeviceServer::IsNodeDescriptor(int node, int fd) const {
  if (node < 0 || node >= size()) return false;
  std::lock_guard<std::mutex> lock(lock_files_mu_);
  const int own = nodes_[static_cast<size_t>(node)].lock_fd;
  struct stat a, b;
  return own >= 0 && fd != own && fstat(own, &a) == 0 && fstat(fd, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int DeviceServer::OpenNode(int node, int flags, int* err) {
  Node& nd = nodes_[static_cast<size_t>(node)];
  if (!nd.device->present()) {
    *err = ENOENT;
    return -1;
  }
  const int cloexec = flags & O_CLOEXEC;
  {
    std::lock_guard<std::mutex> lock(lock_files_mu_);
    if (nd.lock_fd < 0)
      nd.lock_fd = memfd_create(BaseName(nd.device->node()).c_str(), MFD_CLOEXEC);
    if (nd.lock_fd >= 0) {
      // A new open file of the one lock file: its own file offset and flags,
      // and locks that exclude those of the node's other descriptors.
      char self[40];
      snprintf(self, sizeof self, "/proc/self/fd/%d", nd.lock_fd);
      const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, self, O_RDWR | cloexec));
      if (fd >= 0) return fd;
    }
  }
  // No /proc: a descriptor of its own all the same (its locks exclude
  // nothing).
  const int fd = memfd_create(BaseName(nd.device->node()).c_str(), cloexec != 0 ? MFD_CLOEXEC : 0);
  if (fd < 0) *err = errno;
  return fd;
}

bool DeviceServer::AttachInProcess() {
  AttachFn attach = FindShim();
  if (attach == nullptr) return false;
  attach(&kOps, this);
  attached_ = true;
  return true;
}

void DeviceServer::DetachInProcess() {
  if (!attached_) return;
  attached_ = false;
  if (AttachFn attach = FindShim()) attach(nullptr, nullptr);
}

// ---- the channel -------------------------------------------------------------

Result DeviceServer::StartChannel(const std::string& dir) {
  if (ring_ != nullptr) return Error("devices: the channel is open already");
  if (nodes_.size() > static_cast<size_t>(channel::kMaxNodes))
    return Error("devices: more nodes than the channel holds");
  if (uarts_.size() > static_cast<size_t>(channel::kMaxUarts))
    return Error("devices: more UARTs than the channel holds");
  const std::string path = dir + "/channel";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error("devices: cannot make " + path + ": " + strerror(errno));
  void* map = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(sizeof(channel::Header))) == 0)
    map = mmap(nullptr, sizeof(channel::Header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int saved = errno;
  close(fd);
  if (map == MAP_FAILED) {
    unlink(path.c_str());
    return Error("devices: cannot map " + path + ": " + strerror(saved));
  }
  auto* h = static_cast<channel::Header*>(map);
  h->version = channel::kVersion;
  h->emulator_pid = getpid();
  h->node_count = static_cast<uint32_t>(nodes_.size());
  for (size_t i = 0; i < nodes_.size(); ++i) {
    CopyPath(h->nodes[i].path, nodes_[i].device->node());
    const std::string lock = BaseName(nodes_[i].device->node()) + ".lock";
    CopyPath(h->nodes[i].lock, lock);
    const int lfd =
        open((dir + "/" + lock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lfd < 0) {
      const std::string why = strerror(errno);
      munmap(map, sizeof(channel::Header));
      for (size_t k = 0; k < i; ++k)
        unlink((dir + "/" + BaseName(nodes_[k].device->node()) + ".lock").c_str());
      unlink(path.c_str());
      return Error("devices: cannot make " + dir + "/" + lock + ": " + why);
    }
    close(lfd);
  }
  h->uart_count = static_cast<uint32_t>(uarts_.size());
  for (size_t i = 0; i < uarts_.size(); ++i) {
    CopyPath(h->uarts[i].path, uarts_[i].path);
    CopyPath(h->uarts[i].pty, uarts_[i].pty);
    h->uarts[i].present.store(uarts_[i].present->load());
  }
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h->writer_mu, &attr);
  pthread_mutexattr_destroy(&attr);
  {
    std::lock_guard<std::mutex> lock(ring_mu_);
    ring_ = h;
    tail_ = 0;
  }
  Publish();
  // Last: a shim that finds the magic finds the rest in place.
  std::atomic_thread_fence(std::memory_order_release);
  h->magic = channel::kMagic;
  channel_dir_ = dir;
  channel_path_ = path;
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return {};
}

void DeviceServer::Publish() {
  // One writer at a time, and never into a ring being unmapped.
  std::lock_guard<std::mutex> ring(ring_mu_);
  channel::Header* h = ring_;
  if (h == nullptr) return;
  const uint32_t seq = h->table_seq.load();
  h->table_seq.store(seq | 1);
  std::atomic_thread_fence(std::memory_order_release);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    channel::Node& n = h->nodes[i];
    const std::vector<PostedIoctl> posted = nodes_[i].device->Posted();
    const size_t count = std::min(posted.size(), static_cast<size_t>(channel::kMaxPosted));
    for (size_t k = 0; k < count; ++k) {
      __atomic_store_n(&n.posted[k].request, posted[k].request, __ATOMIC_RELAXED);
      __atomic_store_n(&n.posted[k].arg_lo, posted[k].arg_lo, __ATOMIC_RELAXED);
      __atomic_store_n(&n.posted[k].arg_hi, posted[k].arg_hi, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&n.posted_count, static_cast<uint32_t>(count), __ATOMIC_RELAXED);
    n.present.store(nodes_[i].device->present() ? 1 : 0, std::memory_order_relaxed);
  }
  for (size_t i = 0; i < uarts_.size(); ++i)
    h->uarts[i].present.store(uarts_[i].present->load() ? 1 : 0, std::memory_order_relaxed);
  h->table_seq.store((seq | 1) + 1, std::memory_order_release);
}

bool DeviceServer::TakeLocked(size_t budget) {
  if (ring_->closed.load() != 0) return false;
  const char* why = nullptr;
  const bool ok = channel::Take(ring_, size(), &tail_, budget, this, &why);
  ring_->tail.store(tail_, std::memory_order_seq_cst);
  ring_->taken.fetch_add(1);
  if (ring_->waiters.load() != 0) channel::Wake(&ring_->taken);
  if (!ok) Close(why);
  return ok;
}

void DeviceServer::Close(const char* why) {
  ring_->closed.store(1);
  channel::Wake(&ring_->taken);
  channel::Wake(&ring_->answered);
  if (why != nullptr && transcript_ != nullptr)
    transcript_->Add(EntryKind::kNote, -1, {},
                     std::string("device channel closed: the program broke it (") + why + ")");
}

void DeviceServer::Drain() {
  std::lock_guard<std::mutex> ring(ring_mu_);
  if (ring_ == nullptr) return;
  std::lock_guard<std::mutex> lock(take_mu_);
  const uint64_t until = ring_->head.load(std::memory_order_acquire);
  while (tail_ < until) {
    const uint64_t before = tail_;
    if (!TakeLocked(channel::kRingBytes) || tail_ == before) break;
  }
}

void DeviceServer::Serve() {
  using Clock = std::chrono::steady_clock;
  channel::Header* h = ring_;
  Clock::time_point busy = Clock::now();
  while (!stop_.load()) {
    bool took = false;
    {
      std::lock_guard<std::mutex> lock(take_mu_);
      if (h->head.load(std::memory_order_acquire) != tail_) {
        took = true;
        if (!TakeLocked(64 * 1024)) return;
      }
    }
    if (took) {
      busy = Clock::now();
      continue;
    }
    // Nothing in: nap while the program has been busy of late, else sleep
    // until a writer wakes us.
    const bool nap = Clock::now() - busy < std::chrono::milliseconds(channel::kBusyMs);
    const uint32_t state = nap ? channel::kNapping : channel::kSleeping;
    h->consumer.store(state, std::memory_order_seq_cst);
    if (h->head.load(std::memory_order_seq_cst) == tail_ && !stop_.load())
      FutexWait(&h->consumer, state, nap ? channel::kNapMs : -1);
    h->consumer.store(channel::kAwake);
  }
}

void DeviceServer::StopChannel() {
  channel::Header* h = nullptr;
  {
    std::lock_guard<std::mutex> ring(ring_mu_);
    h = ring_;
  }
  if (h == nullptr) return;
  if (g_served_ring == h) {
    g_served_ring = nullptr;
    for (auto& leftover : g_leftovers) leftover[0] = '\0';
  }
  Drain();
  stop_ = true;
  h->consumer.store(channel::kAwake);
  channel::Wake(&h->consumer);
  if (thread_.joinable()) thread_.join();
  {
    // A Drain or Publish of another thread that is under way ends first; any
    // after this finds no ring.
    std::lock_guard<std::mutex> ring(ring_mu_);
    std::lock_guard<std::mutex> lock(take_mu_);
    if (h->closed.load() == 0) Close(nullptr);
    ring_ = nullptr;
    munmap(h, sizeof(channel::Header));
  }
  for (const Node& n : nodes_)
    unlink((channel_dir_ + "/" + BaseName(n.device->node()) + ".lock").c_str());
  unlink(channel_path_.c_str());
  channel_path_.clear();
  if (own_dir_) rmdir(channel_dir_.c_str());
  own_dir_ = false;
}

Result DeviceServer::ServePrograms(const std::string& shim) {
  if (access(shim.c_str(), R_OK) != 0)
    return Error("devices: no device shim at " + shim + ": " + strerror(errno));
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/ptsim-devices-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr)
    return Error("devices: cannot make a folder for the device channel: " +
                 std::string(strerror(errno)));
  Result r = StartChannel(dir);
  if (!r.ok) {
    rmdir(dir.c_str());
    return r;
  }
  own_dir_ = true;
  // Removed also when ptsim is ended by a signal (the program then gets EIO).
  CopyLeftover(0, channel_path_);
  for (size_t i = 0; i < nodes_.size(); ++i)
    CopyLeftover(static_cast<int>(i) + 1, dir + "/" + BaseName(nodes_[i].device->node()) + ".lock");
  CopyLeftover(kLeftovers - 1, dir);
  g_served_ring = ring_;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      signal(sig, RemoveLeftovers);
  }
  setenv(channel::kEnv, channel_path_.c_str(), 1);
  const char* preload = getenv("LD_PRELOAD");
  const std::string chain =
      shim + (preload != nullptr && *preload != '\0' ? ":" + std::string(preload) : "");
  setenv("LD_PRELOAD", chain.c_str(), 1);
  return {};
}

std::string DeviceServer::ShimBesideExecutable() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libptsim_devices.so";
  exe[n] = '\0';
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  // Where `cmake --install` puts it (PREFIX/lib/ptsim/, beside the JNI
  // library), else where the build leaves it (BUILD/lib/).
  const std::string installed = dir + "/../lib/ptsim/libptsim_devices.so";
  if (access(installed.c_str(), R_OK) == 0) return installed;
  return dir + "/../lib/libptsim_devices.so";
}

// ---- channel::Sink -------------------------------------------------------------

void DeviceServer::OnWrite(int node, const uint8_t* bytes, size_t n) {
  int err = 0;
  Write(node, bytes, n, &err);
}

long DeviceServer::OnIoctl(int node, uint64_t request, uint64_t arg, int* err) {
  return Ioctl(node, static_cast<unsigned long>(request), static_cast<unsigned long>(arg), err);
}

int DeviceServer::OnOpen(int node) { return device(node)->present() ? 0 : ENOENT; }

void DeviceServer::OnPrint(const uint8_t* bytes, size_t n) { Print(bytes, n); }

}  // namespace ptsim

// The suite's own pcscd (tests/pcsc): Debian's pcscd with vpcd's readers,
// the four of the emulator's bridge and a pair for vicc, Debian's virtual
// card, and the shell helpers the suite's tests share.
//
// pcscd's socket is fixed (/run/pcscd/pcscd.comm), so the suite starts a
// pcscd of its own (pcscd -f -c DIR, with its own reader.conf.d) only when
// none runs, and ends only that one; a running daemon is left alone and the
// suite is skipped, as it is without root or without the packages.
#ifndef PT_TESTS_PCSC_PCSCD_H
#define PT_TESTS_PCSC_PCSCD_H

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pcsc/vpcd.h"

namespace pcsctest {

constexpr const char* kPcscd = "/usr/sbin/pcscd";
constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
constexpr const char* kPcscdSocket = "/run/pcscd/pcscd.comm";

inline std::string Source(const std::string& rel) { return std::string(PT_SOURCE_DIR) + "/" + rel; }

// True when something answers on pcscd's socket: a daemon runs.
inline bool PcscdRuns() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  snprintf(sun.sun_path, sizeof sun.sun_path, "%s", kPcscdSocket);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun) == 0;
  close(fd);
  return up;
}

// Six free TCP ports in a row on loopback, from `from` on.
inline int FreePorts(int from) {
  for (int base = from; base < from + 600; base += 6) {
    bool free = true;
    for (int p = base; p < base + 6 && free; ++p) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      sin.sin_port = htons(static_cast<uint16_t>(p));
      free = bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
      close(fd);
    }
    if (free) return base;
  }
  return -1;
}

// The output of `command` (its standard error too) and its exit status.
struct Ran {
  std::string out;
  int status = -1;
};
inline Ran Shell(const std::string& command) {
  Ran r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The daemon of the suite, with vpcd's four readers on `port` to port+3.
// Debian's vpcd keeps one entry's pair of readers per loaded copy of the
// driver, so the second entry loads a copy of its own.
class Pcscd {
 public:
  static std::string Start() {
    if (geteuid() != 0)
      return "pcscd's socket (/run/pcscd) is root's: this suite runs as root, as CI runs it";
    if (access(kPcscd, X_OK) != 0 || access(kVpcdDriver, R_OK) != 0)
      return "pcscd and vsmartcard-vpcd are not installed (scripts/bootstrap installs them)";
    if (PcscdRuns())
      return std::string("a pcscd runs already (") + kPcscdSocket +
             "): this suite starts its own and leaves a running one alone";
    char templ[] = "/tmp/pt-pcscd-XXXXXX";
    if (mkdtemp(templ) == nullptr) return "no folder for pcscd's configuration";
    dir_ = templ;
    port_ = FreePorts(41000);
    if (port_ < 0) return "no six free ports in a row for vpcd";
    const std::string copy = dir_ + "/libifdvpcd-2.so", copy3 = dir_ + "/libifdvpcd-3.so";
    if (Shell("cp " + std::string(kVpcdDriver) + " " + copy).status != 0 ||
        Shell("cp " + std::string(kVpcdDriver) + " " + copy3).status != 0)
      return "cannot copy vpcd";
    mkdir((dir_ + "/reader.conf.d").c_str(), 0755);
    std::ofstream conf(dir_ + "/reader.conf.d/ptsim");
    char hex[3][8];
    snprintf(hex[0], sizeof hex[0], "0x%04X", port_);
    snprintf(hex[1], sizeof hex[1], "0x%04X", port_ + 2);
    snprintf(hex[2], sizeof hex[2], "0x%04X", port_ + 4);
    conf << "FRIENDLYNAME \"ptsim iccard sam8\"\nDEVICENAME /dev/null:" << hex[0]
         << "\nLIBPATH " << kVpcdDriver << "\nCHANNELID " << hex[0] << "\n\n"
         << "FRIENDLYNAME \"ptsim sam9 nfc\"\nDEVICENAME /dev/null:" << hex[1] << "\nLIBPATH "
         << copy << "\nCHANNELID " << hex[1] << "\n\n"
         << "FRIENDLYNAME \"vicc\"\nDEVICENAME /dev/null:" << hex[2] << "\nLIBPATH " << copy3
         << "\nCHANNELID " << hex[2] << "\n";
    conf.close();
    pid_ = fork();
    if (pid_ == 0) {
      const int log = open((dir_ + "/pcscd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      const std::string conf_dir = dir_ + "/reader.conf.d";
      execl(kPcscd, kPcscd, "-f", "-c", conf_dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up once its socket answers: at most 100 looks, 50 ms apart.
    for (int look = 0; look < 100 && !PcscdRuns(); ++look) usleep(50000);
    if (!PcscdRuns()) return "pcscd did not start (" + dir_ + "/pcscd.log)";
    return {};
  }

  static void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st;
      int look = 0;
      while (waitpid(pid_, &st, WNOHANG) == 0 && look++ < 100) usleep(50000);
      if (look > 100) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
      pid_ = -1;
    }
    if (!dir_.empty()) Shell("rm -rf " + dir_);
    dir_.clear();
  }
  static int port() { return port_; }
  // vicc's reader ("vicc 00 00") takes its card on this port.
  static int vicc_port() { return port_ + 4; }

 private:
  static inline pid_t pid_ = -1;
  static inline std::string dir_;
  static inline int port_ = -1;
};

// A bridge offering the terminal's cards to the fixture's vpcd readers;
// null when it could not start.
inline std::unique_ptr<ptsim::VpcdBridge> StartBridge(ptsim::Controller* controller) {
  auto bridge = std::make_unique<ptsim::VpcdBridge>(controller);
  ptsim::VpcdAddress at;
  at.port = Pcscd::port();
  if (!bridge->Start(at).ok) return nullptr;
  return bridge;
}

}  // namespace pcsctest

#endif

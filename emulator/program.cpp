#include "program.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ptsim {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The wait looks at the program at least this often, in case a signal went to
// a thread that did not block it (one a library started before Program).
constexpr long kLookMs = 200;
// And this often while a passed signal's kEndWait runs.
constexpr long kEndLookMs = 20;

volatile sig_atomic_t g_caught = 0;
sigset_t g_before;   // the mask ptsim started with: the program's
sigset_t g_waiting;  // the mask while Run waits: the ending signals and SIGCHLD let in

void OnSignal(int sig) {
  if (sig != SIGCHLD && g_caught == 0) g_caught = sig;
}

// The terminal's foreground to `group`. A call from a background group
// raises SIGTTOU in the caller unless it blocks it.
void SetForeground(pid_t group) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  tcsetpgrp(STDIN_FILENO, group);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool HoldsTerminal() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Sleeps up to `ms` with the ending signals and SIGCHLD let in: a signal
// ends the sleep at once.
void Wait(long ms) {
  const timespec ts{ms / 1000, (ms % 1000) * 1000000};
  ppoll(nullptr, 0, &ts, &g_waiting);
}

}  // namespace

Program::Program() {
  sigset_t mine;
  sigemptyset(&mine);
  for (int sig : kEndSignals) {
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaddset(&mine, sig);
  }
  sigaddset(&mine, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &mine, &g_before);
  g_waiting = g_before;
  struct sigaction on {};
  on.sa_handler = OnSignal;
  on.sa_flags = SA_RESTART;
  sigemptyset(&on.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mine, sig) != 1) continue;
    sigaction(sig, &on, nullptr);
    sigdelset(&g_waiting, sig);
  }
}

int Program::caught() const { return g_caught; }

int Program::Run(char** argv) {
  Wait(0);  // a signal that came while the terminal started
  if (g_caught != 0) return 128 + g_caught;
  const bool foreground = HoldsTerminal();
  const pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "ptsim run: cannot start a process: %s\n", strerror(errno));
    return 1;
  }
  if (pid == 0) {
    // Both sides set the group and the foreground, so that neither depends
    // on which runs first.
    setpgid(0, 0);
    if (foreground) SetForeground(getpid());
    // Caught signals go back to their defaults at exec; the mask does not.
    sigprocmask(SIG_SETMASK, &g_before, nullptr);
    execvp(argv[0], argv);
    fprintf(stderr, "ptsim run: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);
  if (foreground) SetForeground(pid);

  bool passed = false;
  auto deadline = std::chrono::steady_clock::now();
  while (true) {
    // Ended? Looked at without reaping it, so that its group cannot be
    // taken by another process before what is left of it is ended.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 &&
        info.si_pid == pid &&
        (info.si_status == SIGTSTP || info.si_status == SIGTTIN || info.si_status == SIGTTOU)) {
      // Stopped from the keyboard, or for the terminal: ptsim stops with it
      // (its caller's job control sees the stop), and both go on together.
      if (foreground) SetForeground(getpgrp());
      raise(info.si_status);
      if (HoldsTerminal()) SetForeground(pid);
      kill(-pid, SIGCONT);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (g_caught != 0 && !passed) {
      kill(-pid, g_caught);
      kill(-pid, SIGCONT);  // a stopped program could not act on it
      passed = true;
      deadline = now + kEndWait;
    }
    if (passed && now >= deadline) kill(-pid, SIGKILL);
    Wait(passed ? kEndLookMs : kLookMs);
  }
  // What is left of the group goes with it when a signal ended the run.
  if (passed) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (foreground) SetForeground(getpgrp());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int EndBySignal(int sig) {
  fflush(nullptr);
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // delivered here, while blocked
  return 128 + sig;
}

}  // namespace ptsim

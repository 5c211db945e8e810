// The program that `ptsim run` runs on the emulated terminal, as a shell runs
// a job:
// - in a process group of its own, so that a signal for the program reaches
//   all of it (a JVM and what it started) and none of it reaches ptsim;
// - given the terminal's foreground when standard input is a terminal that
//   ptsim holds in front (the kernel stops a background group that reads the
//   terminal), and the terminal taken back when it ends. A program stopped
//   from the keyboard (^Z) stops ptsim too, and both go on together.
// - SIGTERM, SIGINT and SIGHUP sent to ptsim are passed to the program's
//   group (and SIGCONT, should it be stopped); the group has kEndWait to
//   end, and is then ended (SIGKILL), what is left of it too. The caller
//   then writes its outputs and ends by the same signal (EndBySignal), so
//   that whoever started ptsim sees the status it expects (130 for SIGINT,
//   143 for SIGTERM in a shell).
// A signal that ptsim was started ignoring (SIGINT in a background job of a
// script, say) stays ignored, by ptsim and the program alike.
#ifndef PTSIM_PROGRAM_H
#define PTSIM_PROGRAM_H

#include <chrono>

namespace ptsim {

class Program {
 public:
  static constexpr std::chrono::milliseconds kEndWait{3000};

  // Catches the ending signals from now on. Made before any thread starts:
  // they are blocked here, so that every thread made after it leaves them
  // to the wait in Run.
  Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs `argv` (argv[0] found on PATH) and waits for it: its exit status,
  // 128 + the signal that ended it, 127 when it could not be started (said
  // on standard error), 1 when no process could be made.
  int Run(char** argv);
  // The ending signal that came while the program ran, 0 when none did.
  int caught() const;
};

// Ends this process by `sig` with its default action, as a program that the
// signal ended; returns 128 + sig should the signal not end it.
int EndBySignal(int sig);

}  // namespace ptsim

#endif

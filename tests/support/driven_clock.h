// The link core's clock, driven by the pauses it asks for.
//
// The reply wait, the wait for the port and the settle end at points of the
// monotonic clock. On a busy machine each pause lasts longer than asked, so
// a test that counted the reads of a wait against the real clock would
// count fewer of them the busier the machine. The suites interpose
// clock_gettime(2) and usleep(3) (the executable exports them, so the
// libraries under test bind to them): a CLOCK_MONOTONIC reading asked for
// by a library under test (or by the link core built into the suite) is the
// calling thread's own driven time, which moves only by the pauses that
// thread asks for. A budget of N poll periods is then N polls on any
// machine, and a test says how long each pause "lasts" (StretchPauses) to
// show that the waits keep time, not count.
//
// Everything else in the process (the emulator, GoogleTest, libFuzzer)
// reads the real clock, and so does code of the executable itself unless the
// suite has the link core built in and says so (DriveTheExecutablesClock).
#ifndef PT_TESTS_DRIVEN_CLOCK_H
#define PT_TESTS_DRIVEN_CLOCK_H

#include <sys/types.h>

namespace pttest {

// The executable's own calls read the driven clock too from now on.
void DriveTheExecutablesClock();
// Advances the calling thread's driven time by `us` microseconds times the
// stretch, and counts the pause. The interposed usleep calls it.
void DrivenPause(useconds_t us);
// Each pause from now on advances driven time by `factor` times its length
// (1: as asked; 3: a machine so loaded that every pause lasts three times
// as long). Also resets the counts below.
void StretchPauses(int factor);
// Pauses made by the calling thread since StretchPauses, and the driven
// time (microseconds) they advanced its clock by.
long DrivenPauses();
long DrivenMicros();

}  // namespace pttest

#endif

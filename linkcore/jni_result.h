// The JNI methods' result for a link step that reports 1 when done (the
// serial and SPI opens and closes): 0 when done, -1 for anything else.
#ifndef LINKCORE_JNI_RESULT_H
#define LINKCORE_JNI_RESULT_H

inline int StepResult(int done) { return done == 1 ? 0 : -1; }

#endif

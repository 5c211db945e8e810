// Java string <-> byte string in a named encoding, through java.lang.String.
// For use inside a native method, with that method's environment.
#ifndef LINKCORE_ICOV_H
#define LINKCORE_ICOV_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the bytes of jstr encoded in `codetpye` to outArray (no NUL) and
// returns their count. outArray must hold them; jstring2pcharn is the bounded form.
int jstring2pchar(JNIEnv* env, jstring jstr, const char* codetpye, char* outArray);

// As jstring2pchar, but writes nothing and returns -1 when the encoded bytes
// would not fit in `room` bytes.
int jstring2pcharn(JNIEnv* env, jstring jstr, const char* codetpye, char* outArray, int room);

// The NUL-terminated bytes of pcInputString decoded in pcEncoding.
jstring pchar2jstring(JNIEnv* env, const char* pcInputString, const char* pcEncoding);

#ifdef __cplusplus
}
#endif

#endif

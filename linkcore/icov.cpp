// Java string conversions through java.lang.String itself, so that every
// charset the VM knows is available without a table of our own.
//
// An unknown encoding makes the Java call throw; the exception is cleared here
// and the helper reports 0 bytes / a null string, since nothing is to be raised
// into the application from a native method of this kit.
#include "icov.h"

#include <string.h>

extern "C" {

namespace {

jbyteArray EncodedBytes(JNIEnv* env, jstring jstr, const char* codetpye) {
  if (jstr == nullptr || codetpye == nullptr) return nullptr;
  jclass string_class = env->FindClass("java/lang/String");
  jstring encoding = env->NewStringUTF(codetpye);
  jmethodID get_bytes = env->GetMethodID(string_class, "getBytes", "(Ljava/lang/String;)[B");
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(jstr, get_bytes, encoding));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return bytes;
}

int CopyEncoded(JNIEnv* env, jbyteArray bytes, char* out, int room) {
  const jsize len = env->GetArrayLength(bytes);
  if (room >= 0 && len > room) return -1;
  jbyte* elements = env->GetByteArrayElements(bytes, nullptr);
  if (elements == nullptr) return 0;
  if (len > 0) memcpy(out, elements, static_cast<size_t>(len));
  env->ReleaseByteArrayElements(bytes, elements, 0);
  return len;
}

}  // namespace

int jstring2pchar(JNIEnv* env, jstring jstr, const char* codetpye, char* outArray) {
  jbyteArray bytes = EncodedBytes(env, jstr, codetpye);
  return bytes == nullptr ? 0 : CopyEncoded(env, bytes, outArray, -1);
}

int jstring2pcharn(JNIEnv* env, jstring jstr, const char* codetpye, char* outArray, int room) {
  if (room < 0) return -1;
  jbyteArray bytes = EncodedBytes(env, jstr, codetpye);
  return bytes == nullptr ? 0 : CopyEncoded(env, bytes, outArray, room);
}

jstring pchar2jstring(JNIEnv* env, const char* pcInputString, const char* pcEncoding) {
  if (pcInputString == nullptr || pcEncoding == nullptr) return nullptr;
  jstring encoding = env->NewStringUTF(pcEncoding);
  jclass string_class = env->FindClass("java/lang/String");
  jmethodID ctor = env->GetMethodID(string_class, "<init>", "([BLjava/lang/String;)V");
  const jsize len = static_cast<jsize>(strlen(pcInputString));
  jbyteArray bytes = env->NewByteArray(len);
  env->SetByteArrayRegion(bytes, 0, len, reinterpret_cast<const jbyte*>(pcInputString));
  auto result = static_cast<jstring>(env->NewObject(string_class, ctor, bytes, encoding));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return result;
}

}  // extern "C"

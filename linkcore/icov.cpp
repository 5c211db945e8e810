// Java string conversions through java.lang.String itself, so that every
// charset the VM knows is available without a table of our own.
//
// An unknown encoding makes the Java call throw; the exception is cleared here
// and the helper reports 0 bytes / a null string, since nothing is to be raised
// into the application from a native method of this kit. Every local reference
// a helper makes is deleted before it returns, but pchar2jstring's result.
#include "icov.h"

#include <string.h>

extern "C" {

namespace {

// Deletes the local reference it holds when it goes out of scope, so that a
// helper called many times from one native method (a loop over the lines of
// a receipt, say) does not fill the method's local reference table, which
// the VM only empties when the method returns.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
  ~LocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  jobject get() const { return ref_; }
  // Hands the reference to the caller, who owns it from then on.
  jobject release() {
    jobject r = ref_;
    ref_ = nullptr;
    return r;
  }

 private:
  JNIEnv* env_;
  jobject ref_;
};

// True (and the exception cleared) when the last call threw.
bool Threw(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// The bytes of jstr in the encoding, as a new local reference, or null.
jbyteArray EncodedBytes(JNIEnv* env, jstring jstr, const char* codetpye) {
  if (jstr == nullptr || codetpye == nullptr) return nullptr;
  const LocalRef string_class(env, env->FindClass("java/lang/String"));
  if (Threw(env) || string_class.get() == nullptr) return nullptr;
  const LocalRef encoding(env, env->NewStringUTF(codetpye));
  if (Threw(env) || encoding.get() == nullptr) return nullptr;
  jmethodID get_bytes = env->GetMethodID(static_cast<jclass>(string_class.get()), "getBytes",
                                         "(Ljava/lang/String;)[B");
  if (Threw(env) || get_bytes == nullptr) return nullptr;
  LocalRef bytes(env, env->CallObjectMethod(jstr, get_bytes, encoding.get()));
  if (Threw(env)) return nullptr;
  return static_cast<jbyteArray>(bytes.release());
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

int Encode(JNIEnv* env, jstring jstr, const char* codetpye, char* out, int room) {
  const LocalRef bytes(env, EncodedBytes(env, jstr, codetpye));
  if (bytes.get() == nullptr) return 0;
  return CopyEncoded(env, static_cast<jbyteArray>(bytes.get()), out, room);
}

}  // namespace

int jstring2pchar(JNIEnv* env, jstring jstr, const char* codetpye, char* outArray) {
  return Encode(env, jstr, codetpye, outArray, -1);
}

int jstring2pcharn(JNIEnv* env, jstring jstr, const char* codetpye, char* outArray, int room) {
  if (room < 0) return -1;
  return Encode(env, jstr, codetpye, outArray, room);
}

// The one local reference left is the result, which the caller owns.
jstring pchar2jstring(JNIEnv* env, const char* pcInputString, const char* pcEncoding) {
  if (pcInputString == nullptr || pcEncoding == nullptr) return nullptr;
  const LocalRef encoding(env, env->NewStringUTF(pcEncoding));
  if (Threw(env) || encoding.get() == nullptr) return nullptr;
  const LocalRef string_class(env, env->FindClass("java/lang/String"));
  if (Threw(env) || string_class.get() == nullptr) return nullptr;
  const auto cls = static_cast<jclass>(string_class.get());
  jmethodID ctor = env->GetMethodID(cls, "<init>", "([BLjava/lang/String;)V");
  if (Threw(env) || ctor == nullptr) return nullptr;
  const jsize len = static_cast<jsize>(strlen(pcInputString));
  const LocalRef bytes(env, env->NewByteArray(len));
  if (Threw(env) || bytes.get() == nullptr) return nullptr;
  const auto array = static_cast<jbyteArray>(bytes.get());
  env->SetByteArrayRegion(array, 0, len, reinterpret_cast<const jbyte*>(pcInputString));
  LocalRef result(env, env->NewObject(cls, ctor, array, encoding.get()));
  if (Threw(env)) return nullptr;
  return static_cast<jstring>(result.release());
}

}  // extern "C"

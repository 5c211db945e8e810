// A small recording JNI environment for the front-end suites: byte and int
// arrays only, each pin handed out as a separate buffer (as a VM that copies
// would), fenced by guard bytes, with every pin and release and its mode
// recorded in order.
#ifndef PT_TESTS_FAKE_JNI_H
#define PT_TESTS_FAKE_JNI_H

#include <jni.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pttest {

class FakeJni {
 public:
  FakeJni();
  ~FakeJni();

  JNIEnv* env() { return &env_; }

  jbyteArray Bytes(std::vector<uint8_t> contents);
  jintArray Ints(std::vector<int32_t> contents);

  // What the Java side sees of an array (after the releases so far).
  std::vector<uint8_t> BytesOf(jbyteArray a) const;
  std::vector<int32_t> IntsOf(jintArray a) const;

  // "pin A", "release A mode 0", ... with A, B, ... the arrays in creation order.
  const std::vector<std::string>& events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  // Every pin released, each once, in mode 0, and no guard byte overwritten.
  bool AllReleasedCleanly(std::string* why) const;

  struct Array;

 private:
  static FakeJni* Self(JNIEnv* env);
  static jsize JNICALL GetArrayLength(JNIEnv*, jarray);
  static jbyte* JNICALL GetByteArrayElements(JNIEnv*, jbyteArray, jboolean*);
  static void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray, jbyte*, jint);
  static jint* JNICALL GetIntArrayElements(JNIEnv*, jintArray, jboolean*);
  static void JNICALL ReleaseIntArrayElements(JNIEnv*, jintArray, jint*, jint);
  void* Pin(jarray a);
  void Release(jarray a, void* elems, jint mode);
  Array* Find(jarray a) const;

  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::vector<std::unique_ptr<Array>> arrays_;
  std::vector<std::string> events_;
};

}  // namespace pttest

#endif

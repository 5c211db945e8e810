// Pinned Java arrays for the JNI front ends.
//
// A PinnedArray pins at construction and releases in mode 0 (copy back, then
// free) at release() or destruction, whichever comes first, so every return
// path gives the array back. It knows the array's length, so every copy into
// or out of it can be bounded. Where the release order of two arrays matters,
// call release() explicitly in that order.
#ifndef LINKCORE_JNI_ARRAY_H
#define LINKCORE_JNI_ARRAY_H

#include <jni.h>

template <typename Array, typename Element>
class PinnedArray {
 public:
  PinnedArray(JNIEnv* env, Array array) : env_(env), array_(array) {
    if (array_ == nullptr) return;
    size_ = env_->GetArrayLength(array_);
    data_ = Pin(env_, array_);
  }
  ~PinnedArray() { release(); }
  PinnedArray(const PinnedArray&) = delete;
  PinnedArray& operator=(const PinnedArray&) = delete;

  void release() {
    if (data_ == nullptr) return;
    Unpin(env_, array_, data_);
    data_ = nullptr;
  }

  bool ok() const { return data_ != nullptr; }
  int size() const { return data_ != nullptr ? size_ : 0; }
  // True when the first n elements lie inside the pinned array.
  bool holds(int n) const { return data_ != nullptr && n >= 0 && n <= size_; }
  Element* get() const { return data_; }

 private:
  static jbyte* Pin(JNIEnv* env, jbyteArray a) { return env->GetByteArrayElements(a, nullptr); }
  static jint* Pin(JNIEnv* env, jintArray a) { return env->GetIntArrayElements(a, nullptr); }
  static void Unpin(JNIEnv* env, jbyteArray a, jbyte* d) { env->ReleaseByteArrayElements(a, d, 0); }
  static void Unpin(JNIEnv* env, jintArray a, jint* d) { env->ReleaseIntArrayElements(a, d, 0); }

  JNIEnv* env_;
  Array array_;
  Element* data_ = nullptr;
  int size_ = 0;
};

class PinnedBytes : public PinnedArray<jbyteArray, jbyte> {
 public:
  using PinnedArray::PinnedArray;
  unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(get()); }
};

using PinnedInts = PinnedArray<jintArray, jint>;

#endif

/*
 * Gives the code under test a JNIEnv whose function table leads back to the owning FakeJni, so the
 * static entry points can find their object. An array handle is simply the address of a heap
 * record holding the Java-side contents and its pins. Pinning copies the contents into a fenced
 * buffer; releasing finds the pin by its element address and, depending on the mode, copies the
 * elements back. Both append to an event list, which AllReleasedCleanly reads together with the
 * pins once the calls are over.
 */
#include "fake_jni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pttest {

namespace {
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Aborting here makes an unsupported call stop at the call itself, with a message, rather than
// jump through a null pointer.
[[noreturn]] void Unexpected() {
  fprintf(stderr, "FakeJni: a JNI function the fake does not provide was called\n");
  abort();
}
}  // namespace

struct FakeJni::Array {
  char name;
  size_t element_size;
  std::vector<uint8_t> java;  // what the Java side holds
  struct Pin {
    std::vector<uint8_t> buffer;  // guard, elements, guard
    bool released = false;
    // -1 is no JNI release mode, so it marks a pin that has not been released or committed yet.
    jint mode = -1;
  };
  // Pins are kept after release, so a second release is still recognised and the guards can be
  // checked at the end.
  std::vector<std::unique_ptr<Pin>> pins;
  size_t count() const { return java.size() / element_size; }
};

FakeJni::FakeJni() {
  // The table is treated as a flat array of pointers. This fill has to come first, because it
  // would overwrite reserved0 and the supported functions set below.
  void** slots = reinterpret_cast<void**>(&table_);
  for (size_t i = 0; i < sizeof(table_) / sizeof(void*); ++i) {
    slots[i] = reinterpret_cast<void*>(&Unexpected);
  }
  table_.reserved0 = this;
  table_.GetArrayLength = &GetArrayLength;
  table_.GetByteArrayElements = &GetByteArrayElements;
  table_.ReleaseByteArrayElements = &ReleaseByteArrayElements;
  table_.GetIntArrayElements = &GetIntArrayElements;
  table_.ReleaseIntArrayElements = &ReleaseIntArrayElements;
  env_.functions = &table_;
}

FakeJni::~FakeJni() = default;

FakeJni* FakeJni::Self(JNIEnv* env) {
  return static_cast<FakeJni*>(const_cast<void*>(env->functions->reserved0));
}

jbyteArray FakeJni::Bytes(std::vector<uint8_t> contents) {
  auto a = std::make_unique<Array>();
  // Taken before the push, so the first array is 'A' and the third 'C', with byte and int arrays
  // sharing one sequence.
  a->name = static_cast<char>('A' + arrays_.size());
  a->element_size = 1;
  a->java = std::move(contents);
  arrays_.push_back(std::move(a));
  return reinterpret_cast<jbyteArray>(arrays_.back().get());
}

jintArray FakeJni::Ints(std::vector<int32_t> contents) {
  auto a = std::make_unique<Array>();
  a->name = static_cast<char>('A' + arrays_.size());
  a->element_size = sizeof(int32_t);
  a->java.resize(contents.size() * sizeof(int32_t));
  if (!contents.empty()) memcpy(a->java.data(), contents.data(), a->java.size());
  arrays_.push_back(std::move(a));
  return reinterpret_cast<jintArray>(arrays_.back().get());
}

FakeJni::Array* FakeJni::Find(jarray a) const {
  for (const auto& p : arrays_) {
    if (reinterpret_cast<jarray>(p.get()) == a) return p.get();
  }
  fprintf(stderr, "FakeJni: unknown array handle %p\n", static_cast<void*>(a));
  abort();
}

std::vector<uint8_t> FakeJni::BytesOf(jbyteArray a) const { return Find(a)->java; }

std::vector<int32_t> FakeJni::IntsOf(jintArray a) const {
  const Array* arr = Find(a);
  std::vector<int32_t> out(arr->count());
  if (!out.empty()) memcpy(out.data(), arr->java.data(), arr->java.size());
  return out;
}

void* FakeJni::Pin(jarray handle) {
  Array* a = Find(handle);
  auto pin = std::make_unique<Array::Pin>();
  // A 3-byte array gives 64 + 3 + 64 = 131 bytes with the elements at offset 64. An empty array
  // still gets a non-null address, that of its rear guard.
  pin->buffer.assign(kGuard, kGuardByte);
  pin->buffer.insert(pin->buffer.end(), a->java.begin(), a->java.end());
  pin->buffer.insert(pin->buffer.end(), kGuard, kGuardByte);
  void* elems = pin->buffer.data() + kGuard;
  a->pins.push_back(std::move(pin));
  events_.push_back(std::string("pin ") + a->name);
  return elems;
}

void FakeJni::Release(jarray handle, void* elems, jint mode) {
  Array* a = Find(handle);
  // Newest first: a release is nearly always of the latest pin, and an array
  // that a long run pins over and over (a benchmark's reply buffer) keeps
  // every pin, so a search from the oldest would grow with the run. Every pin
  // stays alive, so at most one matches and the order changes no outcome.
  for (auto it = a->pins.rbegin(); it != a->pins.rend(); ++it) {
    auto& pin = *it;
    if (pin->buffer.data() + kGuard != elems) continue;
    if (pin->released) {
      events_.push_back(std::string("double release ") + a->name);
      return;
    }
    if ((mode == 0 || mode == JNI_COMMIT) && !a->java.empty()) {  // an empty array has no data()
      memcpy(a->java.data(), elems, a->java.size());
    }
    // JNI_COMMIT copies back but leaves the pin open, so a final release must follow; its mode
    // then replaces the recorded one. JNI_ABORT closes the pin without copying.
    if (mode != JNI_COMMIT) pin->released = true;
    pin->mode = mode;
    events_.push_back(std::string("release ") + a->name + " mode " + std::to_string(mode));
    return;
  }
  events_.push_back(std::string("release of unknown elements ") + a->name);
}

// Stops at the first fault and describes it in `why`, which must not be null and is left untouched
// on success.
bool FakeJni::AllReleasedCleanly(std::string* why) const {
  for (const auto& a : arrays_) {
    for (const auto& pin : a->pins) {
      if (!pin->released) return *why = std::string("not released: ") + a->name, false;
      if (pin->mode != 0)
        return *why = std::string("released in mode ") + std::to_string(pin->mode) + ": " + a->name,
               false;
      const size_t n = a->java.size();
      for (size_t i = 0; i < kGuard; ++i) {
        if (pin->buffer[i] != kGuardByte || pin->buffer[kGuard + n + i] != kGuardByte) {
          return *why = std::string("written out of bounds: ") + a->name, false;
        }
      }
    }
  }
  // A double release leaves its pin released in mode 0, so only the event list reveals it. An
  // unknown release also begins with "release" and needs the second test.
  for (const std::string& e : events_) {
    if (e.rfind("release", 0) != 0 && e.rfind("pin", 0) != 0) return *why = e, false;
    if (e.find("unknown") != std::string::npos) return *why = e, false;
  }
  return true;
}

jsize JNICALL FakeJni::GetArrayLength(JNIEnv* env, jarray a) {
  return static_cast<jsize>(Self(env)->Find(a)->count());
}

jbyte* JNICALL FakeJni::GetByteArrayElements(JNIEnv* env, jbyteArray a, jboolean* is_copy) {
  if (is_copy != nullptr) *is_copy = JNI_TRUE;
  return static_cast<jbyte*>(Self(env)->Pin(a));
}

void JNICALL FakeJni::ReleaseByteArrayElements(JNIEnv* env, jbyteArray a, jbyte* e, jint mode) {
  Self(env)->Release(a, e, mode);
}

jint* JNICALL FakeJni::GetIntArrayElements(JNIEnv* env, jintArray a, jboolean* is_copy) {
  if (is_copy != nullptr) *is_copy = JNI_TRUE;
  return static_cast<jint*>(Self(env)->Pin(a));
}

void JNICALL FakeJni::ReleaseIntArrayElements(JNIEnv* env, jintArray a, jint* e, jint mode) {
  Self(env)->Release(a, e, mode);
}

}  // namespace pttest

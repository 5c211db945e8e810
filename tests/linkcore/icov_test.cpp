// The JNI string helpers inside a real JVM, created in this process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdarg>
#include <cstring>
#include <set>
#include <string>

#include "icov.h"

#ifndef PT_LIBJVM
#error PT_LIBJVM must name the libjvm.so of the JDK
#endif

namespace {

JNIEnv* g_env = nullptr;

class Jvm : public ::testing::Environment {
 public:
  void SetUp() override {
    void* jvm_lib = dlopen(PT_LIBJVM, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(jvm_lib, nullptr) << dlerror();
    using Create = jint (*)(JavaVM**, void**, void*);
    auto create = reinterpret_cast<Create>(dlsym(jvm_lib, "JNI_CreateJavaVM"));
    ASSERT_NE(create, nullptr);
    JavaVMOption options[1];
    options[0].optionString = const_cast<char*>("-Xrs");  // leave signals to the test
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    JavaVM* vm = nullptr;
    ASSERT_EQ(create(&vm, reinterpret_cast<void**>(&g_env), &args), JNI_OK);
  }
};

const auto* const g_jvm = ::testing::AddGlobalTestEnvironment(new Jvm);

TEST(Jstring2pchar, EncodesWithoutATerminator) {
  char out[8];
  memset(out, 0x7F, sizeof out);
  EXPECT_EQ(jstring2pchar(g_env, g_env->NewStringUTF("AB"), "UTF-8", out), 2);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(out[1], 0x42);
  EXPECT_EQ(out[2], 0x7F);
  EXPECT_EQ(jstring2pchar(g_env, g_env->NewStringUTF(""), "UTF-8", out), 0);
  // Two bytes per character in a 16-bit encoding: the charset is Java's.
  EXPECT_EQ(jstring2pchar(g_env, g_env->NewStringUTF("AB"), "UTF-16BE", out), 4);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x41);
}

TEST(Jstring2pchar, UnknownEncodingGivesNothingAndLeavesNoException) {
  char out[8] = {};
  EXPECT_EQ(jstring2pchar(g_env, g_env->NewStringUTF("AB"), "NO-SUCH-CHARSET", out), 0);
  EXPECT_FALSE(g_env->ExceptionCheck());
  EXPECT_EQ(jstring2pchar(g_env, nullptr, "UTF-8", out), 0);
}

TEST(Jstring2pcharn, RefusesWhatDoesNotFit) {
  char out[4];
  memset(out, 0x7F, sizeof out);
  EXPECT_EQ(jstring2pcharn(g_env, g_env->NewStringUTF("ABCDE"), "UTF-8", out, 4), -1);
  EXPECT_EQ(out[0], 0x7F);
  EXPECT_EQ(jstring2pcharn(g_env, g_env->NewStringUTF("ABCD"), "UTF-8", out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "ABCD");
}

std::string Utf(jstring s) {
  const char* c = g_env->GetStringUTFChars(s, nullptr);
  std::string out(c);
  g_env->ReleaseStringUTFChars(s, c);
  return out;
}

TEST(Pchar2jstring, DecodesInTheNamedEncoding) {
  EXPECT_EQ(Utf(pchar2jstring(g_env, "AB", "UTF-8")), "AB");
  EXPECT_EQ(Utf(pchar2jstring(g_env, "", "UTF-8")), "");
  EXPECT_EQ(Utf(pchar2jstring(g_env, "\xE9", "ISO-8859-1")), "\xC3\xA9");  // é
  EXPECT_EQ(pchar2jstring(g_env, "AB", "NO-SUCH-CHARSET"), nullptr);
  EXPECT_FALSE(g_env->ExceptionCheck());
}

// The real JVM's environment behind a table of our own that forwards every
// call the helpers make (with the real environment, which the VM needs) and
// keeps the set of local references made through it and not yet deleted.
// Exactly what a helper leaves behind is what it made and did not delete;
// the VM itself does not fail on a leak until its table is full.
class LocalRefs {
 public:
  LocalRefs() {
    real_ = g_env;
    table_.FindClass = [](JNIEnv*, const char* name) { return Made(Real()->FindClass(name)); };
    table_.NewStringUTF = [](JNIEnv*, const char* s) { return Made(Real()->NewStringUTF(s)); };
    table_.NewByteArray = [](JNIEnv*, jsize n) { return Made(Real()->NewByteArray(n)); };
    table_.GetMethodID = [](JNIEnv*, jclass c, const char* n, const char* sig) {
      return Real()->GetMethodID(c, n, sig);
    };
    table_.CallObjectMethodV = [](JNIEnv*, jobject o, jmethodID m, va_list a) {
      return Made(Real()->CallObjectMethodV(o, m, a));
    };
    table_.NewObjectV = [](JNIEnv*, jclass c, jmethodID m, va_list a) {
      return Made(Real()->NewObjectV(c, m, a));
    };
    table_.ExceptionCheck = [](JNIEnv*) { return Real()->ExceptionCheck(); };
    table_.ExceptionClear = [](JNIEnv*) { Real()->ExceptionClear(); };
    table_.GetArrayLength = [](JNIEnv*, jarray a) { return Real()->GetArrayLength(a); };
    table_.GetByteArrayElements = [](JNIEnv*, jbyteArray a, jboolean* copy) {
      return Real()->GetByteArrayElements(a, copy);
    };
    table_.ReleaseByteArrayElements = [](JNIEnv*, jbyteArray a, jbyte* e, jint mode) {
      Real()->ReleaseByteArrayElements(a, e, mode);
    };
    table_.SetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize at, jsize n, const jbyte* b) {
      Real()->SetByteArrayRegion(a, at, n, b);
    };
    table_.DeleteLocalRef = [](JNIEnv*, jobject o) {
      live_.erase(o);
      Real()->DeleteLocalRef(o);
    };
    env_.functions = &table_;
    live_.clear();
  }
  JNIEnv* env() { return &env_; }
  static const std::set<jobject>& live() { return live_; }

 private:
  static JNIEnv* Real() { return real_; }
  template <typename T>
  static T Made(T ref) {
    if (ref != nullptr) live_.insert(ref);
    return ref;
  }
  static inline JNIEnv* real_ = nullptr;
  static inline std::set<jobject> live_;
  JNINativeInterface_ table_{};  // calls the helpers do not make are null: a crash, not a pass
  JNIEnv env_{};
};

TEST(LocalReferences, EncodingDeletesEveryReferenceItMakes) {
  LocalRefs refs;
  jstring text = g_env->NewStringUTF("ABC");
  char out[8];
  EXPECT_EQ(jstring2pchar(refs.env(), text, "UTF-8", out), 3);
  EXPECT_TRUE(LocalRefs::live().empty()) << LocalRefs::live().size() << " left";
  EXPECT_EQ(jstring2pcharn(refs.env(), text, "UTF-8", out, 2), -1);
  EXPECT_TRUE(LocalRefs::live().empty()) << "refused: " << LocalRefs::live().size() << " left";
  EXPECT_EQ(jstring2pchar(refs.env(), text, "NO-SUCH-CHARSET", out), 0);
  EXPECT_TRUE(LocalRefs::live().empty()) << "thrown: " << LocalRefs::live().size() << " left";
  g_env->DeleteLocalRef(text);
}

TEST(LocalReferences, DecodingLeavesOnlyTheResult) {
  LocalRefs refs;
  jstring s = pchar2jstring(refs.env(), "AB", "UTF-8");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(LocalRefs::live(), std::set<jobject>{s});
  EXPECT_EQ(Utf(s), "AB");
  refs.env()->DeleteLocalRef(s);
  EXPECT_EQ(pchar2jstring(refs.env(), "AB", "NO-SUCH-CHARSET"), nullptr);
  EXPECT_TRUE(LocalRefs::live().empty()) << "thrown: " << LocalRefs::live().size() << " left";
}

}  // namespace

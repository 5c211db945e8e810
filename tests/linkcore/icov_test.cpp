// The JNI string helpers inside a real JVM, created in this process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <cstring>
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

}  // namespace

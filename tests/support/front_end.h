// The one fixture of the front-end suites: a deliverable loaded as the JVM
// loads it, connected to the emulated terminal through its own open method,
// its log captured and the transcript cleared before the test body runs; at
// the end every pinned array must have been released cleanly, and the port
// is closed.
//
// A suite names its library and UART, and adds only its cases:
//
//   class Psam : public pttest::FrontEndWithParam<Slot> {
//    protected:
//     Psam() : FrontEndWithParam({GetParam().file, GetParam().cls, 3}) {}
//   };
//   TEST_P(Psam, MoveEndsTheSession) { EXPECT_EQ(Call<NoArgs>("move"), 0); }
//
// Case tables are GoogleTest parameters with a name per row (RowName), so a
// single row runs with --gtest_filter=*flag_zero*.
#ifndef PT_TESTS_FRONT_END_H
#define PT_TESTS_FRONT_END_H

#include <android/log.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_jni.h"
#include "harness.h"
#include "linkcore/packet.h"

namespace pttest {

using Bytes = std::vector<uint8_t>;

// The reads that a wait which ran out its budget makes after it on a silent
// port: the settle's quiet interval.
constexpr long kSettleReads = PACKET_SETTLE_QUIET_POLLS;

// JNI shapes shared by several classes.
using NoArgs = jint(JNIEnv*, jobject);
using ExeApdu = jint(JNIEnv*, jobject, jbyteArray, jint, jbyteArray);

// Which deliverable a suite drives, for which Java class, on which UART.
struct Target {
  const char* file;  // "libsam1_orbe.so"
  const char* cls;   // "Cpsam0"
  int port;          // 2 or 3
  int opened = 0;    // what the class's open returns on success (Cscan: 1)
};

class FrontEnd : public ::testing::Test {
 protected:
  explicit FrontEnd(Target target) : target_(target) {}

  void SetUp() override;
  void TearDown() override;
  // Runs in SetUp after the library is loaded and before its open: for
  // emulator state the open itself depends on.
  virtual void BeforeOpen() {}

  // "Java_android_pt_<cls>_<method>" of the library under test.
  std::string JniName(const std::string& method) const;
  template <typename F>
  F* Method(const std::string& method) const {
    return lib_->Fn<F>(JniName(method));
  }
  // Calls a method that takes only (env, this).
  jint Call0(const std::string& method) { return Method<NoArgs>(method)(env(), nullptr); }
  // The class's open as SetUp calls it; a suite whose open takes arguments
  // (the code stores' baud rate) overrides it.
  virtual jint Open() { return Call0("open"); }
  jint Close() { return Call0("close"); }

  JNIEnv* env() { return jni_.env(); }
  const Target& target() const { return target_; }
  // The library's own globals.
  int& FdCom() const { return lib_->Var<int>("FD_COM"); }
  int MsgLen() const { return lib_->Var<int>("MsgLen"); }
  int PacketLen() const { return lib_->Var<int>("PacketLen"); }

  // Debug lines logged since the last call (tag kelvo_jni).
  std::vector<std::string> Log(int priority = ANDROID_LOG_DEBUG);
  // The first n bytes (or fewer) of what the Java side sees of `a`, or of `b`.
  Bytes Head(jbyteArray a, size_t n) const { return Head(jni_.BytesOf(a), n); }
  static Bytes Head(const Bytes& b, size_t n);
  // Requests the emulator received, as hex without blanks.
  std::vector<std::string> RequestsHex();
  // Every byte the emulator wrote back, in order.
  Bytes RepliesSent();

  Emulated emu_;
  FakeJni jni_;
  std::unique_ptr<Library> lib_;

 private:
  Target target_;
};

template <typename P>
class FrontEndWithParam : public FrontEnd, public ::testing::WithParamInterface<P> {
 protected:
  using FrontEnd::FrontEnd;
};

// A rendered transcript without the time offset that leads each line, for
// comparing what was exchanged: "   0.004 GPIO set-out 79 high" -> "GPIO set-out 79 high".
std::string Untimed(const std::string& transcript);

// A row's name made fit for a test name: "flag zero" -> "flag_zero".
std::string RowName(const std::string& name);

// For INSTANTIATE_TEST_SUITE_P over a table whose rows have a `name`.
struct ByRowName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return RowName(info.param.name);
  }
};

}  // namespace pttest

#endif

// Code store front end, built three times: one byte string kept by the
// controller's system module (module 11 on UART 2), selected by a pair of
// commands. The build sets PT_CLASS and the pair:
//
//   libcodea_orbe  VanAcode  CODESTORE_WRITE=45  CODESTORE_READ=46
//   libcodeb_orbe  VanBcode  CODESTORE_WRITE=47  CODESTORE_READ=48
//   libcodec_orbe  VanCcode  CODESTORE_WRITE=49  CODESTORE_READ=50
//
// The JNI names it makes, for each class above:
//   Java_android_pt_VanAcode_open      Java_android_pt_VanAcode_close
//   Java_android_pt_VanAcode_writeNum  Java_android_pt_VanAcode_readNum
//   Java_android_pt_VanBcode_open      Java_android_pt_VanBcode_close
//   Java_android_pt_VanBcode_writeNum  Java_android_pt_VanBcode_readNum
//   Java_android_pt_VanCcode_open      Java_android_pt_VanCcode_close
//   Java_android_pt_VanCcode_writeNum  Java_android_pt_VanCcode_readNum
//
// Both store methods are one exchange through the link core's reply wait
// (module 11, 1000 polls, input flushed before the request). The caller's
// arrays are checked before anything is sent; a reply that does not fit the
// caller's array leaves it as it was.
#include "jni_names.h"
#include PT_JNI_HEADER

#include "exchange.h"
#include "jni_result.h"
#include "linkcore/atc.h"
#include "mtgpio.h"
#include "ptlog.h"

#if !defined(CODESTORE_WRITE) || !defined(CODESTORE_READ)
#error "the build sets CODESTORE_WRITE and CODESTORE_READ"
#endif

namespace {

constexpr int kPort = 2;
constexpr unsigned char kSystem = 11;
constexpr unsigned char kWrite = CODESTORE_WRITE;
constexpr unsigned char kRead = CODESTORE_READ;
constexpr int kPolls = PACKET_DEFAULT_POLLS;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL PT_JNI(open)(JNIEnv*, jobject, jint baud) {
  const PortHold hold;
  const int ret = Api_OpenSerial(kPort, baud);
  PT_LOGD("OpenSerial ret==%d", ret);
  return StepResult(ret);
}

// No method here opens the GPIO driver; closing it first costs nothing and
// leaves no descriptor behind should a later build open it.
JNIEXPORT jint JNICALL PT_JNI(close)(JNIEnv*, jobject) {
  const PortHold hold;
  closeGpioDev();
  return StepResult(Api_CloseSerial());
}

// The reply's result byte is the store's own verdict and is passed on as it
// came (0 to 255); an 8-byte reply has none and gives -1.
JNIEXPORT jint JNICALL PT_JNI(writeNum)(JNIEnv* env, jobject, jbyteArray data, jint len) {
  PinnedBytes bytes(env, data);
  if (!bytes.holds(len) || len > PACKET_MAX_BODY) return -1;
  const Reply reply = Exchange({.module = kSystem,
                                .command = kWrite,
                                .body = bytes.bytes(),
                                .len = len,
                                .polls = kPolls,
                                .checks = REPLY_CHECK_HEADER});
  if (!reply.ok()) return ReplyCode(reply.status());
  if (MsgLen <= PKT_RESULT + 1) return -1;
  return MsgBuf[PKT_RESULT];
}

// Result byte 1 and the kept bytes, copied only when they all fit the array.
JNIEXPORT jint JNICALL PT_JNI(readNum)(JNIEnv* env, jobject, jbyteArray data) {
  PinnedBytes bytes(env, data);
  if (!bytes.ok()) return -1;
  const Reply reply = Exchange({.module = kSystem,
                                .command = kRead,
                                .body = nullptr,
                                .len = 0,
                                .polls = kPolls,
                                .checks = REPLY_CHECK_RESULT});
  if (!reply.ok()) return ReplyCode(reply.status());
  return CopyReplyData(bytes.bytes(), bytes.size());
}

}  // extern "C"

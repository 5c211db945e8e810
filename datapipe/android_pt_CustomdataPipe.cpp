// Data pipe front end (class CustomdataPipe): any byte string to the
// controller's system module as command 51 on UART 2, and the reply body
// back, from the result byte on, without looking at it.
//
// sent is one exchange through the link core's reply wait with the pipe's
// own shape: 5000 polls, each read offered as many bytes as the request frame
// had (a reply longer than the request arrives over several polls), and the
// first complete frame taken whatever its flag, module or command echo.
//
// Every message goes to the Android log at debug priority; the texts and
// their "\r\n" are what log readers of this library match.
#include "android_pt_CustomdataPipe.h"

#include "exchange.h"
#include "jni_result.h"
#include "linkcore/atc.h"
#include "ptlog.h"

namespace {

constexpr int kPort = 2;
constexpr int kBaud = 3500000;
constexpr unsigned char kSystem = 11;
constexpr unsigned char kPipe = 51;
constexpr int kPolls = 5000;
// Each poll reads up to a request frame's length into the wait's 1024-byte
// buffer, so a request body holds at most 1024 - 8 bytes.
constexpr int kMaxRequest = PACKET_READ_SIZE - PACKET_OVERHEAD;

void LogSent(int written) { PT_LOGD("pqe ret =%d\r\n", written); }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_android_pt_CustomdataPipe_open(JNIEnv*, jobject) {
  const PortHold hold;
  if (Api_OpenSerial(kPort, kBaud) == 1) {
    PT_LOGD("open com2 with baud 3500000bps");
    return 0;
  }
  PT_LOGD("open the com2 by 3500000bps is fail");
  return -1;
}

JNIEXPORT jint JNICALL Java_android_pt_CustomdataPipe_close(JNIEnv*, jobject) {
  const PortHold hold;
  const int ret = Api_CloseSerial();
  PT_LOGD("close the com2 ");
  return StepResult(ret);
}

// A refused argument sends nothing and logs the write it did not make, as a
// closed port does ("pqe ret =0"). A reply body that does not fit `reply`
// gives -1 and leaves the array as it was.
JNIEXPORT jint JNICALL Java_android_pt_CustomdataPipe_sent(JNIEnv* env, jobject, jbyteArray request,
                                                           jint len, jbyteArray reply) {
  PinnedBytes body(env, request);
  PinnedBytes out(env, reply);
  int result = -1;
  if (!body.holds(len) || len > kMaxRequest || !out.ok()) {
    LogSent(0);
  } else {
    const Reply answer = Exchange({.module = kSystem,
                                   .command = kPipe,
                                   .body = body.bytes(),
                                   .len = len,
                                   .polls = kPolls,
                                   .checks = REPLY_CHECK_NONE,
                                   .on_sent = LogSent,
                                   .read_size = PACKET_READ_AS_SENT});
    if (answer.ok()) {
      result = CopyReplyBody(out.bytes(), out.size());
      if (result >= 0) PT_LOGD("tomsen back_len =%d\r\n", result);
    } else {
      // A port that stayed another caller's: nothing written, logged as such.
      if (answer.status() == REPLY_PORT_BUSY) LogSent(0);
      result = ReplyCode(answer.status());
    }
  }
  body.release();
  out.release();
  return result;
}

}  // extern "C"

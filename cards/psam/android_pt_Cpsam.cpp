// PSAM slot front end, built once per slot: PT_CLASS Cpsam0 with PSAM_MODULE 8,
// PT_CLASS Cpsam1 with PSAM_MODULE 9. The module number is the only other
// difference; it stands in every request and in every reply check. PT_JNI
// makes the names of the class it is built for:
//
//   Java_android_pt_Cpsam0_open     Java_android_pt_Cpsam1_open
//   Java_android_pt_Cpsam0_close    Java_android_pt_Cpsam1_close
//   Java_android_pt_Cpsam0_activate Java_android_pt_Cpsam1_activate
//   Java_android_pt_Cpsam0_exeAPDU  Java_android_pt_Cpsam1_exeAPDU
//   Java_android_pt_Cpsam0_move     Java_android_pt_Cpsam1_move
#include "jni_names.h"
#include PT_JNI_HEADER

#include "exchange.h"
#include "jni_array.h"
#include "jni_result.h"
#include "linkcore/atc.h"
#include "linkcore/packet.h"
#include "ptlog.h"

namespace {

constexpr unsigned char kModule = PSAM_MODULE;
constexpr int kPolls = PACKET_DEFAULT_POLLS;
constexpr int kPort = 3;
constexpr int kBaud = 115200;

enum : unsigned char { kActivate = 129, kExchange = 130, kMove = 131 };

// What activate and move log for a refused exchange; the texts differ in case
// between the two methods. exeAPDU logs nothing.
struct FailureLog {
  const char* not_sent;
  const char* flag;
  const char* command;
  const char* module;
};
constexpr FailureLog kActivateLog = {"ret fail", "flag fail", "cmd fail", "mode1 fail"};
constexpr FailureLog kMoveLog = {"FAIL", "FLAG FAIL", "CMD FAIL", "MODE1 FAIL"};

void LogFailure(const FailureLog& log, int status) {
  const char* text = nullptr;
  switch (status) {
    case REPLY_NOT_SENT: text = log.not_sent; break;
    case REPLY_BAD_FLAG: text = log.flag; break;
    case REPLY_BAD_COMMAND: text = log.command; break;
    case REPLY_BAD_MODULE: text = log.module; break;
    default: break;  // no frame, or result byte: silent
  }
  if (text != nullptr) PT_LOGD("%s", text);
}

Reply SlotExchange(unsigned char command, ReplyChecks checks) {
  return Exchange({.module = kModule, .command = command, .polls = kPolls, .checks = checks});
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL PT_JNI(open)(JNIEnv*, jobject) {
  const PortHold hold;
  return StepResult(Api_OpenSerial(kPort, kBaud));
}

JNIEXPORT jint JNICALL PT_JNI(close)(JNIEnv*, jobject) {
  const PortHold hold;
  Api_CloseSerial();
  return 0;
}

JNIEXPORT jint JNICALL PT_JNI(activate)(JNIEnv* env, jobject, jbyteArray data) {
  PinnedBytes out(env, data);
  if (!out.ok()) return -1;  // nowhere to put the activation data: nothing sent
  const Reply reply = SlotExchange(kActivate, REPLY_CHECK_RESULT);
  LogFailure(kActivateLog, reply.status());
  if (!reply.ok()) return ReplyCode(reply.status());
  // Activation data that do not fit the caller's array are refused whole
  // rather than cut.
  return CopyReplyData(out.bytes(), out.size());
}

JNIEXPORT jint JNICALL PT_JNI(exeAPDU)(JNIEnv* env, jobject, jbyteArray apdu, jint len,
                                       jbyteArray resp) {
  return ExchangeApdu(env, apdu, len, resp, kModule, kExchange, kPolls);
}

JNIEXPORT jint JNICALL PT_JNI(move)(JNIEnv*, jobject) {
  const int status = SlotExchange(kMove, REPLY_CHECK_HEADER).status();
  LogFailure(kMoveLog, status);
  return ReplyCode(status);
}

}  // extern "C"

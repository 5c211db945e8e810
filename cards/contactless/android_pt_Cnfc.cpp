// Front end of the contactless library: the methods for cards that speak
// APDUs. open, close, seek and the Mifare Classic block operations of Cnfc
// come from android_pt_Cmifare.cpp, compiled into this library with PT_CLASS
// Cnfc. Nothing here is logged.
#include "android_pt_Cnfc.h"

#include "contactless.h"
#include "exchange.h"
#include "jni_array.h"
#include "linkcore/packet.h"

extern "C" {

JNIEXPORT jint JNICALL Java_android_pt_Cnfc_activate(JNIEnv*, jobject) {
  return ReplyCode(ReaderExchange(kActivate, nullptr, 0, REPLY_CHECK_RESULT).status());
}

JNIEXPORT jint JNICALL Java_android_pt_Cnfc_exeAPDU(JNIEnv* env, jobject, jbyteArray apdu, jint len,
                                                    jbyteArray resp) {
  return ExchangeApdu(env, apdu, len, resp, kReaderModule, kExchangeApdu, kReaderPolls);
}

JNIEXPORT jint JNICALL Java_android_pt_Cnfc_move(JNIEnv*, jobject) {
  return ReplyCode(ReaderExchange(kMove, nullptr, 0, REPLY_CHECK_RESULT).status());
}

}  // extern "C"

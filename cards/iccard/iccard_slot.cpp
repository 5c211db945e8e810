// The contact slot's methods that are one path in both contact-card
// libraries: open (up to the mode commands, which each library's own source
// sends), close, seek, exeAPDU and move. Built into libiccard_orbe with
// PT_CLASS Ciccard and into libiccardemv_orbe with PT_CLASS CiccardEMV; PT_JNI
// makes the names of the class it is built for:
//
//   Java_android_pt_Ciccard_open     Java_android_pt_CiccardEMV_open
//   Java_android_pt_Ciccard_close    Java_android_pt_CiccardEMV_close
//   Java_android_pt_Ciccard_seek     Java_android_pt_CiccardEMV_seek
//   Java_android_pt_Ciccard_exeAPDU  Java_android_pt_CiccardEMV_exeAPDU
//   Java_android_pt_Ciccard_move     Java_android_pt_CiccardEMV_move
//
// activate differs in shape between the two and is in each library's source.
#include "jni_names.h"
#include PT_JNI_HEADER

#include "exchange.h"
#include "iccard_slot.h"
#include "jni_result.h"
#include "linkcore/atc.h"
#include "linkcore/packet.h"

extern "C" {

// The port stays open when the mode commands fail; only close closes it.
JNIEXPORT jint JNICALL PT_JNI(open)(JNIEnv*, jobject) {
  const PortHold hold;
  if (Api_OpenSerial(kSlotPort, kSlotBaud) != 1) return -1;
  return iccard::EnterSlotMode();
}

JNIEXPORT jint JNICALL PT_JNI(close)(JNIEnv*, jobject) {
  const PortHold hold;
  return StepResult(Api_CloseSerial());
}

// 0 when the controller reports a card in the slot (result byte 1).
JNIEXPORT jint JNICALL PT_JNI(seek)(JNIEnv*, jobject) {
  return ReplyCode(SlotExchange(kSeek, kSlotPolls, REPLY_CHECK_RESULT).status());
}

// Passes one command APDU to the card and hands back its response APDU as
// the controller relays it (61 xx, 6C xx and the like are the caller's).
JNIEXPORT jint JNICALL PT_JNI(exeAPDU)(JNIEnv* env, jobject, jbyteArray apdu, jint len,
                                       jbyteArray resp) {
  return ExchangeApdu(env, apdu, len, resp, kSlotModule, kExchange, iccard::kExchangePolls);
}

// The last command of a card session; the result byte is not examined.
JNIEXPORT jint JNICALL PT_JNI(move)(JNIEnv*, jobject) {
  return ReplyCode(SlotExchange(kMove, kSlotPolls, REPLY_CHECK_HEADER).status());
}

}  // extern "C"

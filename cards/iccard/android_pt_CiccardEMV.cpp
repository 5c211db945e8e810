// Contact IC card library for EMV (class CiccardEMV): what sets it apart
// from Ciccard (the table is at the top of android_pt_Ciccard.cpp). open,
// close, seek, exeAPDU and move are in iccard_slot.cpp, built into this
// library with PT_CLASS CiccardEMV.
#include "android_pt_CiccardEMV.h"

#include "exchange.h"
#include "iccard_slot.h"
#include "linkcore/packet.h"

const int iccard::kExchangePolls = PACKET_DEFAULT_POLLS;

// Puts the slot into IC card mode on the port the library holds; used by
// open, and callable on its own.
extern "C" int switch_enter_iccard(void) {
  return ReplyCode(SlotExchange(kModeIccard, kSlotPolls, REPLY_CHECK_HEADER).status());
}

// IC card mode, then EMV mode; the first refusal is the result and ends it.
int iccard::EnterSlotMode() {
  const int entered = switch_enter_iccard();
  if (entered != 0) return entered;
  return ReplyCode(SlotExchange(kModeEmv, kSlotPolls, REPLY_CHECK_HEADER).status());
}

extern "C" {

// Powers the card up; the answer to reset stays with the controller.
JNIEXPORT jint JNICALL Java_android_pt_CiccardEMV_activate(JNIEnv*, jobject) {
  return ReplyCode(SlotExchange(kActivate, kActivatePolls, REPLY_CHECK_RESULT).status());
}

}  // extern "C"

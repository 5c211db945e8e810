// Contact IC card library (class Ciccard): what sets it apart from
// CiccardEMV. open, close, seek, exeAPDU and move are in iccard_slot.cpp,
// built into this library with PT_CLASS Ciccard.
//
//                      Ciccard                          CiccardEMV
//   open               mode command 72; the write's     72 (switch_enter_iccard),
//                      result and every byte read       then 78; nothing logged
//                      are logged
//   activate           (byte[]): the answer to reset;   (): 0, or -1 unless the
//                      result byte not examined         result byte is 1
//   exeAPDU budget     3000 polls                       1000 polls
#include "android_pt_Ciccard.h"

#include "exchange.h"
#include "iccard_slot.h"
#include "jni_array.h"
#include "linkcore/packet.h"
#include "ptlog.h"

const int iccard::kExchangePolls = 3000;

namespace {

// Bring-up trace of open: each read's byte count (also when nothing came),
// then every byte of it, before the decoder sees any.
void LogRead(const unsigned char* bytes, int n) {
  PT_LOGD("tomsen  =  %d ", n);
  for (int i = 0; i < n; ++i) PT_LOGD("Page 0x%X ", static_cast<unsigned>(bytes[i]));
}

// What the write returned, before any read.
void LogSent(int written) { PT_LOGD("tomsen SentPacket_ret  =  %d\r\n", written); }

}  // namespace

// Mode command 72, traced.
int iccard::EnterSlotMode() {
  return ReplyCode(Exchange({.module = kSlotModule,
                             .command = kModeIccard,
                             .polls = kSlotPolls,
                             .checks = REPLY_CHECK_HEADER,
                             .on_read = LogRead,
                             .on_sent = LogSent})
                       .status());
}

extern "C" {

// Powers the card up and hands back its answer to reset. The result byte is
// not examined: a refusal without data gives 0.
JNIEXPORT jint JNICALL Java_android_pt_Ciccard_activate(JNIEnv* env, jobject, jbyteArray atr) {
  PinnedBytes out(env, atr);
  if (!out.ok()) return -1;  // nowhere to put the answer to reset: nothing sent
  const Reply reply = SlotExchange(kActivate, kActivatePolls, REPLY_CHECK_HEADER);
  if (!reply.ok()) return ReplyCode(reply.status());
  // An 8-byte reply has no data to copy (-1); an answer to reset longer than
  // the caller's array is refused whole rather than cut.
  return CopyReplyData(out.bytes(), out.size());
}

}  // extern "C"

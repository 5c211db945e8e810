// Contact IC card library (class Ciccard): what sets it apart from
// CiccardEMV. open, close, seek, exeAPDU and move are in iccard_slot.cpp,
// built into this library with PT_CLASS Ciccard.
//
//                      Ciccard                          CiccardEMV
//   open               mode command 72; the write's     72 (switch_enter_iccard),
//                      result and every byte read       then 78; nothing logged
//                      are logged (bytes of another
//                      reply as their count)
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

// Which bytes read during open may be the reply to its mode command. The
// trace follows the frames as the decoder does (a start byte, a length, that
// many bytes), on its own, since it runs before the decoder sees a read.
// What cannot be part of a reply from module 7 to command 72 is another
// request's answer or its remains: a READ RECORD reply that came too late for
// its exeAPDU, while an app recovers by closing and opening, would put the
// card number and the expiry date in the log. Such bytes are logged as their
// count. A frame's header (start byte to command) carries no card data and
// is always shown.
class OpenTrace {
 public:
  void Restart() { at_ = -1; }
  // Whether `byte`, the next one read, is shown.
  bool Shown(unsigned char byte) {
    if (at_ < 0) {
      if (byte != PACKET_START_BYTE) return false;  // between frames: not a reply's
      at_ = 0;
    }
    switch (at_) {
      case PKT_LEN_HI: length_ = byte << 8; break;
      case PKT_LEN_LO: length_ |= byte; break;
      case PKT_MODULE: ours_ = byte == kSlotModule; break;
      case PKT_COMMAND: ours_ = ours_ && byte == kModeIccard; break;
      default: break;
    }
    const bool shown = at_ < PACKET_HEADER_SIZE || ours_;
    ++at_;
    // A length no frame has ends the frame at once, as in the decoder.
    const bool bad_length =
        at_ == PKT_LEN_LO + 1 && (length_ <= PACKET_HEADER_SIZE || length_ > PACKET_BUF_SIZE);
    if (bad_length || (at_ > PKT_LEN_LO && at_ == length_)) at_ = -1;
    return shown;
  }

 private:
  int at_ = -1;  // index of the next byte in its frame; -1: looking for a start byte
  int length_ = 0;
  bool ours_ = false;
};

OpenTrace g_trace;

// Bring-up trace of open: each read's byte count (also when nothing came),
// then every byte of it, before the decoder sees any; a run of bytes that
// cannot be the reply's as one line with its count.
void LogRead(const unsigned char* bytes, int n) {
  PT_LOGD("tomsen  =  %d ", n);
  int hidden = 0;
  for (int i = 0; i < n; ++i) {
    if (!g_trace.Shown(bytes[i])) {
      ++hidden;
      continue;
    }
    if (hidden > 0) PT_LOGD("Page (%d bytes not from this reply) ", hidden);
    hidden = 0;
    PT_LOGD("Page 0x%X ", static_cast<unsigned>(bytes[i]));
  }
  if (hidden > 0) PT_LOGD("Page (%d bytes not from this reply) ", hidden);
}

// What the write returned, before any read.
void LogSent(int written) { PT_LOGD("tomsen SentPacket_ret  =  %d\r\n", written); }

}  // namespace

// Mode command 72, traced.
int iccard::EnterSlotMode() {
  g_trace.Restart();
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

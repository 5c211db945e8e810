// Contact IC card slot front end (controller module 7, UART 3 at 115200 baud),
// built for two Java classes from this one source:
//
//   libiccard_orbe     PT_CLASS Ciccard
//   libiccardemv_orbe  PT_CLASS CiccardEMV, with ICCARD_EMV defined
//
// close, seek, exeAPDU and move are one path for both, and so is open up to
// the slot's mode commands. Everything that sets the two apart lives in the
// per-library block below:
//
//                      Ciccard                          CiccardEMV
//   open               mode command 72; the write's     72 (switch_enter_iccard),
//                      result and every byte read       then 78; nothing logged
//                      are logged
//   activate           (byte[]): the answer to reset;   (): 0, or -1 unless the
//                      result byte not examined         result byte is 1
//   exeAPDU budget     3000 polls                       1000 polls
#include "jni_names.h"
#include PT_JNI_HEADER

#include "atc.h"
#include "exchange.h"
#include "jni_array.h"
#include "packet.h"
#include "ptlog.h"

namespace {

constexpr unsigned char kModule = 7;
constexpr int kPort = 3;
constexpr int kBaud = 115200;
constexpr int kPolls = 1000;          // mode commands, seek, move
constexpr int kActivatePolls = 2000;  // the card's power-up takes longer

enum : unsigned char {
  kSeek = 64,
  kActivate = 65,
  kExchange = 66,
  kMove = 67,
  kModeIccard = 72,
  kModeEmv = 78,
};

int SlotExchange(unsigned char command, int polls, ReplyChecks checks) {
  return Exchange({.module = kModule, .command = command, .polls = polls, .checks = checks});
}

}  // namespace

// ---- What sets the two libraries apart ----

#ifdef ICCARD_EMV

namespace {
constexpr int kExchangePolls = 1000;
}  // namespace

// Puts the slot into IC card mode on the port the library holds; used by
// open, and callable on its own.
extern "C" int switch_enter_iccard(void) {
  return ReplyCode(SlotExchange(kModeIccard, kPolls, REPLY_CHECK_HEADER));
}

namespace {
// IC card mode, then EMV mode; the first refusal is the result and ends it.
int EnterSlotMode() {
  const int entered = switch_enter_iccard();
  if (entered != 0) return entered;
  return ReplyCode(SlotExchange(kModeEmv, kPolls, REPLY_CHECK_HEADER));
}
}  // namespace

// Powers the card up; the answer to reset stays with the controller.
extern "C" JNIEXPORT jint JNICALL PT_JNI(activate)(JNIEnv*, jobject) {
  return ReplyCode(SlotExchange(kActivate, kActivatePolls, REPLY_CHECK_RESULT));
}

#else  // Ciccard

namespace {
constexpr int kExchangePolls = 3000;

// Bring-up trace of open: each read's byte count (also when nothing came),
// then every byte of it, before the decoder sees any.
void LogRead(const unsigned char* bytes, int n) {
  PT_LOGD("tomsen  =  %d ", n);
  for (int i = 0; i < n; ++i) PT_LOGD("Page 0x%X ", static_cast<unsigned>(bytes[i]));
}

// What the write returned, before any read.
void LogSent(int written) { PT_LOGD("tomsen SentPacket_ret  =  %d\r\n", written); }

// Mode command 72, traced.
int EnterSlotMode() {
  return ReplyCode(Exchange({.module = kModule,
                             .command = kModeIccard,
                             .polls = kPolls,
                             .checks = REPLY_CHECK_HEADER,
                             .on_read = LogRead,
                             .on_sent = LogSent}));
}
}  // namespace

// Powers the card up and hands back its answer to reset. The result byte is
// not examined: a refusal without data gives 0.
extern "C" JNIEXPORT jint JNICALL PT_JNI(activate)(JNIEnv* env, jobject, jbyteArray atr) {
  PinnedBytes out(env, atr);
  if (!out.ok()) return -1;  // nowhere to put the answer to reset: nothing sent
  const int status = SlotExchange(kActivate, kActivatePolls, REPLY_CHECK_HEADER);
  if (status != REPLY_OK) return ReplyCode(status);
  // An 8-byte reply has no data to copy (-1); an answer to reset longer than
  // the caller's array is refused whole rather than cut.
  return CopyReplyData(out.bytes(), out.size());
}

#endif

// ---- The same in both libraries ----

extern "C" {

// The port stays open when the mode commands fail; only close closes it.
JNIEXPORT jint JNICALL PT_JNI(open)(JNIEnv*, jobject) {
  if (Api_OpenSerial(kPort, kBaud) != 1) return -1;
  return EnterSlotMode();
}

JNIEXPORT jint JNICALL PT_JNI(close)(JNIEnv*, jobject) { return Api_CloseSerial() == 1 ? 0 : -1; }

// 0 when the controller reports a card in the slot (result byte 1).
JNIEXPORT jint JNICALL PT_JNI(seek)(JNIEnv*, jobject) {
  return ReplyCode(SlotExchange(kSeek, kPolls, REPLY_CHECK_RESULT));
}

// Passes one command APDU to the card and hands back its response APDU as
// the controller relays it (61 xx, 6C xx and the like are the caller's).
JNIEXPORT jint JNICALL PT_JNI(exeAPDU)(JNIEnv* env, jobject, jbyteArray apdu, jint len,
                                       jbyteArray resp) {
  return ExchangeApdu(env, apdu, len, resp, kModule, kExchange, kExchangePolls);
}

// The last command of a card session; the result byte is not examined.
JNIEXPORT jint JNICALL PT_JNI(move)(JNIEnv*, jobject) {
  return ReplyCode(SlotExchange(kMove, kPolls, REPLY_CHECK_HEADER));
}

}  // extern "C"

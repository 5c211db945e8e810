// Front end of the Mifare library, and the half of the contactless library
// that the two have in common: open, close, seek and the Mifare Classic block
// operations. It is compiled into libmifare_orbe with PT_CLASS Cmifare and
// into libnfc_orbe with PT_CLASS Cnfc (beside android_pt_Cnfc.cpp), so the two
// classes put the same frames on the line and read the same replies the same
// way by construction. PT_JNI makes the names of the class it is built for:
//
//   Java_android_pt_Cmifare_open              Java_android_pt_Cnfc_open
//   Java_android_pt_Cmifare_close             Java_android_pt_Cnfc_close
//   Java_android_pt_Cmifare_seek              Java_android_pt_Cnfc_seek
//   Java_android_pt_Cmifare_verifyMifareCard  Java_android_pt_Cnfc_verifyMifareCard
//   Java_android_pt_Cmifare_readMifareCard    Java_android_pt_Cnfc_readMifareCard
//   Java_android_pt_Cmifare_writeMifareCard   Java_android_pt_Cnfc_writeMifareCard
//
// Request bodies of the block operations (int arguments go out as their low
// eight bits):
//
//   52 authenticate   [0] key type  [1] block  [2..] key         len + 2 bytes
//   53 read block     [0] block                                  1 byte
//   54 write block    [0] block     [1..] block data             len + 1 bytes
//
// The reply to 48 (seek) carries the card type in [7] instead of a result
// byte; the card data follow from [8]. Nothing here is logged.
#include "jni_names.h"
#include PT_JNI_HEADER

#include <string.h>

#include "contactless.h"
#include "jni_array.h"
#include "jni_result.h"
#include "linkcore/atc.h"
#include "linkcore/packet.h"

namespace {

// The bodies of 52 and 54 are built in a buffer of this size, which bounds
// the key to 1022 bytes and the block data to 1023.
constexpr int kBodyRoom = 1024;

unsigned char LowByte(jint v) { return static_cast<unsigned char>(v & 0xFF); }

// Sends `head` followed by the first `len` bytes of `dat` and waits for a
// reply with result byte 1. A length the array cannot supply, or one the body
// buffer cannot hold, is refused before anything is sent.
int SendWithData(unsigned char command, const unsigned char* head, int head_len,
                 const PinnedBytes& dat, jint len) {
  if (!dat.holds(len) || len > kBodyRoom - head_len) return -1;
  unsigned char body[kBodyRoom];
  memcpy(body, head, static_cast<size_t>(head_len));
  if (len > 0) memcpy(body + head_len, dat.bytes(), static_cast<size_t>(len));
  return ReplyCode(ReaderExchange(command, body, head_len + len, REPLY_CHECK_RESULT).status());
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL PT_JNI(open)(JNIEnv*, jobject) {
  const PortHold hold;
  return StepResult(Api_OpenSerial(kReaderPort, kReaderBaud));
}

JNIEXPORT jint JNICALL PT_JNI(close)(JNIEnv*, jobject) {
  const PortHold hold;
  return StepResult(Api_CloseSerial());
}

JNIEXPORT jint JNICALL PT_JNI(seek)(JNIEnv* env, jobject, jbyteArray dat) {
  PinnedBytes out(env, dat);
  if (!out.ok()) return -1;
  const Reply reply = ReaderExchange(kSeek, nullptr, 0, REPLY_CHECK_HEADER);
  if (!reply.ok()) return ReplyCode(reply.status());
  // An 8-byte frame has no card type; card data longer than the caller's
  // array are refused whole rather than cut. Both leave dat untouched.
  if (CopyReplyData(out.bytes(), out.size()) < 0) return -1;
  return MsgBuf[PKT_RESULT];
}

JNIEXPORT jint JNICALL PT_JNI(verifyMifareCard)(JNIEnv* env, jobject, jint tpy, jint index,
                                                jbyteArray dat, jint len) {
  PinnedBytes key(env, dat);
  const unsigned char head[2] = {LowByte(tpy), LowByte(index)};
  return SendWithData(kMifareAuth, head, 2, key, len);
}

JNIEXPORT jint JNICALL PT_JNI(readMifareCard)(JNIEnv* env, jobject, jint index, jbyteArray dat) {
  PinnedBytes out(env, dat);
  if (!out.ok()) return -1;
  const unsigned char body[1] = {LowByte(index)};
  const Reply reply = ReaderExchange(kMifareRead, body, 1, REPLY_CHECK_RESULT);
  if (!reply.ok()) return ReplyCode(reply.status());
  // A block longer than dat is refused whole: -1, dat untouched.
  return CopyReplyData(out.bytes(), out.size());
}

JNIEXPORT jint JNICALL PT_JNI(writeMifareCard)(JNIEnv* env, jobject, jint index, jbyteArray dat,
                                               jint len) {
  PinnedBytes block(env, dat);
  const unsigned char head[1] = {LowByte(index)};
  return SendWithData(kMifareWrite, head, 1, block, len);
}

}  // extern "C"

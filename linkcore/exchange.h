// The front ends' side of the reply wait: one request to a module and its
// judged reply, and the APDU exchange that every card front end offers.
#ifndef LINKCORE_EXCHANGE_H
#define LINKCORE_EXCHANGE_H

#include <jni.h>

#include "jni_array.h"
#include "packet.h"

// One request and its reply wait, with the options named at the call site:
//   Exchange({.module = 8, .command = 130, .body = apdu, .len = n,
//             .polls = PACKET_DEFAULT_POLLS, .checks = REPLY_CHECK_RESULT})
// Returns a ReplyStatus (ReplyCode maps it to the JNI methods' result).
inline int Exchange(const ReplyWait& wait) { return ExchangePacket(&wait); }

// Sends the first `len` bytes of `apdu` as the body of `command` and copies
// the reply data (the response APDU) into `resp`, judging the result byte.
// Returns the response length, -1 (nothing sent for a null array or a length
// the command array or a frame cannot carry; a refused or foreign reply; a
// response longer than `resp`, which is left as it was) or -2 (no reply).
// The command array is pinned first and released first.
inline jint ExchangeApdu(JNIEnv* env, jbyteArray apdu, jint len, jbyteArray resp,
                         unsigned char module, unsigned char command, int polls) {
  PinnedBytes request(env, apdu);
  PinnedBytes response(env, resp);
  int result = -1;
  if (request.holds(len) && len <= PACKET_MAX_BODY && response.ok()) {
    const int status = Exchange({.module = module,
                                 .command = command,
                                 .body = request.bytes(),
                                 .len = len,
                                 .polls = polls,
                                 .checks = REPLY_CHECK_RESULT});
    result =
        status == REPLY_OK ? CopyReplyData(response.bytes(), response.size()) : ReplyCode(status);
  }
  request.release();
  response.release();
  return result;
}

#endif

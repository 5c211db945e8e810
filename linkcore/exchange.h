// The front ends' side of the reply wait: one request to a module and its
// judged reply, and the APDU exchange that every card front end offers.
#ifndef LINKCORE_EXCHANGE_H
#define LINKCORE_EXCHANGE_H

#include <jni.h>

#include "jni_array.h"
#include "linkcore/packet.h"

// One request and its judged reply, the port held for as long as the object
// lives: the frame in MsgBuf is the caller's until then, so copy out of it
// before it goes.
class Reply {
 public:
  explicit Reply(const ReplyWait& wait) : status_(ExchangePacket(&wait)) {}
  // A port never had (REPLY_PORT_BUSY) is not given back: within an open or
  // close the port is this thread's already, and that take is not this one's.
  ~Reply() {
    if (status_ != REPLY_PORT_BUSY) ReleasePort();
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // A ReplyStatus (ReplyCode maps it to the JNI methods' result).
  int status() const { return status_; }
  bool ok() const { return status_ == REPLY_OK; }

 private:
  const int status_;
};

// The library's port lock held for a scope (HoldPort): the whole of an open
// or a close, so that the descriptor changes only between exchanges (a close
// waits for the one in flight), or a read of state that exchanges write.
// Exchanges made within the scope are the holder's own.
class PortHold {
 public:
  PortHold() { HoldPort(); }
  ~PortHold() { ReleasePort(); }
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;
};

// With the options named at the call site:
//   const Reply reply = Exchange({.module = 8, .command = 130, .body = apdu, .len = n,
//                                 .polls = PACKET_DEFAULT_POLLS, .checks = REPLY_CHECK_RESULT});
//   if (reply.ok()) n = CopyReplyData(dst, room);
// or, where only the status counts, ReplyCode(Exchange({...}).status()).
inline Reply Exchange(const ReplyWait& wait) { return Reply(wait); }

// A request that awaits no reply, on a port taken for its write as an
// exchange takes it (within `polls`). SentPacket's result, or 0 when the port
// could not be had (nothing written).
inline int SendUnawaited(unsigned char module, unsigned char command, const unsigned char* body,
                         int len, int polls) {
  if (TakePort(polls) < 0) return 0;
  const int sent = SentPacket(module, command, body, len);
  ReleasePort();
  return sent;
}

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
    const Reply reply = Exchange({.module = module,
                                  .command = command,
                                  .body = request.bytes(),
                                  .len = len,
                                  .polls = polls,
                                  .checks = REPLY_CHECK_RESULT});
    result =
        reply.ok() ? CopyReplyData(response.bytes(), response.size()) : ReplyCode(reply.status());
  }
  request.release();
  response.release();
  return result;
}

#endif

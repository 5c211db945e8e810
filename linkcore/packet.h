// Packet layer: request frames, the reply decoder and the reply wait.
#ifndef LINKCORE_PACKET_H
#define LINKCORE_PACKET_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PACKET_BUF_SIZE = 2048,
  PACKET_OVERHEAD = 8,                                  // header (7) + checksum (1)
  PACKET_MAX_BODY = PACKET_BUF_SIZE - PACKET_OVERHEAD,  // 2040
  PACKET_MAX_DATA = PACKET_MAX_BODY - 1,                // reply data after the result byte
  PACKET_READ_SIZE = 1024,                              // bytes taken from the port per poll
  PACKET_POLL_SLEEP_US = 1000,                          // pause after a poll without a frame
};

// Reply byte offsets.
enum {
  PKT_START = 0,
  PKT_LEN_HI = 1,
  PKT_LEN_LO = 2,
  PKT_MODULE = 3,
  PKT_RESERVED = 4,
  PKT_FLAG = 5,
  PKT_COMMAND = 6,
  PKT_RESULT = 7,
  PKT_DATA = 8,
};

extern unsigned char SentBuf[PACKET_BUF_SIZE];
extern int SentLen;
extern unsigned char MsgBuf[PACKET_BUF_SIZE];
extern int MsgLen;
extern int PacketLen;

unsigned char GetChkSum(const unsigned char* dat, int len);
int SentPacket(unsigned char mod1, unsigned char cmd, const unsigned char* pBody, int len);
int RxDecode(unsigned char rxd);
void ClearPacket(void);
int IsSuccessRecv(int ntimeout);

// ---- The reply wait, shared by every front end ----

// How an exchange ended; finer than the ints the JNI methods return, so that a
// front end can tell (and log) which check refused the frame.
enum ReplyStatus {
  REPLY_OK = 0,
  REPLY_NOT_SENT,     // the request was not written
  REPLY_NO_FRAME,     // no complete frame within the poll budget
  REPLY_BAD_FLAG,     // [5] is not 1
  REPLY_BAD_COMMAND,  // [6] is not the command sent
  REPLY_BAD_MODULE,   // [3] is not the module addressed
  REPLY_NO_RESULT,    // result byte required, but the frame has only 8 bytes
  REPLY_BAD_RESULT,   // result byte required, but [7] is not 1
};

// Called with the bytes of every read of a reply wait, before they are decoded
// (also with n == 0 for a read that returned nothing).
typedef void (*PacketReadObserver)(const unsigned char* bytes, int n);

struct ReplyWait {
  unsigned char module;
  unsigned char command;
  const unsigned char* body;    // may be null when len is 0
  int len;                      // 0 .. PACKET_MAX_BODY
  int polls;                    // poll budget; at least one poll is made
  int check_result;             // non-zero: [7] must be 1
  PacketReadObserver observer;  // may be null
};

// ClearPacket, SentPacket, up to `polls` polls, then the checks in the order
// flag, command, module and (when asked) result byte. The frame stays in
// MsgBuf/MsgLen for the caller.
int ExchangePacket(const struct ReplyWait* wait);

// The checks of ExchangePacket on the frame now in MsgBuf, for a front end
// that sends and waits itself: flag, command, module, then (when asked) the
// result byte. Returns a ReplyStatus.
int JudgePacket(unsigned char module, unsigned char command, int check_result);

// Maps a ReplyStatus to the front ends' result: 0, -1, or -2 for no frame.
int ReplyCode(int status);

// Polls until a frame completes (1) or the budget is spent (0, decoder reset).
int WaitPacket(int polls, PacketReadObserver observer);

// Reply data of the frame in MsgBuf: MsgLen - 9 bytes from [8]; -1 when the
// frame is too short to have a result byte.
int ReplyDataLen(void);

// Copies the reply data to dst when they fit in `room` bytes and returns their
// count; returns -1 and leaves dst untouched when they don't fit or there are none.
int CopyReplyData(unsigned char* dst, int room);

#ifdef __cplusplus
}
#endif

#endif

// Packet layer: request frames, the reply decoder and the reply wait.
#ifndef LINKCORE_PACKET_H
#define LINKCORE_PACKET_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PACKET_BUF_SIZE = 2048,
  PACKET_START_BYTE = 0x1E,                             // [0] of every frame, both ways
  PACKET_HEADER_SIZE = 7,                               // [0..6]: start byte up to command
  PACKET_OVERHEAD = PACKET_HEADER_SIZE + 1,             // header + checksum
  PACKET_MAX_BODY = PACKET_BUF_SIZE - PACKET_OVERHEAD,  // 2040
  PACKET_MAX_DATA = PACKET_MAX_BODY - 1,                // reply data after the result byte
  PACKET_READ_SIZE = 1024,                              // bytes taken from the port per poll
  PACKET_POLL_SLEEP_US = 1000,                          // pause after a poll without a frame
  PACKET_DEFAULT_POLLS = 1000,                          // a front end's usual budget, about 1 s
  PACKET_LOCK_TRY_US = 100,                             // pause between tries for a taken port
  PACKET_SETTLE_QUIET_POLLS = 50,                       // after a timeout: quiet this long, ...
  PACKET_SETTLE_MAX_POLLS = 300,                        // ... or this long at most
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
//
// Every request that expects an answer goes through ExchangePacket:
//
//   ClearPacket; discard the port's unread input (Api_FlushSerial), so that
//   only a reply to this request can be judged; SentPacket (a result below 1
//   ends the exchange, nothing is awaited); polls of one non-blocking read of
//   PACKET_READ_SIZE bytes each, fed to RxDecode byte by byte, with a
//   PACKET_POLL_SLEEP_US pause after every poll that ended no wait, until
//   `polls` poll periods from the call's start have passed (about `polls`
//   polls on an idle machine, fewer on one that stretches the pauses); then
//   the first complete frame is judged.
//
// The reply is handed back the way the frame layer always has: the frame
// stays in MsgBuf (MsgLen bytes, from its start byte on) until the next
// ClearPacket, and the front end reads its result byte and data from there
// (ReplyDataLen, CopyReplyData, CopyReplyBody). No copy of it is made.
//
// While a wait polls, the calling thread's timer slack is held at its minimum
// and put back on every way out, so that a 1000 us pause lasts about 1 ms on
// any thread (background threads may carry tens of milliseconds of slack).

// How an exchange ended; finer than the ints the JNI methods return, so that a
// front end can tell (and log) which check refused the frame.
enum ReplyStatus {
  REPLY_OK = 0,
  REPLY_NOT_SENT,     // the request was not written
  REPLY_NO_FRAME,     // no complete frame (or none accepted) within the poll budget
  REPLY_BAD_FLAG,     // [5] is not 1
  REPLY_BAD_COMMAND,  // [6] is not the command sent
  REPLY_BAD_MODULE,   // [3] is not the module addressed
  REPLY_NO_RESULT,    // result byte required, but the frame has only 8 bytes
  REPLY_BAD_RESULT,   // result byte required, but [7] is not 1
  REPLY_PORT_BUSY,    // another caller held the port for the whole budget; not written
};

// Which checks judge the frame, always in this order: flag, command echo,
// module, result byte.
enum ReplyChecks {
  REPLY_CHECK_HEADER = 0,  // flag 1, command echo and module as sent; [7] is the caller's
  REPLY_CHECK_RESULT,      // the same, and result byte [7] must be 1
  REPLY_CHECK_FLAG,        // flag 1 only, as IsSuccessRecv judges
  REPLY_CHECK_NONE,        // any complete frame is the reply (the data pipe's)
};

// ReplyWait.read_size: each poll offers the read as many bytes as the request
// frame had (what SentPacket returned), instead of PACKET_READ_SIZE.
enum { PACKET_READ_AS_SENT = -1 };

// Called with the bytes of every read of a wait, before they are decoded
// (also with n == 0 for a read that returned nothing).
typedef void (*PacketReadObserver)(const unsigned char* bytes, int n);
// Called once the request went out, with what SentPacket returned (also when
// that is below 1 and the exchange ends there).
typedef void (*PacketSentObserver)(int written);
// Called on every frame that completes, before it is judged; the frame is in
// MsgBuf/MsgLen. Returning 0 passes over it: the wait goes on feeding the rest
// of the read and polling within the same budget. The decoder holds a complete
// frame until the next ClearPacket, so after a pass-over no other frame can
// complete and the wait runs out its budget (REPLY_NO_FRAME).
typedef int (*PacketFrameFilter)(void);

// Named options of one exchange; designated initialisers keep call sites
// readable, and every hook may be left out (null).
struct ReplyWait {
  unsigned char module;
  unsigned char command;
  const unsigned char* body;  // may be null when len is 0
  int len;                    // 0 .. PACKET_MAX_BODY
  int polls;                  // budget in poll periods; at least one poll is made
  enum ReplyChecks checks;
  PacketReadObserver on_read;
  PacketSentObserver on_sent;
  PacketFrameFilter accept;
  int read_size;  // bytes offered to each read: 0 for PACKET_READ_SIZE, or PACKET_READ_AS_SENT
  // 1: no settle after a wait that runs out its budget, for a request whose
  // usual outcome that is and whose late answer rightly answers the next
  // request of the same kind (the stripe reader's poll).
  int no_settle;
};

// One request and its judged reply; returns a ReplyStatus. The calling thread
// takes the port first (TakePort, within the budget: REPLY_PORT_BUSY, nothing
// written, when it cannot) and, unless it could not, still holds it on
// return, so that the frame in MsgBuf stays its own until the caller has
// copied it out and called ReleasePort. A wait that
// runs out its budget settles the port before it returns (SettlePort) unless
// `no_settle` says otherwise.
int ExchangePacket(const struct ReplyWait* wait);

// ---- One caller at a time on the port ----
//
// An exchange holds the library's lock (its threads share one descriptor,
// SentBuf and MsgBuf) and the advisory lock on the port's descriptor (the
// other libraries and processes on the same port), from the flush before the
// request until ReleasePort. A port whose descriptor refuses file locks is
// still serialised among the library's own threads. The front ends' open and
// close hold the library's lock too (HoldPort), so FD_COM changes only while
// no exchange of the library runs: an exchange never reads or writes a
// descriptor that its library has closed, or that the process has since
// reused for another file.
//
// Budgets are poll periods (PACKET_POLL_SLEEP_US each) measured on the
// monotonic clock from the call's start: the wait for the port, the reply
// wait and the settle keep one deadline, so a call ends within its budget
// plus the settle's bound however long each pause really lasts.
//
// Takes the port for the calling thread, trying every PACKET_LOCK_TRY_US while
// another caller has it, until `polls` - 1 poll periods have passed, so that
// at least one poll of the budget is left for the reply. Returns the poll
// periods spent (0 when the port was free, or already this thread's), or -1
// when it could not be had. Each take is given back by one ReleasePort.
int TakePort(int polls);
// Takes the library's lock for the calling thread without a budget and
// without the descriptor's lock: for an open or close, which change FD_COM,
// and for reading state that exchanges write. It waits for the exchange in
// flight, which ends within its budget plus the settle; exchanges that have
// not started yet wait for the holder. Given back by ReleasePort; an exchange
// made while it is held takes the descriptor's lock as it needs it.
void HoldPort(void);
// Gives back one take of the port; the port is free again once every take of
// the holder is given back. Nothing when the calling thread does not hold it.
void ReleasePort(void);

// After a wait gave up: reads and drops what arrives until the port has been
// quiet for PACKET_SETTLE_QUIET_POLLS poll periods, or for PACKET_SETTLE_MAX_POLLS
// periods in all, so that a reply a little later than its budget is not left
// for the next request. Returns the bytes dropped. (After an exchange's wait,
// the bound counts from the wait's deadline.)
//
// What the flush and the settle cover, and what they cannot (frames carry no
// sequence number, so a reply is told from another only by when it comes):
// - covered: bytes in the port when a request goes out (a late reply, the
//   second copy of a doubled one, noise) are discarded by the flush; a reply
//   that arrives within the settle after its wait gave up goes with its own
//   exchange; bytes after the judged frame in the same read are not judged.
// - not covered: bytes that arrive after the next request went out, yet
//   answered an earlier one, are taken as its answer when they are a valid
//   frame of the same module and command: a reply later than the whole
//   settle (its quiet interval after a timeout), or the second copy of a
//   doubled reply that starts after the next request's flush. The first
//   would need a longer settle after every timeout, the second a wait after
//   every answered exchange; neither is paid.
int SettlePort(void);

// The checks of ExchangePacket on the frame now in MsgBuf. Returns a ReplyStatus.
int JudgePacket(unsigned char module, unsigned char command, enum ReplyChecks checks);

// Maps a ReplyStatus to the front ends' result: 0; -2 for no frame after a
// request went out; -1 for everything else, a request that was never written
// (REPLY_NOT_SENT, REPLY_PORT_BUSY) included: -2 invites a retry that waits
// for a reply, and none was asked for.
int ReplyCode(int status);

// IsSuccessRecv's verdict on the frame in MsgBuf: 0 when the flag byte is 1,
// otherwise -1 (printer variant: the refusing flag byte, -1 for a flag of 0).
int FlagCode(void);

// Polls until a frame completes that `accept` (may be null) does not pass
// over: 1; or `polls` poll periods have passed: 0, decoder reset. The poll loop of every
// wait; holds the thread's timer slack at its minimum while it runs.
int WaitPacket(int polls, PacketReadObserver on_read, PacketFrameFilter accept);

// Reply data of the frame in MsgBuf: MsgLen - 9 bytes from [8]; -1 when the
// frame is too short to have a result byte.
int ReplyDataLen(void);

// Copies the reply data to dst when they fit in `room` bytes and returns their
// count; returns -1 and leaves dst untouched when they don't fit or there are none.
int CopyReplyData(unsigned char* dst, int room);

// The frame from byte 7 up to its checksum (result byte and data, MsgLen - 8
// bytes, none for an 8-byte frame): copied to dst when it fits in `room` bytes,
// returning the count; -1 with dst untouched when it does not fit.
int CopyReplyBody(unsigned char* dst, int room);

#ifdef __cplusplus
}
#endif

#endif

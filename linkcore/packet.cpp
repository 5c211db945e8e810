// Packet layer.
//
// Frame on the wire, requests and replies alike (offsets from the start byte):
//
//   [0]      0x1E start byte
//   [1..2]   total frame length, big-endian (body + 8)
//   [3]      module (request: addressed; reply: answering)
//   [4]      reserved, 0x00 in requests, ignored in replies
//   [5]      flag: 0xFF in requests; 1 = accepted in replies
//   [6]      command (reply: the command answered)
//   [7..]    body; in most replies [7] is the result byte (1 = success) and
//            the reply data follow from [8]
//   [last]   low 8 bits of the sum of all bytes before it
//
// Compile-time switches (one per library variant, set by the build):
//   PACKET_FLAG_RESULT  IsSuccessRecv returns the refusing flag byte itself
//                       (-1 for a flag of 0, so that refusal never reads as 0)
//   PACKET_LOG_SENT     SentPacket logs SentBuf[0..9] before writing
#include "linkcore/packet.h"

#include <pthread.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "linkcore/atc.h"

#ifdef PACKET_LOG_SENT
#include "ptlog.h"
#endif

extern "C" {

unsigned char SentBuf[PACKET_BUF_SIZE];
int SentLen;
unsigned char MsgBuf[PACKET_BUF_SIZE];
int MsgLen;
int PacketLen;

unsigned char GetChkSum(const unsigned char* dat, int len) {
  unsigned sum = 0;
  for (int i = 0; i < len; ++i) sum += dat[i];
  return static_cast<unsigned char>(sum & 0xFF);
}

int SentPacket(unsigned char mod1, unsigned char cmd, const unsigned char* pBody, int len) {
  // The front ends bound their bodies; this is the last line against a
  // length that would run past SentBuf.
  if (len < 0 || len > PACKET_MAX_BODY || (len > 0 && pBody == nullptr)) return 0;
  const int total = len + PACKET_OVERHEAD;
  SentLen = total;
  SentBuf[PKT_START] = PACKET_START_BYTE;
  SentBuf[PKT_LEN_HI] = static_cast<unsigned char>((total >> 8) & 0xFF);
  SentBuf[PKT_LEN_LO] = static_cast<unsigned char>(total & 0xFF);
  SentBuf[PKT_MODULE] = mod1;
  SentBuf[PKT_RESERVED] = 0x00;
  SentBuf[PKT_FLAG] = 0xFF;
  SentBuf[PKT_COMMAND] = cmd;
  if (len > 0) memcpy(SentBuf + PACKET_HEADER_SIZE, pBody, static_cast<size_t>(len));
  SentBuf[PACKET_HEADER_SIZE + len] = GetChkSum(SentBuf, PACKET_HEADER_SIZE + len);
#ifdef PACKET_LOG_SENT
  // Ten bytes whatever the frame's length: the header plus the first three
  // bytes after it (body, checksum or leftovers of an earlier frame).
  for (int i = 0; i < 10; ++i) {
    PT_LOGE("ravik  SentPacket   SentBuf[%d] =%x\r\n", i, static_cast<unsigned>(SentBuf[i]));
  }
#endif
  return Api_WriteSerial(SentBuf, total);
}

int RxDecode(unsigned char rxd) {
  const int p = MsgLen;
  // A complete frame stays intact until ClearPacket; later bytes are dropped.
  if (p >= 3 && p == PacketLen) return 0;
  if (p >= PACKET_BUF_SIZE) {  // cannot happen with the length check below
    MsgLen = 0;
    PacketLen = 0;
    return 0;
  }
  MsgBuf[p] = rxd;
  MsgLen = p + 1;
  if (p == 0) {
    if (rxd != PACKET_START_BYTE) MsgLen = 0;
    return 0;
  }
  if (p == 1) return 0;
  if (p == 2) {
    PacketLen = MsgBuf[PKT_LEN_HI] * 256 + MsgBuf[PKT_LEN_LO];
    // Shorter than a header, or longer than MsgBuf holds: not a frame of
    // ours. Drop the header and hunt for the next start byte.
    if (PacketLen <= PACKET_HEADER_SIZE || PacketLen > PACKET_BUF_SIZE) {
      MsgLen = 0;
      PacketLen = 0;
    }
    return 0;
  }
  if (MsgLen != PacketLen) return 0;
  if (rxd == GetChkSum(MsgBuf, p)) return 1;
  PacketLen = 0;
  MsgLen = 0;
  return 0;
}

void ClearPacket(void) {
  PacketLen = 0;
  MsgLen = 0;
  memset(MsgBuf, 0, sizeof MsgBuf);
}

namespace {

// Holds the calling thread's timer slack at its minimum (1 ns; 0 would mean
// "the thread's default") for the life of a wait, and puts the caller's value
// back on every way out. The pause between polls is only about 1 ms while the
// kernel may not stretch it by the thread's slack.
class MinimumTimerSlack {
 public:
  MinimumTimerSlack() : saved_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    if (saved_ > 1) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  }
  ~MinimumTimerSlack() {
    if (saved_ > 1) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
  }
  MinimumTimerSlack(const MinimumTimerSlack&) = delete;
  MinimumTimerSlack& operator=(const MinimumTimerSlack&) = delete;

 private:
  const int saved_;
};

// Time on the monotonic clock, in nanoseconds. Every bound of a call (the
// wait for the port, the reply wait, the settle) is a point on this clock,
// so a loaded machine that stretches each pause shortens the number of
// polls, never the call's end.
using Nanos = long long;
constexpr Nanos kPollPeriodNs = PACKET_POLL_SLEEP_US * 1000LL;

Nanos Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<Nanos>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The end of a budget of `polls` poll periods from `start`; a budget of 0 or
// below still makes one poll.
Nanos BudgetEnd(Nanos start, int polls) {
  return start + (polls > 0 ? static_cast<Nanos>(polls) : 0) * kPollPeriodNs;
}

// WaitPacket until `deadline`, with `read_size` (1 .. PACKET_READ_SIZE) bytes
// offered to each read. Polls, pausing a poll period after each, while the
// deadline lies ahead; at least one poll is made.
int PollUntil(Nanos deadline, int read_size, PacketReadObserver on_read,
              PacketFrameFilter accept) {
  const MinimumTimerSlack slack;
  unsigned char chunk[PACKET_READ_SIZE];
  if (read_size < 1 || read_size > PACKET_READ_SIZE) read_size = PACKET_READ_SIZE;
  do {
    const int n = Api_ReadSerial(chunk, read_size);
    if (on_read != nullptr) on_read(chunk, n);
    for (int i = 0; i < n; ++i) {
      // The first accepted frame ends the wait; the rest of this read is not
      // ours to judge. A frame passed over leaves the decoder complete, so
      // the rest of the read completes nothing more.
      if (RxDecode(chunk[i]) == 1 && (accept == nullptr || accept() != 0)) return 1;
    }
    usleep(PACKET_POLL_SLEEP_US);
  } while (Now() < deadline);
  MsgLen = 0;
  PacketLen = 0;
  return 0;
}

// The settle after a wait that gave up at `deadline`: reads and drops until
// the port has been quiet for PACKET_SETTLE_QUIET_POLLS poll periods, and
// ends PACKET_SETTLE_MAX_POLLS periods after the deadline at the latest.
int SettleFrom(Nanos deadline) {
  const MinimumTimerSlack slack;
  unsigned char chunk[PACKET_READ_SIZE];
  const Nanos end = deadline + PACKET_SETTLE_MAX_POLLS * kPollPeriodNs;
  const Nanos quiet_for = PACKET_SETTLE_QUIET_POLLS * kPollPeriodNs;
  Nanos quiet_since = Now();
  int dropped = 0;
  for (;;) {
    const int n = Api_ReadSerial(chunk, PACKET_READ_SIZE);
    dropped += n;
    usleep(PACKET_POLL_SLEEP_US);
    const Nanos now = Now();
    // Quiet is counted from the poll after the last one that found bytes.
    if (n > 0) quiet_since = now;
    if (now - quiet_since >= quiet_for || now >= end) return dropped;
  }
}

// The port's owner. The library's own threads are told apart by the mutex,
// which flock cannot do for them: they share one descriptor, and a second
// flock on it by the same open file succeeds.
pthread_mutex_t g_port = PTHREAD_MUTEX_INITIALIZER;
// The descriptor on which the holder holds the advisory lock, -1 for none
// (written and read only by the holder). An open or close within the hold
// changes FD_COM; a lock on a descriptor that is gone went with it.
int g_port_flocked_fd = -1;
// Takes of the port by its holder not yet given back (holder only).
int g_port_depth = 0;
// The holder's thread id, 0 when the port is free. Only the holder writes its
// own id here, so a thread that reads its own id holds the port.
std::atomic<pid_t> g_port_owner{0};
// Threads waiting in HoldPort (an open, a close, a read of the stores). While
// any waits, exchanges do not take a free port: the waiter gets it when the
// exchange in flight ends, however busy the other threads keep the port.
std::atomic<int> g_port_holds_waiting{0};

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The advisory lock on the current descriptor for the holder: 1 held (or
// refused by the platform, or no port: the mutex alone serves), 0 when
// another library or process holds it. Asked of the kernel every time, not
// remembered: within one hold a close and an open may give the new port the
// old one's number, and a lock the holder has already is granted again.
int LockCurrentDescriptor() {
  const int locked = Api_LockSerial();
  if (locked == 0) return 0;
  if (locked == 1) g_port_flocked_fd = FD_COM;
  return 1;
}

void BecomeHolder(pid_t self) {
  g_port_owner.store(self, std::memory_order_relaxed);
  g_port_depth = 1;
  g_port_flocked_fd = -1;
}

void GiveUpHold() {
  g_port_depth = 0;
  g_port_flocked_fd = -1;
  g_port_owner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&g_port);
}

// One try for both locks, mutex first; none while a HoldPort waits.
bool TryTakePort(pid_t self) {
  if (g_port_holds_waiting.load() > 0) return false;
  if (pthread_mutex_trylock(&g_port) != 0) return false;
  BecomeHolder(self);
  if (LockCurrentDescriptor() == 0) {  // another library or process is in an exchange
    GiveUpHold();
    return false;
  }
  return true;
}

// TakePort until `deadline`: 0 with the port at once, 1 with it after a
// wait, -1 without it.
int TakePortUntil(Nanos deadline) {
  const pid_t self = ThisThread();
  if (g_port_owner.load(std::memory_order_relaxed) == self) {
    // Already this thread's (an exchange within an open or close): only the
    // descriptor's lock may be missing, when the open made a new one.
    ++g_port_depth;
    const MinimumTimerSlack slack;
    while (LockCurrentDescriptor() == 0) {
      if (Now() >= deadline) {
        --g_port_depth;
        return -1;
      }
      usleep(PACKET_LOCK_TRY_US);
    }
    return 0;
  }
  if (TryTakePort(self)) return 0;
  // The port is another caller's: try again at a tenth of the poll period, so
  // that a caller between two of its holder's exchanges is seen.
  const MinimumTimerSlack slack;
  while (Now() < deadline) {
    usleep(PACKET_LOCK_TRY_US);
    if (TryTakePort(self)) return 1;
  }
  return -1;
}

}  // namespace

int TakePort(int polls) {
  const Nanos start = Now();
  // At least one poll period of the budget is left for the reply.
  const int taken = TakePortUntil(BudgetEnd(start, polls - 1));
  if (taken <= 0) return taken;
  const Nanos periods = (Now() - start + kPollPeriodNs - 1) / kPollPeriodNs;
  return periods > 0 ? static_cast<int>(periods) : 1;
}

void HoldPort(void) {
  const pid_t self = ThisThread();
  if (g_port_owner.load(std::memory_order_relaxed) == self) {
    ++g_port_depth;
    return;
  }
  g_port_holds_waiting.fetch_add(1);
  pthread_mutex_lock(&g_port);
  g_port_holds_waiting.fetch_sub(1);
  BecomeHolder(self);
}

void ReleasePort(void) {
  if (g_port_owner.load(std::memory_order_relaxed) != ThisThread()) return;
  if (--g_port_depth > 0) return;
  if (g_port_flocked_fd != -1 && g_port_flocked_fd == FD_COM) Api_UnlockSerial();
  GiveUpHold();
}

int SettlePort(void) { return SettleFrom(Now()); }

int WaitPacket(int polls, PacketReadObserver on_read, PacketFrameFilter accept) {
  return PollUntil(BudgetEnd(Now(), polls), PACKET_READ_SIZE, on_read, accept);
}

int FlagCode(void) {
  const int flag = MsgBuf[PKT_FLAG];
  if (flag == 1) return 0;
#ifdef PACKET_FLAG_RESULT
  return flag == 0 ? -1 : flag;
#else
  return -1;
#endif
}

int IsSuccessRecv(int ntimeout) {
  if (!WaitPacket(ntimeout, nullptr, nullptr)) return -2;
  return FlagCode();
}

int JudgePacket(unsigned char module, unsigned char command, enum ReplyChecks checks) {
  if (checks == REPLY_CHECK_NONE) return REPLY_OK;
  if (MsgBuf[PKT_FLAG] != 1) return REPLY_BAD_FLAG;
  if (checks == REPLY_CHECK_FLAG) return REPLY_OK;
  if (MsgBuf[PKT_COMMAND] != command) return REPLY_BAD_COMMAND;
  if (MsgBuf[PKT_MODULE] != module) return REPLY_BAD_MODULE;
  if (checks == REPLY_CHECK_RESULT) {
    // An 8-byte frame ends with its checksum where the result byte would be.
    if (MsgLen <= PKT_RESULT + 1) return REPLY_NO_RESULT;
    if (MsgBuf[PKT_RESULT] != 1) return REPLY_BAD_RESULT;
  }
  return REPLY_OK;
}

int ExchangePacket(const struct ReplyWait* wait) {
  // One deadline for the whole call: the wait for the port spends the same
  // budget as the wait for the reply, and leaves it at least one poll period.
  const Nanos start = Now();
  const Nanos deadline = BudgetEnd(start, wait->polls);
  if (TakePortUntil(BudgetEnd(start, wait->polls - 1)) < 0) return REPLY_PORT_BUSY;
  ClearPacket();
  // Bytes still waiting in the port answered an earlier request (a reply
  // that came after its wait gave up, a doubled frame): never this one's.
  Api_FlushSerial();
  const int sent = SentPacket(wait->module, wait->command, wait->body, wait->len);
  if (wait->on_sent != nullptr) wait->on_sent(sent);
  if (sent < 1) return REPLY_NOT_SENT;
  const int read_size = wait->read_size == PACKET_READ_AS_SENT ? sent : wait->read_size;
  if (!PollUntil(deadline, read_size, wait->on_read, wait->accept)) {
    // The answer may still be on its way: let it come and go while the port
    // is still ours, so that it cannot be taken for the next request's.
    if (wait->no_settle == 0) SettleFrom(deadline);
    return REPLY_NO_FRAME;
  }
  return JudgePacket(wait->module, wait->command, wait->checks);
}

int ReplyCode(int status) {
  switch (status) {
    case REPLY_OK: return 0;
    case REPLY_NO_FRAME: return -2;
    default: return -1;
  }
}

int ReplyDataLen(void) { return MsgLen - (PKT_DATA + 1); }

namespace {

// Copies `n` bytes of the frame from `offset` when 0 <= n <= room.
int CopyFrameBytes(int offset, int n, unsigned char* dst, int room) {
  if (n < 0 || n > room) return -1;
  if (n > 0) memcpy(dst, MsgBuf + offset, static_cast<size_t>(n));
  return n;
}

}  // namespace

int CopyReplyData(unsigned char* dst, int room) {
  return CopyFrameBytes(PKT_DATA, ReplyDataLen(), dst, room);
}

int CopyReplyBody(unsigned char* dst, int room) {
  const int n = MsgLen > PKT_RESULT ? MsgLen - (PKT_RESULT + 1) : -1;
  return CopyFrameBytes(PKT_RESULT, n, dst, room);
}

}  // extern "C"

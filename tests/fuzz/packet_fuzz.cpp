// libFuzzer target: whatever a faulty controller sends, the decoder and the
// reply wait stay inside their buffers, and a reply's data are copied into a
// caller's array only when they fit.
//
// Input: [0] room of the caller's array, [1] bit 0: result byte checked,
// bits 1 and 2 both set: a wait that runs out settles the port (at least 50
// quiet polls, so only a quarter of the inputs pay for it), [2..] the bytes
// the controller sends after the request.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "linkcore/atc.h"
#include "linkcore/packet.h"

namespace {

int g_peer = -1;
const uint8_t* g_reply = nullptr;
size_t g_reply_len = 0;

// The controller answers once the request is out: input waiting before the
// request is discarded by the exchange.
void Answer(int) {
  if (g_reply_len > 0 && write(g_peer, g_reply, g_reply_len) < 0) abort();
}

void Connect() {
  if (g_peer >= 0) return;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) abort();
  FD_COM = fds[0];
  g_peer = fds[1];
}

void Drain(int fd) {
  unsigned char sink[4096];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

// The decoder alone, byte by byte, without the port.
void Decode(const uint8_t* data, size_t size) {
  ClearPacket();
  for (size_t i = 0; i < size; ++i) {
    if (RxDecode(data[i]) == 1) {
      if (MsgLen < 8 || MsgLen > PACKET_BUF_SIZE || MsgLen != PacketLen) abort();
      if (GetChkSum(MsgBuf, MsgLen - 1) != MsgBuf[MsgLen - 1]) abort();
      ClearPacket();
    }
    if (MsgLen < 0 || MsgLen > PACKET_BUF_SIZE) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Decode(data + 2, size - 2);

  Connect();
  const int room = data[0];
  const size_t n = size - 2 > 60000 ? 60000 : size - 2;
  g_reply = data + 2;
  g_reply_len = n;
  const ReplyWait wait = {.module = 8,
                          .command = 130,
                          .polls = 1,
                          .checks = (data[1] & 1) ? REPLY_CHECK_RESULT : REPLY_CHECK_HEADER,
                          .on_sent = Answer,
                          .no_settle = (data[1] & 6) == 6 ? 0 : 1};
  const int status = ExchangePacket(&wait);
  Drain(g_peer);
  Drain(FD_COM);
  if (status == REPLY_OK) {
    std::vector<unsigned char> dst(static_cast<size_t>(room) + 1, 0xA5);
    const int copied = CopyReplyData(dst.data(), room);
    if (copied > room) abort();
    if (dst[static_cast<size_t>(room)] != 0xA5) abort();
    if (copied >= 0 && copied != ReplyDataLen()) abort();
  }
  return 0;
}

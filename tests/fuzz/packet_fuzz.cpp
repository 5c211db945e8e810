// libFuzzer target: whatever a faulty controller sends, the decoder and the
// reply wait stay inside their buffers, and a reply's data are copied into a
// caller's array only when they fit.
//
// Input: [0] room of the caller's array, [1] bit 0: result byte checked,
// [2..] the bytes the controller sends after the request.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atc.h"
#include "packet.h"

namespace {

int g_peer = -1;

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
  if (n > 0 && write(g_peer, data + 2, n) < 0) return 0;
  const ReplyWait wait = {8, 130, nullptr, 0, 1, data[1] & 1, nullptr};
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

// The bridge against a vpcd that misbehaves as pcscd's does not on demand:
// this test's own listening socket in vpcd's place, which answers, goes away
// and comes back, so that the bridge's rejoin and its masking can be seen.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "emulator/controller.h"
#include "emulator/models/contact.h"
#include "emulator/pcsc/vpcd.h"

namespace {

using ptsim::Bytes;

// A listening socket on a free loopback port.
int Listen(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), len) != 0 || listen(fd, 4) != 0) return -1;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  *port = ntohs(sin.sin_port);
  return fd;
}

// Waits in poll(2), at most 50 looks of 100 ms, for `fd` to be readable.
bool Readable(int fd) {
  for (int look = 0; look < 50; ++look) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) return true;
  }
  return false;
}

int Accept(int listener) { return Readable(listener) ? accept(listener, nullptr, nullptr) : -1; }

void Send(int fd, const Bytes& message) {
  Bytes b{static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size())};
  b.insert(b.end(), message.begin(), message.end());
  ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

// One answer of the bridge: its length, then its bytes.
Bytes Receive(int fd) {
  Bytes got;
  while (Readable(fd)) {
    uint8_t buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
    if (got.size() >= 2 && got.size() >= 2u + (static_cast<size_t>(got[0]) << 8 | got[1])) break;
  }
  return got.size() >= 2 ? Bytes(got.begin() + 2, got.end()) : Bytes{};
}

TEST(VpcdBridge, AnswersRejoinsWhenVpcdGoesOrFallsSilentAndLeavesWhenTheCardDoes) {
  ptsim::Controller controller;
  auto slot = std::make_shared<ptsim::ContactSlot>();
  controller.AddModel(3, 7, slot);
  ASSERT_TRUE(controller.Control("iccard insert 3B0101").ok);
  int port = 0;
  const int listener = Listen(&port);
  ASSERT_GE(listener, 0);
  ptsim::VpcdBridge bridge(&controller, {{"iccard", [&] { return &slot->card(); }}});
  ptsim::VpcdAddress at;
  at.port = port;
  ASSERT_TRUE(bridge.Start(at).ok);

  int vpcd = Accept(listener);
  ASSERT_GE(vpcd, 0);
  Send(vpcd, {4});
  EXPECT_EQ(Receive(vpcd), (Bytes{0x3B, 0x01, 0x01}));
  Send(vpcd, {1});
  Send(vpcd, {0x00, 0x20, 0x00, 0x80, 0x04, 0x12, 0x34, 0xFF, 0xFF});  // VERIFY, a PIN
  EXPECT_EQ(Receive(vpcd), (Bytes{0x6D, 0x00}));
  EXPECT_EQ(controller.Control("iccard state").text, "present powered mode=none");

  // vpcd goes away: the bridge joins again, on its own.
  close(vpcd);
  vpcd = Accept(listener);
  ASSERT_GE(vpcd, 0) << "no second connection";
  Send(vpcd, {0});
  Send(vpcd, {4});
  EXPECT_EQ(Receive(vpcd), (Bytes{0x3B, 0x01, 0x01}));
  EXPECT_EQ(controller.Control("iccard state").text, "present idle mode=none");

  // Another card (another ATR) in its place: out, then in again.
  ASSERT_TRUE(controller.Control("iccard atr 3B0202").ok);
  ASSERT_TRUE(Readable(vpcd));
  uint8_t b;
  EXPECT_EQ(read(vpcd, &b, 1), 0);
  close(vpcd);
  vpcd = Accept(listener);
  ASSERT_GE(vpcd, 0);
  Send(vpcd, {4});
  EXPECT_EQ(Receive(vpcd), (Bytes{0x3B, 0x02, 0x02}));

  // A vpcd that says nothing (as it does once it has given a connection up)
  // is taken as gone after kSilenceLimit: the bridge joins again.
  ASSERT_TRUE(Readable(vpcd));
  EXPECT_EQ(read(vpcd, &b, 1), 0);
  close(vpcd);
  vpcd = Accept(listener);
  ASSERT_GE(vpcd, 0) << "no connection after the silence";

  // The card leaves the slot: the bridge leaves the reader.
  ASSERT_TRUE(controller.Control("iccard remove").ok);
  ASSERT_TRUE(Readable(vpcd));
  EXPECT_EQ(read(vpcd, &b, 1), 0);
  close(vpcd);
  bridge.Stop();
  close(listener);

  const std::string t = controller.transcript().Render();
  EXPECT_NE(t.find("pcsc iccard > 00 20 00 80 04 00 00 00 00  (PIN data masked)"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find("12 34"), std::string::npos) << "the PIN in clear: " << t;
  EXPECT_NE(t.find("pcsc iccard: vpcd closed the connection: joining again in a second"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("pcsc iccard: vpcd has said nothing for three seconds"), std::string::npos) << t;
  EXPECT_NE(t.find("pcsc iccard: the card is out: the reader is empty"), std::string::npos) << t;
}

TEST(VpcdBridge, AddressesAsTheCommandLineGivesThem) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"35963", true, "127.0.0.1", 35963},   {"192.0.2.7:35963", true, "192.0.2.7", 35963},
      {"[::1]:35963", true, "::1", 35963},    {"65532", true, "127.0.0.1", 65532},
      {"65533", false, "", 0},                {"0", false, "", 0},
      {"host:35963", false, "", 0},           {"35963x", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    ptsim::VpcdAddress a;
    const ptsim::Result r = ptsim::ParseVpcdAddress(c.text, &a);
    EXPECT_EQ(r.ok, c.ok) << c.text << ": " << r.text;
    if (r.ok) {
      EXPECT_EQ(a.host, c.host) << c.text;
      EXPECT_EQ(a.port, c.port) << c.text;
    }
  }
  EXPECT_TRUE(ptsim::IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(ptsim::IsLoopbackAddress("::1"));
  EXPECT_FALSE(ptsim::IsLoopbackAddress("192.0.2.7"));
}

}  // namespace

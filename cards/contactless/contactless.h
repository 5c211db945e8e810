// What the two contactless front ends share: the reader's module, the port it
// is served on, and the one exchange every method makes.
#ifndef CARDS_CONTACTLESS_CONTACTLESS_H
#define CARDS_CONTACTLESS_CONTACTLESS_H

#include "exchange.h"
#include "linkcore/packet.h"

namespace {

constexpr unsigned char kReaderModule = 5;
constexpr int kReaderPort = 3;
constexpr int kReaderBaud = 115200;
constexpr int kReaderPolls = PACKET_DEFAULT_POLLS;

enum : unsigned char {
  kSeek = 48,
  kActivate = 49,
  kExchangeApdu = 50,
  kMove = 51,
  kMifareAuth = 52,
  kMifareRead = 53,
  kMifareWrite = 54,
};

// One request to the reader and the wait for its reply.
inline Reply ReaderExchange(unsigned char command, const unsigned char* body, int len,
                          ReplyChecks checks) {
  return Exchange({.module = kReaderModule,
                   .command = command,
                   .body = body,
                   .len = len,
                   .polls = kReaderPolls,
                   .checks = checks});
}

}  // namespace

#endif

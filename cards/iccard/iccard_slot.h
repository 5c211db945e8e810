// What the two contact-card libraries share (controller module 7 on UART 3 at
// 115200 baud), and the seam between the shared slot methods in
// iccard_slot.cpp and each library's own source:
//
//   libiccard_orbe     android_pt_Ciccard.cpp     + iccard_slot.cpp (Ciccard)
//   libiccardemv_orbe  android_pt_CiccardEMV.cpp  + iccard_slot.cpp (CiccardEMV)
#ifndef CARDS_ICCARD_ICCARD_SLOT_H
#define CARDS_ICCARD_ICCARD_SLOT_H

#include "exchange.h"
#include "linkcore/packet.h"

namespace {

constexpr unsigned char kSlotModule = 7;
constexpr int kSlotPort = 3;
constexpr int kSlotBaud = 115200;
constexpr int kSlotPolls = PACKET_DEFAULT_POLLS;  // mode commands, seek, move
constexpr int kActivatePolls = 2000;              // the card's power-up takes longer

enum : unsigned char {
  kSeek = 64,
  kActivate = 65,
  kExchange = 66,
  kMove = 67,
  kModeIccard = 72,
  kModeEmv = 78,
};

// One request to the slot and the wait for its reply.
inline Reply SlotExchange(unsigned char command, int polls, ReplyChecks checks) {
  return Exchange({.module = kSlotModule, .command = command, .polls = polls, .checks = checks});
}

}  // namespace

// Defined by each library's own source; hidden, so that only the JNI names
// and the link core leave the library.
#pragma GCC visibility push(hidden)
namespace iccard {
// The mode commands open sends once the port is open; 0 or the first refusal.
int EnterSlotMode();
// The exeAPDU budget in polls.
extern const int kExchangePolls;
}  // namespace iccard
#pragma GCC visibility pop

#endif

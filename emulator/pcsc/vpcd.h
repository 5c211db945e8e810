// The card slots offered to the PC/SC world: each slot's card is the card of
// a virtual reader of vpcd, the virtual reader driver that pcscd loads
// (Debian's vsmartcard-vpcd). vpcd listens on one TCP port per reader; the
// bridge connects to it as the reader's card, and stays connected while the
// slot holds a card: a connection is a card in the reader, none an empty one.
//
// The wire, both ways, is a run of messages:
//
//   offset  size  field
//   0       2     length N of what follows, high byte first
//   2       N     the message
//
// vpcd sends a message of one byte as a command, any longer one as a command
// APDU; the bridge answers an APDU with its response APDU, and command 4 with
// the answer to reset:
//
//   0  power off        no answer
//   1  power on         no answer
//   2  reset            no answer
//   4  send the ATR     the answer to reset (empty: no card, vpcd drops us)
//
// The slots and their readers, at PORT and the three ports after it:
//
//   PORT+0  iccard   the contact slot
//   PORT+1  sam8     the first SAM slot
//   PORT+2  sam9     the second SAM slot
//   PORT+3  nfc      the contactless field's APDU card (no ATR of its own:
//                    the reader gives the one PC/SC builds for such a card)
//
// A card with another ATR in place of the one the reader was joined with
// (a card file loaded, an ATR set) is the first card out and the other in.
//
// One card, two users: the app's requests over the UART and vpcd's commands
// act on the same ApduCard, under the controller's lock, in the order they
// arrive. A power-off or reset from either side is what the other sees next;
// an APDU from PC/SC to a card the app has powered down cannot be answered
// (vpcd has no word for it), so the bridge leaves the reader and joins it
// again, which PC/SC clients see as the card taken out and put back.
//
// Every wait is bounded: the bridge runs on a thread of its own, polls with a
// timeout, never blocks in connect, read or write, and gives a connection
// that will not take its answers kStallLimit before dropping it. A vpcd that
// is not there, or goes away (closing the connection, or saying nothing for
// kSilenceLimit, as it does once it has given a connection up), is a
// transcript note and a new try every kRetry; the UART models never wait on
// it.
#ifndef PTSIM_PCSC_VPCD_H
#define PTSIM_PCSC_VPCD_H

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "result.h"

namespace ptsim {

class ApduCard;
class Controller;
class Transcript;

// Where vpcd listens: an IP address (127.0.0.1 unless given) and the port of
// its first reader.
struct VpcdAddress {
  std::string host = "127.0.0.1";
  int port = 0;
  bool given = false;  // the address was on the command line
};
// "[HOST:]PORT" as --pcsc takes it: HOST an IPv4 or IPv6 address ([::1] or
// ::1), PORT 1..65532 (the four readers' ports must fit).
Result ParseVpcdAddress(const std::string& text, VpcdAddress* out);
// True for an address of this machine only (127.0.0.0/8, ::1).
bool IsLoopbackAddress(const std::string& host);

class VpcdBridge {
 public:
  // How long a connection attempt may take, how long between attempts, and
  // how long an answer may wait for vpcd to take it.
  static constexpr std::chrono::milliseconds kConnectLimit{1000};
  static constexpr std::chrono::milliseconds kRetry{1000};
  static constexpr std::chrono::milliseconds kStallLimit{2000};
  // How long vpcd may say nothing on a connection it still uses: pcscd asks
  // for every reader's ATR a few times a second.
  static constexpr std::chrono::milliseconds kSilenceLimit{3000};
  // The longest message vpcd can send (its length field's range).
  static constexpr size_t kMaxMessage = 0xFFFF;

  // One slot: its name (the transcript's word for it) and how to reach its
  // card; `card` is called with the controller's models locked and may
  // return null (no such slot).
  struct Slot {
    std::string name;
    std::function<ApduCard*()> card;
  };

  // The terminal's four slots (iccard, sam8, sam9, nfc) on `controller`.
  explicit VpcdBridge(Controller* controller);
  // Any slots, on `controller` (tests).
  VpcdBridge(Controller* controller, std::vector<Slot> slots);
  ~VpcdBridge();
  VpcdBridge(const VpcdBridge&) = delete;
  VpcdBridge& operator=(const VpcdBridge&) = delete;

  // Starts the thread that keeps slot i joined to the reader on port+i.
  Result Start(const VpcdAddress& address);
  void Stop();

  // Polls of the bridge's loop so far (tests wait by counting them).
  long polls() const { return polls_; }
  // Connections made to vpcd so far.
  long joins() const { return joins_; }

  // The ATR PC/SC gives a contactless card that has none of its own
  // (ISO 14443-4, no historical bytes): 3B 80 80 01 01.
  static Bytes ContactlessAtr();

 private:
  struct Link;
  void Loop();
  void Tick(std::vector<Link>& links);
  void Note(const Link& link, const std::string& text);
  // Handles one whole message from vpcd; false when the link must be left.
  bool Handle(Link& link, const Bytes& message);

  Controller* controller_;
  Transcript* transcript_;
  std::vector<Slot> slots_;
  VpcdAddress address_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<long> polls_{0};
  std::atomic<long> joins_{0};
  int wake_[2] = {-1, -1};
};

}  // namespace ptsim

#endif

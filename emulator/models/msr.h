// The magnetic stripe reader (module 4, UART 3) and the swipes a test or a
// scenario queues for it.
//
// Commands:
//   32 poll   arms the reader. With a swipe queued the first one answers
//             it, but only if no stop (33) reaches the reader within 50 ms
//             (kWithdrawWindow): the library's open sends a poll and a stop
//             back to back and waits for neither, and a person swipes while
//             an app's poll waits, so a swipe queued before the app polls is
//             kept for the first poll that is waited on; the stop withdraws
//             the answer and the swipe stays first in the queue. With no
//             swipe queued nothing is sent and the reader stays armed: the
//             next swipe queued answers this command as soon as it is
//             queued, as a reader reports a swipe when it happens (when the
//             library no longer waits, that reply lies in the port's input).
//   33 stop   disarms the reader; accepted with result byte 1.
//   Any other command is refused (flag 0).
//   A raw fault that answers 32 answers it for the reader: it is not armed.
//
// A swipe reply is accepted and its body is the track set code, then each
// track it carries as a length byte and the track's bytes:
//
//   code   1: 1 2 3   2: 1   3: 2   4: 3   5: 1 2   6: 2 3   7: 1 3
//
// Control lines:
//   msr swipe [track1=TEXT] [track2=TEXT] [track3=TEXT]
//                      queue a swipe of the tracks given (at least one, each
//                      at most 255 characters, empty allowed); the track set
//                      code follows from which tracks are there
//   msr swipe card PAN [name=SURNAME/GIVEN] [exp=YYMM] [service=NNN]
//                      queue a swipe of a payment card: track 1 (format B) and
//                      track 2 built from the fields, with start and end
//                      sentinels, separators and zero discretionary data (no
//                      LRC character). PAN: 12 to 19 digits; name: 2 to 26
//                      characters, '_' for a blank (default TEST/CARDHOLDER);
//                      exp: year and month (default 3012); service: three
//                      digits (default 101)
//   msr code N [track1=TEXT] [track2=TEXT] [track3=TEXT]
//                      queue a reply with track set code N (0 to 255, whatever
//                      it says), followed by the tracks given in the order 1, 2, 3
//   ... at=next-poll   (after any of the three) the swipe answers the next poll
//                      that reaches the reader, not one already waiting: a
//                      tester's swipe at the app's next look, which cannot fall
//                      between two looks (a swipe made while no poll waits is
//                      answered to nobody, as on the terminal)
//   msr clear          empty the queue (the reader stays armed or idle)
//   msr state          query: "armed queued=1" or "idle queued=0", then one
//                      line per queued swipe
//
// Track data are card data: the transcript shows a swipe reply with every
// track byte as '*' and a note giving each track's length and the card
// number with only its first six and last four digits; `msr state` masks
// the same way, and so does the transcript's copy of a swipe line. The card number is the first run of 12 to 19 digits in
// track 2, or else in track 1, or else in track 3.
#ifndef PTSIM_MODELS_MSR_H
#define PTSIM_MODELS_MSR_H

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model.h"

namespace ptsim {

class StripeReader : public Model {
 public:
  enum : uint8_t {
    kPoll = 32,
    kStop = 33,
  };

  std::string name() const override { return "msr"; }
  std::optional<Reply> Handle(const Request& request) override;
  Result Control(const Args& args) override;
  // Swipe lines as shown: the card number as its first six and last four
  // digits, the name and the expiry as '*', every track character as '*'
  // but those six and four digits of the card number in it.
  std::optional<Args> ShownControl(const Args& args) const override;
  std::string CommandName(uint8_t command) const override;
  std::optional<LateReply> TakeLateReply() override;
  std::string Help() const override;
  void AnsweredByFault(const Request& request) override;
  std::string Withdrawn(const Request& request) override;

  // What the transcript and the state query say of a swipe: its code, each
  // track's length and the masked card number.
  struct Swipe {
    uint8_t code = 0;
    std::vector<std::pair<int, std::string>> tracks;  // track number, its text
  };
  static std::string Describe(const Swipe& swipe);
  // "412345******1111": the first six and the last four digits.
  static std::string MaskPan(const std::string& pan);
  // The reply that reports `swipe`, its masked body and note filled in.
  static Reply ReplyFor(const Swipe& swipe);

 private:
  // `next_poll`: kept for the next poll even when one waits now.
  Result Queue(Swipe swipe, bool next_poll);

  std::deque<Swipe> queue_;
  // The swipe that the last poll's answer carries, until the next poll: a
  // stop that withdraws the answer puts it back in front of the queue.
  std::optional<Swipe> answered_;
  bool armed_ = false;
  std::optional<LateReply> late_;
};

}  // namespace ptsim

#endif

/*
 * Builds card swipes from control lines, holds them in a queue and turns them into replies to the
 * reader's polls. Control parses a line into a Swipe and passes it to Queue, which either answers
 * a poll already waiting, through late_, or stores the swipe until Handle gets the next poll.
 * Handle keeps a copy of the swipe it answers with in answered_, so that AnsweredByFault or
 * Withdrawn can return it to the front of the queue when the answer does not go out. Swipes shown
 * to people pass through Describe, ReplyFor or ShownControl, which mask the track text.
 */
#include "models/msr.h"

#include <algorithm>
#include <cctype>

namespace ptsim {

namespace {

constexpr size_t kTrackMax = 255;  // a track's length travels in one byte
constexpr char kAt[] = "at=";
constexpr char kNextPoll[] = "next-poll";
constexpr char kMaskByte = '*';

// The track set code of the tracks present (bit 0: track 1, bit 1: track 2,
// bit 2: track 3); 0 for none.
constexpr uint8_t kCodeOfSet[8] = {0, 2, 3, 5, 4, 7, 6, 1};

// An empty string is not a number here, so a field such as "service=" fails this test as well as
// the length test.
bool AllDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// Reads track1= track2= track3= words from args[from..] into `swipe`, in the
// order 1, 2, 3 whatever their order on the line.
Result ParseTracks(const Args& args, size_t from, StripeReader::Swipe* swipe) {
  // An optional keeps a track that is absent apart from one given empty: "track2=" yields a track
  // with length byte 0, while leaving the word out yields no track at all.
  std::optional<std::string> text[3];
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    const size_t eq = a.find('=');
    const std::string key = a.substr(0, eq);
    // The test for '=' has to come with the others: for a bare "track1" the substr above returns
    // the whole word, which would otherwise pass as a valid key.
    if (eq == std::string::npos || key.size() != 6 || key.compare(0, 5, "track") != 0 ||
        key[5] < '1' || key[5] > '3') {
      return Error("msr: expected track1=, track2= or track3=, not " + a);
    }
    const int n = key[5] - '1';
    if (text[n]) return Error("msr: " + key + " given twice");
    text[n] = a.substr(eq + 1);
    if (text[n]->size() > kTrackMax) {
      return Error("msr: " + key + " has " + std::to_string(text[n]->size()) +
                          " characters, at most 255");
    }
  }
  for (int n = 0; n < 3; ++n) {
    if (text[n]) swipe->tracks.emplace_back(n + 1, *text[n]);
  }
  return {};
}

// The first run of 12 to 19 digits in `text`, or "".
std::string FindPan(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    // The cast matters because isdigit is undefined for negative values, which a plain char may
    // hold for bytes above 0x7F.
    if (!isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // A run of the wrong length is skipped as a whole, so 20 digits in a row give no card number
    // rather than their first 19.
    if (j - i >= 12 && j - i <= 19) return text.substr(i, j - i);
    i = j;
  }
  return "";
}

// Payment card tracks from their fields: track 1 format B and track 2, with
// sentinels and separators, discretionary data as zeros to a length that keeps
// each track within its capacity (79 and 40 characters with the LRC, which
// the reader checks and does not pass on).
Result CardSwipe(const Args& args, StripeReader::Swipe* swipe) {
  if (args.size() < 3) {
    return Error("msr swipe card PAN [name=SURNAME/GIVEN] [exp=YYMM] [service=NNN]");
  }
  const std::string& pan = args[2];
  if (!AllDigits(pan) || pan.size() < 12 || pan.size() > 19) {
    return Error("msr: the card number is 12 to 19 digits");
  }
  std::string name = "TEST/CARDHOLDER", exp = "3012", service = "101";
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& a = args[i];
    const size_t eq = a.find('=');
    const std::string key = a.substr(0, eq);
    const std::string val = eq == std::string::npos ? "" : a.substr(eq + 1);
    if (key == "name" && eq != std::string::npos) {
      name.clear();
      for (char c : val) {
        const char up = c == '_' ? ' ' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Track 1 carries 0x20..0x5F; % ^ ? are its sentinels and separator.
        if (up < 0x20 || up > 0x5F || up == '%' || up == '^' || up == '?') {
          return Error("msr: the name may not hold '" + std::string(1, c) + "'");
        }
        name += up;
      }
      if (name.size() < 2 || name.size() > 26) {
        return Error("msr: the name is 2 to 26 characters");
      }
    } else if (key == "exp" && eq != std::string::npos) {
      // Anything but four digits becomes month 0, so the range check below refuses bad form and
      // bad months alike. The digit and length tests run first, so stoi only ever sees two digits
      // and cannot throw: "3012" gives 12.
      const int month = AllDigits(val) && val.size() == 4 ? std::stoi(val.substr(2)) : 0;
      if (month < 1 || month > 12) return Error("msr: exp is YYMM, month 01 to 12");
      exp = val;
    } else if (key == "service" && eq != std::string::npos) {
      if (!AllDigits(val) || val.size() != 3) return Error("msr: service is three digits");
      service = val;
    } else {
      return Error("msr: unknown card field " + a);
    }
  }
  // Discretionary data: 13 zeros, fewer on track 2 for a long card number.
  std::string track1 = "%B" + pan + "^" + name + "^" + exp + service;  // at most 56
  // With a 19-digit number and a 26-character name the text before this line is 2+19+1+26+1+4+3 =
  // 56 characters; 13 zeros and the end sentinel make 70, below the 78 that leave room for the
  // LRC.
  track1 += std::string(13, '0') + "?";
  std::string track2 = ";" + pan + "=" + exp + service;  // at most 28
  // The zeros fill up to 38 characters, then '?' makes 39 and the LRC would be the 40th. A
  // 16-digit number gives 25 characters so far and gets all 13 zeros; a 19-digit one gives 28 and
  // gets 10. The unsigned subtraction cannot wrap, since 28 is the most it takes away.
  track2 += std::string(std::min<size_t>(13, 38 - track2.size()), '0') + "?";
  swipe->tracks = {{1, track1}, {2, track2}};
  return {};
}

}  // namespace

// Below 10 digits the first six and last four would overlap and size() - 10 would wrap around, so
// a short number is masked completely. A 16-digit number keeps ten digits and gets six '*'.
std::string StripeReader::MaskPan(const std::string& pan) {
  if (pan.size() < 10) return std::string(pan.size(), kMaskByte);
  return pan.substr(0, 6) + std::string(pan.size() - 10, kMaskByte) + pan.substr(pan.size() - 4);
}

std::string StripeReader::Describe(const Swipe& swipe) {
  std::string out = "code " + std::to_string(swipe.code);
  std::string pan;
  for (const auto& [n, text] : swipe.tracks) {
    out += ", track" + std::to_string(n) + " " + std::to_string(text.size()) + " bytes";
  }
  // Tracks are stored in ascending number, so the outer loop sets the search order 2, 1, 3. Once
  // pan is filled, later tracks no longer replace it.
  for (int want : {2, 1, 3}) {
    for (const auto& [n, text] : swipe.tracks) {
      if (n == want && pan.empty()) pan = FindPan(text);
    }
  }
  if (!pan.empty()) out += ", card " + MaskPan(pan);
  return out;
}

// Builds the real body and its masked twin side by side, so both have the same length. Track 2
// with text "AB" gives 03 02 41 42 and is shown as 03 02 2A 2A. The length casts lose nothing,
// because ParseTracks caps a track at 255 characters and CardSwipe builds shorter ones.
Reply StripeReader::ReplyFor(const Swipe& swipe) {
  Reply r;
  r.body.push_back(swipe.code);
  Bytes shown = r.body;
  for (const auto& [n, text] : swipe.tracks) {
    r.body.push_back(static_cast<uint8_t>(text.size()));
    r.body.insert(r.body.end(), text.begin(), text.end());
    shown.push_back(static_cast<uint8_t>(text.size()));
    shown.insert(shown.end(), text.size(), static_cast<uint8_t>(kMaskByte));
  }
  r.shown = shown;
  r.note = "swipe: " + Describe(swipe);
  return r;
}

std::string StripeReader::Help() const {
  return "msr swipe [track1=TEXT] [track2=TEXT] [track3=TEXT]\n"
         "                               # queue a swipe (module 4) of the tracks given, each at\n"
         "                               #   most 255 characters; the track set code follows\n"
         "                               #   from which tracks are there\n"
         "msr swipe card PAN [name=SURNAME/GIVEN] [exp=YYMM] [service=NNN]\n"
         "                               # queue a payment card's swipe: tracks 1 and 2 built\n"
         "                               #   from the fields (PAN 12 to 19 digits; name 2 to 26\n"
         "                               #   characters, _ for a blank; defaults TEST/CARDHOLDER,\n"
         "                               #   3012, 101)\n"
         "msr code N [track1=..] [track2=..] [track3=..]\n"
         "                               # queue a reply with track set code N (0 to 255, also\n"
         "                               #   codes the library does not know), then the tracks\n"
         "msr swipe|code ... at=next-poll  # the swipe answers the next poll that reaches\n"
         "                               #   the reader, not one waiting now: it cannot fall\n"
         "                               #   between two of the app's looks\n"
         "msr clear                      # empty the queue\n"
         "msr state                      # query: \"armed queued=0\", then each swipe queued;\n"
         "                               #   poll (32) with none queued is answered by the next\n"
         "                               #   swipe, 33 disarms; tracks masked (length, PAN\n"
         "                               #   first six and last four) here and in the transcript\n";
}

std::string StripeReader::CommandName(uint8_t command) const {
  switch (command) {
    case kPoll: return "poll";
    case kStop: return "stop";
    default: return std::to_string(command);
  }
}

std::optional<Reply> StripeReader::Handle(const Request& request) {
  switch (request.command) {
    case kPoll:
      // A new poll ends the chance to take back the previous answer; without this reset a later
      // stop could queue again a swipe that was already delivered.
      answered_.reset();
      if (queue_.empty()) {
        armed_ = true;  // answered by the next swipe queued
        return std::nullopt;
      } else {
        // The copy is made before the pop because it is what goes back to the queue if the answer
        // is withdrawn or replaced.
        answered_ = queue_.front();
        queue_.pop_front();
        armed_ = false;
        Reply r = ReplyFor(*answered_);
        r.unless_followed_by = kStop;  // written 50 ms later, unless a stop withdraws it
        return r;
      }
    // Leaves answered_ alone, since Withdrawn needs it to put the swipe back.
    case kStop: armed_ = false; return Answer(1);
    default: return Refused();
  }
}

// Undoes either result of Handle for a poll: a reader that was armed is disarmed, and a swipe that
// was taken returns to the front, ahead of those queued after it.
void StripeReader::AnsweredByFault(const Request& request) {
  if (request.command != kPoll) return;
  armed_ = false;
  // The fault's bytes went out instead of the swipe, which stays queued.
  if (answered_) queue_.push_front(*answered_);
  answered_.reset();
}

// No time is measured here, so this must be called only when the stop did cancel the pending
// answer. Clearing answered_ keeps a second stop from queueing the same swipe twice.
std::string StripeReader::Withdrawn(const Request& request) {
  if (request.command != kStop || !answered_) return {};
  queue_.push_front(*answered_);
  answered_.reset();
  return "a stop followed the poll within 50 ms, so nobody waits on it; the swipe stays queued";
}

// A swipe kept for the next poll leaves the reader armed, so a plain swipe queued after it still
// answers the waiting poll and overtakes it. The late answer is not recorded in answered_, so a
// stop cannot withdraw it.
Result StripeReader::Queue(Swipe swipe, bool next_poll) {
  if (armed_ && !next_poll) {
    armed_ = false;
    late_ = LateReply{kPoll, ReplyFor(swipe)};
    late_->reply.note += " (answers the waiting poll)";
  } else {
    queue_.push_back(std::move(swipe));
  }
  return {};
}

std::optional<LateReply> StripeReader::TakeLateReply() {
  std::optional<LateReply> out;
  // The swap empties late_, so each late reply is handed out once.
  out.swap(late_);
  return out;
}

namespace {

// A track's text with every character masked but the card number's first six
// and last four digits.
std::string MaskTrack(const std::string& text) {
  std::string shown(text.size(), kMaskByte);
  const std::string pan = FindPan(text);
  if (!pan.empty()) {
    const size_t at = text.find(pan);
    const std::string masked = StripeReader::MaskPan(pan);
    // The masked number is as long as the number found, so the copy stays inside shown.
    std::copy(masked.begin(), masked.end(), shown.begin() + static_cast<long>(at));
  }
  return shown;
}

}  // namespace

std::optional<Args> StripeReader::ShownControl(const Args& args) const {
  if (args.empty()) return std::nullopt;
  const std::string& what = args[0];
  if (what == "clear" || what == "state") return args;
  if (what != "swipe" && what != "code") return std::nullopt;
  Args shown;
  size_t from = 1;
  const bool card = what == "swipe" && args.size() >= 2 && args[1] == "card";
  if (card) {
    // Only digits are required here, not 12 to 19 of them: a number that Control would refuse for
    // its length is still shown masked.
    if (args.size() < 3 || !AllDigits(args[2])) return std::nullopt;
    shown = {args[0], args[1], MaskPan(args[2])};
    from = 3;
  } else {
    shown = {args[0]};
    if (what == "code") {
      if (args.size() < 2) return std::nullopt;
      shown.push_back(args[1]);
      from = 2;
    }
  }
  // These words come from the line as typed, at= included. A word that fits no known form makes
  // the whole result empty, so its text is never passed on unmasked.
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = a.substr(0, eq + 1), val = a.substr(eq + 1);
    if ((card && key == "service=") || a == std::string(kAt) + kNextPoll) {
      shown.push_back(a);
    } else if (card && (key == "name=" || key == "exp=")) {
      shown.push_back(key + std::string(val.size(), kMaskByte));
    } else if (!card && key.size() == 7 && key.compare(0, 5, "track") == 0) {
      shown.push_back(key + MaskTrack(val));
    } else {
      return std::nullopt;
    }
  }
  return shown;
}

Result StripeReader::Control(const Args& given) {
  if (given.empty()) return Error("msr: swipe|code|clear|state");
  const std::string& what = given[0];
  // at=next-poll, anywhere after the swipe's first words, is the swipe's
  // moment; the rest are its tracks or fields.
  Args args;
  bool next_poll = false;
  for (const std::string& a : given) {
    // Taking at= out first lets the code below rely on fixed positions, such as args[1] for "card"
    // or N. The first word always stays, because a line that begins with at= is neither swipe nor
    // code.
    if (a.rfind(kAt, 0) != 0 || (what != "swipe" && what != "code")) {
      args.push_back(a);
    } else if (a == std::string(kAt) + kNextPoll && !next_poll) {
      next_poll = true;
    } else {
      return Error("msr: at= takes next-poll, once (the next poll that reaches the reader); "
                   "without it a swipe answers a poll waiting now");
    }
  }
  if (what == "swipe" && args.size() >= 2 && args[1] == "card") {
    Swipe swipe;
    Result r = CardSwipe(args, &swipe);
    if (!r.ok) return r;
    // Index 3 has bits 0 and 1 set, tracks 1 and 2, which gives code 5.
    swipe.code = kCodeOfSet[3];
    return Queue(std::move(swipe), next_poll);
  }
  if (what == "swipe") {
    Swipe swipe;
    Result r = ParseTracks(args, 1, &swipe);
    if (!r.ok) return r;
    if (swipe.tracks.empty()) return Error("msr swipe: give track1=, track2= or track3=");
    unsigned set = 0;
    // Tracks 1 and 3 set bits 0 and 2, making 5, and kCodeOfSet[5] is 7. The set is never 0 here,
    // as a swipe without tracks was refused above.
    for (const auto& track : swipe.tracks) set |= 1u << (track.first - 1);
    swipe.code = kCodeOfSet[set];
    return Queue(std::move(swipe), next_poll);
  }
  if (what == "code") {
    long code;
    if (args.size() < 2 || !ParseInt(args[1], 0, 255, &code)) {
      return Error("msr code N [track1=TEXT] [track2=TEXT] [track3=TEXT], N 0 to 255");
    }
    Swipe swipe;
    Result r = ParseTracks(args, 2, &swipe);
    if (!r.ok) return r;
    // The code is taken as given, even when it disagrees with the tracks; with no tracks the reply
    // body is this one byte.
    swipe.code = static_cast<uint8_t>(code);
    return Queue(std::move(swipe), next_poll);
  }
  if (what == "clear" && args.size() == 1) {
    // Only waiting swipes go; armed_ and a late reply not yet taken stay as they are.
    queue_.clear();
    return {};
  }
  if (what == "state" && args.size() == 1) {
    std::string out =
        std::string(armed_ ? "armed" : "idle") + " queued=" + std::to_string(queue_.size());
    for (size_t i = 0; i < queue_.size(); ++i) {
      out += "\nswipe " + std::to_string(i + 1) + ": " + Describe(queue_[i]);
    }
    return {true, out};
  }
  return Error("msr: unknown control " + what);
}

}  // namespace ptsim

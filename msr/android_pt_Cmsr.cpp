// Front end of the magnetic stripe library (class Cmsr, controller module 4
// on /dev/ttyMT3). poll asks the reader for a swipe and parses the reply's
// tracks into three track stores, which the getters then read; the stores
// keep the last parsed swipe until the next reply arrives.
//
// Reply to 32 (poll), after the header:
//
//   [7]        track set code: which tracks follow, in this order
//                1: 1 2 3   2: 1   3: 2   4: 3   5: 1 2   6: 2 3   7: 1 3
//   [8]        length L of the first track carried, then its L bytes
//   [9 + L]    length M of the second, then its M bytes (codes naming two or three)
//   [10+L+M]   length N of the third, then its N bytes (code 1)
//
// The tracks end at the checksum; a length byte that would run past it makes
// the whole reply corrupt. Nothing here is logged: track data are card data.
#include "jni_names.h"
#include PT_JNI_HEADER

#include <string.h>

#include "linkcore/atc.h"
#include "exchange.h"
#include "jni_array.h"
#include "jni_result.h"
#include "linkcore/packet.h"

extern "C" {

// The track stores. Data of the last parsed reply (zero past the track's
// length); stat 0 when that reply carried the track, -1 otherwise; len the
// track's length byte when carried, -1 otherwise.
unsigned char trace1[256];
unsigned char trace2[256];
unsigned char trace3[256];
int trace1_stat = -1;
int trace2_stat = -1;
int trace3_stat = -1;
int trace1_len = -1;
int trace2_len = -1;
int trace3_len = -1;

}  // extern "C"

namespace {

constexpr unsigned char kReaderModule = 4;
constexpr int kReaderPort = 3;
constexpr int kReaderBaud = 115200;
constexpr int kClosePolls = PACKET_DEFAULT_POLLS;
constexpr int kTrackRoom = 256;

enum : unsigned char {
  kPollSwipe = 32,  // arms the reader; answered when a card is swiped
  kStop = 33,       // disarms it
};

struct Track {
  unsigned char* data;
  int* stat;
  int* len;
  int capacity;  // what getTrackData returns: the track's capacity in characters
};

const Track kTracks[3] = {
    {trace1, &trace1_stat, &trace1_len, 76},
    {trace2, &trace2_stat, &trace2_len, 37},
    {trace3, &trace3_stat, &trace3_len, 104},
};

// Tracks carried by each track set code, in the order they follow one
// another; 0 ends a list.
const unsigned char kTrackSets[8][4] = {
    {0}, {1, 2, 3, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 2, 0}, {2, 3, 0}, {1, 3, 0},
};

const Track* TrackAt(jint index) { return index >= 1 && index <= 3 ? &kTracks[index - 1] : nullptr; }

void ClearTracks() {
  for (const Track& t : kTracks) {
    memset(t.data, 0, kTrackRoom);
    *t.stat = -1;
    *t.len = -1;
  }
}

bool ListedCode(int code) { return code >= 1 && code <= 7; }

// The reply wait's frame filter: every complete frame empties the stores
// before it is judged. A swipe reply whose track set code the library does
// not know is passed over (the wait runs on); anything else ends the wait
// and is judged (an 8-byte frame, which has no code, included).
int AcceptSwipe(void) {
  ClearTracks();
  const bool ours =
      MsgBuf[PKT_FLAG] == 1 && MsgBuf[PKT_COMMAND] == kPollSwipe && MsgBuf[PKT_MODULE] == kReaderModule;
  if (!ours || MsgLen <= PKT_RESULT + 1) return 1;
  return ListedCode(MsgBuf[PKT_RESULT]) ? 1 : 0;
}

// Copies the tracks of the swipe reply in MsgBuf into the stores. Returns 0,
// or -1 with the stores cleared when a track would run past the frame's data.
int ParseTracks() {
  if (!ListedCode(MsgBuf[PKT_RESULT])) return -1;
  const int end = MsgLen - 1;  // the checksum is not track data
  int at = PKT_DATA;
  for (const unsigned char* t = kTrackSets[MsgBuf[PKT_RESULT]]; *t != 0; ++t) {
    if (at >= end) break;
    const int len = MsgBuf[at++];
    if (len > end - at) break;
    const Track& track = kTracks[*t - 1];
    memcpy(track.data, MsgBuf + at, static_cast<size_t>(len));
    *track.len = len;
    *track.stat = 0;
    at += len;
    if (t[1] == 0) return 0;
  }
  ClearTracks();
  return -1;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_android_pt_Cmsr_open(JNIEnv*, jobject) {
  const PortHold hold;
  const int opened = Api_OpenSerial(kReaderPort, kReaderBaud);
  // Brings the reader to a known state; the replies are not awaited (the
  // next request discards them).
  SendUnawaited(kReaderModule, kPollSwipe, nullptr, 0, PACKET_DEFAULT_POLLS);
  SendUnawaited(kReaderModule, kStop, nullptr, 0, PACKET_DEFAULT_POLLS);
  return StepResult(opened);
}

JNIEXPORT jint JNICALL Java_android_pt_Cmsr_close(JNIEnv*, jobject) {
  const PortHold hold;
  const int status = Exchange({.module = kReaderModule,
                               .command = kStop,
                               .body = nullptr,
                               .len = 0,
                               .polls = kClosePolls,
                               .checks = REPLY_CHECK_HEADER})
                         .status();
  if (status != REPLY_OK) return ReplyCode(status);
  return StepResult(Api_CloseSerial());
}

JNIEXPORT jint JNICALL Java_android_pt_Cmsr_poll(JNIEnv*, jobject, jint time) {
  // A budget of 0 or below still makes one poll. No settle after a poll that
  // runs out its budget: that is its usual outcome, and a swipe reported
  // after it rightly answers the next poll, which a loop of short polls
  // sends at once.
  const Reply reply = Exchange({.module = kReaderModule,
                                .command = kPollSwipe,
                                .body = nullptr,
                                .len = 0,
                                .polls = time,
                                .checks = REPLY_CHECK_HEADER,
                                .accept = AcceptSwipe,
                                .no_settle = 1});
  if (!reply.ok()) return ReplyCode(reply.status());
  if (MsgLen <= PKT_RESULT + 1) return -1;  // 8 bytes: no track set code
  return ParseTracks();
}

JNIEXPORT jint JNICALL Java_android_pt_Cmsr_getTrackError(JNIEnv*, jobject, jint nTrackIndex) {
  const PortHold hold;  // a poll in flight writes the stores
  const Track* t = TrackAt(nTrackIndex);
  return t != nullptr ? *t->stat : -1;
}

JNIEXPORT jint JNICALL Java_android_pt_Cmsr_getTrackDataLength(JNIEnv*, jobject,
                                                               jint nTrackIndex) {
  const PortHold hold;
  const Track* t = TrackAt(nTrackIndex);
  return t != nullptr ? *t->len : -1;
}

JNIEXPORT jint JNICALL Java_android_pt_Cmsr_getTrackData(JNIEnv* env, jobject, jint nTrackIndex,
                                                         jbyteArray dat, jint nLength) {
  PinnedBytes out(env, dat);
  const PortHold hold;
  const Track* t = TrackAt(nTrackIndex);
  // nLength within the store and within dat, or nothing is copied.
  if (t == nullptr || *t->stat != 0 || nLength > kTrackRoom || !out.holds(nLength)) return -1;
  if (nLength > 0) memcpy(out.bytes(), t->data, static_cast<size_t>(nLength));
  return t->capacity;
}

}  // extern "C"

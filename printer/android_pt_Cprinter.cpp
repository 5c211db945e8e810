// Receipt printer front end (class Cprinter): module 2 of the controller on
// UART 2, plus the language setting, which the controller's system module 11
// takes.
//
// All methods but queState and callback are one request and one acceptance
// wait: test the int arguments, build the body, ClearPacket, SentPacket,
// IsSuccessRecv. They differ only in module, command, argument ranges, body
// layout, the data they carry and the poll budget, so each method is a Row
// of fields walked by one send-and-wait (Send). Ranges are tested on the
// arguments taken as unsigned, so a negative value fails them.
//
// Results: 0 accepted; -3 an argument out of range, nothing sent; -1 the
// request was not written or the printer refused it with flag 0; another
// refusing flag byte as it came; -2 no reply within the budget.
#include "android_pt_Cprinter.h"

#include <stdint.h>
#include <string.h>

#include "linkcore/atc.h"
#include "exchange.h"
#include "jni_array.h"
#include "jni_result.h"
#include "linkcore/packet.h"

namespace {

constexpr int kPort = 2;
constexpr int kBaud = 3500000;
constexpr unsigned char kPrinter = 2;
constexpr unsigned char kSystem = 11;
constexpr int kPolls = PACKET_DEFAULT_POLLS;
constexpr int kTextPolls = 2000;  // text takes the printer longer to accept
constexpr int kBadArgument = -3;

enum : unsigned char { kText = 80, kQueryState = 82 };

constexpr uint32_t kAny = UINT32_MAX;
// setLangage takes every positive int; as unsigned that is 1 .. INT32_MAX.
constexpr uint32_t kPositive = INT32_MAX;

// One field of a request body, in body order.
struct Field {
  enum Kind : unsigned char {
    kEnd,      // no more fields
    kConst,    // the byte lo
    kLow,      // the next argument's low byte
    kPlusOne,  // the next argument plus one (code sizes 1..7 go out as 2..8)
    kBe16,     // the next argument's bits 15..8, then 7..0
    kLe16,     // the next argument's bits 7..0, then 15..8
    kLenByte,  // the data length, one byte
    kLenLe16,  // the data length, low byte first
  };
  Kind kind;
  uint32_t lo, hi;  // the argument's accepted values
};

constexpr Field Const(unsigned char b) { return {Field::kConst, b, b}; }
constexpr Field Low(uint32_t lo, uint32_t hi) { return {Field::kLow, lo, hi}; }
constexpr Field PlusOne(uint32_t lo, uint32_t hi) { return {Field::kPlusOne, lo, hi}; }
constexpr Field Be16(uint32_t lo, uint32_t hi) { return {Field::kBe16, lo, hi}; }
constexpr Field Le16(uint32_t lo, uint32_t hi) { return {Field::kLe16, lo, hi}; }
constexpr Field LenByte() { return {Field::kLenByte, 0, 0}; }
constexpr Field LenLe16() { return {Field::kLenLe16, 0, 0}; }

constexpr int kMaxFields = 5;

struct Row {
  unsigned char module;
  unsigned char command;
  int polls;
  Field fields[kMaxFields];  // the header; unused slots are kEnd
  uint32_t len_lo, len_hi;   // data elements accepted behind the header
};

constexpr bool IsArgument(Field::Kind k) {
  return k == Field::kLow || k == Field::kPlusOne || k == Field::kBe16 || k == Field::kLe16;
}

constexpr int FieldWidth(Field::Kind k) {
  return k == Field::kEnd                                                   ? 0
         : (k == Field::kBe16 || k == Field::kLe16 || k == Field::kLenLe16) ? 2
                                                                            : 1;
}

constexpr int HeaderWidth(const Row& row) {
  int n = 0;
  for (const Field& f : row.fields) n += FieldWidth(f.kind);
  return n;
}

constexpr int Arguments(const Row& row) {
  int n = 0;
  for (const Field& f : row.fields) n += IsArgument(f.kind) ? 1 : 0;
  return n;
}

// The header and the longest data a row accepts must fit one frame.
constexpr bool Fits(const Row& row) {
  return static_cast<uint32_t>(HeaderWidth(row)) + row.len_hi <= PACKET_MAX_BODY;
}

bool InRange(jint value, uint32_t lo, uint32_t hi) {
  const uint32_t v = static_cast<uint32_t>(value);
  return v >= lo && v <= hi;
}

unsigned char LowByte(uint32_t v) { return static_cast<unsigned char>(v & 0xFF); }
unsigned char LowByte(jbyte b) { return static_cast<unsigned char>(b); }
unsigned char LowByte(jint i) { return LowByte(static_cast<uint32_t>(i)); }

// Tests `args` against the row, builds the header and appends `len` data
// elements (their low bytes), then sends and awaits the acceptance. `len` has
// been tested against the row and the caller's array.
template <typename Element>
int Send(const Row& row, const jint* args, const Element* data, int len) {
  unsigned char body[PACKET_MAX_BODY];
  int n = 0;
  int next = 0;
  for (const Field& f : row.fields) {
    if (f.kind == Field::kEnd) break;
    uint32_t v = static_cast<uint32_t>(len);
    if (f.kind == Field::kConst) {
      v = f.lo;
    } else if (IsArgument(f.kind)) {
      if (!InRange(args[next], f.lo, f.hi)) return kBadArgument;
      v = static_cast<uint32_t>(args[next++]);
    }
    switch (f.kind) {
      case Field::kPlusOne: body[n++] = LowByte(v + 1); break;
      case Field::kBe16:
        body[n++] = LowByte(v >> 8);
        body[n++] = LowByte(v);
        break;
      case Field::kLe16:
      case Field::kLenLe16:
        body[n++] = LowByte(v);
        body[n++] = LowByte(v >> 8);
        break;
      default: body[n++] = LowByte(v); break;
    }
  }
  for (int i = 0; i < len; ++i) body[n++] = LowByte(data[i]);

  // Judged on the flag byte alone, as IsSuccessRecv judges it.
  const Reply reply = Exchange({.module = row.module,
                                .command = row.command,
                                .body = body,
                                .len = n,
                                .polls = row.polls,
                                .checks = REPLY_CHECK_FLAG});
  const int status = reply.status();
  return status == REPLY_OK || status == REPLY_BAD_FLAG ? FlagCode() : ReplyCode(status);
}

int Send(const Row& row, const jint* args) { return Send<jbyte>(row, args, nullptr, 0); }

// A method with a data array: a null array, or a length outside the row's
// limits or beyond the array, is refused before anything is sent.
template <typename Pinned>
int SendData(const Row& row, const jint* args, const Pinned& data, jint len) {
  if (!data.holds(len) || !InRange(len, row.len_lo, row.len_hi)) return kBadArgument;
  return Send(row, args, data.get(), len);
}

// ---- Methods with a data array ----
//
// Picture: 0x21, width low byte first, the picture bytes. Line: four
// parameter bytes, then one byte per int. Codes: their parameters, the data
// length, the data. The code limits are what the printer's code buffer takes;
// the picture and the line may fill the frame.
constexpr uint32_t kFrameBody = PACKET_MAX_BODY;
// Each row: module, command, poll budget, header fields, data lengths accepted.
constexpr Row kSentWord = {kPrinter, kText, kTextPolls, {}, 1, 1024};
constexpr Row kPrintPic = {kPrinter, 94, kPolls, {Const(0x21), Le16(1, 384)}, 1, kFrameBody - 3};
constexpr Row kPrintString1 = {kPrinter, 146,
                               kPolls,   {Low(0, kAny), Low(0, kAny), Low(1, 384), Low(1, 384)},
                               1,        kFrameBody - 4};
constexpr Row kPrintQR = {kPrinter, 99,  kPolls, {Const(0), Const(0), PlusOne(1, 7), LenLe16()},
                          0,        1023};
constexpr Row kPrintDataMatrix = {kPrinter, 109, kPolls, {PlusOne(1, 7), LenLe16()}, 0, 1025};
constexpr Row kPrintPDF417 = {
    kPrinter, 110, kPolls, {Low(1, 8), Low(3, 7), Low(0, kAny), LenLe16()}, 0, 1023};
constexpr Row kPrintOnebar = {kPrinter, 104, kPolls, {Low(65, 73), LenByte()}, 1, 255};

static_assert(Fits(kSentWord) && Fits(kPrintPic) && Fits(kPrintString1) && Fits(kPrintQR) &&
                  Fits(kPrintDataMatrix) && Fits(kPrintPDF417) && Fits(kPrintOnebar),
              "a data row's longest body must fit one frame");

// ---- Methods of int arguments only ----
//
// One row per method: module, command and body fields (each field that takes
// an argument names its range). The entry points below are one line each over
// their row (after open and close below); Send0/1/2 check at compile time that the row takes as many
// arguments as the Java method has.
constexpr Row Setting(unsigned char module, unsigned char command, Field a = {}, Field b = {}) {
  return {module, command, kPolls, {a, b}, 0, 0};
}

// Setting(module, command, body fields)
constexpr Row kInit = Setting(kPrinter, 84);
constexpr Row kSetBold = Setting(kPrinter, 85, Low(0, 1));
constexpr Row kSetPrintOrientation = Setting(kPrinter, 86, Low(0, 3));
constexpr Row kSetWordLine = Setting(kPrinter, 87, Low(0, 3));
constexpr Row kSetLineSpace = Setting(kPrinter, 88, Low(0, 255));
constexpr Row kSetPicLeftSpace = Setting(kPrinter, 89, Be16(0, 384));
constexpr Row kSetWordWide = Setting(kPrinter, 90, Low(1, 4));
constexpr Row kSetWordHigh = Setting(kPrinter, 91, Low(1, 4));
constexpr Row kSetCharSpace = Setting(kPrinter, 93, Low(0, 255));
constexpr Row kSetLeftMargin = Setting(kPrinter, 95, Be16(0, 384));
constexpr Row kSetRightMargin = Setting(kPrinter, 96, Be16(0, 384));
constexpr Row kSetAlignType = Setting(kPrinter, 98, Low(0, 2));
constexpr Row kSetChinSpace = Setting(kPrinter, 100, Low(0, 384), Low(0, 384));
constexpr Row kSetInverse = Setting(kPrinter, 105, Low(0, 1));
constexpr Row kSetFontStyle = Setting(kPrinter, 108, Low(0, 255));
constexpr Row kSetFontSize = Setting(kPrinter, 111, Low(0, 2));
constexpr Row kSetPrintConcentration = Setting(kPrinter, 144, Low(0, 4));
constexpr Row kSetLangage = Setting(kSystem, 25, Be16(1, kPositive));
constexpr Row kPrint = Setting(kPrinter, 81);
constexpr Row kPrintBlankSpOrLine = Setting(kPrinter, 97, Low(0, 1), Low(0, 384));
constexpr Row kSetQRCenter = Setting(kPrinter, 106);
constexpr Row kSetOnebarHigh = Setting(kPrinter, 101, Low(2, 255));
constexpr Row kSetOnebarWide = Setting(kPrinter, 102, Low(1, 4));
constexpr Row kSetOnebarLeftSp = Setting(kPrinter, 103, Low(0, 384));

template <const Row& kRow>
jint Send0() {
  static_assert(Arguments(kRow) == 0, "fields and arguments differ");
  return Send(kRow, nullptr);
}
template <const Row& kRow>
jint Send1(jint value) {
  static_assert(Arguments(kRow) == 1, "fields and arguments differ");
  const jint args[] = {value};
  return Send(kRow, args);
}
template <const Row& kRow>
jint Send2(jint first, jint second) {
  static_assert(Arguments(kRow) == 2, "fields and arguments differ");
  const jint args[] = {first, second};
  return Send(kRow, args);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_open(JNIEnv*, jobject) {
  const PortHold hold;
  return StepResult(Api_OpenSerial(kPort, kBaud));
}

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_close(JNIEnv*, jobject) {
  const PortHold hold;
  return StepResult(Api_CloseSerial());
}

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_init(JNIEnv*, jobject) { return Send0<kInit>(); }
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setBold(JNIEnv*, jobject, jint v) {
  return Send1<kSetBold>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setPrintOrientation(JNIEnv*, jobject, jint v) {
  return Send1<kSetPrintOrientation>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setWordLine(JNIEnv*, jobject, jint v) {
  return Send1<kSetWordLine>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setLineSpace(JNIEnv*, jobject, jint v) {
  return Send1<kSetLineSpace>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setPicLeftSpace(JNIEnv*, jobject, jint v) {
  return Send1<kSetPicLeftSpace>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setWordWide(JNIEnv*, jobject, jint v) {
  return Send1<kSetWordWide>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setWordHigh(JNIEnv*, jobject, jint v) {
  return Send1<kSetWordHigh>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setCharSpace(JNIEnv*, jobject, jint v) {
  return Send1<kSetCharSpace>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setLeftMargin(JNIEnv*, jobject, jint v) {
  return Send1<kSetLeftMargin>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setRightMargin(JNIEnv*, jobject, jint v) {
  return Send1<kSetRightMargin>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setAlignType(JNIEnv*, jobject, jint v) {
  return Send1<kSetAlignType>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setChinSpace(JNIEnv*, jobject, jint a, jint b) {
  return Send2<kSetChinSpace>(a, b);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setInverse(JNIEnv*, jobject, jint v) {
  return Send1<kSetInverse>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setFontStyle(JNIEnv*, jobject, jint v) {
  return Send1<kSetFontStyle>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setFontSize(JNIEnv*, jobject, jint v) {
  return Send1<kSetFontSize>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setPrintConcentration(JNIEnv*, jobject, jint v) {
  return Send1<kSetPrintConcentration>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setLangage(JNIEnv*, jobject, jint v) {
  return Send1<kSetLangage>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_print(JNIEnv*, jobject) { return Send0<kPrint>(); }
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_printBlankSpOrLine(JNIEnv*, jobject, jint a,
                                                                   jint b) {
  return Send2<kPrintBlankSpOrLine>(a, b);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setQRCenter(JNIEnv*, jobject) {
  return Send0<kSetQRCenter>();
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setOnebarHigh(JNIEnv*, jobject, jint v) {
  return Send1<kSetOnebarHigh>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setOnebarWide(JNIEnv*, jobject, jint v) {
  return Send1<kSetOnebarWide>(v);
}
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_setOnebarLeftSp(JNIEnv*, jobject, jint v) {
  return Send1<kSetOnebarLeftSp>(v);
}

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_sentWord(JNIEnv* env, jobject, jbyteArray text,
                                                         jint len) {
  const PinnedBytes data(env, text);
  return SendData(kSentWord, nullptr, data, len);
}

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_printPic(JNIEnv* env, jobject, jint width,
                                                         jbyteArray picture, jint len) {
  const PinnedBytes data(env, picture);
  const jint args[] = {width};
  return SendData(kPrintPic, args, data, len);
}

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_printString1(JNIEnv* env, jobject, jint first,
                                                             jint second, jint third, jint fourth,
                                                             jintArray line, jint count) {
  const PinnedInts data(env, line);
  const jint args[] = {first, second, third, fourth};
  return SendData(kPrintString1, args, data, count);
}

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_printQR(JNIEnv* env, jobject, jint size,
                                                        jbyteArray code, jint len) {
  const PinnedBytes data(env, code);
  const jint args[] = {size};
  return SendData(kPrintQR, args, data, len);
}

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_printDataMatrix(JNIEnv* env, jobject, jint size,
                                                                jbyteArray code, jint len) {
  const PinnedBytes data(env, code);
  const jint args[] = {size};
  return SendData(kPrintDataMatrix, args, data, len);
}

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_printPDF417(JNIEnv* env, jobject, jint first,
                                                            jint second, jint third,
                                                            jbyteArray code, jint len) {
  const PinnedBytes data(env, code);
  const jint args[] = {first, second, third};
  return SendData(kPrintPDF417, args, data, len);
}

JNIEXPORT jint JNICALL Java_android_pt_Cprinter_printOnebar(JNIEnv* env, jobject, jint type,
                                                            jbyteArray code, jint len) {
  const PinnedBytes data(env, code);
  const jint args[] = {type};
  return SendData(kPrintOnebar, args, data, len);
}

// The printer's state: the reply's result byte minus one, into state[0].
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_queState(JNIEnv* env, jobject, jbyteArray state) {
  const PinnedBytes out(env, state);
  if (out.size() < 1) return kBadArgument;  // nowhere to put the state: nothing sent
  const Reply reply = Exchange(
      {.module = kPrinter, .command = kQueryState, .polls = kPolls, .checks = REPLY_CHECK_HEADER});
  if (!reply.ok()) return ReplyCode(reply.status());
  // An 8-byte frame has no result byte: byte 7 is its checksum.
  if (MsgLen <= PKT_RESULT + 1) return -1;
  out.bytes()[0] = static_cast<unsigned char>(MsgBuf[PKT_RESULT] - 1);
  return 0;
}

// Pass-through on the text command: the whole reply body (from the result
// byte up to the checksum) of whatever frame comes first, refusals included,
// goes back to the caller, who reads the result byte itself; the count copied
// is returned. A body longer than the reply array is refused (-1, the array
// untouched) rather than cut, so a cut body never reads as an exact fit.
JNIEXPORT jint JNICALL Java_android_pt_Cprinter_callback(JNIEnv* env, jobject, jbyteArray request,
                                                         jint len, jbyteArray reply) {
  const PinnedBytes in(env, request);
  const PinnedBytes out(env, reply);
  if (!in.holds(len) || len > PACKET_MAX_BODY || !out.ok()) return kBadArgument;
  const Reply answer = Exchange({.module = kPrinter,
                                 .command = kText,
                                 .body = in.bytes(),
                                 .len = len,
                                 .polls = kPolls,
                                 .checks = REPLY_CHECK_HEADER});
  const int status = answer.status();
  // No frame to hand back: not sent, none came, or the port was never had.
  if (status == REPLY_NOT_SENT || status == REPLY_NO_FRAME || status == REPLY_PORT_BUSY) {
    return ReplyCode(status);
  }
  return CopyReplyBody(out.bytes(), out.size());
}

}  // extern "C"

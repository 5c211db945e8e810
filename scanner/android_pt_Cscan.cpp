// Barcode scanner front end (class Cscan): module 12 of the controller on
// UART 2, and three GPIO lines switched through the GPIO driver.
//
// Scanning is fire-and-forget: scan, scan2 and cancelScan write their request
// and read nothing back; a reply, if the controller sends one, stays in the
// port until the next request on UART 2 flushes it. The packet layer is the
// scanner variant (PACKET_LOG_SENT), which logs SentBuf[0..9] before each
// write.
//
// Every message goes to the Android log at error priority; the texts, their
// runs of blanks and their "\r\n" are what log readers of this library match.
#include "android_pt_Cscan.h"

#include "jni_array.h"
#include "linkcore/atc.h"
#include "linkcore/exchange.h"
#include "linkcore/packet.h"
#include "mtgpio.h"
#include "ptlog.h"

namespace {

constexpr int kPort = 2;
constexpr int kBaud = 3500000;
constexpr unsigned char kScanner = 12;
constexpr int kBadArgument = -3;

enum : unsigned char { kStartScan = 113, kCancelScan = 114 };

// GPIO lines: 79 and 21 switch in opposite senses; 80 is the Ethernet line.
constexpr unsigned int kLine79 = 79;
constexpr unsigned int kLine21 = 21;
constexpr unsigned int kEthernetLine = 80;
constexpr unsigned int kOutput = 1;

// The GPIO methods and close report -1 whatever happened; their log lines
// show 0.
constexpr int kGpioResult = -1;
constexpr int kLoggedGpioResult = 0;

void DriveOutput(unsigned int line, unsigned int level) {
  setGpioDir(line, kOutput);
  setGpioOut(line, level);
}

// ClearPacket and one request to the scanner, on the port taken as an
// exchange takes it; the bytes written (0 when the port stayed another
// caller's for a whole default budget).
int SendToScanner(unsigned char command, const unsigned char* body, int len) {
  if (TakePort(PACKET_DEFAULT_POLLS) < 0) return 0;
  ClearPacket();
  const int sent = SentPacket(kScanner, command, body, len);
  ReleasePort();
  return sent;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_android_pt_Cscan_open(JNIEnv*, jobject) {
  const PortHold hold;
  const int ret = Api_OpenSerial(kPort, kBaud);
  if (ret == 0) return -1;
  PT_LOGE("ravik Java_android_pt_Cscan_open  ret = %d\r\n", ret);
  return ret;
}

// close gives the port back: otherwise nothing would ever close it, and the
// descriptor would stay open for the life of the process after the app is
// done with the scanner. The result stays -1, the value callers of this
// class know.
JNIEXPORT jint JNICALL Java_android_pt_Cscan_close(JNIEnv*, jobject) {
  const PortHold hold;
  Api_CloseSerial();
  PT_LOGE("ravik  Java_android_pt_Cscan_close   ret=%d\r\n", 0);
  return -1;
}

// The byte array is neither read nor written (a null one is accepted); it is
// pinned and released around the request all the same.
JNIEXPORT jint JNICALL Java_android_pt_Cscan_scan(JNIEnv* env, jobject, jbyteArray data,
                                                  jint mode) {
  if (mode < 0) return kBadArgument;
  PinnedBytes pinned(env, data);
  const int ret = SendToScanner(kStartScan, nullptr, 0);
  PT_LOGE("ravik  Java_android_pt_Cscan_scan    ret = %d\r\n", ret);
  pinned.release();
  return -1;
}

JNIEXPORT jint JNICALL Java_android_pt_Cscan_scan2(JNIEnv* env, jobject, jbyteArray data,
                                                   jint mode) {
  if (mode < 0) return kBadArgument;
  PinnedBytes pinned(env, data);
  const unsigned char body[2] = {0x00, static_cast<unsigned char>(mode & 0xFF)};
  const int ret = SendToScanner(kStartScan, body, sizeof body);
  PT_LOGE("ravik  Java_android_pt_Cscan_scan2    ret = %d\r\n", ret);
  pinned.release();
  return ret;
}

JNIEXPORT jint JNICALL Java_android_pt_Cscan_cancelScan(JNIEnv*, jobject) {
  const int ret = SendToScanner(kCancelScan, nullptr, 0);
  PT_LOGE("ravik  Java_android_pt_Cscan_cancelScan    ret = %d\r\n", ret);
  return ret;
}

// The GPIO methods open and close the driver themselves and do not need the
// port. Their line results are not looked at: a driver that cannot be opened
// makes every line request fail quietly.
JNIEXPORT jint JNICALL Java_android_pt_Cscan_setGpio(JNIEnv*, jobject) {
  openGpioDev();
  DriveOutput(kLine79, 1);
  DriveOutput(kLine21, 0);
  closeGpioDev();
  PT_LOGE("ravik  Java_android_pt_Cscan_setGpio GPIO79 ret=%d\r\n", kLoggedGpioResult);
  return kGpioResult;
}

JNIEXPORT jint JNICALL Java_android_pt_Cscan_setGpio2(JNIEnv*, jobject) {
  openGpioDev();
  DriveOutput(kLine79, 0);
  PT_LOGE("ravik  Java_android_pt_Cscan_setGpio2 GPIO79  ret=%d\r\n", kLoggedGpioResult);
  DriveOutput(kLine21, 1);
  closeGpioDev();
  PT_LOGE("ravik  Java_android_pt_Cscan_setGpio2 GPIO79 LOW   ret=%d\r\n", kLoggedGpioResult);
  return kGpioResult;
}

JNIEXPORT jint JNICALL Java_android_pt_Cscan_setEthernetGpioHigh(JNIEnv*, jobject) {
  openGpioDev();
  DriveOutput(kEthernetLine, 1);
  PT_LOGE("ravik  Java_android_pt_Cscan_setEthernetGpioHigh GPIO80 HIGH  ret=%d\r\n",
          kLoggedGpioResult);
  closeGpioDev();
  return kGpioResult;
}

JNIEXPORT jint JNICALL Java_android_pt_Cscan_setEthernetGpioLow(JNIEnv*, jobject) {
  openGpioDev();
  DriveOutput(kEthernetLine, 0);
  PT_LOGE("ravik  Java_android_pt_Cscan_setEthernetGpioLow GPIO80 LOW  ret=%d\r\n",
          kLoggedGpioResult);
  closeGpioDev();
  return kGpioResult;
}

}  // extern "C"

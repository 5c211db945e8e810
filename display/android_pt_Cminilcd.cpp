// Customer display front end: the JNI methods of android.pt.Cminilcd. Each
// returns an int; drawing methods return 0 whatever was drawn.
#include "jni_names.h"
#include PT_JNI_HEADER

#include "display/atc.h"
#include "display/packet.h"
#include "jni_array.h"
#include "jni_result.h"
#include "mtgpio.h"

namespace {

constexpr unsigned kCommandDataLine = 61;
constexpr unsigned kWakeLine = 64;
constexpr unsigned kEnableLine = 65;
constexpr int kPanelDevice = 0;  // /dev/spiminilcd
constexpr int kSpiSpeed = 3500000;
constexpr int kScreenPixels = 480 * 320;

// GPIO driver opened afresh (a descriptor left by an earlier open or reset is
// closed first), enable line to output and low, wake line high, SPI device
// opened. 0 when open; otherwise what open and reset return.
int OpenSequence() {
  closeGpioDev();
  openGpioDev();
  const int dir = setGpioDir(kEnableLine, 1);
  if (dir < 0) return dir;
  setGpioOut(kEnableLine, 0);
  setGpioOut(kWakeLine, 1);
  return StepResult(Api_OpenSPI(kPanelDevice, kSpiSpeed));
}

// The number of complete glyph records among the first `wanted` that lie
// inside `size` bytes: a string is never read past the array.
int CompleteGlyphs(const unsigned char* dat, int size, int wanted) {
  int count = 0;
  long pos = 0;
  while (count < wanted && pos + 2 <= size) {
    const long w = dat[pos], h = dat[pos + 1];
    const long record = 2 + h * ((w + 7) / 8);
    if (pos + record > size) break;
    pos += record;
    ++count;
  }
  return count;
}

// Holds the panel for one drawing call (Api_LockSPI), so that another
// thread's or process's call cannot put its bytes, or its line-61 level,
// between this one's.
class PanelCall {
 public:
  PanelCall() { Api_LockSPI(); }
  ~PanelCall() { Api_UnlockSPI(); }
  PanelCall(const PanelCall&) = delete;
  PanelCall& operator=(const PanelCall&) = delete;
};

}  // namespace

extern "C" {

// open, reset and close hold the panel as the drawing calls do: the
// descriptor and the GPIO lines change only between two calls, never under
// one, and the initialisation's bytes are not interleaved with another's.
JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_open(JNIEnv*, jobject) {
  const PanelCall call;
  const int opened = OpenSequence();
  if (opened != 0) return opened;
  Api_InitLCD();
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_reset(JNIEnv*, jobject) {
  const PanelCall call;
  closeGpioDev();
  openGpioDev();
  setGpioOut(kEnableLine, 1);
  Api_CloseSPI();
  int opened = OpenSequence();
  if (opened != 0) return opened;
  Api_InitLCD();
  Api_ResetSoLCD();
  opened = OpenSequence();
  if (opened != 0) return opened;
  Api_InitLCD();
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_close(JNIEnv*, jobject) {
  const PanelCall call;
  setGpioOut(kEnableLine, 1);
  return StepResult(Api_CloseSPI());
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_sleep(JNIEnv*, jobject) {
  const PanelCall call;
  Api_LCDgoSleepMode();
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_wakeup(JNIEnv*, jobject) {
  const PanelCall call;
  Api_LCDExitSleepMode();
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_enableDisplay(JNIEnv*, jobject) {
  const PanelCall call;
  setGpioOut(kCommandDataLine, 0);
  LCDWRCmd(kSetDisplayOn);
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_disableDisplay(JNIEnv*, jobject) {
  const PanelCall call;
  setGpioOut(kCommandDataLine, 0);
  LCDWRCmd(kSetDisplayOff);
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_sentLcdCoord(JNIEnv*, jobject, jint x0, jint y0,
                                                             jint x1, jint y1) {
  const PanelCall call;
  Api_LCDBlockWrite(x0, x1, y0, y1);
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_sentLcdDat(JNIEnv* env, jobject, jintArray dat,
                                                           jint len) {
  const PanelCall call;
  // A null array, or more pixels than the array or one screen holds, is
  // refused whole: a cut picture would land misplaced in its window.
  PinnedInts pixels(env, dat);
  if (!pixels.ok() || len > pixels.size() || len > kScreenPixels) return 0;
  Api_sentLcdDat(pixels.get(), len);
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_fullScreen(JNIEnv*, jobject, jint clr) {
  const PanelCall call;
  Api_LCD_ALL_Clear(clr);
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_drawPoint(JNIEnv*, jobject, jint x1, jint y1,
                                                          jint clr) {
  const PanelCall call;
  Api_LCDDispOneDot(x1, y1, clr);
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_drawLine(JNIEnv*, jobject, jint x1, jint y1,
                                                         jint x2, jint y2, jint clr) {
  const PanelCall call;
  Api_LCDDispSpecialLine(x1, y1, x2, y2, clr, ONE_TIME);
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_drawCircle(JNIEnv*, jobject, jint x1, jint y1,
                                                           jint radius, jint fill, jint clr) {
  const PanelCall call;
  Api_LCDDispCircle(x1, y1, radius, fill, clr);
  return 0;
}

JNIEXPORT jint JNICALL Java_android_pt_Cminilcd_displayString(JNIEnv* env, jobject, jint x, jint y,
                                                              jint fontclr, jint bkclr,
                                                              jint fontNum, jbyteArray dat) {
  const PanelCall call;
  PinnedBytes glyphs(env, dat);
  if (!glyphs.ok()) return 0;
  const int count = CompleteGlyphs(glyphs.bytes(), glyphs.size(), fontNum);
  Api_LCDDispVecterStr(x, y, fontclr, bkclr, count, glyphs.bytes());
  return 0;
}

}  // extern "C"

// Panel unit of the customer display: the panel's commands, the drawing
// window, pixel streams, and the dots, lines, circles and glyph strings drawn
// with them. The screen is 480 columns (x 0..479) by 320 rows (y 0..319);
// colours are ints whose bits 23-16, 15-8 and 7-0 go to the panel in that
// order.
#ifndef DISPLAY_PACKET_H
#define DISPLAY_PACKET_H

#ifdef __cplusplus
extern "C" {
#endif

// The DCS commands the library sends (the manufacturer commands of the
// initialisation are in packet.cpp, with its table).
enum PanelCommand {
  kSoftReset = 0x01,
  kEnterSleepMode = 0x10,
  kExitSleepMode = 0x11,
  kSetDisplayOff = 0x28,
  kSetDisplayOn = 0x29,
  kSetColumnAddress = 0x2A,
  kSetPageAddress = 0x2B,
  kWriteMemoryStart = 0x2C,
  kSetAddressMode = 0x36,
  kSetPixelFormat = 0x3A,
};

// How many parallel copies thicken a line: none, one or two. FOUR_TIMES, and
// any other value, draws as ONE_TIME.
typedef enum { ONE_TIME = 0, TWO_TIMES = 1, THREE_TIMES = 2, FOUR_TIMES = 3 } LineState;

// Panel control: the initialisation table (ends awake, display off, after a
// 120 ms wait), soft reset (150 ms), sleep and wake (150 ms before the wake
// line rises).
void Api_InitLCD(void);
void Api_ResetSoLCD(void);
void Api_LCDgoSleepMode(void);
void Api_LCDExitSleepMode(void);

// Window (columns, then rows, inclusive) and memory write start.
void Api_LCDBlockWrite(int usXstart, int usXend, int usYstart, int usYend);
// Streams `len` pixels into the current window. Always 0; more than a
// screenful (153,600 pixels) is refused with nothing sent.
int Api_sentLcdDat(const int* pDat, int len);
// Fills the current window with 153,600 pixels of one colour. Always 0.
int Api_LCD_ALL_Clear(int ulColor);
// One piece of a pixel stream to the link.
void LCD_WR_Dat(const char* pDat, int len);

void Api_LCDDispOneDot(int usXstart, int usYstart, int usColor);
// A horizontal or vertical segment, both ends included; 0 (nothing sent)
// unless it lies wholly on the screen with its smaller coordinates first.
int Api_LCDDispLine(int usXstart, int usXend, int usYstart, int usYend, int usColor);
// A line of any slope, thickened as `line_state` says. Always 1.
int Api_LCDDispSpecialLine(int point_X1, int point_Y1, int point_X2, int point_Y2, int usColor,
                           LineState line_state);
// An outline (ucFill 0) or filled circle; nothing unless it lies wholly on
// the screen.
void Api_LCDDispCircle(int usXstart, int usYstart, int usRadius, int ucFill, int usColor);
// Draws `strcnt` glyph records from pDat (see packet.cpp). 1 when drawn or
// stopped at the bottom edge, -1 when a pixel buffer could not be allocated.
int Api_LCDDispVecterStr(int startX, int startY, int fontClr, int backClr, int strcnt,
                         const unsigned char* pDat);

#ifdef __cplusplus
}
#endif

#endif

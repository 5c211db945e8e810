package android.pt;

/**
 * The customer display: a 480 by 320 colour panel driven over the SPI device
 * {@code /dev/spiminilcd}, with GPIO line 61 telling commands (low) from
 * parameter and pixel bytes (high), line 64 the wake line and line 65 the
 * enable line. Native methods of {@code libminilcd_orbe}.
 *
 * <p>Columns run from x = 0 to 479 and rows from y = 0 to 319. A colour is an
 * int whose bits 23 to 16, 15 to 8 and 7 to 0 are sent as the pixel's three
 * bytes, in that order (0xRRGGBB; bits 31 to 24 are ignored); the panel keeps
 * the top six bits of each. Every method returns at once with nothing sent when
 * the display is not open, and makes one call at a time: the bytes of one call
 * must reach the panel without another call's bytes between them.
 */
public class Cminilcd {
    /** A display handle; nothing is opened until {@link #open()}. */
    public Cminilcd() {
    }

    /**
     * Opens the GPIO driver and the SPI device and initialises the panel: the
     * enable line (65) is set to output and driven low, the wake line (64)
     * high, then the initialisation commands go out (address mode 0x36 0x68,
     * pixel format 0x3A 0x66, the panel's manufacturer settings, exit sleep
     * 0x11) followed by a 120 ms wait. The display stays off until
     * {@link #enableDisplay()}. A second open closes what the first opened.
     *
     * @return 0 when the panel was initialised; -1 when the GPIO driver or
     *     the SPI device cannot be opened (or the negative result of setting
     *     the enable line's direction)
     */
    public native int open();

    /**
     * Restarts the panel: drives the enable line high, closes and reopens the
     * devices as {@link #open()} does, initialises, sends a soft reset (0x01,
     * then one data byte 0x01, then 150 ms), and opens and initialises once
     * more. Takes at least 390 ms.
     *
     * @return 0 when done; the failures of {@link #open()}
     */
    public native int reset();

    /**
     * Drives the enable line (65) high, which holds the panel off, and closes
     * the SPI device. The GPIO driver stays open.
     *
     * @return 0
     */
    public native int close();

    /**
     * Drives the wake line (64) low and sends enter sleep mode (0x10).
     *
     * @return 0
     */
    public native int sleep();

    /**
     * Sends exit sleep mode (0x11), waits 150 ms and drives the wake line
     * (64) high.
     *
     * @return 0
     */
    public native int wakeup();

    /**
     * Sends set display on (0x29): the panel shows its frame memory.
     *
     * @return 0
     */
    public native int enableDisplay();

    /**
     * Sends set display off (0x28): the panel shows black and keeps its
     * frame memory.
     *
     * @return 0
     */
    public native int disableDisplay();

    /**
     * Sets the drawing window and starts a memory write: column address
     * (0x2A) x0 to x1, page address (0x2B) y0 to y1, then 0x2C. Each value
     * goes as its low 16 bits, high byte first; nothing is checked or put in
     * order. Pixels sent next with {@link #sentLcdDat(int[], int)} or
     * {@link #fullScreen(int)} fill the window row by row from (x0, y0).
     *
     * @param x0 first column, 0 to 479
     * @param y0 first row, 0 to 319
     * @param x1 last column, x0 to 479
     * @param y1 last row, y0 to 319
     * @return 0
     */
    public native int sentLcdCoord(int x0, int y0, int x1, int y1);

    /**
     * Sends the first {@code len} colours of {@code dat} as pixels into the
     * current window, three bytes each, in writes of 1024 bytes. No window is
     * sent: set it first with {@link #sentLcdCoord(int, int, int, int)}.
     *
     * @param dat the pixels, 0xRRGGBB each, row by row
     * @param len number of pixels to send, 0 to 153,600 (one screen) and at
     *     most {@code dat.length}; with a null array or a larger count nothing
     *     is sent
     * @return 0
     */
    public native int sentLcdDat(int[] dat, int len);

    /**
     * Sends 153,600 pixels of one colour (460,800 bytes in 450 writes) into
     * the current window. No window is sent: call
     * {@code sentLcdCoord(0, 0, 479, 319)} first to fill the screen.
     *
     * @param clr the colour, 0xRRGGBB
     * @return 0
     */
    public native int fullScreen(int clr);

    /**
     * Draws one pixel as a one-pixel window and its three colour bytes.
     * Points off the screen are left out.
     *
     * @param x1 column, 0 to 479
     * @param y1 row, 0 to 319
     * @param clr the colour, 0xRRGGBB
     * @return 0
     */
    public native int drawPoint(int x1, int y1, int clr);

    /**
     * Draws a line from (x1, y1) toward (x2, y2). Horizontal and vertical
     * lines include both ends; a sloped line is drawn as runs along its longer
     * axis, one per step of the shorter one, and stops one step short of the
     * end point on the shorter axis. Pieces that leave the screen are left
     * out whole.
     *
     * @param x1 start column
     * @param y1 start row
     * @param x2 end column
     * @param y2 end row
     * @param clr the colour, 0xRRGGBB
     * @return 0
     */
    public native int drawLine(int x1, int y1, int x2, int y2, int clr);

    /**
     * Draws a circle dot by dot (Bresenham, each dot its own window), only
     * when it lies wholly on the screen: radius &le; x1 &le; 479 - radius and
     * radius &le; y1 &le; 319 - radius. A filled circle of radius R takes
     * about 3.2 R&sup2; dots, an outline about 5.7 R.
     *
     * @param x1 centre column
     * @param y1 centre row
     * @param radius radius in pixels, 0 or more
     * @param fill 0 for the outline, any other value for a filled disc
     * @param clr the colour, 0xRRGGBB
     * @return 0
     */
    public native int drawCircle(int x1, int y1, int radius, int fill, int clr);

    /**
     * Draws a string of glyphs from left to right, each as one window and
     * one pixel stream. A glyph record is its width w (one byte, 0 to 255),
     * its height h (one byte) and h rows of (w + 7) / 8 bytes, most
     * significant bit leftmost, set bits in the text colour and clear bits in
     * the background colour. A glyph that would pass column 479 wraps to
     * column 0, h rows further down (its own h); the first glyph that would
     * end below row 319 stops the string.
     *
     * @param x start column of the first glyph
     * @param y top row of the first line
     * @param fontclr text colour, 0xRRGGBB
     * @param bkclr background colour, 0xRRGGBB
     * @param fontNum number of glyph records to draw, 0 or more; only the
     *     complete records inside {@code dat} are drawn, a negative count or
     *     a null array draws nothing
     * @param dat the glyph records, back to back
     * @return 0
     */
    public native int displayString(int x, int y, int fontclr, int bkclr, int fontNum, byte[] dat);
}

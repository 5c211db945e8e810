package checkout;

import android.pt.Cminilcd;

/**
 * The 480 x 320 display that faces the customer. It is opened once and stays
 * open, so that it keeps showing the last screen after the app is done.
 */
final class CustomerDisplay {
    static final int WIDTH = 480;
    static final int HEIGHT = 320;
    static final int BACKGROUND = 0x102040; // 0xRRGGBB
    static final int TEXT = 0xFFFFFF;
    static final int AMOUNT = 0xFFD040;

    private static CustomerDisplay open;
    private final Cminilcd lcd;

    private CustomerDisplay(Cminilcd lcd) {
        this.lcd = lcd;
    }

    private static boolean failed;

    /**
     * The display, opened on first use; null (having said why) when it does
     * not open. Throws UnsatisfiedLinkError without its library.
     */
    static CustomerDisplay get() {
        if (open == null && !failed) {
            System.loadLibrary("minilcd_orbe");
            Cminilcd lcd = new Cminilcd();
            int r = lcd.open();
            if (r != 0) {
                System.out.println("  customer display: open failed (" + r + ": the GPIO driver or"
                        + " the SPI device cannot be opened); the customer sees nothing");
                failed = true;
                return null;
            }
            open = new CustomerDisplay(lcd);
        }
        return open;
    }

    /** A full screen of the background colour, then the display on. */
    void clear() {
        lcd.sentLcdCoord(0, 0, WIDTH - 1, HEIGHT - 1);
        lcd.fullScreen(BACKGROUND);
        lcd.enableDisplay();
    }

    /** One line of text, centred, its top at row y. */
    void centred(String text, int y, int pixels, boolean bold, int colour) {
        Glyphs g = Glyphs.of(text, Glyphs.font(pixels, bold));
        int x = Math.max(0, (WIDTH - g.width) / 2);
        lcd.displayString(x, y, colour, BACKGROUND, g.count, g.stream);
    }
}

package checkout;

import android.pt.Cminilcd;

/**
 * The 480 x 320 display that faces the customer. It is opened once and stays
 * open, so that it keeps showing the last screen after the app is done.
 */
final class CustomerDisplay {
    static final int WIDTH = 480;
    static final int BACKGROUND = 0x102040; // 0xRRGGBB
    static final int TEXT = 0xFFFFFF;
    static final int AMOUNT = 0xFFD040;

    private static CustomerDisplay open;
    private final Cminilcd lcd;

    private CustomerDisplay(Cminilcd lcd) {
        this.lcd = lcd;
    }

    /** The display, opened on first use; throws UnsatisfiedLinkError without its library. */
    static CustomerDisplay get() {
        if (open == null) {
            System.loadLibrary("minilcd_orbe");
            Cminilcd lcd = new Cminilcd();
            int r = lcd.open();
            if (r != 0) {
                System.out.println("  customer display: open returned " + r);
            }
            open = new CustomerDisplay(lcd);
        }
        return open;
    }

    void clear() {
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

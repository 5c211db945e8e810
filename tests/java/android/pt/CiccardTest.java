package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import org.junit.jupiter.api.Test;

/** libiccard_orbe through the JVM, against the emulated contact slot (module 7). */
class CiccardTest extends IccardCases {
    private final Ciccard card = new Ciccard();

    CiccardTest() {
        super("iccard_orbe");
    }

    @Override
    protected int open() {
        return card.open();
    }

    @Override
    protected int close() {
        return card.close();
    }

    @Override
    protected int seek() {
        return card.seek();
    }

    @Override
    protected int activate(byte[] atr) {
        return card.activate(atr);
    }

    @Override
    protected int exeAPDU(byte[] apdu, int len, byte[] resp) {
        return card.exeAPDU(apdu, len, resp);
    }

    @Override
    protected int move() {
        return card.move();
    }

    @Override
    protected int activated() {
        return ATR.length() / 2;
    }

    /** A refusal without data is not examined. */
    @Override
    protected int activatedOnAnEmptySlot() {
        return 0;
    }

    @Override
    protected String openedState() {
        return "present idle mode=iccard";
    }

    @Override
    protected String[] openRequests() {
        return new String[] {ICCARD_MODE};
    }

    @Test
    void activateWithoutAnArrayIsRefused() {
        emu.control("clear-transcript");
        assertEquals(-1, card.activate(null));
        assertFalse(emu.transcript().contains("MT3 >"), "nothing may be sent");
    }
}

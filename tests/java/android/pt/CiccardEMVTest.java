package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import org.junit.jupiter.api.Test;

/** libiccardemv_orbe through the JVM, against the emulated contact slot (module 7). */
class CiccardEMVTest extends IccardCases {
    private final CiccardEMV card = new CiccardEMV();

    CiccardEMVTest() {
        super("iccardemv_orbe");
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

    /** The EMV activate takes no array: atr stays as it is. */
    @Override
    protected int activate(byte[] atr) {
        return card.activate();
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
        return 0;
    }

    /** The EMV activate needs the reply's result byte, which a refusal does not carry. */
    @Override
    protected int activatedOnAnEmptySlot() {
        return -1;
    }

    @Override
    protected String openedState() {
        return "present idle mode=emv";
    }

    @Override
    protected String[] openRequests() {
        return new String[] {ICCARD_MODE, EMV_MODE};
    }

    @Test
    void openStopsAtTheFirstRefusal() {
        assertEquals(0, card.close());
        emu.control("clear-transcript");
        emu.control("fault 7 72 flag=0 times=1");
        assertEquals(-1, card.open());
        assertFalse(emu.transcript().contains("FF 4E"), "78 must not follow a refused 72");
        assertEquals(0, card.close());
        emu.control("fault 7 78 no-reply times=1");
        assertEquals(-2, card.open());
        assertEquals(0, card.seek(), "the port stays open after a failed open");
    }
}

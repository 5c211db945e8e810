package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/**
 * The cases of a contact card slot class through the JVM, against the emulated slot (module 7)
 * with a card in it that answers a SELECT; CiccardTest and CiccardEMVTest run them for their
 * class. The two differ in what activate returns (the answer to reset, or only a result) and in
 * the mode commands that open sends; a subclass names both.
 */
abstract class IccardCases extends OnEmulator {
    static final String ATR = "3B680000C1C2C3C4C5C6C7C8";
    static final String SELECT = "00A4040007A000000999010100";
    static final String FCI = "6F0E8407A0000009990101A503500141";

    static final String ICCARD_MODE = "MT3 > 1E 00 08 07 00 FF 48 74";
    static final String EMV_MODE = "MT3 > 1E 00 08 07 00 FF 4E 7A";

    protected IccardCases(String library) {
        super(library);
    }

    protected abstract int seek();

    /** The class's activate: Ciccard's copies the answer to reset into atr, CiccardEMV's not. */
    protected abstract int activate(byte[] atr);

    protected abstract int exeAPDU(byte[] apdu, int len, byte[] resp);

    protected abstract int move();

    /** What activate returns for the card's answer to reset: its length, or 0. */
    protected abstract int activated();

    /** What activate returns on an empty slot, whose refusal carries no data. */
    protected abstract int activatedOnAnEmptySlot();

    /** "iccard state" after open: the mode that open left the slot in. */
    protected abstract String openedState();

    /** The mode requests that open sent, in order. */
    protected abstract String[] openRequests();

    @Override
    protected void beforeOpen() {
        emu.control("iccard insert " + ATR);
        emu.control("iccard apdu " + SELECT + " " + FCI + "9000");
    }

    @Test
    void seekActivateSelectMove() {
        assertEquals(openedState(), emu.control("iccard state"));
        assertEquals(0, seek());

        byte[] atr = new byte[64];
        assertEquals(activated(), activate(atr));
        if (activated() > 0) {
            assertEquals("3B 68 00 00 C1 C2 C3 C4 C5 C6 C7 C8", Emulator.hex(atr, 12));
        }

        byte[] apdu = Emulator.hex(SELECT);
        byte[] resp = new byte[256];
        int n = exeAPDU(apdu, apdu.length, resp);
        assertEquals(18, n);
        assertEquals("6F 0E 84 07 A0 00 00 09 99 01 01 A5 03 50 01 41 90 00", Emulator.hex(resp, n));

        assertEquals(0, move());
        assertTrue(emu.control("iccard state").startsWith("present idle "), "moved out");
        String wire = emu.transcript();
        int at = -1;
        for (String request : openRequests()) {
            int next = wire.indexOf(request);
            assertTrue(next > at, request + " after the previous one in\n" + wire);
            at = next;
        }
        assertTrue(wire.contains("MT3 > 1E 00 08 07 00 FF 40 6C"), wire);
        assertTrue(wire.contains("MT3 > 1E 00 08 07 00 FF 41 6D"), wire);
        assertTrue(wire.contains("MT3 > 1E 00 15 07 00 FF 42 00 A4 04 00 07"), wire);
        assertTrue(wire.contains("MT3 > 1E 00 08 07 00 FF 43 6F"), wire);
    }

    @Test
    void emptySlot() {
        emu.control("iccard remove");
        assertEquals(-1, seek());
        byte[] atr = new byte[8];
        assertEquals(activatedOnAnEmptySlot(), activate(atr));
        assertArrayEquals(new byte[8], atr);
        byte[] resp = new byte[8];
        assertEquals(-1, exeAPDU(Emulator.hex(SELECT), 13, resp));
        assertArrayEquals(new byte[8], resp);
    }

    @Test
    void badArgumentsComeBackAsMinusOne() {
        emu.control("clear-transcript");
        byte[] resp = new byte[8];
        assertEquals(-1, exeAPDU(null, 0, resp));
        assertEquals(-1, exeAPDU(new byte[4], 5, resp));
        assertEquals(-1, exeAPDU(new byte[4], -1, resp));
        assertEquals(-1, exeAPDU(new byte[4], 4, null));
        assertFalse(emu.transcript().contains("MT3 >"), "nothing may be sent");
    }

    @Test
    void responseLongerThanTheArrayIsRefused() {
        assertEquals(activated(), activate(new byte[16]));
        byte[] resp = new byte[4];
        assertEquals(-1, exeAPDU(Emulator.hex(SELECT), 13, resp));
        assertArrayEquals(new byte[4], resp);
    }

    @Test
    void silentSlotTimesOut() {
        emu.control("fault 7 64 no-reply times=1");
        assertEquals(-2, seek());
        assertEquals(0, seek());
    }
}

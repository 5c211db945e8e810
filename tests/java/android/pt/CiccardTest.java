package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/** libiccard_orbe through the JVM, against the emulated contact slot (module 7). */
class CiccardTest {
    private static final String SELECT = "00A4040007A000000999010100";
    private static final String FCI = "6F0E8407A0000009990101A503500141";

    private Emulator emu;
    private final Ciccard card = new Ciccard();

    @BeforeAll
    static void load() {
        System.loadLibrary("iccard_orbe");
    }

    @BeforeEach
    void start() {
        emu = new Emulator();
        emu.control("iccard insert 3B680000C1C2C3C4C5C6C7C8");
        emu.control("iccard apdu " + SELECT + " " + FCI + "9000");
        assertEquals(0, card.open());
    }

    @AfterEach
    void stop() {
        assertEquals(0, card.close());
        emu.close();
    }

    @Test
    void seekActivateSelectMove() {
        assertEquals(0, card.seek());

        byte[] atr = new byte[64];
        assertEquals(12, card.activate(atr));
        assertEquals("3B 68 00 00 C1 C2 C3 C4 C5 C6 C7 C8", Emulator.hex(atr, 12));

        byte[] apdu = Emulator.hex(SELECT);
        byte[] resp = new byte[256];
        int n = card.exeAPDU(apdu, apdu.length, resp);
        assertEquals(18, n);
        assertEquals("6F 0E 84 07 A0 00 00 09 99 01 01 A5 03 50 01 41 90 00", Emulator.hex(resp, n));

        assertEquals(0, card.move());
        assertEquals("present idle mode=iccard", emu.control("iccard state"));
        String wire = emu.transcript();
        assertTrue(wire.contains("MT3 > 1E 00 08 07 00 FF 48 74"), wire);
        assertTrue(wire.contains("MT3 > 1E 00 08 07 00 FF 40 6C"), wire);
        assertTrue(wire.contains("MT3 > 1E 00 15 07 00 FF 42 00 A4 04 00 07"), wire);
        assertTrue(wire.contains("MT3 > 1E 00 08 07 00 FF 43 6F"), wire);
    }

    @Test
    void emptySlot() {
        emu.control("iccard remove");
        assertEquals(-1, card.seek());
        byte[] atr = new byte[8];
        assertEquals(0, card.activate(atr), "a refusal without data is not examined");
        assertArrayEquals(new byte[8], atr);
        byte[] resp = new byte[8];
        assertEquals(-1, card.exeAPDU(Emulator.hex(SELECT), 13, resp));
        assertArrayEquals(new byte[8], resp);
    }

    @Test
    void badArgumentsComeBackAsMinusOne() {
        emu.control("clear-transcript");
        byte[] resp = new byte[8];
        assertEquals(-1, card.exeAPDU(null, 0, resp));
        assertEquals(-1, card.exeAPDU(new byte[4], 5, resp));
        assertEquals(-1, card.exeAPDU(new byte[4], -1, resp));
        assertEquals(-1, card.exeAPDU(new byte[4], 4, null));
        assertEquals(-1, card.activate(null));
        assertFalse(emu.transcript().contains("MT3 >"), "nothing may be sent");
    }

    @Test
    void responseLongerThanTheArrayIsRefused() {
        assertEquals(12, card.activate(new byte[16]));
        byte[] resp = new byte[4];
        assertEquals(-1, card.exeAPDU(Emulator.hex(SELECT), 13, resp));
        assertArrayEquals(new byte[4], resp);
    }

    @Test
    void silentSlotTimesOut() {
        emu.control("fault 7 64 no-reply times=1");
        assertEquals(-2, card.seek());
        assertEquals(0, card.seek());
    }
}

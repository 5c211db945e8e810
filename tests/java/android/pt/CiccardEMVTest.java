package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/** libiccardemv_orbe through the JVM, against the emulated contact slot (module 7). */
class CiccardEMVTest {
    private static final String SELECT = "00A4040007A000000999010100";
    private static final String FCI = "6F0E8407A0000009990101A503500141";

    private Emulator emu;
    private final CiccardEMV card = new CiccardEMV();

    @BeforeAll
    static void load() {
        System.loadLibrary("iccardemv_orbe");
    }

    @BeforeEach
    void start() {
        emu = new Emulator();
        emu.control("iccard insert");
        emu.control("iccard apdu " + SELECT + " " + FCI + "9000");
    }

    @AfterEach
    void stop() {
        assertEquals(0, card.close());
        emu.close();
    }

    @Test
    void openSeekActivateSelectMove() {
        assertEquals(0, card.open());
        assertEquals("present idle mode=emv", emu.control("iccard state"));
        assertEquals(0, card.seek());
        assertEquals(0, card.activate());

        byte[] apdu = Emulator.hex(SELECT);
        byte[] resp = new byte[256];
        int n = card.exeAPDU(apdu, apdu.length, resp);
        assertEquals(18, n);
        assertEquals("6F 0E 84 07 A0 00 00 09 99 01 01 A5 03 50 01 41 90 00", Emulator.hex(resp, n));

        assertEquals(0, card.move());
        String wire = emu.transcript();
        int iccardMode = wire.indexOf("MT3 > 1E 00 08 07 00 FF 48 74");
        int emvMode = wire.indexOf("MT3 > 1E 00 08 07 00 FF 4E 7A");
        assertTrue(iccardMode >= 0 && emvMode > iccardMode, wire);
        assertTrue(wire.contains("MT3 > 1E 00 08 07 00 FF 41 6D"), wire);
        assertTrue(wire.contains("MT3 > 1E 00 08 07 00 FF 43 6F"), wire);
    }

    @Test
    void openStopsAtTheFirstRefusal() {
        emu.control("fault 7 72 flag=0 times=1");
        assertEquals(-1, card.open());
        assertFalse(emu.transcript().contains("FF 4E"), "78 must not follow a refused 72");
        assertEquals(0, card.close());
        emu.control("fault 7 78 no-reply times=1");
        assertEquals(-2, card.open());
        assertEquals(0, card.seek(), "the port stays open after a failed open");
    }

    @Test
    void activateNeedsTheResultByte() {
        assertEquals(0, card.open());
        emu.control("iccard remove");
        assertEquals(-1, card.seek());
        assertEquals(-1, card.activate());
    }

    @Test
    void badArgumentsComeBackAsMinusOne() {
        assertEquals(0, card.open());
        emu.control("clear-transcript");
        byte[] resp = new byte[8];
        assertEquals(-1, card.exeAPDU(null, 0, resp));
        assertEquals(-1, card.exeAPDU(new byte[4], 5, resp));
        assertEquals(-1, card.exeAPDU(new byte[4], -1, resp));
        assertFalse(emu.transcript().contains("MT3 >"), "nothing may be sent");
    }
}

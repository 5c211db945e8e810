package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/** libsam1_orbe through the JVM, against the emulated SAM in slot 1 (module 8). */
class Cpsam0Test {
    private Emulator emu;
    private final Cpsam0 sam = new Cpsam0();

    @BeforeAll
    static void load() {
        System.loadLibrary("sam1_orbe");
    }

    @BeforeEach
    void start() {
        emu = new Emulator();
        assertEquals(0, sam.open());
    }

    @AfterEach
    void stop() {
        assertEquals(0, sam.close());
        emu.close();
    }

    @Test
    void activateExchangeMove() {
        emu.control("sam8 atr 3B02145011");
        emu.control("sam8 apdu 00A4040007A0000000041010 6F10840E315041592E5359532E44444630319000");

        byte[] atr = new byte[64];
        assertEquals(5, sam.activate(atr));
        assertEquals("3B 02 14 50 11", Emulator.hex(atr, 5));

        byte[] apdu = Emulator.hex("00A4040007A000000004101000");
        byte[] resp = new byte[256];
        int n = sam.exeAPDU(apdu, apdu.length, resp);
        assertEquals(20, n);
        assertEquals("6F 10 84 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 90 00",
                Emulator.hex(resp, n));

        assertEquals(0, sam.move());
        String wire = emu.transcript();
        assertTrue(wire.contains("MT3 > 1E 00 08 08 00 FF 81 AE"), wire);
        assertTrue(wire.contains("sam8 apdu"), wire);
    }

    @Test
    void exchangeBeforeActivationIsRefusedByTheSam() {
        byte[] resp = new byte[8];
        assertEquals(-1, sam.exeAPDU(Emulator.hex("0084000008"), 5, resp));
        assertArrayEquals(new byte[8], resp);
    }

    @Test
    void badArgumentsComeBackAsMinusOne() {
        byte[] resp = new byte[8];
        assertEquals(-1, sam.exeAPDU(null, 0, resp));
        assertEquals(-1, sam.exeAPDU(new byte[4], 5, resp));
        assertEquals(-1, sam.exeAPDU(new byte[4], -1, resp));
        assertEquals(-1, sam.activate(null));
        assertTrue(!emu.transcript().contains("MT3 >"), "nothing may be sent");
    }

    @Test
    void silentSamTimesOut() {
        emu.control("fault 8 129 no-reply");
        assertEquals(-2, sam.activate(new byte[8]));
    }
}

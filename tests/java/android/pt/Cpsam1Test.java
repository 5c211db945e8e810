package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/** libsam2_orbe through the JVM, against the emulated SAM in slot 2 (module 9). */
class Cpsam1Test {
    private Emulator emu;
    private final Cpsam1 sam = new Cpsam1();

    @BeforeAll
    static void load() {
        System.loadLibrary("sam2_orbe");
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
    void activateExchangeMoveOnModuleNine() {
        emu.control("sam9 apdu 0084 11223344556677889000");
        byte[] atr = new byte[32];
        assertTrue(sam.activate(atr) > 0);
        byte[] resp = new byte[16];
        assertEquals(10, sam.exeAPDU(Emulator.hex("0084000008"), 5, resp));
        assertEquals("11 22 33 44 55 66 77 88 90 00", Emulator.hex(resp, 10));
        assertEquals(0, sam.move());
        assertTrue(emu.transcript().contains("MT3 > 1E 00 08 09 00 FF 81 AF"), emu.transcript());
    }

    @Test
    void replyFromModuleEightIsRejected() {
        emu.control("fault 9 129 module=8");
        byte[] atr = new byte[32];
        assertEquals(-1, sam.activate(atr));
        assertArrayEquals(new byte[32], atr);
        assertTrue(emu.transcript().contains("MT3 < 1E 00 0F 08 00 01 81 01"), emu.transcript());
    }
}

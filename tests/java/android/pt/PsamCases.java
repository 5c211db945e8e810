package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/**
 * The cases of a PSAM slot class through the JVM, against the emulated SAM of its controller
 * module; Cpsam0Test (slot 1, module 8) and Cpsam1Test (slot 2, module 9) run them for their
 * class. A subclass names its module, the other slot's module, its activation request and its
 * native methods.
 */
abstract class PsamCases extends OnEmulator {
    private final int module;
    private final int otherModule;
    private final String activateRequest;

    /** {@code activateRequest}: the activation's request frame as the transcript shows it. */
    protected PsamCases(String library, int module, int otherModule, String activateRequest) {
        super(library);
        this.module = module;
        this.otherModule = otherModule;
        this.activateRequest = activateRequest;
    }

    protected abstract int activate(byte[] atr);

    protected abstract int exeAPDU(byte[] apdu, int len, byte[] resp);

    protected abstract int move();

    /** "sam8" or "sam9": the emulator's name of this slot's SAM. */
    private String sam() {
        return "sam" + module;
    }

    @Test
    void activateExchangeMove() {
        emu.control(sam() + " atr 3B02145011");
        emu.control(sam() + " apdu 00A4040007A0000000041010 6F10840E315041592E5359532E44444630319000");
        emu.control(sam() + " apdu 0084 11223344556677889000");

        byte[] atr = new byte[64];
        assertEquals(5, activate(atr));
        assertEquals("3B 02 14 50 11", Emulator.hex(atr, 5));

        byte[] apdu = Emulator.hex("00A4040007A000000004101000");
        byte[] resp = new byte[256];
        int n = exeAPDU(apdu, apdu.length, resp);
        assertEquals(20, n);
        assertEquals("6F 10 84 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 90 00",
                Emulator.hex(resp, n));
        resp = new byte[16];
        assertEquals(10, exeAPDU(Emulator.hex("0084000008"), 5, resp));
        assertEquals("11 22 33 44 55 66 77 88 90 00", Emulator.hex(resp, 10));

        assertEquals(0, move());
        String wire = emu.transcript();
        assertTrue(wire.contains("MT3 > " + activateRequest), wire);
        assertTrue(wire.contains(sam() + " apdu"), wire);
    }

    @Test
    void exchangeBeforeActivationIsRefusedByTheSam() {
        byte[] resp = new byte[8];
        assertEquals(-1, exeAPDU(Emulator.hex("0084000008"), 5, resp));
        assertArrayEquals(new byte[8], resp);
    }

    @Test
    void badArgumentsComeBackAsMinusOne() {
        byte[] resp = new byte[8];
        assertEquals(-1, exeAPDU(null, 0, resp));
        assertEquals(-1, exeAPDU(new byte[4], 5, resp));
        assertEquals(-1, exeAPDU(new byte[4], -1, resp));
        assertEquals(-1, activate(null));
        assertFalse(emu.transcript().contains("MT3 >"), "nothing may be sent");
    }

    @Test
    void silentSamTimesOut() {
        emu.control("fault " + module + " 129 no-reply");
        assertEquals(-2, activate(new byte[8]));
    }

    @Test
    void replyFromTheOtherSlotsModuleIsRejected() {
        emu.control("fault " + module + " 129 module=" + otherModule);
        byte[] atr = new byte[32];
        assertEquals(-1, activate(atr));
        assertArrayEquals(new byte[32], atr);
        String reply = String.format("MT3 < 1E 00 0F %02X 00 01 81 01", otherModule);
        assertTrue(emu.transcript().contains(reply), emu.transcript());
    }
}

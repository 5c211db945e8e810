package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/**
 * libnfc_orbe through the JVM, against the emulated contactless reader (module 5): the Mifare
 * cases, and the APDU session of a type 4 card that only Cnfc has.
 */
class CnfcTest extends MifareCases {
    private final Cnfc nfc = new Cnfc();

    CnfcTest() {
        super("nfc_orbe");
    }

    @Override
    protected int open() {
        return nfc.open();
    }

    @Override
    protected int close() {
        return nfc.close();
    }

    @Override
    protected int seek(byte[] dat) {
        return nfc.seek(dat);
    }

    @Override
    protected int verifyMifareCard(int tpy, int index, byte[] dat, int len) {
        return nfc.verifyMifareCard(tpy, index, dat, len);
    }

    @Override
    protected int readMifareCard(int index, byte[] dat) {
        return nfc.readMifareCard(index, dat);
    }

    @Override
    protected int writeMifareCard(int index, byte[] dat, int len) {
        return nfc.writeMifareCard(index, dat, len);
    }

    @Test
    void apduCardSession() {
        emu.control("nfc card apdu type=4 data=04DEADBE");
        emu.control("nfc apdu 00A4040007A0000000031010 6F08840A0000000310109000");

        byte[] id = new byte[16];
        assertEquals(4, nfc.seek(id));
        assertEquals("04 DE AD BE", Emulator.hex(id, 4));
        assertEquals(0, nfc.activate());

        byte[] apdu = Emulator.hex("00A4040007A000000003101000");
        byte[] resp = new byte[64];
        int n = nfc.exeAPDU(apdu, apdu.length, resp);
        assertEquals(12, n);
        assertEquals("6F 08 84 0A 00 00 00 03 10 10 90 00", Emulator.hex(resp, n));

        assertEquals(0, nfc.move());
        assertEquals(-1, nfc.exeAPDU(apdu, apdu.length, new byte[64]), "the card was moved out");
        assertTrue(emu.transcript().contains("MT3 > 1E 00 08 05 00 FF 30 5A"), emu.transcript());
    }

    @Test
    void badApduArgumentsSendNothing() {
        assertEquals(-1, nfc.exeAPDU(null, 0, new byte[8]));
        assertEquals(-1, nfc.exeAPDU(new byte[4], 5, new byte[8]));
        assertEquals(-1, nfc.exeAPDU(new byte[4], 4, null));
        assertFalse(emu.transcript().contains("MT3 >"), "nothing may be sent");
    }
}

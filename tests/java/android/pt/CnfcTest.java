package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import ptsim.Emulator;

/** libnfc_orbe through the JVM, against the emulated contactless reader (module 5). */
class CnfcTest {
    private Emulator emu;
    private final Cnfc nfc = new Cnfc();

    @BeforeAll
    static void load() {
        System.loadLibrary("nfc_orbe");
    }

    @BeforeEach
    void start() {
        emu = new Emulator();
        assertEquals(0, nfc.open());
    }

    @AfterEach
    void stop() {
        assertEquals(0, nfc.close());
        emu.close();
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
    void mifareReadWriteReadBack() {
        emu.control("nfc card mifare");
        emu.control("nfc value 6 7");
        byte[] id = new byte[4];
        assertEquals(1, nfc.seek(id));
        assertEquals("5A 1F 3C 7E", Emulator.hex(id, 4));

        byte[] key = Emulator.hex("FFFFFFFFFFFF");
        assertEquals(0, nfc.verifyMifareCard(0x60, 6, key, key.length));
        byte[] block = new byte[16];
        assertEquals(16, nfc.readMifareCard(6, block));
        assertEquals(7, CmifareTest.value(block));
        CmifareTest.setValue(block, 1007);
        assertEquals(0, nfc.writeMifareCard(6, block, block.length));
        byte[] back = new byte[16];
        assertEquals(16, nfc.readMifareCard(6, back));
        assertArrayEquals(block, back);
        assertEquals("1007", emu.control("nfc value 6"));
        assertFalse(emu.transcript().contains("FF FF FF FF FF FF"), "keys are masked");
    }

    /** A card kept as a card tool's 1024-byte dump, with a 7-byte UID and keys of its own. */
    @Test
    void cardFromADump(@TempDir Path dir) throws IOException {
        byte[] dump = new byte[1024];
        byte[] block0 = Emulator.hex("04A1B2C3D5E5F6084400616263646566");
        System.arraycopy(block0, 0, dump, 0, 16);
        byte[] trailer = Emulator.hex("FFFFFFFFFFFFFF078069FFFFFFFFFFFF");
        for (int sector = 0; sector < 16; sector++) {
            System.arraycopy(trailer, 0, dump, sector * 64 + 48, 16);
        }
        byte[] keyA = Emulator.hex("C0C1C2C3C4C5");
        System.arraycopy(keyA, 0, dump, 2 * 64 + 48, 6);
        dump[2 * 64 + 16] = 0x42; // block 9
        Path file = dir.resolve("card.mfd");
        Files.write(file, dump);
        assertEquals("UID 04 A1 B2 C3 D5 E5 F6", emu.control("nfc load " + file));

        byte[] id = new byte[8];
        assertEquals(1, nfc.seek(id));
        assertEquals("04 A1 B2 C3 D5 E5 F6 00", Emulator.hex(id, 8));
        byte[] block = new byte[16];
        assertEquals(-1, nfc.verifyMifareCard(0x60, 9, Emulator.hex("FFFFFFFFFFFF"), 6));
        assertEquals(-1, nfc.verifyMifareCard(0x60, 9, keyA, 6), "idle after the refusal");
        assertEquals(1, nfc.seek(id));
        assertEquals(0, nfc.verifyMifareCard(0x60, 9, keyA, 6));
        assertEquals(16, nfc.readMifareCard(9, block));
        assertEquals(0x42, block[0]);

        Path saved = dir.resolve("saved.mfd");
        assertEquals("", emu.control("nfc save " + saved));
        assertArrayEquals(dump, Files.readAllBytes(saved));
    }

    @Test
    void badArgumentsSendNothing() {
        assertEquals(-1, nfc.exeAPDU(null, 0, new byte[8]));
        assertEquals(-1, nfc.exeAPDU(new byte[4], 5, new byte[8]));
        assertEquals(-1, nfc.exeAPDU(new byte[4], 4, null));
        assertEquals(-1, nfc.verifyMifareCard(0x60, 4, new byte[6], -1));
        assertEquals(-1, nfc.readMifareCard(4, null));
        assertFalse(emu.transcript().contains("MT3 >"), "nothing may be sent");
    }
}

package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/** libmifare_orbe through the JVM, against the emulated contactless reader (module 5). */
class CmifareTest {
    private static final int KEY_A = 0x60;
    private static final int KEY_B = 0x61;

    private Emulator emu;
    private final Cmifare mifare = new Cmifare();

    @BeforeAll
    static void load() {
        System.loadLibrary("mifare_orbe");
    }

    @BeforeEach
    void start() {
        emu = new Emulator();
        assertEquals(0, mifare.open());
    }

    @AfterEach
    void stop() {
        assertEquals(0, mifare.close());
        emu.close();
    }

    /** The value of a value block: little-endian, in bytes 0 to 3. */
    static int value(byte[] block) {
        return (block[0] & 0xFF) | (block[1] & 0xFF) << 8 | (block[2] & 0xFF) << 16 | block[3] << 24;
    }

    /** Sets the three copies of a value block's value; the address bytes stay. */
    static void setValue(byte[] block, int v) {
        for (int i = 0; i < 4; i++) {
            block[i] = (byte) (v >> (8 * i));
            block[4 + i] = (byte) ~block[i];
            block[8 + i] = block[i];
        }
    }

    @Test
    void debitAValueBlock() {
        emu.control("nfc card mifare uid=0A0B0C0D");
        emu.control("nfc sector 2 A0A1A2A3A4A5 B0B1B2B3B4B5 4443");
        emu.control("nfc value 9 250");

        byte[] id = new byte[16];
        assertEquals(1, mifare.seek(id));
        assertEquals("0A 0B 0C 0D 00", Emulator.hex(id, 5));

        byte[] keyB = Emulator.hex("B0B1B2B3B4B5");
        assertEquals(0, mifare.verifyMifareCard(KEY_B, 9, keyB, keyB.length));
        byte[] block = new byte[16];
        assertEquals(16, mifare.readMifareCard(9, block));
        assertEquals(250, value(block));

        setValue(block, value(block) - 50);
        assertEquals(0, mifare.writeMifareCard(9, block, block.length));
        byte[] back = new byte[16];
        assertEquals(16, mifare.readMifareCard(9, back));
        assertArrayEquals(block, back);
        assertEquals("200", emu.control("nfc value 9"));

        String wire = emu.transcript();
        assertTrue(wire.contains("nfc verify (key masked)"), wire);
        assertFalse(wire.contains("B0 B1 B2 B3 B4 B5"), wire);
    }

    @Test
    void theCardDecidesWhatIsAllowed() {
        emu.control("nfc card mifare");
        emu.control("nfc sector 1 A0A1A2A3A4A5 B0B1B2B3B4B5 4443");
        byte[] keyA = Emulator.hex("A0A1A2A3A4A5");
        assertEquals(1, mifare.seek(new byte[8]));

        byte[] block = new byte[16];
        Arrays.fill(block, (byte) 0x11);
        assertEquals(-1, mifare.readMifareCard(4, block), "no sector is open");
        assertEquals(1, mifare.seek(new byte[8]));
        // 256 + 0x60 goes out as 0x60, 256 + 4 as block 4.
        assertEquals(0, mifare.verifyMifareCard(256 + KEY_A, 256 + 4, keyA, 6));
        byte[] read = new byte[16];
        assertEquals(16, mifare.readMifareCard(4, read));
        assertEquals(-1, mifare.writeMifareCard(4, block, 16), "key A may only read here");
        assertEquals(1, mifare.seek(new byte[8]));
        assertEquals(0, mifare.verifyMifareCard(KEY_A, 4, keyA, 6));
        assertEquals(-1, mifare.readMifareCard(8, read.clone()), "another sector");
        assertEquals(1, mifare.seek(new byte[8]));
        assertEquals(0, mifare.verifyMifareCard(KEY_A, 0, Emulator.hex("FFFFFFFFFFFF"), 6));
        assertEquals(-1, mifare.writeMifareCard(0, block, 16), "the manufacturer block");
    }

    /** As a real card: after a refusal nothing is granted until a new seek and a new verify. */
    @Test
    void aRefusalLeavesTheCardIdle() {
        emu.control("nfc card mifare");
        byte[] key = Emulator.hex("FFFFFFFFFFFF");
        byte[] block = new byte[16];
        assertEquals(1, mifare.seek(new byte[8]));
        assertEquals(0, mifare.verifyMifareCard(KEY_A, 4, key, 6));
        assertEquals(-1, mifare.readMifareCard(8, block), "another sector");
        assertEquals(-1, mifare.readMifareCard(4, block), "readable before the refusal");
        assertEquals(-1, mifare.verifyMifareCard(KEY_A, 4, key, 6), "the right key, but no seek");
        assertEquals("mifare idle", emu.control("nfc state"));

        assertEquals(1, mifare.seek(new byte[8]));
        assertEquals(-1, mifare.verifyMifareCard(KEY_A, 4, Emulator.hex("FFFFFFFFFFFE"), 6));
        assertEquals(-1, mifare.verifyMifareCard(KEY_A, 4, key, 6), "a failed verify needs a seek too");

        assertEquals(1, mifare.seek(new byte[8]));
        assertEquals(0, mifare.verifyMifareCard(KEY_A, 4, key, 6));
        assertEquals(16, mifare.readMifareCard(4, block));
    }

    @Test
    void badArgumentsComeBackAsMinusOne() {
        emu.control("nfc card mifare");
        byte[] dat = new byte[6];
        assertEquals(-1, mifare.seek(null));
        assertEquals(-1, mifare.readMifareCard(4, null));
        assertEquals(-1, mifare.verifyMifareCard(KEY_A, 4, null, 6));
        assertEquals(-1, mifare.verifyMifareCard(KEY_A, 4, dat, 7));
        assertEquals(-1, mifare.verifyMifareCard(KEY_A, 4, dat, -1));
        assertEquals(-1, mifare.verifyMifareCard(KEY_A, 4, new byte[1100], 1023));
        assertEquals(-1, mifare.writeMifareCard(4, null, 16));
        assertEquals(-1, mifare.writeMifareCard(4, new byte[16], 17));
        assertEquals(-1, mifare.writeMifareCard(4, new byte[1100], 1024));
        assertFalse(emu.transcript().contains("MT3 >"), "nothing may be sent");
    }

    @Test
    void emptyFieldAndSilentReader() {
        byte[] id = new byte[8];
        assertEquals(-1, mifare.seek(id));
        emu.control("nfc card mifare");
        emu.control("fault 5 48 no-reply times=1");
        assertEquals(-2, mifare.seek(id));
        assertArrayEquals(new byte[8], id);
        assertEquals(1, mifare.seek(id));
    }
}

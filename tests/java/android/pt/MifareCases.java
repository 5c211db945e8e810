package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import ptsim.Emulator;

/**
 * The Mifare Classic cases through the JVM, against the emulated contactless reader (module 5);
 * CmifareTest and CnfcTest, whose classes behave alike there, run them for their class.
 */
abstract class MifareCases extends OnEmulator {
    static final int KEY_A = 0x60;
    static final int KEY_B = 0x61;

    protected MifareCases(String library) {
        super(library);
    }

    protected abstract int seek(byte[] dat);

    protected abstract int verifyMifareCard(int tpy, int index, byte[] dat, int len);

    protected abstract int readMifareCard(int index, byte[] dat);

    protected abstract int writeMifareCard(int index, byte[] dat, int len);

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
    void readWriteReadBackWithTheDefaultKey() {
        emu.control("nfc card mifare");
        emu.control("nfc value 6 7");
        byte[] id = new byte[4];
        assertEquals(1, seek(id));
        assertEquals("5A 1F 3C 7E", Emulator.hex(id, 4));

        byte[] key = Emulator.hex("FFFFFFFFFFFF");
        assertEquals(0, verifyMifareCard(KEY_A, 6, key, key.length));
        byte[] block = new byte[16];
        assertEquals(16, readMifareCard(6, block));
        assertEquals(7, value(block));
        setValue(block, 1007);
        assertEquals(0, writeMifareCard(6, block, block.length));
        byte[] back = new byte[16];
        assertEquals(16, readMifareCard(6, back));
        assertArrayEquals(block, back);
        assertEquals("1007", emu.control("nfc value 6"));
        assertFalse(emu.transcript().contains("FF FF FF FF FF FF"), "keys are masked");
    }

    @Test
    void debitAValueBlock() {
        emu.control("nfc card mifare uid=0A0B0C0D");
        emu.control("nfc sector 2 A0A1A2A3A4A5 B0B1B2B3B4B5 4443");
        emu.control("nfc value 9 250");

        byte[] id = new byte[16];
        assertEquals(1, seek(id));
        assertEquals("0A 0B 0C 0D 00", Emulator.hex(id, 5));

        byte[] keyB = Emulator.hex("B0B1B2B3B4B5");
        assertEquals(0, verifyMifareCard(KEY_B, 9, keyB, keyB.length));
        byte[] block = new byte[16];
        assertEquals(16, readMifareCard(9, block));
        assertEquals(250, value(block));

        setValue(block, value(block) - 50);
        assertEquals(0, writeMifareCard(9, block, block.length));
        byte[] back = new byte[16];
        assertEquals(16, readMifareCard(9, back));
        assertArrayEquals(block, back);
        assertEquals("200", emu.control("nfc value 9"));

        String wire = emu.transcript();
        assertTrue(wire.contains("nfc verify (key masked)"), wire);
        assertFalse(wire.contains("B0 B1 B2 B3 B4 B5"), wire);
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
        assertEquals("UID 04 A1 B2 C3 D5 E5 F6", emu.control("nfc load " + Emulator.quote(file.toString())));

        byte[] id = new byte[8];
        assertEquals(1, seek(id));
        assertEquals("04 A1 B2 C3 D5 E5 F6 00", Emulator.hex(id, 8));
        byte[] block = new byte[16];
        assertEquals(-1, verifyMifareCard(KEY_A, 9, Emulator.hex("FFFFFFFFFFFF"), 6));
        assertEquals(-1, verifyMifareCard(KEY_A, 9, keyA, 6), "idle after the refusal");
        assertEquals(1, seek(id));
        assertEquals(0, verifyMifareCard(KEY_A, 9, keyA, 6));
        assertEquals(16, readMifareCard(9, block));
        assertEquals(0x42, block[0]);

        Path saved = dir.resolve("saved.mfd");
        assertEquals("", emu.control("nfc save " + Emulator.quote(saved.toString())));
        assertArrayEquals(dump, Files.readAllBytes(saved));
    }

    @Test
    void theCardDecidesWhatIsAllowed() {
        emu.control("nfc card mifare");
        emu.control("nfc sector 1 A0A1A2A3A4A5 B0B1B2B3B4B5 4443");
        byte[] keyA = Emulator.hex("A0A1A2A3A4A5");
        assertEquals(1, seek(new byte[8]));

        byte[] block = new byte[16];
        Arrays.fill(block, (byte) 0x11);
        assertEquals(-1, readMifareCard(4, block), "no sector is open");
        assertEquals(1, seek(new byte[8]));
        // 256 + 0x60 goes out as 0x60, 256 + 4 as block 4.
        assertEquals(0, verifyMifareCard(256 + KEY_A, 256 + 4, keyA, 6));
        byte[] read = new byte[16];
        assertEquals(16, readMifareCard(4, read));
        assertEquals(-1, writeMifareCard(4, block, 16), "key A may only read here");
        assertEquals(1, seek(new byte[8]));
        assertEquals(0, verifyMifareCard(KEY_A, 4, keyA, 6));
        assertEquals(-1, readMifareCard(8, read.clone()), "another sector");
        assertEquals(1, seek(new byte[8]));
        assertEquals(0, verifyMifareCard(KEY_A, 0, Emulator.hex("FFFFFFFFFFFF"), 6));
        assertEquals(-1, writeMifareCard(0, block, 16), "the manufacturer block");
    }

    /** As a real card: after a refusal nothing is granted until a new seek and a new verify. */
    @Test
    void aRefusalLeavesTheCardIdle() {
        emu.control("nfc card mifare");
        byte[] key = Emulator.hex("FFFFFFFFFFFF");
        byte[] block = new byte[16];
        assertEquals(1, seek(new byte[8]));
        assertEquals(0, verifyMifareCard(KEY_A, 4, key, 6));
        assertEquals(-1, readMifareCard(8, block), "another sector");
        assertEquals(-1, readMifareCard(4, block), "readable before the refusal");
        assertEquals(-1, verifyMifareCard(KEY_A, 4, key, 6), "the right key, but no seek");
        assertEquals("mifare idle", emu.control("nfc state"));

        assertEquals(1, seek(new byte[8]));
        assertEquals(-1, verifyMifareCard(KEY_A, 4, Emulator.hex("FFFFFFFFFFFE"), 6));
        assertEquals(-1, verifyMifareCard(KEY_A, 4, key, 6), "a failed verify needs a seek too");

        assertEquals(1, seek(new byte[8]));
        assertEquals(0, verifyMifareCard(KEY_A, 4, key, 6));
        assertEquals(16, readMifareCard(4, block));
    }

    @Test
    void badArgumentsComeBackAsMinusOne() {
        emu.control("nfc card mifare");
        byte[] dat = new byte[6];
        assertEquals(-1, seek(null));
        assertEquals(-1, readMifareCard(4, null));
        assertEquals(-1, verifyMifareCard(KEY_A, 4, null, 6));
        assertEquals(-1, verifyMifareCard(KEY_A, 4, dat, 7));
        assertEquals(-1, verifyMifareCard(KEY_A, 4, dat, -1));
        assertEquals(-1, verifyMifareCard(KEY_A, 4, new byte[1100], 1023));
        assertEquals(-1, writeMifareCard(4, null, 16));
        assertEquals(-1, writeMifareCard(4, new byte[16], 17));
        assertEquals(-1, writeMifareCard(4, new byte[1100], 1024));
        assertFalse(emu.transcript().contains("MT3 >"), "nothing may be sent");
    }

    @Test
    void emptyFieldAndSilentReader() {
        byte[] id = new byte[8];
        assertEquals(-1, seek(id));
        emu.control("nfc card mifare");
        emu.control("fault 5 48 no-reply times=1");
        assertEquals(-2, seek(id));
        assertArrayEquals(new byte[8], id);
        assertEquals(1, seek(id));
    }
}

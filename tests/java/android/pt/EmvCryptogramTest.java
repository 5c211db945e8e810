package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.SecureRandom;
import java.util.Arrays;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/**
 * The emulated payment card's application cryptogram, checked through
 * libiccardemv_orbe against a value this test computes itself with
 * javax.crypto: the card's key derived from the issuer master key (option A),
 * the session key of the ATC, and the MAC (ISO/IEC 9797-1 algorithm 3, DES,
 * padding method 2) over the CDOL1 data, the AIP and the ATC.
 */
class EmvCryptogramTest extends OnEmulator {
    private static final String IMK = "0123456789ABCDEFFEDCBA9876543210";
    private static final String PAN = "5413330089020011";
    private static final String PSN = "01";
    private static final String AIP = "1800";
    private static final String AID = "A0000009991010";

    private final CiccardEMV card = new CiccardEMV();
    private final SecureRandom random = new SecureRandom();
    private Path file;

    EmvCryptogramTest() {
        super("iccardemv_orbe");
    }

    @Override
    protected void beforeOpen() {
        String text = "pin 1234\n"
                + "df 7F20 name=" + AID + "\n"
                + "fci 6F{ 84=" + AID + " A5{ 50=\"TEST\" } }\n"
                + "emv\n"
                + "aip " + AIP + "\n"
                + "afl 08010100\n"
                + "key imk des3 " + IMK + "\n"
                + "atc 0x00FF\n"
                + "ef sfi=1 records\n"
                + "record 1 70{ 5A=" + PAN + " 5F34=" + PSN
                + " 8C=9F02069F03069F1A0295055F2A029A039C019F3704 8D=8A029F3704 }\n";
        try {
            file = Files.createTempFile("emv-card", ".card");
            Files.write(file, text.getBytes(StandardCharsets.US_ASCII));
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        emu.control("iccard load " + Emulator.quote(file.toString()));
        emu.control("iccard insert");
    }

    @AfterEach
    void removeFile() throws IOException {
        Files.deleteIfExists(file);
    }

    @Override
    protected int open() {
        return card.open();
    }

    @Override
    protected int close() {
        return card.close();
    }

    @Test
    void theCryptogramIsTheOneTheIssuerComputes() throws GeneralSecurityException {
        assertEquals(0, card.seek());
        assertEquals(0, card.activate());
        byte[] fci = send("00A40400" + "07" + AID + "00");
        assertEquals(0x6F, fci[0] & 0xFF, Emulator.hex(fci, fci.length));
        for (int atc = 0x0100; atc <= 0x0101; atc++) {
            assertEquals("770A82021800940408010100" + "9000", hex(send("80A80000028300")));
            // A random amount and unpredictable number: nothing here is a stored answer.
            String amount = String.format("%012d", random.nextInt(1_000_000));
            byte[] un = new byte[4];
            random.nextBytes(un);
            String cdol1 = amount + "000000000000" + "0276" + "0000000000" + "0978" + "261231" + "00" + hex(un);
            byte[] ac = send("80AE80001D" + cdol1 + "00");
            String atcHex = String.format("%04X", atc);
            String expected = hex(mac(sessionKey(iccMasterKey(), atc),
                    Emulator.hex(cdol1 + AIP + atcHex)));
            assertEquals("77149F2701809F3602" + atcHex + "9F2608" + expected + "9000", hex(ac));
            // The issuer approves: the transaction completes.
            byte[] tc = send("80AE400006" + "3030" + hex(un) + "00");
            assertEquals("77149F2701409F3602" + atcHex, hex(tc).substring(0, 22));
            assertEquals(0, card.move());
            assertEquals(0, card.activate());
            send("00A40400" + "07" + AID + "00");
        }
        String state = emu.control("iccard card-state");
        assertTrue(state.contains("atc=0101 last-online-atc=0101"), state);
        assertTrue(!state.contains(IMK.substring(0, 8)), "no key in the state: " + state);
    }

    private byte[] send(String apdu) {
        byte[] cmd = Emulator.hex(apdu);
        byte[] resp = new byte[512];
        int n = card.exeAPDU(cmd, cmd.length, resp);
        assertTrue(n >= 2, apdu + ": " + n);
        return Arrays.copyOf(resp, n);
    }

    // ---- What the issuer computes, written here from the algorithms ----

    private static byte[] des3(byte[] key16, byte[] data) throws GeneralSecurityException {
        byte[] k = new byte[24];
        System.arraycopy(key16, 0, k, 0, 16);
        System.arraycopy(key16, 0, k, 16, 8);
        Cipher c = Cipher.getInstance("DESede/ECB/NoPadding");
        c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(k, "DESede"));
        return c.doFinal(data);
    }

    /** Single DES, as DESede with one key three times. */
    private static byte[] des(byte[] key8, byte[] data, int mode) throws GeneralSecurityException {
        byte[] k = new byte[24];
        for (int i = 0; i < 3; i++) {
            System.arraycopy(key8, 0, k, 8 * i, 8);
        }
        Cipher c = Cipher.getInstance("DESede/ECB/NoPadding");
        c.init(mode, new SecretKeySpec(k, "DESede"));
        return c.doFinal(data);
    }

    /** Option A: the rightmost 16 digits of PAN and PSN, and their complement, under the IMK. */
    private static byte[] iccMasterKey() throws GeneralSecurityException {
        String digits = PAN + PSN;
        byte[] y = Emulator.hex(digits.substring(digits.length() - 16));
        byte[] notY = new byte[8];
        for (int i = 0; i < 8; i++) {
            notY[i] = (byte) ~y[i];
        }
        byte[] imk = Emulator.hex(IMK);
        return concat(des3(imk, y), des3(imk, notY));
    }

    private static byte[] sessionKey(byte[] mk, int atc) throws GeneralSecurityException {
        byte hi = (byte) (atc >> 8);
        byte lo = (byte) atc;
        return concat(des3(mk, new byte[] {hi, lo, (byte) 0xF0, 0, 0, 0, 0, 0}),
                des3(mk, new byte[] {hi, lo, 0x0F, 0, 0, 0, 0, 0}));
    }

    private static byte[] mac(byte[] key, byte[] data) throws GeneralSecurityException {
        byte[] left = Arrays.copyOfRange(key, 0, 8);
        byte[] right = Arrays.copyOfRange(key, 8, 16);
        int blocks = data.length / 8 + 1;
        byte[] padded = Arrays.copyOf(data, blocks * 8);
        padded[data.length] = (byte) 0x80;
        byte[] chain = new byte[8];
        for (int b = 0; b < blocks; b++) {
            for (int i = 0; i < 8; i++) {
                chain[i] ^= padded[8 * b + i];
            }
            chain = des(left, chain, Cipher.ENCRYPT_MODE);
        }
        return des(left, des(right, chain, Cipher.DECRYPT_MODE), Cipher.ENCRYPT_MODE);
    }

    private static byte[] concat(byte[] a, byte[] b) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(a, 0, a.length);
        out.write(b, 0, b.length);
        return out.toByteArray();
    }

    private static String hex(byte[] b) {
        return Emulator.hex(b, b.length).replace(" ", "");
    }
}

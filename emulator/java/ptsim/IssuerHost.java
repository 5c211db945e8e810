package ptsim;

import java.security.GeneralSecurityException;
import java.util.Arrays;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;

/**
 * A payment host's side of an emulated card's online transaction, for tests
 * that have no host: from the issuer keys of a test card (its card file) it
 * derives the card's keys and computes what the host would, with the JVM's
 * own ciphers (javax.crypto), never with the card's code.
 *
 * <ul>
 *   <li>the card's AC master key from the issuer master key (option A: the
 *       rightmost 16 digits of PAN and PSN, each half of the key one triple DES
 *       of them, the second of their complement);
 *   <li>the session key of an ATC (ATC || F0 || 00.. and ATC || 0F || 00..
 *       under the master key);
 *   <li>MAC algorithm 3 (single DES CBC, then decrypt and encrypt the last
 *       block; padding 80 00..) under the session key, as the card's
 *       cryptograms are;
 *   <li>the ARPC of method 1 (the ARQC xor the ARC, encrypted under the session
 *       key) and of method 2 (the first four bytes of the MAC of ARQC || CSU ||
 *       proprietary data), each with the bytes the card takes as the issuer's
 *       answer: in tag 91 of the second GENERATE AC or as the data of EXTERNAL
 *       AUTHENTICATE.
 * </ul>
 *
 * <p>Only for test cards: the keys are kept in memory as given.
 */
public final class IssuerHost {
    /** The CSU of method 2 that approves the transaction ("issuer approves" set). */
    public static final byte[] CSU_APPROVE = {0x00, (byte) 0x80, 0x00, 0x00};
    /** The CSU of method 2 that declines it. */
    public static final byte[] CSU_DECLINE = {0x00, 0x00, 0x00, 0x00};

    private final byte[] masterKey;

    private IssuerHost(byte[] masterKey) {
        if (masterKey.length != 16) {
            throw new IllegalArgumentException("a card key is 16 bytes of two-key triple DES");
        }
        this.masterKey = masterKey.clone();
    }

    /**
     * The host of a card whose file gives its issuer master key ({@code key imk}).
     *
     * @param issuerMasterKey the issuer master key, 16 bytes
     * @param pan the card's PAN, 1 to 19 digits
     * @param psn the card's PAN sequence number, 0 to 99; -1: none
     * @return the host, with the card's AC master key derived
     * @throws IllegalArgumentException when the key is not 16 bytes, the PAN
     *     not 1 to 19 digits or the PSN above 99
     */
    public static IssuerHost ofIssuerKey(byte[] issuerMasterKey, String pan, int psn) {
        if (issuerMasterKey.length != 16) {
            throw new IllegalArgumentException("an issuer master key is 16 bytes");
        }
        if (!pan.matches("[0-9]{1,19}") || psn > 99) {
            throw new IllegalArgumentException("a PAN is 1 to 19 digits, a PSN 0 to 99");
        }
        String digits = pan + String.format("%02d", psn < 0 ? 0 : psn);
        while (digits.length() < 16) {
            digits = "0" + digits;
        }
        byte[] y = new byte[8];
        for (int i = 0; i < 8; i++) {
            y[i] = (byte) Integer.parseInt(digits.substring(digits.length() - 16 + 2 * i,
                    digits.length() - 14 + 2 * i), 16);
        }
        byte[] notY = new byte[8];
        for (int i = 0; i < 8; i++) {
            notY[i] = (byte) ~y[i];
        }
        byte[] left = des3(issuerMasterKey, y);
        byte[] right = des3(issuerMasterKey, notY);
        return new IssuerHost(concat(left, right));
    }

    /**
     * The host of a card whose file gives its own AC master key ({@code key icc}).
     *
     * @param cardMasterKey the card's AC master key, 16 bytes
     * @return the host
     * @throws IllegalArgumentException when the key is not 16 bytes
     */
    public static IssuerHost ofCardKey(byte[] cardMasterKey) {
        return new IssuerHost(cardMasterKey);
    }

    /**
     * The card's AC master key.
     *
     * @return a copy of it, 16 bytes
     */
    public byte[] masterKey() {
        return masterKey.clone();
    }

    /**
     * The session key of a transaction.
     *
     * @param atc the card's application transaction counter, 0 to 65535
     * @return the key, 16 bytes
     */
    public byte[] sessionKey(int atc) {
        byte hi = (byte) (atc >> 8);
        byte lo = (byte) atc;
        return concat(des3(masterKey, new byte[] {hi, lo, (byte) 0xF0, 0, 0, 0, 0, 0}),
                des3(masterKey, new byte[] {hi, lo, 0x0F, 0, 0, 0, 0, 0}));
    }

    /**
     * The cryptogram the card should give over {@code data} at {@code atc}:
     * the CDOL data, the AIP and the ATC (and, with cryptogram version 2, the
     * issuer application data after them).
     *
     * @param atc the transaction's counter, which picks the session key
     * @param data the bytes the cryptogram covers
     * @return the cryptogram, 8 bytes
     */
    public byte[] cryptogram(int atc, byte[] data) {
        return mac(sessionKey(atc), data);
    }

    /**
     * The issuer's answer to a cryptogram by method 1.
     *
     * @param arqc the card's cryptogram, 8 bytes
     * @param atc the transaction's counter
     * @param arc the authorisation response code, 2 bytes
     * @return ARPC (8 bytes) || ARC (2)
     * @throws IllegalArgumentException when an argument has another length
     */
    public byte[] arpc1(byte[] arqc, int atc, byte[] arc) {
        if (arqc.length != 8 || arc.length != 2) {
            throw new IllegalArgumentException("an ARQC is 8 bytes, an ARC 2");
        }
        byte[] block = arqc.clone();
        block[0] ^= arc[0];
        block[1] ^= arc[1];
        return concat(des3(sessionKey(atc), block), arc);
    }

    /**
     * The issuer's answer to a cryptogram by method 2.
     *
     * @param arqc the card's cryptogram, 8 bytes
     * @param atc the transaction's counter
     * @param csu the card status update, 4 bytes ({@link #CSU_APPROVE}, {@link #CSU_DECLINE})
     * @param proprietary the proprietary authentication data, 0 to 8 bytes
     * @return ARPC (4 bytes) || CSU (4) || proprietary data
     * @throws IllegalArgumentException when an argument has another length
     */
    public byte[] arpc2(byte[] arqc, int atc, byte[] csu, byte[] proprietary) {
        if (arqc.length != 8 || csu.length != 4 || proprietary.length > 8) {
            throw new IllegalArgumentException("an ARQC is 8 bytes, a CSU 4, the data at most 8");
        }
        byte[] rest = concat(csu, proprietary);
        byte[] arpc = Arrays.copyOf(mac(sessionKey(atc), concat(arqc, rest)), 4);
        return concat(arpc, rest);
    }

    /** ISO/IEC 9797-1 MAC algorithm 3 with DES and padding method 2. */
    static byte[] mac(byte[] key16, byte[] data) {
        byte[] left = Arrays.copyOfRange(key16, 0, 8);
        byte[] right = Arrays.copyOfRange(key16, 8, 16);
        int n = (data.length / 8 + 1) * 8;
        byte[] padded = Arrays.copyOf(data, n);
        padded[data.length] = (byte) 0x80;
        byte[] chain = new byte[8];
        for (int at = 0; at < n; at += 8) {
            for (int i = 0; i < 8; i++) {
                chain[i] ^= padded[at + i];
            }
            chain = des(left, chain, Cipher.ENCRYPT_MODE);
        }
        return des(left, des(right, chain, Cipher.DECRYPT_MODE), Cipher.ENCRYPT_MODE);
    }

    private static byte[] des3(byte[] key16, byte[] block) {
        return run("DESede", concat(key16, Arrays.copyOf(key16, 8)), block, Cipher.ENCRYPT_MODE);
    }

    /** Single DES, as DESede with one key three times (some JVMs offer no plain DES). */
    private static byte[] des(byte[] key8, byte[] block, int mode) {
        return run("DESede", concat(concat(key8, key8), key8), block, mode);
    }

    private static byte[] run(String algorithm, byte[] key, byte[] data, int mode) {
        try {
            Cipher c = Cipher.getInstance(algorithm + "/ECB/NoPadding");
            c.init(mode, new SecretKeySpec(key, algorithm));
            return c.doFinal(data);
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException("the JVM has no " + algorithm + ": " + e.getMessage(), e);
        }
    }

    private static byte[] concat(byte[] a, byte[] b) {
        byte[] out = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }
}

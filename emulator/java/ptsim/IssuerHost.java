package ptsim;

import java.security.GeneralSecurityException;
import java.util.Arrays;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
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
 *       AUTHENTICATE;
 *   <li>the issuer's script commands with secure messaging, as whole command
 *       APDUs: APPLICATION BLOCK and UNBLOCK, CARD BLOCK, PIN CHANGE/UNBLOCK
 *       (the new PIN enciphered under the encryption session key) and PUT DATA,
 *       each ending with its MAC under the MAC session key over the header, the
 *       ATC, the transaction's first cryptogram and the data; and the script
 *       templates (tag 71 before the second GENERATE AC, 72 after it) that
 *       carry them to a terminal.
 * </ul>
 *
 * <p>Only for test cards: the keys are kept in memory as given.
 */
public final class IssuerHost {
    /** The CSU of method 2 that approves the transaction ("issuer approves" set). */
    public static final byte[] CSU_APPROVE = {0x00, (byte) 0x80, 0x00, 0x00};
    /** The CSU of method 2 that declines it. */
    public static final byte[] CSU_DECLINE = {0x00, 0x00, 0x00, 0x00};

    /** Template 71: a script for the card before the second GENERATE AC. */
    public static final int BEFORE_SECOND_AC = 0x71;
    /** Template 72: a script for the card after it. */
    public static final int AFTER_SECOND_AC = 0x72;

    private final byte[] masterKey;
    private final byte[] macKey;
    private final byte[] encKey;

    private IssuerHost(byte[] masterKey, byte[] macKey, byte[] encKey) {
        for (byte[] k : new byte[][] {masterKey, macKey, encKey}) {
            if (k != null && k.length != 16) {
                throw new IllegalArgumentException("a card key is 16 bytes of two-key triple DES");
            }
        }
        this.masterKey = masterKey.clone();
        this.macKey = macKey == null ? null : macKey.clone();
        this.encKey = encKey == null ? null : encKey.clone();
    }

    /**
     * The host of a card whose file gives one issuer master key for every
     * purpose ({@code key imk}).
     *
     * @param issuerMasterKey the issuer master key, 16 bytes
     * @param pan the card's PAN, 1 to 19 digits
     * @param psn the card's PAN sequence number, 0 to 99; -1: none
     * @return the host, with the card's AC, MAC and encryption master keys derived
     * @throws IllegalArgumentException when the key is not 16 bytes, the PAN
     *     not 1 to 19 digits or the PSN above 99
     */
    public static IssuerHost ofIssuerKey(byte[] issuerMasterKey, String pan, int psn) {
        return ofIssuerKeys(issuerMasterKey, issuerMasterKey, issuerMasterKey, pan, psn);
    }

    /**
     * The host of a card whose file gives an issuer master key for each purpose
     * ({@code key imk-ac}, {@code imk-mac}, {@code imk-enc}).
     *
     * @param imkAc the issuer master key for cryptograms and ARPCs, 16 bytes
     * @param imkMac the one for the MACs of the issuer's scripts, 16 bytes
     * @param imkEnc the one for the PINs they carry, 16 bytes
     * @param pan the card's PAN, 1 to 19 digits
     * @param psn the card's PAN sequence number, 0 to 99; -1: none
     * @return the host, with the card's three master keys derived
     * @throws IllegalArgumentException when a key is not 16 bytes, the PAN
     *     not 1 to 19 digits or the PSN above 99
     */
    public static IssuerHost ofIssuerKeys(byte[] imkAc, byte[] imkMac, byte[] imkEnc, String pan, int psn) {
        return new IssuerHost(derive(imkAc, pan, psn), derive(imkMac, pan, psn), derive(imkEnc, pan, psn));
    }

    /** Option A: the card's master key of one purpose from the issuer's. */
    private static byte[] derive(byte[] issuerMasterKey, String pan, int psn) {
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
        return concat(left, right);
    }

    /**
     * The host of a card whose file gives its own AC master key ({@code key
     * icc}) and no other: it computes cryptograms and ARPCs, not scripts.
     *
     * @param cardMasterKey the card's AC master key, 16 bytes
     * @return the host
     * @throws IllegalArgumentException when the key is not 16 bytes
     */
    public static IssuerHost ofCardKey(byte[] cardMasterKey) {
        return new IssuerHost(cardMasterKey, null, null);
    }

    /**
     * The host of a card whose file gives its own keys ({@code key icc-ac},
     * {@code icc-mac}, {@code icc-enc}).
     *
     * @param ac the card's AC master key, 16 bytes
     * @param mac its MAC master key, 16 bytes
     * @param enc its encryption master key, 16 bytes
     * @return the host
     * @throws IllegalArgumentException when a key is not 16 bytes
     */
    public static IssuerHost ofCardKeys(byte[] ac, byte[] mac, byte[] enc) {
        return new IssuerHost(ac, mac, enc);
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
     * The session key of a transaction, for cryptograms and ARPCs.
     *
     * @param atc the card's application transaction counter, 0 to 65535
     * @return the key, 16 bytes
     */
    public byte[] sessionKey(int atc) {
        return sessionKey(masterKey, atc);
    }

    /**
     * The MAC session key of a transaction, for the MACs of its scripts.
     *
     * @param atc the transaction's counter
     * @return the key, 16 bytes
     * @throws IllegalStateException when the host has no MAC key of the card
     */
    public byte[] macSessionKey(int atc) {
        return sessionKey(need(macKey, "MAC"), atc);
    }

    /**
     * The encryption session key of a transaction, for a new PIN.
     *
     * @param atc the transaction's counter
     * @return the key, 16 bytes
     * @throws IllegalStateException when the host has no encryption key of the card
     */
    public byte[] encSessionKey(int atc) {
        return sessionKey(need(encKey, "encryption"), atc);
    }

    private static byte[] need(byte[] key, String what) {
        if (key == null) {
            throw new IllegalStateException("this host has no " + what + " key of the card");
        }
        return key;
    }

    private static byte[] sessionKey(byte[] key, int atc) {
        byte hi = (byte) (atc >> 8);
        byte lo = (byte) atc;
        return concat(des3(key, new byte[] {hi, lo, (byte) 0xF0, 0, 0, 0, 0, 0}),
                des3(key, new byte[] {hi, lo, 0x0F, 0, 0, 0, 0, 0}));
    }

    /**
     * The MAC that ends a script command: MAC algorithm 3 under the MAC
     * session key of {@code atc} over CLA INS P1 P2 and Lc (the length of
     * {@code data} and the MAC), the ATC, {@code cryptogram} and {@code data}.
     *
     * @param header CLA INS P1 P2, 4 bytes
     * @param atc the transaction's counter
     * @param cryptogram the cryptogram of the transaction's first GENERATE AC
     *     (its ARQC; a blocked application's AAC), 8 bytes
     * @param data the command's data before the MAC, at most 247 bytes
     * @return the MAC, 8 bytes
     * @throws IllegalArgumentException when an argument has another length
     * @throws IllegalStateException when the host has no MAC key of the card
     */
    public byte[] scriptMac(byte[] header, int atc, byte[] cryptogram, byte[] data) {
        if (header.length != 4 || cryptogram.length != 8 || data.length > 255 - 8) {
            throw new IllegalArgumentException("a header is 4 bytes, a cryptogram 8, the data at most 247");
        }
        byte[] in = concat(concat(header, new byte[] {(byte) (data.length + 8), (byte) (atc >> 8), (byte) atc}),
                concat(cryptogram, data));
        return mac(macSessionKey(atc), in);
    }

    private byte[] command(int cla, int ins, int p1, int p2, int atc, byte[] cryptogram, byte[] data) {
        byte[] header = {(byte) cla, (byte) ins, (byte) p1, (byte) p2};
        byte[] body = concat(data, scriptMac(header, atc, cryptogram, data));
        return concat(concat(header, new byte[] {(byte) body.length}), body);
    }

    /**
     * APPLICATION BLOCK (84 1E): the application answers SELECT with 6283 and declines.
     *
     * @param atc the transaction's counter
     * @param cryptogram the cryptogram of its first GENERATE AC, 8 bytes
     * @return the command APDU, its MAC last
     * @throws IllegalStateException when the host has no MAC key of the card
     */
    public byte[] applicationBlock(int atc, byte[] cryptogram) {
        return command(0x84, 0x1E, 0, 0, atc, cryptogram, new byte[0]);
    }

    /**
     * APPLICATION UNBLOCK (84 18).
     *
     * @param atc the transaction's counter
     * @param cryptogram the cryptogram of its first GENERATE AC, 8 bytes
     * @return the command APDU, its MAC last
     * @throws IllegalStateException when the host has no MAC key of the card
     */
    public byte[] applicationUnblock(int atc, byte[] cryptogram) {
        return command(0x84, 0x18, 0, 0, atc, cryptogram, new byte[0]);
    }

    /**
     * CARD BLOCK (84 16): the card answers every SELECT with 6A81.
     *
     * @param atc the transaction's counter
     * @param cryptogram the cryptogram of its first GENERATE AC, 8 bytes
     * @return the command APDU, its MAC last
     * @throws IllegalStateException when the host has no MAC key of the card
     */
    public byte[] cardBlock(int atc, byte[] cryptogram) {
        return command(0x84, 0x16, 0, 0, atc, cryptogram, new byte[0]);
    }

    /**
     * PIN CHANGE/UNBLOCK with P2 00 (84 24 00 00): the PIN's tries restored.
     *
     * @param atc the transaction's counter
     * @param cryptogram the cryptogram of its first GENERATE AC, 8 bytes
     * @return the command APDU, its MAC last
     * @throws IllegalStateException when the host has no MAC key of the card
     */
    public byte[] pinUnblock(int atc, byte[] cryptogram) {
        return command(0x84, 0x24, 0, 0, atc, cryptogram, new byte[0]);
    }

    /**
     * PIN CHANGE/UNBLOCK with a new PIN: P2 01 enciphered with {@code
     * currentPin}, P2 02 (current PIN null) without it.
     *
     * @param atc the transaction's counter
     * @param cryptogram the cryptogram of its first GENERATE AC, 8 bytes
     * @param newPin the new PIN, 4 to 12 digits
     * @param currentPin the card's PIN, 4 to 12 digits; null: none
     * @return the command APDU: the PIN data ({@link #encipheredPin}), then the MAC
     * @throws IllegalArgumentException when a PIN is not 4 to 12 digits
     * @throws IllegalStateException when the host has no MAC or encryption key of the card
     */
    public byte[] pinChange(int atc, byte[] cryptogram, String newPin, String currentPin) {
        return command(0x84, 0x24, 0, currentPin == null ? 2 : 1, atc, cryptogram,
                encipheredPin(atc, newPin, currentPin));
    }

    /**
     * The 16 bytes of PIN data of PIN CHANGE: 08 || X || 80 00.., triple DES
     * CBC (zero IV) under the encryption session key; X is the new PIN as a
     * block (0N, its digits, F fill) xor 00 00 00 00 and the last four bytes
     * of the left half of the card's AC master key, and xor the current PIN's
     * digits (0 filled) when {@code currentPin} is not null.
     *
     * @param atc the transaction's counter
     * @param newPin the new PIN, 4 to 12 digits
     * @param currentPin the card's PIN, 4 to 12 digits; null: none
     * @return the PIN data, 16 bytes
     * @throws IllegalArgumentException when a PIN is not 4 to 12 digits
     * @throws IllegalStateException when the host has no encryption key of the card
     */
    public byte[] encipheredPin(int atc, String newPin, String currentPin) {
        if (!newPin.matches("[0-9]{4,12}") || (currentPin != null && !currentPin.matches("[0-9]{4,12}"))) {
            throw new IllegalArgumentException("a PIN is 4 to 12 digits");
        }
        byte[] x = new byte[8];
        Arrays.fill(x, (byte) 0xFF);
        x[0] = (byte) newPin.length();
        putDigits(x, 2, newPin);
        for (int i = 4; i < 8; i++) {
            x[i] ^= masterKey[i];
        }
        if (currentPin != null) {
            byte[] current = new byte[8];
            putDigits(current, 0, currentPin);
            for (int i = 0; i < 8; i++) {
                x[i] ^= current[i];
            }
        }
        byte[] plain = new byte[16];
        plain[0] = 0x08;
        System.arraycopy(x, 0, plain, 1, 8);
        plain[9] = (byte) 0x80;
        return run("DESede/CBC/NoPadding", concat(encSessionKey(atc), Arrays.copyOf(encSessionKey(atc), 8)),
                plain, Cipher.ENCRYPT_MODE);
    }

    /** The digits of {@code pin} into {@code block}, one a nibble from nibble {@code from}. */
    private static void putDigits(byte[] block, int from, String pin) {
        for (int i = 0; i < pin.length(); i++) {
            int d = pin.charAt(i) - '0';
            int at = (from + i) / 2;
            block[at] = (byte) ((from + i) % 2 == 0 ? (d << 4) | (block[at] & 0x0F) : (block[at] & 0xF0) | d);
        }
    }

    /**
     * PUT DATA (84 DA) of a data object.
     *
     * @param atc the transaction's counter
     * @param cryptogram the cryptogram of its first GENERATE AC, 8 bytes
     * @param tag the object's tag, one or two bytes (0x9F54: the offline limit)
     * @param value its new value, at most 247 bytes
     * @return the command APDU: the value, then the MAC
     * @throws IllegalArgumentException when an argument has another length
     * @throws IllegalStateException when the host has no MAC key of the card
     */
    public byte[] putData(int atc, byte[] cryptogram, int tag, byte[] value) {
        return command(0x84, 0xDA, (tag >> 8) & 0xFF, tag & 0xFF, atc, cryptogram, value);
    }

    /**
     * A script as a host sends it: the template with the script identifier
     * (9F18) and the commands, each in a tag 86.
     *
     * @param template {@link #BEFORE_SECOND_AC} (71) or {@link #AFTER_SECOND_AC} (72)
     * @param id the script identifier, 4 bytes; null: none
     * @param commands the command APDUs, in the order the card is to get them
     * @return the template
     * @throws IllegalArgumentException for another template, an identifier of
     *     another length or a script of more than 255 bytes
     */
    public static byte[] script(int template, byte[] id, byte[]... commands) {
        if ((template != BEFORE_SECOND_AC && template != AFTER_SECOND_AC) || (id != null && id.length != 4)) {
            throw new IllegalArgumentException("a script is template 71 or 72, its identifier 4 bytes");
        }
        byte[] body = id == null ? new byte[0] : tlv(new byte[] {(byte) 0x9F, 0x18}, id);
        for (byte[] c : commands) {
            body = concat(body, tlv(new byte[] {(byte) 0x86}, c));
        }
        return tlv(new byte[] {(byte) template}, body);
    }

    private static byte[] tlv(byte[] tag, byte[] value) {
        if (value.length > 255) {
            throw new IllegalArgumentException("a script of more than 255 bytes");
        }
        byte[] len = value.length < 0x80 ? new byte[] {(byte) value.length}
                : new byte[] {(byte) 0x81, (byte) value.length};
        return concat(concat(tag, len), value);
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
        return run("DESede/ECB/NoPadding", concat(key16, Arrays.copyOf(key16, 8)), block, Cipher.ENCRYPT_MODE);
    }

    /** Single DES, as DESede with one key three times (some JVMs offer no plain DES). */
    private static byte[] des(byte[] key8, byte[] block, int mode) {
        return run("DESede/ECB/NoPadding", concat(concat(key8, key8), key8), block, mode);
    }

    /** {@code transformation}: DESede, its mode and padding; CBC starts from a zero IV. */
    private static byte[] run(String transformation, byte[] key, byte[] data, int mode) {
        String algorithm = transformation.substring(0, transformation.indexOf('/'));
        try {
            Cipher c = Cipher.getInstance(transformation);
            if (transformation.contains("/CBC/")) {
                c.init(mode, new SecretKeySpec(key, algorithm), new IvParameterSpec(new byte[8]));
            } else {
                c.init(mode, new SecretKeySpec(key, algorithm));
            }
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

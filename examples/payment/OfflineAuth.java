package payment;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.MessageDigest;
import java.security.interfaces.RSAPublicKey;
import java.security.spec.RSAPublicKeySpec;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.function.Function;
import javax.crypto.Cipher;

/**
 * A terminal's offline data authentication of a card, written from the
 * payment cards' security rules with nothing but javax.crypto (RSA without
 * padding, SHA-1): the issuer public key recovered from its certificate (90,
 * 92, 9F32) with the CA public key the card names (8F), the ICC public key
 * from its certificate (9F46, 9F47, 9F48), and then either the signed static
 * application data (93, SDA) or a signature of dynamic data the card makes
 * for the terminal's own unpredictable number (INTERNAL AUTHENTICATE, DDA), or
 * the combined signature of GENERATE AC's answer (9F4B, CDA: the cryptogram
 * and a hash of the transaction's data under the ICC key). It also recovers
 * the key a PIN is enciphered under for the card (9F2D, 9F2E, 9F2F, or the
 * ICC key) and enciphers the PIN block with the card's challenge.
 * Every check a kernel makes on what it recovered: header 6A, format,
 * trailer BC, algorithms, the hash, the issuer identifier against the PAN,
 * the expiry against the transaction date, the certificate serial against
 * the revocation list, the PAN in the ICC certificate.
 */
final class OfflineAuth {
    /** The CA keys by RID and index ("A000000999 91"), and the revoked certificates. */
    static final class Authority {
        final Map<String, RSAPublicKey> keys = new HashMap<>();
        final Set<String> revoked = new HashSet<>();

        /** {@code keys} lines RID INDEX EXPONENT MODULUS, {@code revoked} RID INDEX SERIAL; '#' comments. */
        static Authority load(Path keys, Path revoked) throws IOException, GeneralSecurityException {
            Authority a = new Authority();
            KeyFactory rsa = KeyFactory.getInstance("RSA");
            for (String[] w : lines(keys, 4)) {
                a.keys.put(w[0] + " " + w[1], (RSAPublicKey) rsa.generatePublic(
                        new RSAPublicKeySpec(new BigInteger(w[3], 16), new BigInteger(w[2], 16))));
            }
            if (revoked != null) {
                for (String[] w : lines(revoked, 3)) {
                    a.revoked.add(String.join(" ", w));
                }
            }
            return a;
        }

        private static List<String[]> lines(Path file, int words) throws IOException {
            List<String[]> out = new ArrayList<>();
            for (String line : Files.readAllLines(file, StandardCharsets.US_ASCII)) {
                int hash = line.indexOf('#');
                String text = (hash >= 0 ? line.substring(0, hash) : line).trim();
                if (text.isEmpty()) {
                    continue;
                }
                String[] w = text.toUpperCase().split("\\s+");
                if (w.length != words) {
                    throw new IOException(file + ": " + words + " words a line, not: " + text);
                }
                out.add(w);
            }
            return out;
        }
    }

    /** Why authentication failed, naming the step. */
    static final class Failed extends Exception {
        Failed(String why) {
            super(why);
        }
    }

    private final Authority authority;
    private final byte[] records;
    private final byte[] staticData;
    private final String rid;
    private final byte[] date;
    /** What was recovered and checked, a line each. */
    final List<String> verified = new ArrayList<>();

    /**
     * {@code records}: the data objects of every record read; {@code staticData}: the static data
     * to be authenticated as the AFL and the tag list make it; {@code aid} the application's (its
     * first five bytes are the RID); {@code date} the transaction date YYMMDD (9A).
     */
    OfflineAuth(Authority authority, byte[] records, byte[] staticData, byte[] aid, byte[] date) {
        this.authority = authority;
        this.records = records;
        this.staticData = staticData;
        this.rid = CardRead.hex(Arrays.copyOf(aid, 5));
        this.date = date;
    }

    /** SDA: the issuer key, then the signed static application data (93). */
    void sda() throws Failed {
        byte[] issuer = issuerKey();
        BigInteger issuerExp = new BigInteger(1, need(0x9F32, "issuer public key exponent"));
        byte[] ssad = need(0x93, "signed static application data");
        byte[] plain = recover(ssad, issuer, issuerExp, "signed static application data");
        expect(plain[1] == 0x03, "signed static application data: format 03");
        expect(plain[2] == 0x01, "signed static application data: hash algorithm 01");
        checkHash(plain, staticData, "signed static application data");
        verified.add(String.format("signed static application data: data authentication code %02X%02X, "
                + "hash over %d bytes of static data", plain[3], plain[4], staticData.length));
    }

    /**
     * DDA: the issuer key, the ICC key, then INTERNAL AUTHENTICATE with {@code ddolData} (the DDOL's
     * data, 9F49, or the default DDOL's: the unpredictable number) through {@code card}, which
     * returns the response's data (without the status word), or null.
     */
    void dda(byte[] ddolData, Function<byte[], byte[]> card) throws Failed {
        BigInteger[] icc = iccKey();
        byte[] answer = card.apply(ddolData);
        expect(answer != null, "INTERNAL AUTHENTICATE: no answer");
        byte[] sdad;
        if ((answer[0] & 0xFF) == 0x80) {
            sdad = Tlv.find(answer, 0x80);
        } else {
            expect((answer[0] & 0xFF) == 0x77, "INTERNAL AUTHENTICATE: an answer in 80 or 77");
            sdad = Tlv.find(Tlv.find(answer, 0x77), 0x9F4B);
        }
        expect(sdad != null, "INTERNAL AUTHENTICATE: no signed dynamic application data");
        byte[] plain = recover(sdad, icc[0].toByteArray(), icc[1], "signed dynamic application data");
        expect(plain[1] == 0x05, "signed dynamic application data: format 05");
        expect(plain[2] == 0x01, "signed dynamic application data: hash algorithm 01");
        int ldd = plain[3] & 0xFF;
        expect(ldd >= 1 && 4 + ldd <= plain.length - 21, "signed dynamic application data: its length");
        int ln = plain[4] & 0xFF;
        expect(ln >= 2 && ln <= 8 && ln + 1 <= ldd, "signed dynamic application data: the ICC dynamic number");
        checkHash(plain, ddolData, "signed dynamic application data");
        lastDynamicNumber = Arrays.copyOfRange(plain, 5, 5 + ln);
        verified.add("signed dynamic application data: ICC dynamic number " + CardRead.hex(lastDynamicNumber)
                + ", over " + ddolData.length + " bytes of terminal data");
    }

    /** The ICC dynamic number of the last DDA or CDA signature verified. */
    byte[] lastDynamicNumber;

    /** What a verified combined signature holds. */
    static final class Combined {
        final int cid;
        final byte[] cryptogram;

        Combined(int cid, byte[] cryptogram) {
            this.cid = cid;
            this.cryptogram = cryptogram;
        }
    }

    /**
     * CDA: the answer of a GENERATE AC that asked for a combined signature ({@code answer}: its data,
     * a 77 template), checked against what the terminal sent in the transaction: {@code terminalData}
     * the PDOL data of GET PROCESSING OPTIONS and the CDOL1 data of the first GENERATE AC (and, for
     * the second, its CDOL2 data after them), {@code unpredictable} the command's unpredictable number
     * (9F37). The signature's hash covers the unpredictable number; its transaction data hash code
     * covers the terminal's data and the answer's objects but 9F4B, in their order. Returns the CID and
     * the cryptogram the signature carries (the cryptogram is not in the answer otherwise).
     */
    Combined cda(byte[] answer, byte[] terminalData, byte[] unpredictable) throws Failed {
        BigInteger[] icc = iccKey();
        expect(answer != null && answer.length > 0 && (answer[0] & 0xFF) == 0x77,
                "GENERATE AC: a combined signature comes in a 77 template");
        byte[] sdad = null;
        byte[] cid = null;
        ByteArrayOutputStream hashed = new ByteArrayOutputStream();
        hashed.write(terminalData, 0, terminalData.length);
        for (Tlv.Item i : Tlv.items(Tlv.find(answer, 0x77))) {
            if (i.tag == 0x9F4B) {
                sdad = i.value;
                continue;
            }
            if (i.tag == 0x9F27) {
                cid = i.value;
            }
            hashed.write(i.encoded, 0, i.encoded.length);
        }
        expect(sdad != null, "GENERATE AC: no signed dynamic application data (9F4B)");
        expect(cid != null && cid.length == 1, "GENERATE AC: no cryptogram information data (9F27)");
        byte[] plain = recover(sdad, icc[0].toByteArray(), icc[1], "combined signature");
        expect(plain[1] == 0x05, "combined signature: format 05");
        expect(plain[2] == 0x01, "combined signature: hash algorithm 01");
        int ldd = plain[3] & 0xFF;
        int ln = plain[4] & 0xFF;
        expect(ln >= 2 && ln <= 8 && ldd == 1 + ln + 1 + 8 + 20 && 4 + ldd <= plain.length - 21,
                "combined signature: the length of its dynamic data");
        checkHash(plain, unpredictable, "combined signature");
        int at = 5 + ln;
        expect(plain[at] == cid[0], String.format("combined signature: CID %02X, the answer's %02X",
                plain[at], cid[0]));
        byte[] cryptogram = Arrays.copyOfRange(plain, at + 1, at + 9);
        byte[] transactionHash = Arrays.copyOfRange(plain, at + 9, at + 29);
        try {
            expect(Arrays.equals(MessageDigest.getInstance("SHA-1").digest(hashed.toByteArray()), transactionHash),
                    "combined signature: the transaction data hash code does not match");
        } catch (GeneralSecurityException e) {
            throw new Failed("no SHA-1: " + e.getMessage());
        }
        lastDynamicNumber = Arrays.copyOfRange(plain, 5, 5 + ln);
        verified.add(String.format("combined signature: CID %02X, ICC dynamic number %s, transaction data "
                + "hash over %d bytes", cid[0], CardRead.hex(lastDynamicNumber), hashed.size()));
        return new Combined(cid[0] & 0xFF, cryptogram);
    }

    /**
     * The key an offline PIN is enciphered under (modulus, exponent): the ICC PIN encipherment public
     * key from its certificate (9F2D, 9F2E, 9F2F; the ICC certificate's layout, its hash without the
     * static data) when the card has one, the ICC public key otherwise.
     */
    BigInteger[] pinKey() throws Failed {
        if (Tlv.find(records, 0x9F2D) == null) {
            return iccKey();
        }
        byte[] issuer = issuerKey();
        BigInteger issuerExp = new BigInteger(1, need(0x9F32, "issuer public key exponent"));
        byte[] exp = need(0x9F2E, "ICC PIN encipherment public key exponent");
        byte[] plain = recover(need(0x9F2D, "ICC PIN encipherment public key certificate"), issuer, issuerExp,
                "ICC PIN encipherment public key certificate");
        String what = "ICC PIN encipherment public key certificate";
        expect(plain[1] == 0x04, what + ": format 04");
        expect(digits(Arrays.copyOfRange(plain, 2, 12)).equals(digits(need(0x5A, "application PAN"))),
                what + ": the PAN is not the card's");
        checkExpiry(plain[12], plain[13], what);
        expect(plain[17] == 0x01 && plain[18] == 0x01, what + ": algorithms 01 01");
        expect((plain[20] & 0xFF) == exp.length, what + ": the exponent length");
        byte[] remainder = Tlv.find(records, 0x9F2F);
        byte[] key = key(plain, 21, plain.length - 42, plain[19] & 0xFF, remainder,
                "ICC PIN encipherment public key remainder (9F2F)");
        checkHash(plain, concat(remainder == null ? new byte[0] : remainder, exp), what);
        verified.add(String.format("%s: %d-bit key%s", what, (plain[19] & 0xFF) * 8,
                remainder != null ? " (with remainder)" : ""));
        return new BigInteger[] {new BigInteger(1, key), new BigInteger(1, exp)};
    }

    /**
     * The data of VERIFY P2 88: 7F, the 8-byte PIN block, the card's 8-byte {@code challenge}, random
     * padding to the key's size, enciphered under {@code key} (modulus, exponent).
     */
    static byte[] encipherPin(BigInteger[] key, byte[] pinBlock, byte[] challenge) throws Failed {
        int size = (key[0].bitLength() + 7) / 8;
        expect(pinBlock.length == 8 && challenge.length == 8 && size >= 17, "an enciphered PIN: block and challenge");
        byte[] plain = new byte[size];
        new java.security.SecureRandom().nextBytes(plain);
        plain[0] = 0x7F;
        System.arraycopy(pinBlock, 0, plain, 1, 8);
        System.arraycopy(challenge, 0, plain, 9, 8);
        try {
            RSAPublicKey pub = (RSAPublicKey) KeyFactory.getInstance("RSA")
                    .generatePublic(new RSAPublicKeySpec(key[0], key[1]));
            Cipher rsa = Cipher.getInstance("RSA/ECB/NoPadding");
            rsa.init(Cipher.ENCRYPT_MODE, pub);
            byte[] out = rsa.doFinal(plain);
            Arrays.fill(plain, (byte) 0);
            // The cipher drops leading zero bytes: the card takes the key's size.
            byte[] whole = new byte[size];
            System.arraycopy(out, 0, whole, size - out.length, out.length);
            return whole;
        } catch (GeneralSecurityException e) {
            throw new Failed("the PIN could not be enciphered (" + e.getMessage() + ")");
        }
    }

    private BigInteger[] iccPublicKey;

    /** The ICC public key (modulus, exponent), through the issuer's; recovered once. */
    BigInteger[] iccKey() throws Failed {
        if (iccPublicKey == null) {
            iccPublicKey = recoverIccKey();
        }
        return iccPublicKey;
    }

    private BigInteger[] recoverIccKey() throws Failed {
        byte[] issuer = issuerKey();
        BigInteger issuerExp = new BigInteger(1, need(0x9F32, "issuer public key exponent"));
        byte[] cert = need(0x9F46, "ICC public key certificate");
        byte[] exp = need(0x9F47, "ICC public key exponent");
        byte[] plain = recover(cert, issuer, issuerExp, "ICC public key certificate");
        int n = plain.length;
        expect(plain[1] == 0x04, "ICC public key certificate: format 04");
        byte[] pan = Arrays.copyOfRange(plain, 2, 12);
        byte[] cardPan = need(0x5A, "application PAN");
        expect(digits(pan).equals(digits(cardPan)), "ICC public key certificate: the PAN is not the card's");
        checkExpiry(plain[12], plain[13], "ICC public key certificate");
        expect(plain[17] == 0x01 && plain[18] == 0x01, "ICC public key certificate: algorithms 01 01");
        int length = plain[19] & 0xFF;
        expect((plain[20] & 0xFF) == exp.length, "ICC public key certificate: the exponent length");
        byte[] remainder = Tlv.find(records, 0x9F48);
        byte[] key = key(plain, 21, n - 42, length, remainder, "ICC public key remainder (9F48)");
        checkHash(plain, concat(remainder == null ? new byte[0] : remainder, exp, staticData),
                "ICC public key certificate");
        verified.add(String.format("ICC public key certificate: PAN ending %s, expires %02X/%02X, %d-bit key%s",
                last4(digits(pan)), plain[12], plain[13], length * 8,
                remainder != null ? " (with remainder)" : ""));
        return new BigInteger[] {new BigInteger(1, key), new BigInteger(1, exp)};
    }

    private byte[] issuerModulus;

    /** The issuer public key's modulus, recovered from its certificate and checked. */
    byte[] issuerKey() throws Failed {
        if (issuerModulus != null) {
            return issuerModulus;
        }
        byte[] index = need(0x8F, "CA public key index");
        expect(index.length == 1, "CA public key index: one byte");
        String ca = rid + " " + String.format("%02X", index[0]);
        RSAPublicKey caKey = authority.keys.get(ca);
        expect(caKey != null, "no CA public key " + ca);
        byte[] cert = need(0x90, "issuer public key certificate");
        byte[] exp = need(0x9F32, "issuer public key exponent");
        byte[] plain = recover(cert, caKey.getModulus().toByteArray(), caKey.getPublicExponent(),
                "issuer public key certificate");
        int n = plain.length;
        expect(plain[1] == 0x02, "issuer public key certificate: format 02");
        String issuerId = digits(Arrays.copyOfRange(plain, 2, 6));
        String pan = digits(need(0x5A, "application PAN"));
        expect(issuerId.length() >= 3 && pan.startsWith(issuerId),
                "issuer public key certificate: issuer identifier " + issuerId + " is not the PAN's");
        checkExpiry(plain[6], plain[7], "issuer public key certificate");
        String serial = CardRead.hex(Arrays.copyOfRange(plain, 8, 11));
        expect(!authority.revoked.contains(ca + " " + serial),
                "issuer public key certificate: serial " + serial + " is revoked");
        expect(plain[11] == 0x01 && plain[12] == 0x01, "issuer public key certificate: algorithms 01 01");
        int length = plain[13] & 0xFF;
        expect((plain[14] & 0xFF) == exp.length, "issuer public key certificate: the exponent length");
        byte[] remainder = Tlv.find(records, 0x92);
        byte[] key = key(plain, 15, n - 36, length, remainder, "issuer public key remainder (92)");
        checkHash(plain, concat(remainder == null ? new byte[0] : remainder, exp),
                "issuer public key certificate");
        verified.add(String.format("issuer public key certificate: CA %s, issuer %s, serial %s, expires %02X/%02X, "
                + "%d-bit key%s", ca, issuerId, serial, plain[6], plain[7], length * 8,
                remainder != null ? " (with remainder)" : ""));
        issuerModulus = key;
        return key;
    }

    // ---- The steps every recovery shares ----

    /** The block to the public key's power: as long as the modulus, 6A first and BC last. */
    private static byte[] recover(byte[] block, byte[] modulus, BigInteger exponent, String what) throws Failed {
        BigInteger n = new BigInteger(1, modulus);
        int size = (n.bitLength() + 7) / 8;
        expect(block.length == size, what + ": " + block.length + " bytes, not the key's " + size);
        byte[] plain;
        try {
            RSAPublicKey key = (RSAPublicKey) KeyFactory.getInstance("RSA")
                    .generatePublic(new RSAPublicKeySpec(n, exponent));
            Cipher rsa = Cipher.getInstance("RSA/ECB/NoPadding");
            rsa.init(Cipher.ENCRYPT_MODE, key);
            plain = rsa.doFinal(block);
        } catch (GeneralSecurityException e) {
            throw new Failed(what + ": not recovered (" + e.getMessage() + ")");
        }
        // The cipher drops leading zero bytes; none may be there (6A is first).
        expect(plain.length == size && plain[0] == 0x6A, what + ": recovered data header is not 6A");
        expect((plain[size - 1] & 0xFF) == 0xBC, what + ": recovered data trailer is not BC");
        return plain;
    }

    /** SHA-1 of plain[1 .. N-22] and {@code after} against plain[N-21 .. N-2]. */
    private static void checkHash(byte[] plain, byte[] after, String what) throws Failed {
        int n = plain.length;
        try {
            MessageDigest sha1 = MessageDigest.getInstance("SHA-1");
            sha1.update(plain, 1, n - 22);
            sha1.update(after);
            expect(Arrays.equals(sha1.digest(), Arrays.copyOfRange(plain, n - 21, n - 1)),
                    what + ": the hash does not match");
        } catch (GeneralSecurityException e) {
            throw new Failed("no SHA-1: " + e.getMessage());
        }
    }

    /** A key of {@code length} bytes: its leftmost part at plain[from], room bytes, then the remainder. */
    private static byte[] key(byte[] plain, int from, int room, int length, byte[] remainder, String what)
            throws Failed {
        if (length <= room) {
            for (int i = from + length; i < from + room; i++) {
                expect(plain[i] == (byte) 0xBB, what + ": the key's padding is not BB");
            }
            expect(remainder == null || remainder.length == 0, what + ": there, but the key fits");
            return Arrays.copyOfRange(plain, from, from + length);
        }
        expect(remainder != null && remainder.length == length - room,
                what + ": missing or of the wrong length");
        return concat(Arrays.copyOfRange(plain, from, from + room), remainder);
    }

    /** Expired when MMYY is before the transaction date's month (years 00 to 49: 2000s). */
    private void checkExpiry(byte mm, byte yy, String what) throws Failed {
        int expires = year(yy) * 100 + bcd(mm);
        int today = year(date[0]) * 100 + bcd(date[1]);
        expect(expires >= today, String.format("%s: expired %02X/%02X", what, mm, yy));
    }

    private static int year(byte yy) {
        int y = bcd(yy);
        return y < 50 ? 2000 + y : 1900 + y;
    }

    private static int bcd(byte b) {
        return ((b >> 4) & 0x0F) * 10 + (b & 0x0F);
    }

    private byte[] need(int tag, String what) throws Failed {
        byte[] v = Tlv.find(records, tag);
        expect(v != null, String.format("the card has no %s (%X)", what, tag));
        return v;
    }

    private static void expect(boolean ok, String why) throws Failed {
        if (!ok) {
            throw new Failed(why);
        }
    }

    /** The digits of a BCD number, without its F padding. */
    private static String digits(byte[] b) {
        String s = CardRead.hex(b);
        int f = s.indexOf('F');
        return f < 0 ? s : s.substring(0, f);
    }

    private static String last4(String pan) {
        return pan.length() <= 4 ? pan : pan.substring(pan.length() - 4);
    }

    private static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts) {
            out.write(p, 0, p.length);
        }
        return out.toByteArray();
    }
}

package payment;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.math.BigInteger;
import java.security.GeneralSecurityException;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.interfaces.RSAPrivateKey;
import java.security.spec.RSAKeyGenParameterSpec;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import ptsim.Emulator;
import ptsim.IssuerHost;
import ptsim.WithEmulator;

/**
 * Offline data authentication of the sample cards, checked by the example's
 * verifier (OfflineAuth: javax.crypto only, nothing of the card's code)
 * against the test CA's published keys and revocation list: the CDA, DDA and
 * SDA cards pass, and each fault a card file can plant makes the step it
 * spoils fail. The PIN enciphered for the card (made here with javax.crypto)
 * is taken, and a wrong one costs a try. The sample cards' folder is in the system property payment.cards,
 * the test CA's data (its issuer certificates with faults) in payment.testca.
 */
@WithEmulator
class OfflineAuthTest {
    private Emulator emu;
    private final Path cards = Paths.get(System.getProperty("payment.cards", "examples/cards"));
    private final Path testCa = Paths.get(System.getProperty("payment.testca", "tests/data/test-ca"));
    private OfflineAuth.Authority authority;

    @TempDir
    Path tmp;

    @BeforeEach
    void terminal(Emulator emulator) throws IOException, GeneralSecurityException {
        emu = emulator;
        authority = OfflineAuth.Authority.load(cards.resolve("ca-public-keys.txt"), cards.resolve("ca-revoked.txt"));
    }

    private CardRead.Outcome read(Path card) {
        emu.control("iccard load " + Emulator.quote(card.toString()));
        emu.control("iccard insert");
        CardRead.Outcome o = new CardRead(new ContactLink(), 1500).withAuthority(authority).run("1234");
        assertNull(o.failure, o.log.toString());
        return o;
    }

    @Test
    void theContactDebitCardPassesCdaAndTakesItsPinEnciphered() {
        CardRead.Outcome o = read(cards.resolve("contact-debit.card"));
        assertEquals("CDA verified", o.oda, o.odaVerified.toString());
        assertEquals(4, o.odaVerified.size(), o.odaVerified.toString());
        assertTrue(o.odaVerified.get(2).startsWith("combined signature: CID 80, ICC dynamic number "),
                o.odaVerified.get(2));
        assertTrue(o.odaVerified.get(3).startsWith("combined signature: CID 40, "), o.odaVerified.get(3));
        assertFalse(o.log.toString().contains("internal authenticate"), o.log.toString());
        // The CVM list asks for the PIN enciphered first; the card's ICC key takes it.
        assertEquals("PIN right", o.pinResult);
        assertEquals("enciphered PIN", o.pinMethod);
        assertTrue(o.log.contains("verify enciphered PIN: 9000"), o.log.toString());
        assertEquals(List.of("ARQC", "TC"), o.cryptogramTypes);
        assertEquals(8, o.cryptogram.length);
        String state = emu.control("iccard card-state");
        assertTrue(state.contains("pin-tries=3/3") && state.contains("last-ac=TC cda=signed"), state);
        // What VERIFY carried stays out of the transcript.
        String wire = emu.transcript();
        assertTrue(wire.contains("(PIN data masked)"), wire);
    }

    @Test
    void theContactDebitCardPassesDdaWithBothRemainders() throws IOException {
        CardRead.Outcome o = read(plant("contact-debit.card:aip 3800", null, null));
        assertEquals("DDA verified", o.oda, o.odaVerified.toString());
        assertEquals(3, o.odaVerified.size(), o.odaVerified.toString());
        assertTrue(o.odaVerified.get(0).startsWith("issuer public key certificate: CA A000000999 91, issuer 541333, "
                + "serial 000001, expires 12/49, 1408-bit key (with remainder)"), o.odaVerified.get(0));
        assertTrue(o.odaVerified.get(1).startsWith("ICC public key certificate: PAN ending 0011, expires 12/30, "
                + "1152-bit key (with remainder)"), o.odaVerified.get(1));
        assertTrue(o.log.contains("internal authenticate: 9000"), o.log.toString());
        // The read goes on to the cryptograms with a TVR that says nothing failed.
        assertEquals(List.of("ARQC", "TC"), o.cryptogramTypes);
    }

    @Test
    void theSdaCardPassesSdaWithoutARemainder() throws IOException {
        CardRead.Outcome o = read(cards.resolve("sda-debit.card"));
        assertEquals("SDA verified", o.oda, o.odaVerified.toString());
        assertEquals("issuer public key certificate: CA A000000999 94, issuer 541333, serial 000001, "
                + "expires 12/49, 1024-bit key", o.odaVerified.get(0));
        assertTrue(o.odaVerified.get(1).startsWith("signed static application data: data authentication code DAC0"),
                o.odaVerified.get(1));
        assertFalse(o.log.toString().contains("internal authenticate"), o.log.toString());
    }

    @Test
    void anIssuerCertificateOnTheRevocationListFails() {
        CardRead.Outcome o = read(cards.resolve("revoked-issuer.card"));
        assertEquals("DDA failed: issuer public key certificate: serial 00DEAD is revoked", o.oda);
    }

    /** The card file with {@code line} after its certificates line, or its issuer certificate swapped. */
    private Path plant(String sample, String line, String issuerFault) throws IOException {
        // "FILE:aip HEX": the sample with another AIP.
        String[] name = sample.split(":");
        String text = Files.readString(cards.resolve(name[0]), StandardCharsets.US_ASCII);
        if (name.length > 1) {
            text = text.replaceFirst("(?m)^aip \\S+", name[1]);
        }
        if (line != null) {
            text = text.replaceFirst("(?m)^(certificates sfi=\\d+)", "$1\n" + line);
        }
        if (issuerFault != null) {
            String cert = null;
            for (String l : Files.readAllLines(testCa.resolve("issuer-certificates.txt"))) {
                if (l.startsWith(issuerFault + " ")) {
                    cert = l.substring(issuerFault.length() + 1);
                }
            }
            assertNotNull(cert, issuerFault);
            text = text.replaceFirst("(?m)^issuer-certificate \\S+", "issuer-certificate " + cert);
        }
        Path file = tmp.resolve("planted.card");
        Files.writeString(file, text, StandardCharsets.US_ASCII);
        return file;
    }

    static Stream<Arguments> faults() {
        String dda = "contact-debit.card:aip 3800";
        String cda = "contact-debit.card";
        String sda = "sda-debit.card";
        return Stream.of(
                // What the card builds, spoilt by a fault line.
                Arguments.of("ICC certificate hash", dda, "fault icc-hash", null,
                        "DDA failed: ICC public key certificate: the hash does not match"),
                Arguments.of("ICC certificate expired", dda, "fault icc-expired", null,
                        "DDA failed: ICC public key certificate: expired 12/20"),
                Arguments.of("ICC certificate of another PAN", dda, "fault icc-pan", null,
                        "DDA failed: ICC public key certificate: the PAN is not the card's"),
                Arguments.of("issuer remainder", dda, "fault issuer-remainder", null,
                        "DDA failed: issuer public key certificate: the hash does not match"),
                Arguments.of("ICC remainder", dda, "fault icc-remainder", null,
                        "DDA failed: ICC public key certificate: the hash does not match"),
                Arguments.of("dynamic signature hash", dda, "fault dda-hash", null,
                        "DDA failed: signed dynamic application data: the hash does not match"),
                Arguments.of("static signature hash", sda, "fault ssad-hash", null,
                        "SDA failed: signed static application data: the hash does not match"),
                // The issuer certificate as the test CA made it with a fault.
                Arguments.of("issuer certificate expired", dda, null, "expired",
                        "DDA failed: issuer public key certificate: expired 12/20"),
                Arguments.of("issuer certificate revoked", dda, null, "revoked",
                        "DDA failed: issuer public key certificate: serial 00DEAD is revoked"),
                Arguments.of("wrong issuer identifier", dda, null, "issuer-id",
                        "DDA failed: issuer public key certificate: issuer identifier 541334 is not the PAN's"),
                Arguments.of("issuer certificate hash", dda, null, "hash",
                        "DDA failed: issuer public key certificate: the hash does not match"),
                // The same card, right: the planting itself spoils nothing.
                Arguments.of("the good issuer certificate", dda, null, "good", "DDA verified"),
                Arguments.of("the answer in template 77", dda, "dda-answer 77", null, "DDA verified"),
                // CDA: the signature of each cryptogram, and the certificates before it.
                Arguments.of("a wrong transaction data hash", cda, "fault cda-transaction-hash", null,
                        "CDA failed: combined signature: the transaction data hash code does not match"),
                Arguments.of("ICC certificate hash, CDA", cda, "fault icc-hash", null,
                        "CDA failed: ICC public key certificate: the hash does not match"),
                Arguments.of("issuer certificate revoked, CDA", cda, null, "revoked",
                        "CDA failed: issuer public key certificate: serial 00DEAD is revoked"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("faults")
    void aPlantedFaultFailsItsStep(String name, String sample, String line, String issuerFault, String expected)
            throws IOException {
        CardRead.Outcome o = read(plant(sample, line, issuerFault));
        assertEquals(expected, o.oda, o.odaVerified.toString());
        if (expected.startsWith("CDA failed: combined")) {
            // The terminal declines a cryptogram whose signature failed.
            assertEquals(List.of("ARQC", "AAC"), o.cryptogramTypes);
        }
    }

    /** A card selected and read up to GENERATE AC by hand, with the verifier over its records. */
    private OfflineAuth openSession(ContactLink link, Path card) {
        emu.control("iccard load " + Emulator.quote(card.toString()));
        emu.control("iccard insert");
        assertTrue(link.powerUp());
        byte[] aid = Emulator.hex("A0000009991010");
        assertEquals(0x9000, CardRead.sw(send(link, "00A4040007A000000999101000")));
        byte[] gpo = send(link, "80A80000088306" + PDOL + "00");
        byte[] afl = Tlv.find(CardRead.body(gpo), 0x94);
        byte[] aip = Tlv.find(CardRead.body(gpo), 0x82);
        ByteArrayOutputStream records = new ByteArrayOutputStream();
        ByteArrayOutputStream signed = new ByteArrayOutputStream();
        for (int g = 0; g < afl.length; g += 4) {
            int sfi = (afl[g] & 0xFF) >> 3;
            for (int n = afl[g + 1]; n <= afl[g + 2]; n++) {
                byte[] rec = CardRead.body(send(link, String.format("00B2%02X%02X00", n, (sfi << 3) | 4)));
                records.write(rec, 0, rec.length);
                if (n - afl[g + 1] < afl[g + 3]) {
                    byte[] value = Tlv.find(rec, 0x70);
                    signed.write(value, 0, value.length);
                }
            }
        }
        signed.write(aip, 0, aip.length); // the records' tag list (9F4A) names the AIP
        return new OfflineAuth(authority, records.toByteArray(), signed.toByteArray(), aid, Emulator.hex("261231"));
    }

    /** The PDOL data (9F1A, 9F37) and CDOL1 data (9F02 9F03 9F1A 95 5F2A 9A 9C 9F37) sent by hand. */
    private static final String PDOL = "0276A1B2C3D4";
    private static final String CDOL1 = "000000001500" + "000000000000" + "0276" + "0000000000" + "0978"
            + "261231" + "00" + "A1B2C3D4";

    @Test
    void twoSignaturesOfOneUnpredictableNumberDifferAndBothVerify() {
        ContactLink link = new ContactLink();
        try {
            OfflineAuth auth = openSession(link, cards.resolve("contact-debit.card"));
            byte[] un = Emulator.hex("0BADCAFE");
            List<byte[]> answers = new ArrayList<>();
            Map<Integer, byte[]> numbers = new HashMap<>();
            for (int round = 0; round < 2; round++) {
                auth.dda(un, d -> {
                    byte[] r = send(link, "0088000004" + CardRead.hex(d) + "00");
                    answers.add(r);
                    return CardRead.ok(r) ? CardRead.body(r) : null;
                });
                numbers.put(round, auth.lastDynamicNumber);
            }
            assertEquals(2, answers.size());
            assertFalse(java.util.Arrays.equals(answers.get(0), answers.get(1)), "a fresh signature each time");
            assertFalse(java.util.Arrays.equals(numbers.get(0), numbers.get(1)), "a fresh ICC dynamic number");
            assertEquals(8, numbers.get(0).length);
            // The DDOL (9F3704) takes exactly four bytes.
            assertEquals(0x6700, CardRead.sw(send(link, "008800000500112233440000")));
            assertArrayEquals(Emulator.hex("9000"), java.util.Arrays.copyOfRange(answers.get(1),
                    answers.get(1).length - 2, answers.get(1).length));
        } catch (OfflineAuth.Failed e) {
            throw new AssertionError(e.getMessage(), e);
        } finally {
            link.close();
        }
    }

    /**
     * Both cryptograms of a CDA transaction come only inside their signatures; each is the one the
     * issuer computes (ptsim.IssuerHost, from the card's issuer master key) over the CDOL data, the
     * AIP 3900 and the ATC, unless the card file planted another: the signature still verifies, and
     * only the issuer can tell.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"as it should be, ''", "a planted cryptogram, fault cda-cryptogram"})
    void theSignedCryptogramIsTheIssuersOwn(String name, String fault) throws IOException {
        IssuerHost host = IssuerHost.ofIssuerKey(Emulator.hex("0123456789ABCDEFFEDCBA9876543210"),
                "5413330089020011", 1);
        ContactLink link = new ContactLink();
        try {
            OfflineAuth auth = openSession(link, fault.isEmpty() ? cards.resolve("contact-debit.card")
                    : plant("contact-debit.card", fault, null));
            String cdol2 = "3030" + "55667788";
            String[][] steps = {{"90", CDOL1, PDOL + CDOL1, "A1B2C3D4"},
                {"50", cdol2, PDOL + CDOL1 + cdol2, "55667788"}};
            List<byte[]> answers = new ArrayList<>();
            for (String[] step : steps) {
                byte[] r = send(link, String.format("80AE%s00%02X%s00", step[0], step[1].length() / 2, step[1]));
                answers.add(CardRead.body(r));
                assertEquals(0x9000, CardRead.sw(r));
                assertNull(Tlv.find(CardRead.body(r), 0x9F26), "no cryptogram beside the signature");
                OfflineAuth.Combined c = auth.cda(CardRead.body(r), Emulator.hex(step[2]), Emulator.hex(step[3]));
                assertEquals(step[0].equals("90") ? 0x80 : 0x40, c.cid);
                byte[] issuers = host.cryptogram(0x2A, Emulator.hex(step[1] + "3900002A"));
                assertEquals(fault.isEmpty(), java.util.Arrays.equals(issuers, c.cryptogram), CardRead.hex(c.cryptogram));
            }
            // The first answer against other terminal data, or another unpredictable number.
            byte[] first = answers.get(0);
            assertEquals("combined signature: the transaction data hash code does not match",
                    assertThrows(OfflineAuth.Failed.class, () -> auth.cda(first, Emulator.hex(CDOL1),
                            Emulator.hex("A1B2C3D4"))).getMessage());
            assertEquals("combined signature: the hash does not match",
                    assertThrows(OfflineAuth.Failed.class, () -> auth.cda(first, Emulator.hex(PDOL + CDOL1),
                            Emulator.hex("A1B2C3D5"))).getMessage());
        } catch (OfflineAuth.Failed e) {
            throw new AssertionError(e.getMessage(), e);
        } finally {
            link.close();
        }
    }

    /** A PIN block of format 2. */
    private static byte[] pinBlock(String pin) {
        byte[] b = Emulator.hex(String.format("2%X%-14s", pin.length(), pin).replace(' ', 'F'));
        return b;
    }

    /** An RSA key pair (exponent 3) made here, as a card file's rsa line: EXPONENT MODULUS PRIVATE. */
    private static String rsaLine(String which, int bits) throws GeneralSecurityException {
        KeyPairGenerator g = KeyPairGenerator.getInstance("RSA");
        g.initialize(new RSAKeyGenParameterSpec(bits, RSAKeyGenParameterSpec.F0));
        KeyPair k = g.generateKeyPair();
        RSAPrivateKey priv = (RSAPrivateKey) k.getPrivate();
        return "rsa " + which + " 03 " + CardRead.hex(unsigned(priv.getModulus())) + " "
                + CardRead.hex(unsigned(priv.getPrivateExponent()));
    }

    private static byte[] unsigned(BigInteger v) {
        byte[] b = v.toByteArray();
        return b[0] == 0 ? java.util.Arrays.copyOfRange(b, 1, b.length) : b;
    }

    /**
     * VERIFY P2 88 after GET CHALLENGE, the PIN block enciphered here with javax.crypto under the key
     * the verifier recovers: the ICC key of the sample card, or a PIN encipherment key (rsa pin, made
     * here) certified in 9F2D. The right PIN is taken; another challenge, a wrong PIN and the wrong key
     * each cost a try; without a challenge the card refuses before it counts.
     */
    @ParameterizedTest(name = "under the {0} key")
    @CsvSource({"ICC", "PIN encipherment"})
    void anEncipheredPinIsTakenAndAWrongOneCostsATry(String which) throws Exception {
        Path card = cards.resolve("contact-debit.card");
        if (which.startsWith("PIN")) {
            // Two more certificate records (9F2E 9F2F, 9F2D) for the AFL to name.
            String text = Files.readString(card, StandardCharsets.US_ASCII)
                    .replace("afl 08010100 10010201 18010400", "afl 08010100 10010201 18010600")
                    .replaceFirst("(?m)^(certificates sfi=3)", rsaLine("pin", 1152) + "\n$1");
            card = tmp.resolve("pin-key.card");
            Files.writeString(card, text, StandardCharsets.US_ASCII);
        }
        ContactLink link = new ContactLink();
        try {
            OfflineAuth auth = openSession(link, card);
            BigInteger[] key = auth.pinKey();
            BigInteger[] icc = auth.iccKey();
            assertEquals(which.equals("ICC"), key[0].equals(icc[0]), auth.verified.toString());
            if (!which.equals("ICC")) {
                assertTrue(auth.verified.contains(
                        "ICC PIN encipherment public key certificate: 1152-bit key (with remainder)"),
                        auth.verified.toString());
            }
            List<String> shown = new ArrayList<>();
            // PIN, challenge (null: none asked), key: the status word.
            Object[][] rows = {
                {"1234", "card's", key, 0x9000},
                {"1234", "another", key, 0x63C2},
                {"9999", "card's", key, 0x63C1},
                {"1234", null, key, 0x6985},
                {"1234", "card's", key, 0x9000},
            };
            for (Object[] row : rows) {
                byte[] challenge = new byte[8];
                if (row[1] != null) {
                    byte[] r = send(link, "0084000000");
                    assertEquals(0x9000, CardRead.sw(r));
                    challenge = CardRead.body(r);
                    if (row[1].equals("another")) {
                        challenge[7] ^= 0x01;
                    }
                }
                byte[] data = OfflineAuth.encipherPin((BigInteger[]) row[2], pinBlock((String) row[0]), challenge);
                shown.add(CardRead.hex(java.util.Arrays.copyOf(data, 8)));
                assertEquals((int) row[3], CardRead.sw(send(link, String.format("00200088%02X", data.length)
                        + CardRead.hex(data))), java.util.Arrays.toString(row));
            }
            if (!which.equals("ICC")) {
                // Under the ICC key a card with a PIN encipherment key recovers noise: a try.
                assertEquals(0x9000, CardRead.sw(send(link, "0084000000")));
                byte[] data = OfflineAuth.encipherPin(icc, pinBlock("1234"), new byte[8]);
                assertEquals(0x63C2, CardRead.sw(send(link, "00200088" + String.format("%02X", data.length)
                        + CardRead.hex(data))));
            }
            String state = emu.control("iccard card-state");
            assertTrue(state.contains(which.equals("ICC") ? "pin-tries=3/3" : "pin-tries=2/3"), state);
            String wire = emu.transcript().replace(" ", "");
            for (String s : shown) {
                assertFalse(wire.contains(s), "an enciphered PIN in the transcript: " + s);
            }
        } finally {
            link.close();
        }
    }

    /** One exchange as T=0 asks: sent again with the Le of a 6Cxx, the rest fetched after a 61xx. */
    private static byte[] send(CardLink link, String apdu) {
        byte[] cmd = Emulator.hex(apdu);
        byte[] r = link.transmit(cmd);
        if (r != null && r.length == 2 && r[0] == 0x6C) {
            cmd[cmd.length - 1] = r[1];
            r = link.transmit(cmd);
        }
        ByteArrayOutputStream data = new ByteArrayOutputStream();
        while (r != null && r.length >= 2 && r[r.length - 2] == 0x61) {
            data.write(r, 0, r.length - 2);
            r = link.transmit(new byte[] {0x00, (byte) 0xC0, 0x00, 0x00, r[r.length - 1]});
        }
        assertNotNull(r, apdu);
        data.write(r, 0, r.length);
        return data.toByteArray();
    }
}

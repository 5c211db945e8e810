package payment;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.GeneralSecurityException;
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
import org.junit.jupiter.params.provider.MethodSource;
import ptsim.Emulator;
import ptsim.WithEmulator;

/**
 * Offline data authentication of the sample cards, checked by the example's
 * verifier (OfflineAuth: javax.crypto only, nothing of the card's code)
 * against the test CA's published keys and revocation list: the DDA and SDA
 * cards pass, and each fault a card file can plant makes the step it spoils
 * fail. The sample cards' folder is in the system property payment.cards,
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
    void theContactDebitCardPassesDdaWithBothRemainders() {
        CardRead.Outcome o = read(cards.resolve("contact-debit.card"));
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
        String text = Files.readString(cards.resolve(sample), StandardCharsets.US_ASCII);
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
        String dda = "contact-debit.card";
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
                Arguments.of("the answer in template 77", dda, "dda-answer 77", null, "DDA verified"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("faults")
    void aPlantedFaultFailsItsStep(String name, String sample, String line, String issuerFault, String expected)
            throws IOException {
        CardRead.Outcome o = read(plant(sample, line, issuerFault));
        assertEquals(expected, o.oda, o.odaVerified.toString());
    }

    @Test
    void twoSignaturesOfOneUnpredictableNumberDifferAndBothVerify() {
        emu.control("iccard load " + Emulator.quote(cards.resolve("contact-debit.card").toString()));
        emu.control("iccard insert");
        ContactLink link = new ContactLink();
        try {
            assertTrue(link.powerUp());
            byte[] aid = Emulator.hex("A0000009991010");
            assertEquals(0x9000, CardRead.sw(send(link, "00A4040007A000000999101000")));
            byte[] gpo = send(link, "80A800000883060276A1B2C3D400");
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
            OfflineAuth auth = new OfflineAuth(authority, records.toByteArray(), signed.toByteArray(), aid,
                    Emulator.hex("261231"));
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

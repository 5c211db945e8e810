package payment;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import ptsim.Emulator;
import ptsim.IssuerHost;
import ptsim.WithEmulator;

/**
 * The card read of the example app against the emulated terminal with the
 * sample cards of examples/cards (their folder in the system property
 * payment.cards), and the card's own state afterwards: its ATC and PIN tries.
 */
@WithEmulator
class CardReadTest {
    private Emulator emu;
    private final String cards = System.getProperty("payment.cards", "examples/cards");

    @BeforeEach
    void terminal(Emulator emulator) {
        emu = emulator;
    }

    private void insertContactCard() {
        emu.control("iccard load " + Emulator.quote(cards + "/contact-debit.card"));
        emu.control("iccard insert");
    }

    @Test
    void aContactCardWithItsPinIsApprovedOnline() {
        insertContactCard();
        CardRead.Outcome o = new CardRead(new ContactLink(), 1500).run("1234");

        assertNull(o.failure, o.log.toString());
        assertEquals("A0000009991010", o.aid);
        assertEquals("5413330089020011", o.pan);
        assertEquals("PIN right", o.pinResult);
        assertEquals(Arrays.asList("ARQC", "TC"), o.cryptogramTypes);
        assertEquals(0x2A, o.atc);
        String state = emu.control("iccard card-state");
        assertTrue(state.contains("pin-tries=3/3"), state);
        assertTrue(state.contains("atc=002A last-online-atc=002A last-ac=TC"), state);
        String wire = emu.transcript();
        assertTrue(wire.contains("(PIN data masked)"), wire);
        assertFalse(wire.contains("24 12 34 FF"), "the PIN block must not show: " + wire);
    }

    @Test
    void aWrongPinCountsDownAndTheCardDeclines() {
        insertContactCard();
        CardRead.Outcome o = new CardRead(new ContactLink(), 1500).run("9999");
        assertEquals("PIN wrong, 2 tries left", o.pinResult);
        assertEquals(Arrays.asList("AAC"), o.cryptogramTypes);

        // The card is taken out and put back: its counters stay.
        emu.control("iccard remove");
        emu.control("iccard insert");
        o = new CardRead(new ContactLink(), 1500).run("1234");
        assertEquals("PIN right", o.pinResult);
        assertEquals(Arrays.asList("ARQC", "TC"), o.cryptogramTypes);
        String state = emu.control("iccard card-state");
        assertTrue(state.contains("pin-tries=3/3"), "a right PIN restores the tries: " + state);
        assertTrue(state.contains("atc=002B"), "one ATC per transaction: " + state);
    }

    @Test
    void aContactlessCardIsReadThroughThePpse() {
        emu.control("nfc card chip " + Emulator.quote(cards + "/contactless-debit.card"));
        CardRead.Outcome o = new CardRead(new ContactlessLink(), 999).run(null);

        assertNull(o.failure, o.log.toString());
        assertEquals("A0000009992020", o.aid);
        assertTrue(o.log.get(0).startsWith("select 2PAY.SYS.DDF01: 9000"), o.log.toString());
        assertEquals(Arrays.asList("ARQC", "TC"), o.cryptogramTypes);
        assertEquals(1, o.atc);
        assertEquals(8, o.cryptogram.length);

        // Tapped again: the same card, its ATC one further.
        emu.control("nfc remove");
        emu.control("nfc card chip " + Emulator.quote(cards + "/contactless-debit.card"));
        o = new CardRead(new ContactlessLink(), 999).run(null);
        assertEquals(2, o.atc);
        assertTrue(emu.control("nfc card-state").contains("atc=0002"), emu.control("nfc card-state"));
    }

    /**
     * The card that authenticates its issuer (examples/cards/online-debit.card),
     * with the ARPC method and the way the answer reaches it as a row says, and
     * a host that holds its issuer key or another: the answer is computed by
     * ptsim.IssuerHost with the JVM's ciphers, and the card takes it or declines.
     */
    @ParameterizedTest(name = "method {0}, answer by {1}, {2} issuer key")
    @CsvSource({
        "1, 91, its", "1, 91, another", "2, 91, its", "2, 91, another",
        "1, external, its", "1, external, another", "2, external, its", "2, external, another"})
    void anOnlineAnswerIsTakenOnlyFromTheCardsIssuer(int method, String by, String key, @TempDir Path dir)
            throws IOException {
        String text = new String(Files.readAllBytes(Paths.get(cards, "online-debit.card")),
                StandardCharsets.UTF_8);
        text = text.replace("arpc 1", "arpc " + method);
        if (by.equals("external")) {
            text = text.replace("8D=9F3704910A8A02", "8D=8A029F3704");  // no 91 in CDOL2
        }
        Path card = dir.resolve("online.card");
        Files.write(card, text.getBytes(StandardCharsets.UTF_8));
        emu.control("iccard load " + Emulator.quote(card.toString()));
        emu.control("iccard insert");

        boolean right = key.equals("its");
        IssuerHost host = IssuerHost.ofIssuerKey(Emulator.hex(right
                ? "00112233445566778899AABBCCDDEEFF" : "0123456789ABCDEFFEDCBA9876543210"),
                "6799998900000012345", 2);
        CardRead.Outcome o = new CardRead(new ContactLink(), 12345).withIssuer((arqc, atc) -> method == 1
                ? host.arpc1(arqc, atc, "00".getBytes(StandardCharsets.US_ASCII))
                : host.arpc2(arqc, atc, IssuerHost.CSU_APPROVE, new byte[2])).run("4321");

        assertNull(o.failure, o.log.toString());
        assertEquals(Arrays.asList("ARQC", right ? "TC" : "AAC"), o.cryptogramTypes, o.log.toString());
        assertEquals(0x0100, o.atc);
        boolean external = o.log.contains("external authenticate: " + (right ? "9000" : "6300"));
        assertEquals(by.equals("external"), external, o.log.toString());
        String state = emu.control("iccard card-state");
        assertTrue(state.contains("last-ac=" + (right ? "TC" : "AAC") + " issuer-auth="
                + (right ? "passed" : "failed")), state);
        if (!right) {
            String wire = emu.transcript();
            assertTrue(wire.contains("issuer authentication failed"), wire);
        }
    }

    @Test
    void aCardThatNeedsItsIssuerDeclinesWithoutAnAnswer() {
        emu.control("iccard load " + Emulator.quote(cards + "/online-debit.card"));
        emu.control("iccard insert");
        CardRead.Outcome o = new CardRead(new ContactLink(), 12345).run("4321");
        assertEquals(Arrays.asList("ARQC", "AAC"), o.cryptogramTypes, o.log.toString());
    }

    @Test
    void anEmptySlotIsReported() {
        CardRead.Outcome o = new CardRead(new ContactLink(), 1500).run("1234");
        assertEquals("no card in the contact slot", o.failure);
    }
}

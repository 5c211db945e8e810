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
        // The card's CVM list asks for the PIN enciphered first; without CA keys this read has no
        // key to encipher it under, so the list's next rule, the PIN in plain text, is done.
        assertEquals("plaintext PIN", o.pinMethod);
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

    // examples/cards/online-debit.card: its issuer's keys, PAN and PSN.
    private static final String IMK_AC = "00112233445566778899AABBCCDDEEFF";
    private static final String IMK_MAC = "FFEEDDCCBBAA99887766554433221100";
    private static final String IMK_ENC = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
    private static final String ANOTHER_KEY = "0123456789ABCDEFFEDCBA9876543210";
    private static final String PAN = "6799998900000012345";

    /** The scripts a host sends for one transaction (its first cryptogram and ATC). */
    interface Scripts {
        byte[] of(IssuerHost host, byte[] cryptogram, int atc);
    }

    /**
     * The issuer of online-debit.card: it approves with a right ARPC (its AC
     * key) and sends {@code scripts}, their MACs under {@code macKey} and new
     * PINs under {@code encKey}, all computed by ptsim.IssuerHost.
     */
    private static CardRead.Issuer issuer(String macKey, String encKey, Scripts scripts) {
        IssuerHost host = IssuerHost.ofIssuerKeys(Emulator.hex(IMK_AC), Emulator.hex(macKey),
                Emulator.hex(encKey), PAN, 2);
        return new CardRead.Issuer() {
            @Override
            public byte[] answer(byte[] arqc, int atc) {
                return host.arpc1(arqc, atc, "00".getBytes(StandardCharsets.US_ASCII));
            }

            @Override
            public byte[] scripts(byte[] cryptogram, int atc) {
                return scripts.of(host, cryptogram, atc);
            }
        };
    }

    private static CardRead.Issuer issuer(Scripts scripts) {
        return issuer(IMK_MAC, IMK_ENC, scripts);
    }

    private void insertOnlineCard() {
        emu.control("iccard load " + cards + "/online-debit.card");
        emu.control("iccard insert");
    }

    /** The application selected in the slot, then {@code command}: its response in hex. */
    private static String ask(String command) {
        ContactLink link = new ContactLink();
        try {
            assertTrue(link.powerUp());
            link.transmit(Emulator.hex("00A4040007A000000999303000"));
            byte[] r = link.transmit(Emulator.hex(command));
            return CardRead.hex(r);
        } finally {
            link.close();
        }
    }

    private static final byte[] ID1 = {0, 0, 0, 1};
    private static final byte[] ID2 = {0, 0, 0, 2};

    /**
     * Scripts before (71) and after (72) the second GENERATE AC of one
     * transaction: the offline limit put and the application blocked before
     * it, which the card then declines; the PIN changed after it. The next
     * read finds the application blocked; a read made to unblock it takes its
     * AAC to the host, whose APPLICATION UNBLOCK makes it a card that goes
     * online again, with the new PIN.
     */
    @Test
    void scriptsBeforeAndAfterTheSecondGenerateAcThenUnblocked() {
        insertOnlineCard();
        CardRead.Outcome o = new CardRead(new ContactLink(), 12345).withIssuer(issuer((host, ac, atc) ->
                CardRead.concat(IssuerHost.script(IssuerHost.BEFORE_SECOND_AC, ID1,
                        host.putData(atc, ac, 0x9F54, Emulator.hex("000000050000")),
                        host.applicationBlock(atc, ac)),
                        IssuerHost.script(IssuerHost.AFTER_SECOND_AC, ID2, host.pinChange(atc, ac, "9876", "4321")))))
                .run("4321");

        assertNull(o.failure, o.log.toString());
        assertEquals(Arrays.asList("ARQC", "AAC"), o.cryptogramTypes, "blocked before the second GENERATE AC");
        assertEquals("2000000001" + "2000000002", o.scriptResults);
        String state = emu.control("iccard card-state");
        assertTrue(state.contains("app-state=blocked"), state);
        assertTrue(state.contains("script-commands=3 script-failed=0 script-results=71:20,72:20"), state);
        assertEquals("9F5406000000050000" + "9000", ask("80CA9F5400"));
        String wire = emu.transcript();
        assertTrue(wire.contains("(script data and MAC masked)"), wire);
        assertTrue(wire.contains("(PIN data masked)"), wire);
        assertFalse(wire.contains("9F 54 0E 00 00 00 05"), "PUT DATA's data are masked: " + wire);
        assertTrue(wire.contains("issuer script: APPLICATION BLOCK done"), wire);

        o = new CardRead(new ContactLink(), 12345).run("9876");
        assertEquals("the application is blocked", o.failure);
        assertTrue(o.log.contains("select application: 6283"), o.log.toString());

        o = new CardRead(new ContactLink(), 12345).forABlockedApplication().withIssuer(issuer((host, ac, atc) ->
                IssuerHost.script(IssuerHost.AFTER_SECOND_AC, ID1, host.applicationUnblock(atc, ac)))).run("9876");
        assertEquals("PIN right", o.pinResult, "the PIN changed after the second GENERATE AC");
        assertEquals(Arrays.asList("AAC"), o.cryptogramTypes, o.log.toString());
        assertEquals("2000000001", o.scriptResults);
        assertFalse(emu.control("iccard card-state").contains("app-state=blocked"));

        o = new CardRead(new ContactLink(), 12345).withIssuer(issuer((host, ac, atc) -> null)).run("9876");
        assertNull(o.failure, o.log.toString());
        assertEquals(Arrays.asList("ARQC", "TC"), o.cryptogramTypes);
    }

    /** CARD BLOCK before the second GENERATE AC: that one declines, and the card is done. */
    @Test
    void aBlockedCardDeclinesAndAnswersNoSelect() {
        insertOnlineCard();
        CardRead.Outcome o = new CardRead(new ContactLink(), 12345).withIssuer(issuer((host, ac, atc) ->
                IssuerHost.script(IssuerHost.BEFORE_SECOND_AC, null, host.cardBlock(atc, ac)))).run("4321");
        assertEquals(Arrays.asList("ARQC", "AAC"), o.cryptogramTypes, o.log.toString());
        assertEquals("2000000000", o.scriptResults);
        assertTrue(emu.control("iccard card-state").startsWith("card=blocked "), emu.control("iccard card-state"));

        // Taken out and put back, even loaded again: still blocked.
        emu.control("iccard remove");
        insertOnlineCard();
        o = new CardRead(new ContactLink(), 12345).run("4321");
        assertEquals("the card is blocked", o.failure);
        assertEquals(Arrays.asList("select 1PAY.SYS.DDF01: 6A81"), o.log);
        assertEquals("6A81", ask("00A4000C023F00").substring(0, 4));
    }

    /**
     * Each script command after the second GENERATE AC, with the MAC its
     * issuer computes (ptsim.IssuerHost, javax.crypto) and with one under
     * another MAC key: the card does what it asks, or answers 6988 and does
     * nothing of it, and the terminal reports the script done (20) or its
     * first command failed (11).
     */
    @ParameterizedTest(name = "{0}, {1} MAC key")
    @CsvSource({
        "application block, its", "application block, another",
        "application unblock, its", "application unblock, another",
        "card block, its", "card block, another",
        "pin unblock, its", "pin unblock, another",
        "pin change with the current pin, its", "pin change with the current pin, another",
        "pin change without it, its", "pin change without it, another",
        "put data offline limit, its", "put data offline limit, another",
        "put data record, its", "put data record, another"})
    void eachScriptCommandIsDoneOnlyWithItsIssuersMac(String command, String key) {
        insertOnlineCard();
        boolean right = key.equals("its");
        Scripts script;
        boolean blocked = false;
        switch (command) {
            case "application block":
                script = (host, ac, atc) -> host.applicationBlock(atc, ac);
                break;
            case "application unblock":
                new CardRead(new ContactLink(), 12345).withIssuer(issuer((host, ac, atc) -> IssuerHost.script(
                        IssuerHost.AFTER_SECOND_AC, ID1, host.applicationBlock(atc, ac)))).run("4321");
                blocked = true;
                script = (host, ac, atc) -> host.applicationUnblock(atc, ac);
                break;
            case "card block":
                script = (host, ac, atc) -> host.cardBlock(atc, ac);
                break;
            case "pin unblock":
                // Two wrong PINs (each read declined offline): one try left.
                new CardRead(new ContactLink(), 12345).run("0000");
                new CardRead(new ContactLink(), 12345).run("0000");
                assertTrue(emu.control("iccard card-state").contains("pin-tries=1/3"));
                script = (host, ac, atc) -> host.pinUnblock(atc, ac);
                break;
            case "pin change with the current pin":
                script = (host, ac, atc) -> host.pinChange(atc, ac, "9876", "4321");
                break;
            case "pin change without it":
                script = (host, ac, atc) -> host.pinChange(atc, ac, "9876", null);
                break;
            case "put data offline limit":
                script = (host, ac, atc) -> host.putData(atc, ac, 0x9F54, Emulator.hex("000000050000"));
                break;
            default:
                script = (host, ac, atc) -> host.putData(atc, ac, 0x5F20,
                        "SCRIPTED/NAME".getBytes(StandardCharsets.US_ASCII));
                break;
        }
        CardRead read = new CardRead(new ContactLink(), 12345).withIssuer(issuer(right ? IMK_MAC : ANOTHER_KEY,
                IMK_ENC, (host, ac, atc) -> IssuerHost.script(IssuerHost.AFTER_SECOND_AC, ID1,
                        script.of(host, ac, atc))));
        CardRead.Outcome o = (blocked ? read.forABlockedApplication() : read).run(command.equals("pin unblock")
                ? null : "4321");

        assertEquals((right ? "20" : "11") + "00000001", o.scriptResults, o.log.toString());
        String state = emu.control("iccard card-state");
        assertTrue(state.contains(right ? "script-commands=1 script-failed=0 script-results=72:20"
                : "script-commands=0 script-failed=1 script-results=72:11"), state);
        assertTrue(o.log.contains("script 72 command 1: " + (right ? "9000" : "6988")), o.log.toString());
        if (!right) {
            assertTrue(emu.transcript().contains(": the MAC is wrong, nothing done"), emu.transcript());
        }
        boolean done = right;
        switch (command) {
            case "application block":
            case "application unblock":
                assertEquals(command.equals("application block") == done, state.contains("app-state=blocked"), state);
                break;
            case "card block":
                assertEquals(done, state.startsWith("card=blocked"), state);
                break;
            case "pin unblock":
                assertTrue(state.contains(done ? "pin-tries=3/3" : "pin-tries=1/3"), state);
                break;
            case "pin change with the current pin":
            case "pin change without it":
                o = new CardRead(new ContactLink(), 12345).run("9876");
                assertEquals(done ? "PIN right" : "PIN wrong, 2 tries left", o.pinResult);
                break;
            case "put data offline limit":
                assertEquals("9F5406" + (done ? "000000050000" : "000000000000") + "9000", ask("80CA9F5400"));
                break;
            default:
                String record = ask("00B2010C00");
                String name = CardRead.hex((done ? "SCRIPTED/NAME" : "ONLINE/TEST").getBytes(StandardCharsets.US_ASCII));
                assertTrue(record.contains("5F20" + String.format("%02X", name.length() / 2) + name), record);
                break;
        }
    }

    /** A right MAC over PIN data enciphered under another key: 6A80, and the PIN stays. */
    @Test
    void aNewPinUnderAnotherEncryptionKeyIsRefused() {
        insertOnlineCard();
        CardRead.Outcome o = new CardRead(new ContactLink(), 12345).withIssuer(issuer(IMK_MAC, ANOTHER_KEY,
                (host, ac, atc) -> IssuerHost.script(IssuerHost.AFTER_SECOND_AC, ID1,
                        host.pinChange(atc, ac, "9876", null)))).run("4321");
        assertEquals("1100000001", o.scriptResults);
        assertTrue(o.log.contains("script 72 command 1: 6A80"), o.log.toString());
        assertEquals("PIN right", new CardRead(new ContactLink(), 12345).run("4321").pinResult);
    }

    @Test
    void anEmptySlotIsReported() {
        CardRead.Outcome o = new CardRead(new ContactLink(), 1500).run("1234");
        assertEquals("no card in the contact slot", o.failure);
    }
}

package payment;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;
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

    @Test
    void anEmptySlotIsReported() {
        CardRead.Outcome o = new CardRead(new ContactLink(), 1500).run("1234");
        assertEquals("no card in the contact slot", o.failure);
    }
}

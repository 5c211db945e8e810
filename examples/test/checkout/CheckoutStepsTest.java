package checkout;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;
import ptsim.WithEmulator;

/**
 * How an app team tests its own classes without the terminal: the steps of
 * the checkout run against ptsim.Emulator, which the test programs first (a
 * card in the field, the printer's paper) and reads back afterwards (what
 * crossed the wire, what was printed, what the screen shows). The kit's JUnit
 * extension gives each test a fresh terminal and reports on a failed one; the
 * JVM runs with the emulator's device shim preloaded, the kit's libraries on
 * java.library.path.
 */
@WithEmulator
class CheckoutStepsTest {
    private Emulator emu;

    @BeforeEach
    void terminal(Emulator emulator) {
        emu = emulator;
    }

    @Test
    void aTappedLoyaltyCardGetsThePointsOfTheSale() {
        emu.control("nfc card mifare uid=0A0B0C0D");
        emu.control("nfc block 4 00000064000000000000000000000000"); // 100 points
        Sale sale = Sale.sample(); // total 9.30: 9 points

        LoyaltyCard card = new LoyaltyCard();
        assertTrue(card.open());
        try {
            assertEquals("loyalty card 0A0B0C0D", card.detect(sale));
        } finally {
            card.close();
        }

        assertEquals(109, sale.loyaltyPoints);
        assertTrue(emu.control("nfc block 4").startsWith("00 00 00 6D"), emu.control("nfc block 4"));
        String wire = emu.transcript();
        assertTrue(wire.contains("nfc write"), wire);
        assertFalse(wire.contains("FF FF FF FF FF FF"), "the sector key must not show: " + wire);
    }

    @Test
    void aCardPulledAwayDuringTheWriteIsReported() {
        emu.control("nfc card mifare");
        emu.control("nfc block 4 00000064000000000000000000000000");
        emu.control("fault nfc write result=0 times=1"); // the reader refuses the write
        emu.control("fault nfc seek flag=0 after=1");  // and the card is gone after it
        Sale sale = Sale.sample();

        tap(sale);

        assertEquals(-1, sale.loyaltyPoints);
        assertTrue(sale.problems.get(0).contains("the 9 points of this sale were not saved"),
                sale.problems.toString());
        assertTrue(emu.transcript().contains("!! fault nfc write: result=0"), emu.transcript());
    }

    @Test
    void anUnconfirmedWriteThatReachedTheCardIsNotCreditedTwice() {
        emu.control("nfc card mifare");
        emu.control("nfc block 4 00000064000000000000000000000000");
        // The reader reports the write as failed, but the card took it: the
        // app reads the block back instead of writing the points again.
        emu.control("fault nfc write result=0 times=1");
        Sale sale = Sale.sample();

        tap(sale);

        assertEquals(109, sale.loyaltyPoints, sale.problems.toString());
        assertTrue(sale.problems.isEmpty(), sale.problems.toString());
        assertTrue(emu.control("nfc block 4").startsWith("00 00 00 6D"), emu.control("nfc block 4"));
        String wire = emu.transcript();
        assertEquals(1, wire.split("    nfc write", -1).length - 1, "one write only: " + wire);
    }

    @Test
    void aSeekAnsweredAfterItsWaitGaveUpIsAskedAgain() {
        emu.control("nfc card mifare");
        emu.control("nfc block 4 000000F0000000000000000000000000"); // 240 points
        emu.control("fault nfc seek hold times=1"); // its reply only comes at the release
        Sale sale = Sale.sample();
        LoyaltyCard card = new LoyaltyCard();
        assertTrue(card.open());
        try {
            assertNull(card.detect(sale)); // the wait runs out: no card this round
            assertEquals("1", emu.control("release")); // the late reply lands in the port
            // The next round asks again and finds the card, which the lost
            // seek left selected: the late reply is not taken for its answer.
            assertEquals("loyalty card 5A1F3C7E", card.detect(sale));
        } finally {
            card.close();
        }
        assertEquals(249, sale.loyaltyPoints, sale.problems.toString());
        assertEquals(2, count(emu.transcript(), "    nfc seek"), emu.transcript());
    }

    @Test
    void theStripeReadersLateStopReplyDoesNotHideATappedCard() throws Exception {
        assumeTrue(hasClass("checkout.Swipe"), "this build has no stripe reader step");
        emu.control("nfc card mifare");
        // The stripe reader answers the stop request of its open after the
        // next request on the port has gone out (held until a later request
        // reaches the emulator). The first seek's reply is held too, so that
        // it comes after that late answer, never before it.
        emu.control("fault msr stop hold times=1");
        emu.control("fault nfc seek hold times=1");
        Sale sale = Sale.sample();
        try (LateReplies late = new LateReplies("    msr stop")) {
            assertTrue(new WaitForCard(10).run(sale), sale.problems.toString());
            assertTrue(late.released() >= 2, "replies released: " + late.released());
        }
        assertEquals("loyalty card 5A1F3C7E", sale.card);
        // Found by the first seek: the late answer went to the stripe reader.
        assertEquals(1, count(emu.transcript(), "    nfc seek"), emu.transcript());
    }

    /**
     * Lets out the replies the emulator holds once a request later than the
     * one named has reached it, so that they land in the port after that
     * request went out, as late replies do; a reply held after that is let
     * out as soon as it is held. Bounded by a count of looks at the
     * transcript, not by time.
     */
    private final class LateReplies implements AutoCloseable {
        private final String after;
        private final Thread thread = new Thread(this::run, "late replies");
        private volatile boolean done;
        private volatile int released;

        LateReplies(String after) {
            this.after = after;
            thread.start();
        }

        int released() {
            return released;
        }

        private void run() {
            boolean due = false;
            for (int look = 0; look < 100_000 && !done; look++) {
                int holds = 0;
                boolean seen = false;
                for (String line : emu.transcript().split("\n")) {
                    if (line.contains("!! fault") && line.contains(": hold")) {
                        holds++;
                    } else if (line.contains(" > ")) {
                        due |= seen;
                        seen |= line.contains(after);
                    }
                }
                if (due && released < holds) {
                    released += Integer.parseInt(emu.control("release"));
                }
                try {
                    Thread.sleep(1);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }

        @Override
        public void close() throws InterruptedException {
            done = true;
            thread.join();
        }
    }

    private static int count(String text, String what) {
        return text.split(what, -1).length - 1;
    }

    private static void tap(Sale sale) {
        LoyaltyCard card = new LoyaltyCard();
        assertTrue(card.open());
        try {
            card.detect(sale);
        } finally {
            card.close();
        }
    }

    @Test
    void theReceiptCarriesTheItemsTheTotalAndBothCodes() {
        Sale sale = Sale.sample();
        sale.card = "loyalty card 0A0B0C0D";

        assertTrue(new PrintReceipt().run(sale));

        assertTrue(sale.receiptPrinted, sale.problems.toString());
        String receipt = emu.receipt();
        assertTrue(receipt.contains("\\n2 x Espresso                3.60\\n"), receipt);
        assertTrue(receipt.contains("TOTAL EUR                   9.30"), receipt);
        assertTrue(receipt.contains("receipts.example/s/0042"), receipt);
        assertTrue(receipt.contains("onebar 67 \"400638100042\""), receipt);
    }

    @Test
    void paperOutBeforeTheReceiptPrintsNothingAndSaysSo() {
        emu.control("printer state paper-out");
        Sale sale = Sale.sample();

        assertTrue(new PrintReceipt().run(sale));

        assertFalse(sale.receiptPrinted);
        assertEquals("printer: out of paper before the receipt", sale.problems.get(0));
        assertEquals("", emu.receipt());
    }

    @Test
    void theDisplayShowsTheAmountOnItsBackground() {
        // The customer display joins once the kit has its class and library
        // and the emulator its panel. (Looked up by name only, so that this
        // example builds before they land.)
        assumeTrue(hasClass("checkout.ShowAmount"), "this build has no customer display step");
        assumeTrue(hasDevice("panel"), "this emulator has no customer display panel yet");
        Step show = Checkout.optional("checkout.ShowAmount", Step.class, "android.pt.Cminilcd");

        assertTrue(show.run(Sale.sample()));

        // The panel keeps six bits a colour: 0x102040 is held as it is.
        String corner = emu.control("panel pixel 2 2");
        assertTrue(corner.contains("memory 102040"), "background at (2, 2): " + corner);
        // The amount's glyphs, in its colour (0xFFD040, held as FCD040), cross
        // row 140, half-way down the 72-pixel line that starts at row 100.
        boolean amount = false;
        for (int x = 0; x < 480 && !amount; x++) {
            amount = emu.control("panel pixel " + x + " 140").contains("memory FCD040");
        }
        assertTrue(amount, "no pixel of the amount's colour on row 140");
    }

    private static boolean hasClass(String name) {
        try {
            Class.forName(name);
            return true;
        } catch (ClassNotFoundException e) {
            return false;
        }
    }

    private boolean hasDevice(String name) {
        try {
            emu.control(name + " state");
            return true;
        } catch (IllegalArgumentException e) {
            return false;
        }
    }
}

package checkout;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/**
 * How an app team tests its own classes without the terminal: the steps of
 * the checkout run against ptsim.Emulator, which the test programs first (a
 * card in the field, the printer's paper) and reads back afterwards (what
 * crossed the wire, what was printed, what the screen shows). The JVM runs
 * under umockdev-wrapper, with the kit's libraries on java.library.path.
 */
class CheckoutStepsTest {
    private Emulator emu;

    @BeforeEach
    void openTerminal() {
        emu = new Emulator();
    }

    @AfterEach
    void closeTerminal() {
        emu.close();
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
        assertTrue(emu.control("nfc block 4").startsWith("0000006D"), emu.control("nfc block 4"));
        String wire = emu.transcript();
        assertTrue(wire.contains("nfc write"), wire);
        assertFalse(wire.contains("FF FF FF FF FF FF"), "the sector key must not show: " + wire);
    }

    @Test
    void aCardPulledAwayDuringTheWriteIsReportedAndKeepsItsPoints() {
        emu.control("nfc card mifare");
        emu.control("nfc block 4 00000064000000000000000000000000");
        emu.control("fault nfc write result=0 times=1");
        Sale sale = Sale.sample();

        LoyaltyCard card = new LoyaltyCard();
        assertTrue(card.open());
        try {
            card.detect(sale);
        } finally {
            card.close();
        }

        assertEquals(-1, sale.loyaltyPoints);
        assertTrue(sale.problems.get(0).contains("were not saved"), sale.problems.toString());
        assertTrue(emu.control("nfc block 4").startsWith("00000064"));
        assertTrue(emu.transcript().contains("!! fault nfc write: result=0"), emu.transcript());
    }

    @Test
    void theReceiptCarriesTheItemsTheTotalAndBothCodes() {
        Sale sale = Sale.sample();
        sale.card = "loyalty card 0A0B0C0D";

        assertTrue(new PrintReceipt().run(sale));

        assertTrue(sale.receiptPrinted, sale.problems.toString());
        String receipt = emu.receipt();
        assertTrue(receipt.contains("text \"2 x Espresso                3.60\\n"), receipt);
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
        // The customer display joins once the kit has its class and the
        // emulator its panel model, with a pixel query.
        // (Looked up by name only so that this example builds before it lands.)
        assumeTrue(hasClass("checkout.ShowAmount"), "this build has no customer display step");
        assumeTrue(emu.help().contains("panel pixel"), "the emulator has no panel pixel query yet");
        Step show = Checkout.optional("checkout.ShowAmount", Step.class, "android.pt.Cminilcd");

        assertTrue(show.run(Sale.sample()));

        String corner = emu.control("panel pixel 2 2").trim();
        assertTrue(corner.toUpperCase().contains("102040"), "background at (2, 2): " + corner);
    }

    private static boolean hasClass(String name) {
        try {
            Class.forName(name);
            return true;
        } catch (ClassNotFoundException e) {
            return false;
        }
    }
}

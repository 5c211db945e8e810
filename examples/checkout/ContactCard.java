package checkout;

import android.pt.Ciccard;

/**
 * A contact chip card in the slot: powered up, asked to select the payment
 * application, and powered down again.
 */
final class ContactCard implements CardReader {
    // SELECT by name of the payment application.
    static final byte[] SELECT = {
        0x00, (byte) 0xA4, 0x04, 0x00, 0x07,
        (byte) 0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10, 0x00
    };

    private Ciccard slot;
    private final Unanswered unanswered = new Unanswered("contact slot");

    @Override
    public String kind() {
        return "contact";
    }

    @Override
    public boolean open() {
        System.loadLibrary("iccard_orbe");
        slot = new Ciccard();
        int r = slot.open();
        if (r != 0) {
            System.out.println("  contact slot: open failed, " + Results.describe(r));
            return false;
        }
        return true;
    }

    @Override
    public String detect(Sale sale) {
        if (unanswered.gaveUp()) {
            return null;
        }
        int r = slot.seek();
        if (unanswered.timedOut(r) || r != 0) {
            return null; // no answer, or no card in the slot
        }
        byte[] atr = new byte[64];
        int n = slot.activate(atr);
        if (n <= 0) {
            sale.problem("contact card: no answer to reset, " + Results.describe(n)
                    + "; ask the customer to insert it again");
            return "contact card (unreadable)";
        }
        System.out.println("  contact card, answer to reset " + Results.hex(atr, n));
        byte[] resp = new byte[258];
        n = slot.exeAPDU(SELECT, SELECT.length, resp);
        if (n < 2) {
            sale.problem("contact card: the application was not selected, "
                    + Results.describe(n) + "; the card may have been pulled out");
        } else {
            System.out.println("  select payment application: status " + Results.statusWord(resp, n));
        }
        slot.move();
        return "contact card";
    }

    @Override
    public void close() {
        if (slot != null) {
            slot.close();
        }
    }
}

package checkout;

import android.pt.Cpsam0;

/**
 * The terminal's security module (SAM, slot 1) signs off the payment: it is
 * activated and asked for a challenge, which the acquirer's message carries.
 */
final class SamCheck implements Step {
    static final byte[] GET_CHALLENGE = {0x00, (byte) 0x84, 0x00, 0x00, 0x08};

    @Override
    public String title() {
        return "ask the SAM for a challenge";
    }

    @Override
    public boolean run(Sale sale) {
        System.loadLibrary("sam1_orbe");
        Cpsam0 sam = new Cpsam0();
        int r = sam.open();
        if (r != 0) {
            sale.problem("SAM: open failed, " + Results.describe(r));
            return false;
        }
        try {
            byte[] atr = new byte[64];
            int n = sam.activate(atr);
            if (n <= 0) {
                sale.problem("SAM: not activated, " + (n == 0 ? "no activation data (is a SAM"
                        + " in slot 1?)" : Results.describe(n)));
                return false;
            }
            System.out.println("  SAM activated: " + Results.hex(atr, n));
            byte[] resp = new byte[258];
            n = sam.exeAPDU(GET_CHALLENGE, GET_CHALLENGE.length, resp);
            if (n < 2) {
                sale.problem("SAM: no answer to GET CHALLENGE, " + Results.describe(n));
                return false;
            }
            String sw = Results.statusWord(resp, n);
            if (!sw.equals("9000")) {
                sale.problem("SAM: GET CHALLENGE refused with status " + sw);
                return false;
            }
            sale.samChallenge = Results.hex(resp, n - 2);
            System.out.println("  challenge " + sale.samChallenge);
            return true;
        } finally {
            sam.move();
            sam.close();
        }
    }
}

package payment;

import static payment.CardBench.exchange;
import static payment.CardBench.fromHex;
import static payment.CardBench.median;

/**
 * The time of a first GENERATE AC that asks for a combined signature (CDA),
 * as an app makes it on the emulated terminal: through {@code CiccardEMV},
 * with the GET RESPONSE that the T=0 sample card's 61xx asks for (9F27, 9F36,
 * the 144-byte signature 9F4B, 9F10: 171 bytes back). The baseline, in the
 * same run and interleaved with it: the same GENERATE AC without the bit (the
 * cryptogram in the clear, 33 bytes back). Each is timed alone; the SELECT
 * and GET PROCESSING OPTIONS that start each transaction are not. Run under
 * ptsim with the contact debit card in the slot:
 * {@code ptsim run --scenario examples/payment.scenario -- java ... payment.CdaBench [ROUNDS]}.
 */
public final class CdaBench {
    private CdaBench() {}

    public static void main(String[] args) {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 200;
        ContactLink link = new ContactLink();
        if (!link.powerUp()) {
            System.err.println("CdaBench: no card in the slot (examples/payment.scenario loads one)");
            System.exit(1);
        }
        byte[] select = fromHex("00A4040007A000000999101000");
        byte[] gpo = fromHex("80A80000088306" + "0276A1B2C3D4" + "00");
        String cdol1 = "000000001500" + "000000000000" + "0276" + "0000000000" + "0978" + "261231" + "00"
                + "A1B2C3D4";
        byte[] signed = fromHex("80AE90001D" + cdol1 + "00");
        byte[] plain = fromHex("80AE80001D" + cdol1 + "00");
        long[] cdaTimes = new long[rounds];
        long[] plainTimes = new long[rounds];
        int cdaBytes = 0;
        int plainBytes = 0;
        try {
            for (int i = 0; i < 10; i++) { // warm-up
                transaction(link, select, gpo, signed);
                transaction(link, select, gpo, plain);
            }
            for (int i = 0; i < rounds; i++) {
                long[] t = new long[1];
                cdaBytes = transaction(link, select, gpo, signed, t);
                cdaTimes[i] = t[0];
                plainBytes = transaction(link, select, gpo, plain, t);
                plainTimes[i] = t[0];
            }
        } finally {
            link.close();
        }
        double c = median(cdaTimes) / 1000.0;
        double p = median(plainTimes) / 1000.0;
        System.out.printf("rounds %d%n", rounds);
        System.out.printf("GENERATE AC with CDA (and GET RESPONSE; %d bytes back): median %.0f us%n", cdaBytes, c);
        System.out.printf("GENERATE AC without (and GET RESPONSE; %d bytes back): median %.0f us%n", plainBytes, p);
        System.out.printf("CDA / without: %.2fx%n", c / p);
    }

    private static int transaction(ContactLink link, byte[] select, byte[] gpo, byte[] ac) {
        return transaction(link, select, gpo, ac, new long[1]);
    }

    /** SELECT and GET PROCESSING OPTIONS, then {@code ac} timed into t[0]; the answer's length. */
    private static int transaction(ContactLink link, byte[] select, byte[] gpo, byte[] ac, long[] t) {
        exchange(link, select);
        exchange(link, gpo);
        long t0 = System.nanoTime();
        int n = exchange(link, ac);
        t[0] = System.nanoTime() - t0;
        return n;
    }
}

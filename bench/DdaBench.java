package payment;

import static payment.CardBench.exchange;
import static payment.CardBench.fromHex;
import static payment.CardBench.median;

/**
 * The time of a DDA exchange as an app makes it, on the emulated terminal:
 * INTERNAL AUTHENTICATE with the DDOL's data through {@code CiccardEMV}, and
 * the GET RESPONSE that the T=0 sample card's 61xx asks for (the signed
 * dynamic data, 147 bytes). The baseline, in the same run and interleaved
 * with it: SELECT of the application, also a command with data and its GET
 * RESPONSE, whose answer the card has ready. The difference is the card's
 * signature and the longer answer on the link. Run under ptsim with the
 * contact debit card in the slot:
 * {@code ptsim run --scenario examples/payment.scenario -- java ... payment.DdaBench [ROUNDS]}.
 */
public final class DdaBench {
    private DdaBench() {}

    public static void main(String[] args) {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 200;
        ContactLink link = new ContactLink();
        if (!link.powerUp()) {
            System.err.println("DdaBench: no card in the slot (examples/payment.scenario loads one)");
            System.exit(1);
        }
        byte[] select = CardRead.concat(new byte[] {0x00, (byte) 0xA4, 0x04, 0x00, 0x07},
                fromHex("A0000009991010"), new byte[] {0x00});
        byte[] dda = {0x00, (byte) 0x88, 0x00, 0x00, 0x04, 0x12, 0x34, 0x56, 0x78, 0x00};
        long[] ddaTimes = new long[rounds];
        long[] selectTimes = new long[rounds];
        int ddaBytes = 0;
        try {
            exchange(link, select);
            for (int i = 0; i < 10; i++) { // warm-up
                exchange(link, dda);
                exchange(link, select);
            }
            for (int i = 0; i < rounds; i++) {
                long t0 = System.nanoTime();
                ddaBytes = exchange(link, dda);
                long t1 = System.nanoTime();
                exchange(link, select);
                long t2 = System.nanoTime();
                ddaTimes[i] = t1 - t0;
                selectTimes[i] = t2 - t1;
            }
        } finally {
            link.close();
        }
        double d = median(ddaTimes) / 1000.0;
        double s = median(selectTimes) / 1000.0;
        System.out.printf("rounds %d%n", rounds);
        System.out.printf("DDA exchange (INTERNAL AUTHENTICATE, GET RESPONSE; %d bytes back): median %.0f us%n",
                ddaBytes, d);
        System.out.printf("SELECT of the application (and GET RESPONSE): median %.0f us%n", s);
        System.out.printf("DDA / SELECT: %.2fx%n", d / s);
    }
}

package payment;

/**
 * Reads a payment card on the terminal and prints what it found:
 * {@code java payment.PaymentDemo contact|contactless AMOUNT_IN_CENTS [PIN]}.
 * Run it on the emulator with a sample card, for instance
 * {@code ptsim run --scenario examples/payment.scenario -- java ... payment.PaymentDemo contact 1500 1234}.
 */
public final class PaymentDemo {
    private PaymentDemo() {}

    public static void main(String[] args) {
        if (args.length < 2 || !(args[0].equals("contact") || args[0].equals("contactless"))) {
            System.err.println("usage: PaymentDemo contact|contactless AMOUNT_IN_CENTS [PIN]");
            System.exit(2);
        }
        CardLink link = args[0].equals("contact") ? new ContactLink() : new ContactlessLink();
        CardRead.Outcome o = new CardRead(link, Long.parseLong(args[1])).run(args.length > 2 ? args[2] : null);
        for (String line : o.log) {
            System.out.println("  " + line);
        }
        if (o.failure != null) {
            System.out.println("card read failed: " + o.failure);
            System.exit(1);
        }
        System.out.println("application " + o.aid + ", PAN ending " + last4(o.pan) + ", " + o.pinResult);
        System.out.println("cryptograms " + String.join(" then ", o.cryptogramTypes) + ", ATC "
                + String.format("%04X", o.atc));
    }

    /** Only the last four digits of a PAN are shown. */
    private static String last4(String pan) {
        return pan.length() <= 4 ? pan : pan.substring(pan.length() - 4);
    }
}

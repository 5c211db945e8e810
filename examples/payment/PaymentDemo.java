package payment;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.GeneralSecurityException;

/**
 * Reads a payment card on the terminal and prints what it found:
 * {@code java payment.PaymentDemo contact|contactless AMOUNT_IN_CENTS [PIN]}.
 * Run it on the emulator with a sample card, for instance
 * {@code ptsim run --scenario examples/payment.scenario -- java ... payment.PaymentDemo contact 1500 1234}.
 * Offline data authentication checks against the CA public keys and the
 * revocation list in the system properties {@code payment.ca} and
 * {@code payment.revoked} (default: the kit's test CA, examples/cards/ca-public-keys.txt
 * and ca-revoked.txt from the repository's top folder).
 */
public final class PaymentDemo {
    private PaymentDemo() {}

    public static void main(String[] args) {
        if (args.length < 2 || !(args[0].equals("contact") || args[0].equals("contactless"))) {
            System.err.println("usage: PaymentDemo contact|contactless AMOUNT_IN_CENTS [PIN]");
            System.exit(2);
        }
        CardLink link = args[0].equals("contact") ? new ContactLink() : new ContactlessLink();
        CardRead read = new CardRead(link, Long.parseLong(args[1]));
        Path ca = Paths.get(System.getProperty("payment.ca", "examples/cards/ca-public-keys.txt"));
        Path revoked = Paths.get(System.getProperty("payment.revoked", "examples/cards/ca-revoked.txt"));
        try {
            read.withAuthority(OfflineAuth.Authority.load(ca, Files.exists(revoked) ? revoked : null));
        } catch (IOException | GeneralSecurityException e) {
            System.out.println("no CA public keys (" + e.getMessage() + "): no offline authentication");
        }
        CardRead.Outcome o = read.run(args.length > 2 ? args[2] : null);
        for (String line : o.log) {
            System.out.println("  " + line);
        }
        if (o.failure != null) {
            System.out.println("card read failed: " + o.failure);
            System.exit(1);
        }
        System.out.println("offline authentication: " + o.oda);
        for (String line : o.odaVerified) {
            System.out.println("  " + line);
        }
        System.out.println("application " + o.aid + ", PAN ending " + last4(o.pan) + ", " + o.pinResult
                + (o.pinMethod.isEmpty() ? "" : " (" + o.pinMethod + ")"));
        System.out.println("cryptograms " + String.join(" then ", o.cryptogramTypes) + ", ATC "
                + String.format("%04X", o.atc));
    }

    /** Only the last four digits of a PAN are shown. */
    private static String last4(String pan) {
        return pan.length() <= 4 ? pan : pan.substring(pan.length() - 4);
    }
}

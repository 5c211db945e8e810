package checkout;

/**
 * A checkout at the counter, start to end: the amount on the customer
 * display, the customer's card (tapped, inserted or swiped), the SAM's
 * challenge, the sale counted in code store A, the receipt, and a thank-you.
 *
 * <pre>
 *   java -Djava.library.path=LIBS -cp CLASSES checkout.Checkout [--wait-seconds N]
 * </pre>
 *
 * Exit status: 0 when every step did its part, 3 when the sale went through
 * with problems (listed at the end), 1 when a step stopped it.
 *
 * <p>The steps are looked up by name, so that the app builds and runs on a kit
 * that lacks some of the libraries: a step whose kit class is not there, or
 * whose library is not built, is skipped with a message.
 */
public final class Checkout {
    /** How long WaitForCard waits for a card. */
    static int cardWaitSeconds = 30;

    private static final String[][] STEPS = {
        // step class, the kit class it needs
        {"checkout.ShowAmount", "android.pt.Cminilcd"},
        {"checkout.WaitForCard", "android.pt.Cmifare"},
        {"checkout.SamCheck", "android.pt.Cpsam0"},
        {"checkout.CountSale", "android.pt.VanAcode"},
        {"checkout.PrintReceipt", "android.pt.Cprinter"},
        {"checkout.ThankCustomer", "android.pt.Cminilcd"},
    };

    private Checkout() {}

    public static void main(String[] args) {
        System.setProperty("java.awt.headless", "true"); // glyphs are drawn off screen
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--wait-seconds") && i + 1 < args.length) {
                cardWaitSeconds = Integer.parseInt(args[++i]);
            } else {
                System.err.println("usage: checkout.Checkout [--wait-seconds N]");
                System.exit(2);
            }
        }
        Sale sale = Sale.sample();
        System.out.println("checkout: sale " + sale.number + ", " + sale.items.size()
                + " items, total " + Sale.money(sale.totalCents()) + " EUR");
        for (int n = 0; n < STEPS.length; n++) {
            String[] s = STEPS[n];
            String head = "[" + (n + 1) + "/" + STEPS.length + "] ";
            Step step = optional(s[0], Step.class, s[1], head);
            if (step == null) {
                continue;
            }
            System.out.println(head + step.title());
            try {
                if (!step.run(sale)) {
                    System.out.println("checkout stopped: " + step.title() + " failed");
                    summary(sale);
                    System.exit(1);
                }
            } catch (UnsatisfiedLinkError e) {
                System.out.println("  skipped: its library is not built (" + e.getMessage() + ")");
            }
        }
        summary(sale);
        System.exit(sale.problems.isEmpty() ? 0 : 3);
    }

    /**
     * An instance of `className` as a `type`, or null (having said so) when the
     * class is not in this build because the kit lacks `kitClass`.
     */
    static <T> T optional(String className, Class<T> type, String kitClass) {
        return optional(className, type, kitClass, "  ");
    }

    /** The same, the message after `lead`. */
    static <T> T optional(String className, Class<T> type, String kitClass, String lead) {
        try {
            return type.cast(Class.forName(className).getDeclaredConstructor().newInstance());
        } catch (ClassNotFoundException | NoClassDefFoundError e) {
            System.out.println(lead + "skipped " + className.replace("checkout.", "") + ": this kit has no "
                    + kitClass + " yet");
            return null;
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(className + ": " + e, e);
        }
    }

    private static void summary(Sale sale) {
        System.out.println("summary: paid with " + (sale.card.isEmpty() ? "nothing" : sale.card)
                + "; receipt " + (sale.receiptPrinted ? "printed" : "NOT printed")
                + (sale.loyaltyPoints >= 0 ? "; loyalty points " + sale.loyaltyPoints : "")
                + (sale.visit >= 0 ? "; terminal sale no. " + sale.visit : ""));
        for (String p : sale.problems) {
            System.out.println("problem: " + p);
        }
    }
}

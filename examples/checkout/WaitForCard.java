package checkout;

import java.util.ArrayList;
import java.util.List;

/**
 * Waits for the customer's card on every reader this terminal has: a tap on
 * the contactless reader, a card in the contact slot, or a swipe.
 */
final class WaitForCard implements Step {
    static final int ROUND_MS = 200;

    private final int waitSeconds;

    WaitForCard() {
        this(Checkout.cardWaitSeconds);
    }

    WaitForCard(int waitSeconds) {
        this.waitSeconds = waitSeconds;
    }

    @Override
    public String title() {
        return "wait for the customer's card";
    }

    @Override
    public boolean run(Sale sale) {
        List<CardReader> readers = new ArrayList<>();
        for (CardReader r : new CardReader[] {
                new LoyaltyCard(), new ContactCard(),
                Checkout.optional("checkout.Swipe", CardReader.class, "android.pt.Cmsr")}) {
            if (r == null) {
                continue;
            }
            try {
                if (r.open()) {
                    readers.add(r);
                }
            } catch (UnsatisfiedLinkError e) {
                System.out.println("  " + r.kind() + " reader skipped: its library is not built ("
                        + e.getMessage() + ")");
            }
        }
        try {
            if (readers.isEmpty()) {
                sale.problem("no card reader could be opened");
                return false;
            }
            StringBuilder kinds = new StringBuilder();
            for (CardReader r : readers) {
                kinds.append(kinds.length() == 0 ? "" : ", ").append(r.kind());
            }
            System.out.println("  waiting up to " + waitSeconds + " s for a card (" + kinds + ")");
            // A round asks every reader once and takes about ROUND_MS: a
            // reader that waits for its card (the stripe reader) paces it.
            int waiting = 0;
            for (CardReader r : readers) {
                waiting += r.waitsMs();
            }
            List<CardReader> round = roundOrder(readers);
            long deadline = System.nanoTime() + waitSeconds * 1_000_000_000L;
            do {
                for (CardReader r : round) {
                    String card = r.detect(sale);
                    if (card != null) {
                        sale.card = card;
                        return true;
                    }
                }
                if (waiting < ROUND_MS) {
                    sleep(ROUND_MS - waiting);
                }
            } while (System.nanoTime() < deadline);
            sale.problem("no card within " + waitSeconds + " s; the sale is not paid");
            return false;
        } finally {
            for (CardReader r : readers) {
                r.close();
            }
        }
    }

    /**
     * The readers in the order a round asks them: first those whose open left
     * replies on the way (see CardReader.leavesRepliesAfterOpen), then the
     * others in the order they were opened. The readers share one UART, and
     * a reply wait takes the first frame it reads as its answer: had the
     * contactless seek been the first request after the stripe reader's open,
     * a stop reply that reached the port after the seek went out would have
     * been the seek's answer, a foreign one, and a card in the field would
     * have read as none.
     */
    static List<CardReader> roundOrder(List<CardReader> opened) {
        List<CardReader> round = new ArrayList<>();
        for (CardReader r : opened) {
            if (r.leavesRepliesAfterOpen()) {
                round.add(r);
            }
        }
        for (CardReader r : opened) {
            if (!r.leavesRepliesAfterOpen()) {
                round.add(r);
            }
        }
        return round;
    }

    private static void sleep(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}

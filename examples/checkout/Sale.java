package checkout;

import java.util.ArrayList;
import java.util.List;

/** The basket being paid for, and what the steps learnt on the way. */
final class Sale {
    static final class Item {
        final String name;
        final int quantity;
        final int unitCents;

        Item(String name, int quantity, int unitCents) {
            this.name = name;
            this.quantity = quantity;
            this.unitCents = unitCents;
        }

        int cents() {
            return quantity * unitCents;
        }
    }

    final String number;
    final List<Item> items = new ArrayList<>();

    // Filled in by the steps.
    String card = "";            // how the customer paid: "loyalty card 5A1F3C7E" ...
    int loyaltyPoints = -1;      // points on the card after this sale, -1: none saved
    String samChallenge = "";    // the SAM's challenge, in hex, when it answered
    int visit = -1;              // this terminal's sale counter, -1: not counted
    boolean receiptPrinted = false;
    final List<String> problems = new ArrayList<>();

    Sale(String number) {
        this.number = number;
    }

    Sale add(String name, int quantity, int unitCents) {
        items.add(new Item(name, quantity, unitCents));
        return this;
    }

    int totalCents() {
        int sum = 0;
        for (Item i : items) {
            sum += i.cents();
        }
        return sum;
    }

    static String money(int cents) {
        return String.format("%d.%02d", cents / 100, cents % 100);
    }

    /** A sale to run when no basket is given: three items of a small cafe. */
    static Sale sample() {
        return new Sale("0042")
                .add("Espresso", 2, 180)
                .add("Croissant", 1, 220)
                .add("Orange juice", 1, 350);
    }

    void problem(String what) {
        problems.add(what);
        System.out.println("  ! " + what);
    }
}

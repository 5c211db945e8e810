package checkout;

/** Shows the amount to pay on the customer display, and asks for the card. */
final class ShowAmount implements Step {
    @Override
    public String title() {
        return "show the amount on the customer display";
    }

    @Override
    public boolean run(Sale sale) {
        CustomerDisplay d = CustomerDisplay.get();
        if (d == null) {
            return true; // a sale goes on without the display
        }
        d.clear();
        d.centred("Total", 40, 36, false, CustomerDisplay.TEXT);
        d.centred(Sale.money(sale.totalCents()) + " EUR", 100, 72, true, CustomerDisplay.AMOUNT);
        d.centred("Tap, insert or swipe your card", 240, 24, false, CustomerDisplay.TEXT);
        System.out.println("  shown: " + Sale.money(sale.totalCents()) + " EUR");
        return true;
    }
}

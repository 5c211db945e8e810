package checkout;

/** Thanks the customer on the display, with what the sale did for them. */
final class ThankCustomer implements Step {
    @Override
    public String title() {
        return "thank the customer on the display";
    }

    @Override
    public boolean run(Sale sale) {
        CustomerDisplay d = CustomerDisplay.get();
        if (d == null) {
            return true; // a sale goes on without the display
        }
        d.clear();
        d.centred("Thank you!", 60, 64, true, CustomerDisplay.AMOUNT);
        String second = sale.loyaltyPoints >= 0 ? "Your points: " + sale.loyaltyPoints
                : sale.receiptPrinted ? "Have a nice day" : "Please ask for your receipt";
        d.centred(second, 180, 32, false, CustomerDisplay.TEXT);
        System.out.println("  shown: Thank you! / " + second);
        return true;
    }
}

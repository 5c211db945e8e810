package checkout;

/** One step of the checkout. Each step opens the peripherals it needs and closes them again. */
interface Step {
    /** What the step does, as the cashier's log shows it ("print the receipt"). */
    String title();

    /**
     * Runs the step for this sale. Returns false when the checkout cannot go on
     * (the step has said why); a step that cannot do its part but need not stop
     * the sale says so and returns true.
     */
    boolean run(Sale sale);
}

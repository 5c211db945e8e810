package checkout;

/**
 * A reader's reply waits that ran out one after the other. One that runs
 * out is a reply later than its budget (a busy controller, a lost frame),
 * and the next call is answered again: the reader is asked in the next round
 * as before. Only a reader that has not answered LIMIT times in a row is
 * taken to be absent and is not asked again, so that it no longer stretches
 * every round by its budget.
 */
final class Unanswered {
    static final int LIMIT = 3;

    private final String reader;
    private int inARow;

    Unanswered(String reader) {
        this.reader = reader;
    }

    /** Whether the reader is no longer asked. */
    boolean gaveUp() {
        return inARow >= LIMIT;
    }

    /**
     * Takes the result of a call to the reader: for -2 says so and returns
     * true, for any other result (the reader answered) starts the count again.
     */
    boolean timedOut(int result) {
        if (result != -2) {
            inARow = 0;
            return false;
        }
        inARow++;
        System.out.println("  " + reader + ": " + Results.describe(result)
                + (gaveUp() ? "; not asked again (" + inARow + " times in a row)"
                        : "; asked again in the next round"));
        return true;
    }
}

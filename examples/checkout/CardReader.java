package checkout;

/** One way a customer presents a card: tapped, inserted or swiped. */
interface CardReader {
    /** "contactless", "contact", "stripe". */
    String kind();

    /** Loads the reader's library and opens it; false (having said why) when it cannot. */
    boolean open();

    /**
     * Looks for a card once, without waiting long. When one is there, does what
     * this sale needs with it and returns what the receipt should say about it;
     * null when there is no card.
     */
    String detect(Sale sale);

    /**
     * Whether open() sends requests whose replies it does not wait for. Those
     * replies come a little later, into the port that the readers share, and
     * the next reply wait on that port reads them: a round of the wait then
     * asks this reader first, so that its own call takes them in (as "not the
     * expected reply", which is no card) rather than another reader's.
     */
    default boolean leavesRepliesAfterOpen() {
        return false;
    }

    /** How long one detect waits for a card itself, in milliseconds (most readers: 0). */
    default int waitsMs() {
        return 0;
    }

    void close();
}

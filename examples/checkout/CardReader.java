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

    /** How long one detect waits for a card itself, in milliseconds (most readers: 0). */
    default int waitsMs() {
        return 0;
    }

    void close();
}

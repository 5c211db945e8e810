package payment;

/** One command APDU to the card, its response APDU (data and status word) back. */
interface CardLink {
    /** Where the card is ("contact slot", "contactless field"). */
    String name();

    /** Powers the card up; false when there is none or it does not answer. */
    boolean powerUp();

    /** The card's response to {@code apdu}, or null when the reader did not carry it. */
    byte[] transmit(byte[] apdu);

    /** Powers the card down and closes the reader. */
    void close();
}

package android.pt;

/**
 * The contact IC card slot of the terminal: module 7 of the peripheral
 * controller, served on {@code /dev/ttyMT3} at 115200 baud. Native methods of
 * {@code libiccard_orbe}; {@link CiccardEMV} drives the same slot in EMV mode.
 *
 * <p>A session is {@link #open()}, {@link #seek()} until a card is in,
 * {@link #activate(byte[])}, any number of {@link #exeAPDU(byte[], int, byte[])},
 * {@link #move()}, {@link #close()}. The library enforces no order; the slot
 * answers each command on its own terms. Each method but {@code close} sends
 * one request and waits for one reply, polling the port every 1 ms: up to
 * 1000 polls (about one second), 2000 for {@code activate} and 3000 for
 * {@code exeAPDU}, blocking the calling thread; call them from a worker
 * thread, one at a time. {@code /dev/ttyMT3} is shared with the PSAM slots,
 * the contactless reader and the magnetic stripe reader: keep one request in
 * flight on it across all their classes.
 *
 * <p>Results: 0 or a count on success; -1 when the port is not open, an
 * argument is unusable (nothing is sent then), the request could not be
 * written, or the reply was not the expected one; -2 when no reply came in
 * time. A failed call leaves the caller's arrays unchanged.
 */
public class Ciccard {
    /** A slot handle; nothing is opened until {@link #open()}. */
    public Ciccard() {
    }

    /**
     * Opens {@code /dev/ttyMT3} at 115200 baud and switches the slot to IC
     * card mode: command 72 with an empty body; the reply's result byte is not
     * examined. For bring-up, the write's result ("tomsen SentPacket_ret  =
     * N") and every read of the wait with each byte it brought ("tomsen  =
     * N", "Page 0xNN") go to the Android debug log under the tag
     * {@code kelvo_jni}. The port stays open when the mode command fails:
     * call {@link #close()} all the same.
     *
     * @return 0 when the slot accepted the mode command; -1 when the port
     *     cannot be opened, the request was not written or the reply was
     *     refused, echoes another command or comes from another module; -2
     *     when no reply came within 1000 polls
     */
    public native int open();

    /**
     * Closes the port. Sends nothing.
     *
     * @return 0, also when the port was not open
     */
    public native int close();

    /**
     * Asks whether a card is in the slot: command 64 with an empty body. The
     * slot answers result byte 1 when a card is in and 0 when not; the
     * emulated slot is empty until {@code iccard insert} and again after
     * {@code iccard remove}.
     *
     * @return 0 when a card is in the slot (result byte 1); -1 when there is
     *     none (result byte 0), when the port is not open, or when the reply
     *     was refused, echoes another command or comes from another module;
     *     -2 when no reply came within 1000 polls
     */
    public native int seek();

    /**
     * Powers the card up: command 65 with an empty body, waiting up to 2000
     * polls (about two seconds), and copies the card's answer to reset into
     * {@code atr} from index 0. The reply's result byte is not examined: the
     * emulated slot answers an empty slot with result byte 0 and no data,
     * which gives 0, so a result of 0 means no answer to reset (no card, or
     * one that did not answer). After it the emulated card takes APDUs.
     *
     * @param atr receives the answer to reset; it must hold all of it (a
     *     longer answer is refused whole: -1, {@code atr} unchanged)
     * @return the number of answer-to-reset bytes (0 to 2039); -1 when the
     *     port is not open, {@code atr} is null, the reply was refused, echoes
     *     another command or module, carries no result byte or does not fit
     *     {@code atr}; -2 when no reply came within 2000 polls
     */
    public native int activate(byte[] atr);

    /**
     * Sends one command APDU to the card (command 66, the APDU as the body,
     * unchanged), waiting up to 3000 polls (about three seconds), and copies
     * the card's response APDU, status word included, into {@code resp} from
     * index 0. The library neither parses the APDU nor the response: a 61xx
     * or 6Cxx status word comes back as it is, for the app to follow up. The
     * emulated card answers once powered by {@link #activate(byte[])}, by its
     * {@code iccard apdu} rules (6D00 when none matches), and refuses (result
     * byte 0) when the slot is empty or the card is not powered.
     *
     * @param apdu the command APDU
     * @param len the number of bytes of {@code apdu} to send, 0 to 2040 and
     *     at most {@code apdu.length}; other values return -1 with nothing sent
     * @param resp receives the response APDU; it must hold all of it (a longer
     *     response is refused whole: -1, {@code resp} unchanged)
     * @return the number of response bytes; -1 when the port is not open, an
     *     array is null, {@code len} is out of range, the reply was refused,
     *     echoes another command or module, has a result byte other than 1 or
     *     does not fit {@code resp}; -2 when no reply came within 3000 polls
     */
    public native int exeAPDU(byte[] apdu, int len, byte[] resp);

    /**
     * Ends the card session: command 67 with an empty body; the reply's result
     * byte is not examined. The emulated slot powers the card down; it stays
     * in the slot, and {@link #activate(byte[])} powers it up again.
     *
     * @return 0 when the slot accepted the request; -1 when the port is not
     *     open or the reply was refused, echoes another command or comes from
     *     another module; -2 when no reply came within 1000 polls
     */
    public native int move();
}

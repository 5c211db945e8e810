package android.pt;

/**
 * The contact IC card slot of the terminal in EMV mode: module 7 of the
 * peripheral controller, served on {@code /dev/ttyMT3} at 115200 baud. Native
 * methods of {@code libiccardemv_orbe}, which also exports the C function
 * {@code switch_enter_iccard} (the IC card mode command on its own).
 *
 * <p>The same slot and session as {@link Ciccard}, with three differences:
 * {@link #open()} switches the slot to IC card mode and then to EMV mode,
 * {@link #activate()} returns no answer to reset but requires the slot's
 * success, and {@link #exeAPDU(byte[], int, byte[])} waits 1000 polls instead
 * of 3000. Nothing is logged. Each method but {@code close} sends one request
 * and waits for one reply, polling the port every 1 ms, blocking the calling
 * thread; call them from a worker thread, one at a time, and keep one request
 * in flight on {@code /dev/ttyMT3} across every class that uses it.
 *
 * <p>Results: 0 or a count on success; -1 when the port is not open, an
 * argument is unusable (nothing is sent then), the request could not be
 * written, or the reply was not the expected one; -2 when no reply came in
 * time. A failed call leaves the caller's arrays unchanged.
 */
public class CiccardEMV {
    /** A slot handle; nothing is opened until {@link #open()}. */
    public CiccardEMV() {
    }

    /**
     * Opens {@code /dev/ttyMT3} at 115200 baud, then sends command 72 (IC card
     * mode) and, once that is accepted, command 78 (EMV mode), each with an
     * empty body and a wait of up to 1000 polls; the result bytes are not
     * examined. The emulated slot accepts both and reports
     * {@code mode=emv} in {@code iccard state}. The port stays open when a
     * mode command fails: call {@link #close()} all the same.
     *
     * @return 0 when both mode commands were accepted; otherwise the first
     *     failure: -1 when the port cannot be opened, a request was not
     *     written or a reply was refused, echoes another command or comes from
     *     another module (command 78 is then not sent after a failed 72); -2
     *     when a reply did not come
     */
    public native int open();

    /**
     * Closes the port. Sends nothing.
     *
     * @return 0, also when the port was not open
     */
    public native int close();

    /**
     * Asks whether a card is in the slot: command 64 with an empty body, as
     * {@link Ciccard#seek()}.
     *
     * @return 0 when a card is in the slot (result byte 1); -1 when there is
     *     none (result byte 0), when the port is not open, or when the reply
     *     was refused, echoes another command or comes from another module;
     *     -2 when no reply came within 1000 polls
     */
    public native int seek();

    /**
     * Powers the card up: command 65 with an empty body, waiting up to 2000
     * polls (about two seconds). The answer to reset is not handed back. The
     * emulated slot answers result byte 1 for a card and 0 for an empty slot.
     *
     * @return 0 when the card was powered (result byte 1); -1 when the port
     *     is not open, the slot is empty (result byte 0), or the reply was
     *     refused, echoes another command or comes from another module; -2
     *     when no reply came within 2000 polls
     */
    public native int activate();

    /**
     * Sends one command APDU to the card (command 66, the APDU as the body,
     * unchanged), waiting up to 1000 polls, and copies the card's response
     * APDU, status word included, into {@code resp} from index 0, as
     * {@link Ciccard#exeAPDU(byte[], int, byte[])} does.
     *
     * @param apdu the command APDU
     * @param len the number of bytes of {@code apdu} to send, 0 to 2040 and
     *     at most {@code apdu.length}; other values return -1 with nothing sent
     * @param resp receives the response APDU; it must hold all of it (a longer
     *     response is refused whole: -1, {@code resp} unchanged)
     * @return the number of response bytes; -1 when the port is not open, an
     *     array is null, {@code len} is out of range, the reply was refused,
     *     echoes another command or module, has a result byte other than 1 or
     *     does not fit {@code resp}; -2 when no reply came within 1000 polls
     */
    public native int exeAPDU(byte[] apdu, int len, byte[] resp);

    /**
     * Ends the card session: command 67 with an empty body; the reply's result
     * byte is not examined. The emulated slot powers the card down; it stays
     * in the slot.
     *
     * @return 0 when the slot accepted the request; -1 when the port is not
     *     open or the reply was refused, echoes another command or comes from
     *     another module; -2 when no reply came within 1000 polls
     */
    public native int move();
}

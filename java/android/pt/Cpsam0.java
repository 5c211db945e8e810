package android.pt;

/**
 * PSAM slot 1 of the terminal: module 8 of the peripheral controller,
 * served on {@code /dev/ttyMT3} at 115200 baud. Native methods of
 * {@code libsam1_orbe}.
 *
 * <p>A session is {@link #open()}, {@link #activate(byte[])}, any number of
 * {@link #exeAPDU(byte[], int, byte[])}, {@link #move()}, {@link #close()}.
 * Each method but {@code open} and {@code close} sends one request and waits
 * for one reply for up to 1000 polls of the port, 1 ms apart (about one
 * second), blocking the calling thread; call them from a worker thread, one
 * at a time. The PSAM slots, the contact and contactless card readers and the
 * magnetic stripe reader share {@code /dev/ttyMT3}: keep one request in flight
 * on it across all their classes.
 *
 * <p>Results: 0 or a count on success; -1 when the port is not open, an
 * argument is unusable (nothing is sent then), the request could not be
 * written, or the reply was not the expected one; -2 when no reply came
 * within the 1000 polls. A failed call leaves the caller's arrays unchanged.
 */
public class Cpsam0 {
    /** A slot handle; nothing is opened until {@link #open()}. */
    public Cpsam0() {
    }

    /**
     * Opens {@code /dev/ttyMT3} at 115200 baud, raw and non-blocking. Sends
     * nothing to the slot. Opening again closes the descriptor of the earlier
     * open.
     *
     * @return 0 when the port is open; -1 when it cannot be opened
     */
    public native int open();

    /**
     * Closes the port. Sends nothing.
     *
     * @return 0, also when the port was not open
     */
    public native int close();

    /**
     * Activates the SAM: sends command 129 with an empty body and, when the
     * slot accepts it with result byte 1, copies the SAM's activation data
     * into {@code data} from index 0. The emulated slot answers with the
     * activation data set by {@code sam8 atr}, and refuses (result byte
     * 0) while its SAM is taken out ({@code sam8 remove}).
     *
     * <p>On failure one line goes to the Android debug log under the tag
     * {@code kelvo_jni}: "ret fail" (not written), "flag fail", "cmd fail" or
     * "mode1 fail" (a reply refused, for another command, from another module).
     *
     * @param data receives the activation data; it must hold all of them
     *     (longer data are refused whole: -1, {@code data} unchanged)
     * @return the number of activation data bytes (0 to 2039); -1 when the
     *     port is not open, {@code data} is null, the reply was refused,
     *     echoes another command or module, has a result byte other than 1 or
     *     does not fit {@code data}; -2 when no reply came
     */
    public native int activate(byte[] data);

    /**
     * Sends one command APDU to the SAM (command 130, the APDU as the body,
     * unchanged) and copies the response APDU, status word included, into
     * {@code resp} from index 0. The library neither parses the APDU nor the
     * response. The emulated SAM answers after {@link #activate(byte[])} by
     * its {@code sam8 apdu} rules (6D00 when none matches) and refuses
     * (result byte 0) before activation or after {@link #move()}.
     *
     * @param apdu the command APDU
     * @param len the number of bytes of {@code apdu} to send, 0 to 2040 and
     *     at most {@code apdu.length}; other values return -1 with nothing sent
     * @param resp receives the response APDU; it must hold all of it (a longer
     *     response is refused whole: -1, {@code resp} unchanged)
     * @return the number of response bytes; -1 when the port is not open, an
     *     array is null, {@code len} is out of range, the reply was refused,
     *     echoes another command or module, has a result byte other than 1 or
     *     does not fit {@code resp}; -2 when no reply came
     */
    public native int exeAPDU(byte[] apdu, int len, byte[] resp);

    /**
     * Ends the SAM session: sends command 131 with an empty body. The result
     * byte of the reply is not examined. The emulated SAM is deactivated:
     * {@link #exeAPDU(byte[], int, byte[])} is refused until the next
     * {@link #activate(byte[])}.
     *
     * <p>On failure one line goes to the Android debug log under the tag
     * {@code kelvo_jni}: "FAIL" (not written), "FLAG FAIL", "CMD FAIL" or
     * "MODE1 FAIL".
     *
     * @return 0 when the slot accepted the request; -1 when the port is not
     *     open or the reply was refused, echoes another command or comes from
     *     another module; -2 when no reply came
     */
    public native int move();
}

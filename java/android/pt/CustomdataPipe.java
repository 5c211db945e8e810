package android.pt;

/**
 * Custom data pipe: an arbitrary byte string to the peripheral controller
 * (module 11, command 51, on UART 2 at 3,500,000 baud) and the reply body
 * back, carried without interpretation. Native methods of libdatapipe_orbe;
 * every method logs at debug priority with the tag {@code kelvo_jni}.
 */
public class CustomdataPipe {
    /**
     * Opens {@code /dev/ttyMT2} at 3,500,000 baud, raw 8-N-1.
     *
     * @return 0 when the port opened and was set up; -1 otherwise
     */
    public native int open();

    /**
     * Closes the port.
     *
     * @return 0 when the port is closed (also when it was never open); -1
     *     otherwise
     */
    public native int close();

    /**
     * Sends the first {@code len} bytes of {@code request} as the body of
     * command 51 and waits up to about five seconds (5000 polls) for a reply
     * frame. Flag, module and command echo of the reply are not checked.
     *
     * @param request the body to send; must not be null
     * @param len 0 to 1016, and no more than {@code request.length}
     * @param reply receives the reply body from its result byte on (the
     *     frame from offset 7 up to its checksum); must not be null and must
     *     hold all of it
     * @return the number of bytes copied into {@code reply} (0 for a reply
     *     without a body); -1 when an argument is refused (nothing sent), the
     *     port is not open, the request was not written, or the reply body
     *     does not fit in {@code reply}, which is then left as it was; -2
     *     when no reply came
     */
    public native int sent(byte[] request, int len, byte[] reply);
}

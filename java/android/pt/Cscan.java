package android.pt;

/**
 * Barcode scanner (controller module 12 on UART 2) and three GPIO switches of
 * the terminal. Native methods of libscan_orbe.
 *
 * <p>Scans are fire-and-forget: a request is written and no reply is read.
 * Every method logs what it did at error priority with the tag
 * {@code kelvo_jni}, except a failed {@link #open()} and a scan refused for a
 * negative argument.
 */
public class Cscan {
    /**
     * Opens {@code /dev/ttyMT2} at 3,500,000 baud, raw 8-N-1.
     *
     * @return 1 when the port opened and was set up; -1 otherwise
     */
    public native int open();

    /**
     * Closes the port opened by {@link #open()}; a later {@link #open()}
     * opens it again. Nothing is sent.
     *
     * @return -1, always
     */
    public native int close();

    /**
     * Starts a scan: command 113 with an empty body (an 8-byte frame). No
     * reply is awaited; whatever the controller answers stays in the port.
     *
     * @param data not read and not written; may be null
     * @param mode 0 or more; a negative value refuses the call
     * @return -3 when {@code mode} is negative (nothing sent, nothing
     *     logged); -1 otherwise, whether or not the request was written
     */
    public native int scan(byte[] data, int mode);

    /**
     * Starts a scan with a mode byte: command 113 with the body 0x00 and the
     * low byte of {@code mode} (a 10-byte frame). No reply is awaited.
     *
     * @param data not read and not written; may be null
     * @param mode 0 or more; its low byte is sent (300 sends 0x2C)
     * @return -3 when {@code mode} is negative (nothing sent, nothing
     *     logged); otherwise the number of bytes written: 10, or 0 when the
     *     port is not open or the write failed
     */
    public native int scan2(byte[] data, int mode);

    /**
     * Cancels a scan: command 114 with an empty body. No reply is awaited.
     *
     * @return the number of bytes written: 8, or 0 when the port is not open
     *     or the write failed
     */
    public native int cancelScan();

    /**
     * Drives GPIO line 79 high and line 21 low, both as outputs, through the
     * GPIO driver, which it opens and closes for the call. The port need not
     * be open.
     *
     * @return -1, always; a GPIO driver that cannot be opened or refuses a
     *     request makes the line requests fail quietly
     */
    public native int setGpio();

    /**
     * Drives GPIO line 79 low and line 21 high, both as outputs, opening and
     * closing the GPIO driver for the call.
     *
     * @return -1, always
     */
    public native int setGpio2();

    /**
     * Drives GPIO line 80 (the Ethernet line) high as an output, opening and
     * closing the GPIO driver for the call.
     *
     * @return -1, always
     */
    public native int setEthernetGpioHigh();

    /**
     * Drives GPIO line 80 (the Ethernet line) low as an output, opening and
     * closing the GPIO driver for the call.
     *
     * @return -1, always
     */
    public native int setEthernetGpioLow();
}

package android.pt;

/**
 * Code store C: a byte string kept by the peripheral controller (module 11,
 * write command 49, read command 50, on UART 2). Native methods of
 * libcodec_orbe; the stores of {@code VanAcode}, {@code VanBcode} and
 * {@code VanCcode} are separate.
 */
public class VanCcode {
    /**
     * Opens {@code /dev/ttyMT2} at the given rate, raw 8-N-1, and logs
     * {@code OpenSerial ret==N} at debug priority (tag {@code kelvo_jni}).
     *
     * @param baud one of 2400, 4800, 9600, 19200, 38400, 57600, 115200,
     *     230400, 460800, 921600, 1000000, 1152000, 1500000, 2000000,
     *     2500000, 3000000, 3500000, 4000000; any other rate fails the open
     * @return 0 when the port opened and was set up; -1 otherwise
     */
    public native int open(int baud);

    /**
     * Closes the GPIO driver (never opened by this class) and the port.
     *
     * @return 0 when the port is closed (also when it was never open); -1
     *     otherwise
     */
    public native int close();

    /**
     * Writes the first {@code len} bytes of {@code data} to the store
     * (command 49) and waits up to about one second for the answer.
     *
     * @param data the bytes to keep; must not be null
     * @param len 0 to 2040, and no more than {@code data.length}
     * @return the answer's result byte (0 to 255) as the controller gave it;
     *     -1 when the arguments are refused (nothing sent), the port is not
     *     open, the request was not written, or the answer was refused,
     *     foreign or carried no result byte; -2 when no answer came
     */
    public native int writeNum(byte[] data, int len);

    /**
     * Reads the store (command 50, empty body) and copies the kept bytes to
     * the start of {@code data}, waiting up to about one second.
     *
     * @param data receives the kept bytes; must not be null and must hold
     *     all of them
     * @return the number of bytes copied; -1 when {@code data} is null
     *     (nothing sent), the port is not open, the request was not written,
     *     the answer was refused or foreign, its result byte was not 1 (an
     *     empty store), or the bytes do not fit in {@code data}, which is
     *     then left as it was; -2 when no answer came
     */
    public native int readNum(byte[] data);
}

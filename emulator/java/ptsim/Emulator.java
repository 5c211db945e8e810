package ptsim;

/**
 * The emulated terminal, inside this JVM. The JVM must run under
 * umockdev-wrapper: while an Emulator is open, /dev/ttyMT0 to /dev/ttyMT3 of
 * this process are the terminal's UARTs, and the kit's libraries opened here
 * talk to the emulator's peripheral controller.
 *
 * <p>The emulator is programmed and queried with the lines of its control
 * language, for instance {@code control("sam8 atr 3B0450")} or
 * {@code control("fault 8 130 no-reply times=1")}.
 */
public final class Emulator implements AutoCloseable {
    static {
        System.loadLibrary("ptsim_jni");
    }

    private long handle;

    public Emulator() {
        handle = start();
    }

    /** Runs one control line; returns its answer (empty for settings). */
    public String control(String line) {
        return control(handle, line);
    }

    /** Everything that crossed the wire so far, one line per entry. */
    public String transcript() {
        return control(handle, "transcript");
    }

    @Override
    public void close() {
        if (handle != 0) {
            stop(handle);
            handle = 0;
        }
    }

    private static native long start();

    private static native String control(long handle, String line);

    private static native void stop(long handle);

    /** "1E 00 08" or "1E0008" to bytes. */
    public static byte[] hex(String text) {
        String s = text.replace(" ", "");
        byte[] out = new byte[s.length() / 2];
        for (int i = 0; i < out.length; i++) {
            out[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        }
        return out;
    }

    /** The first n bytes of b as "1E 00 08". */
    public static String hex(byte[] b, int n) {
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < n; i++) {
            if (i > 0) sb.append(' ');
            sb.append(String.format("%02X", b[i] & 0xFF));
        }
        return sb.toString();
    }
}

package ptsim;

import java.nio.charset.Charset;

/**
 * The emulated terminal, inside this JVM. The JVM must run with the emulator's
 * device shim preloaded, the one preload it needs
 * ({@code LD_PRELOAD=KIT/lib/ptsim/libptsim_devices.so}): while an Emulator is
 * open, /dev/ttyMT0 to /dev/ttyMT3 of this process are the terminal's UARTs
 * (ptys whose far side is the emulator's peripheral controller), and the
 * kit's libraries opened here talk to it; /dev/mtgpio and /dev/spiminilcd are
 * its GPIO driver and customer display panel, served on the caller's thread,
 * under a microsecond a call. Without the shim, opening an Emulator throws
 * {@link IllegalStateException}. One Emulator at a time: opening a second
 * while one is open throws {@link IllegalStateException} too.
 *
 * <p>The emulator is programmed and queried with the lines of its control
 * language, the same lines that scenario files and {@code ptsim control} use,
 * for instance {@code control("nfc card mifare")} or
 * {@code control("fault printer print no-reply times=1")}. {@link #help()}
 * lists them all.
 *
 * <p>In JUnit 5 tests, {@link WithEmulator} gives each test a fresh Emulator
 * as a parameter, and reports on a failed one.
 */
public final class Emulator implements AutoCloseable {
    static {
        System.loadLibrary("ptsim_jni");
    }

    /** The kit's version, which libptsim_jni.so must have too. */
    public static final String VERSION = Kit.VERSION;

    private long handle;

    /** Opens the emulated terminal; throws IllegalStateException when one is open already. */
    public Emulator() {
        handle = start();
    }

    /**
     * Runs one control line; returns its answer (empty for settings). A line the
     * emulator refuses throws IllegalArgumentException with the reason.
     */
    public String control(String line) {
        if (handle == 0) {
            throw new IllegalStateException("emulator closed");
        }
        if (line == null) {
            throw new IllegalArgumentException("control line is null");
        }
        return control(handle, line);
    }

    /** Everything that crossed the wire so far, one line per entry after its time offset. */
    public String transcript() {
        return control("transcript");
    }

    /** What the printer printed and was set to, one line per request. */
    public String receipt() {
        return control("printer receipt");
    }

    /**
     * Writes what the customer display shows to a PNG file at {@code path}
     * (black while the display is off or the panel sleeps). Like every file
     * the emulator writes, it is put in place whole and never written through
     * a link or into a device; a path it cannot write throws
     * IllegalArgumentException with the reason.
     */
    public void screen(String path) {
        panelPicture(open(), true, fileName(path));
    }

    /** Writes the panel's frame memory to a PNG file at {@code path}, whatever the panel's state. */
    public void memory(String path) {
        panelPicture(open(), false, fileName(path));
    }

    /**
     * Writes the receipt, as a 58 mm thermal printer puts it on paper, to a PNG
     * file at {@code path}; false, and no file, when nothing reached the paper.
     * Throws UnsupportedOperationException when this emulator draws no receipts.
     */
    public boolean receiptPicture(String path) {
        return receiptPicture(open(), fileName(path));
    }

    /**
     * {@code word} as one word of a control line, blanks and {@code #} kept:
     * {@code control("iccard load " + Emulator.quote(file))}. A word cannot hold
     * a double quote or a line break; those throw IllegalArgumentException.
     */
    public static String quote(String word) {
        if (word.indexOf('"') >= 0 || word.indexOf('\n') >= 0 || word.indexOf('\r') >= 0) {
            throw new IllegalArgumentException(
                    "a control line's word cannot hold a double quote or a line break: " + word);
        }
        return '"' + word + '"';
    }

    private long open() {
        if (handle == 0) {
            throw new IllegalStateException("emulator closed");
        }
        return handle;
    }

    // A path as the bytes of this JVM's file names, so that the file lands
    // where java.nio.file would put it.
    private static byte[] fileName(String path) {
        if (path == null) {
            throw new NullPointerException("path");
        }
        return path.getBytes(FILE_NAMES);
    }

    private static final Charset FILE_NAMES = fileNames();

    private static Charset fileNames() {
        try {
            return Charset.forName(System.getProperty("sun.jnu.encoding"));
        } catch (RuntimeException e) {
            return Charset.defaultCharset();
        }
    }

    /**
     * The colour the customer sees at column x, row y of the display, as
     * 0xRRGGBB (0 while the display is dark).
     */
    public int pixel(int x, int y) {
        String answer = control("panel pixel " + x + " " + y);  // "screen RRGGBB memory RRGGBB"
        return Integer.parseInt(answer.split(" ")[1], 16);
    }

    /** The control lines of every model. */
    public String help() {
        return control("help");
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

    private static native boolean receiptPicture(long handle, byte[] path);

    private static native void panelPicture(long handle, boolean screen, byte[] path);

    /** The kit version that libptsim_jni.so was built as. */
    static native String libraryVersion();

    /**
     * For each library named as for {@link System#loadLibrary}: the descriptor of its port when
     * the library is loaded in this process and its port open, else -1.
     */
    static native int[] openPorts(String[] libraries);

    /** "1E 00 08" or "1E0008" to bytes. */
    public static byte[] hex(String text) {
        String s = text.replace(" ", "");
        if (s.length() % 2 != 0) {
            throw new IllegalArgumentException("odd number of hex digits: " + text);
        }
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

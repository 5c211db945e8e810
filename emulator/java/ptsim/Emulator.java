package ptsim;

import java.nio.charset.Charset;

/**
 * The emulated terminal, inside this JVM. The JVM runs with the emulator's
 * device shim preloaded, the one preload it needs
 * ({@code LD_PRELOAD=KIT/lib/ptsim/libptsim_devices.so},
 * {@code build/host/lib/libptsim_devices.so} in a build tree), and with
 * {@code libptsim_jni.so} of this jar's version and the kit's libraries on
 * {@code java.library.path}. While an Emulator is open, /dev/ttyMT0 to
 * /dev/ttyMT3 of this process are the terminal's UARTs (ptys whose far side
 * is the emulator's peripheral controller), and the kit's libraries opened
 * here talk to it; /dev/mtgpio and /dev/spiminilcd are its GPIO driver and
 * customer display panel, served on the caller's thread, under a microsecond
 * a call. Without the shim, opening an Emulator throws
 * {@link IllegalStateException}. One Emulator at a time: opening a second
 * while one is open throws {@link IllegalStateException} too.
 *
 * <h2>The control language</h2>
 *
 * <p>The emulator is programmed and queried with lines of text, the same
 * lines that scenario files and {@code ptsim control} use, one per call of
 * {@link #control(String)}. A line is words separated by blanks; {@code #}
 * starts a comment, and a word in double quotes keeps both
 * ({@link #quote(String)}). The first word names the model or the command:
 *
 * <ul>
 *   <li>settings change the terminal and answer nothing:
 *       {@code nfc card mifare uid=0A0B0C0D} (a card enters the field),
 *       {@code iccard insert}, {@code msr swipe card 4761739001010119},
 *       {@code printer state paper-out};
 *   <li>queries answer with text: {@code transcript} (every frame both ways),
 *       {@code printer receipt}, {@code nfc block 4}, {@code panel pixel 10 20},
 *       {@code msr state};
 *   <li>faults bend the next replies of a model's command:
 *       {@code fault printer print no-reply times=1},
 *       {@code fault printer state result=2 after=1}, {@code clear-faults}.
 * </ul>
 *
 * <p>A line the emulator refuses (an unknown word, a value out of range, a
 * quote nothing closes) changes nothing and throws
 * {@link IllegalArgumentException} with the reason. {@link #help()} answers
 * every line of every model with what it does; {@code help MODEL} those of
 * one model.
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

    /**
     * Opens the emulated terminal: its peripheral controller with every
     * model in its starting state, and the terminal's device paths in this
     * process.
     *
     * @throws IllegalStateException when an Emulator is open already, or this
     *     JVM runs without the emulator's device shim (the message says how to
     *     start it)
     * @throws UnsatisfiedLinkError when {@code libptsim_jni.so} is not on
     *     {@code java.library.path}
     */
    public Emulator() {
        handle = start();
    }

    /**
     * Runs one line of the control language (see the class comment).
     *
     * @param line the control line, without a line break
     * @return its answer: the text of a query, empty for a setting
     * @throws IllegalArgumentException when the emulator refuses the line (the
     *     message says why), or the line is null
     * @throws IllegalStateException when this Emulator is closed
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

    /**
     * Runs the control lines of the scenario file at {@code path}, in order, as
     * {@code ptsim run --scenario} does (one line each; blank lines and
     * {@code #} comments are skipped); the lines before a refused one stay
     * applied.
     *
     * @param path the scenario file (a regular file of at most 1 MiB)
     * @throws IllegalArgumentException with "PATH:LINE: why" at the first line
     *     the emulator refuses, or when the file cannot be read
     * @throws IllegalStateException when this Emulator is closed
     */
    public void scenario(String path) {
        scenario(open(), fileName(path));
    }

    /**
     * Everything that crossed the wire so far, as the control line
     * {@code transcript} answers it.
     *
     * @return one line per entry after its time offset in seconds; {@code !!}
     *     marks an injected fault, {@code --} a note
     * @throws IllegalStateException when this Emulator is closed
     */
    public String transcript() {
        return control("transcript");
    }

    /**
     * What the printer printed and was set to, as {@code printer receipt}
     * answers it.
     *
     * @return one line per request: {@code text "..."}, {@code qr 4 "..."},
     *     {@code onebar 67 "..."} and the settings
     * @throws IllegalStateException when this Emulator is closed
     */
    public String receipt() {
        return control("printer receipt");
    }

    /**
     * Writes what the customer display shows to a PNG file (black while the
     * display is off or the panel sleeps). Like every file the emulator
     * writes, it is put in place whole and never written through a link or
     * into a device.
     *
     * @param path the file to write, replaced when it exists
     * @throws IllegalArgumentException when the file cannot be written (the
     *     message says why)
     * @throws NullPointerException when the path is null
     * @throws IllegalStateException when this Emulator is closed
     */
    public void screen(String path) {
        panelPicture(open(), true, fileName(path));
    }

    /**
     * Writes the panel's frame memory to a PNG file, whatever the panel's
     * state (also while the display is off or the panel sleeps), put in place
     * as {@link #screen(String)} puts its file.
     *
     * @param path the file to write, replaced when it exists
     * @throws IllegalArgumentException when the file cannot be written (the
     *     message says why)
     * @throws NullPointerException when the path is null
     * @throws IllegalStateException when this Emulator is closed
     */
    public void memory(String path) {
        panelPicture(open(), false, fileName(path));
    }

    /**
     * Writes the receipt, as a 58 mm thermal printer puts it on paper, to a
     * PNG file, put in place as {@link #screen(String)} puts its file.
     *
     * @param path the file to write, replaced when it exists
     * @return true when the file was written; false, and no file, when
     *     nothing reached the paper
     * @throws UnsupportedOperationException when this emulator draws no
     *     receipts (built without libpng, FreeType or zint)
     * @throws IllegalArgumentException when the file cannot be written (the
     *     message says why)
     * @throws NullPointerException when the path is null
     * @throws IllegalStateException when this Emulator is closed
     */
    public boolean receiptPicture(String path) {
        return receiptPicture(open(), fileName(path));
    }

    /**
     * A word for a control line, blanks and {@code #} kept:
     * {@code control("iccard load " + Emulator.quote(file))}.
     *
     * @param word the word, a file name say
     * @return the word in double quotes
     * @throws IllegalArgumentException when the word holds a double quote or
     *     a line break, which no word of a control line can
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
     * The colour the customer sees at one point of the display.
     *
     * @param x the column, 0 to 479 from the left
     * @param y the row, 0 to 319 from the top
     * @return the colour as 0xRRGGBB, 0 while the display is dark
     * @throws IllegalArgumentException when the point is off the display
     * @throws IllegalStateException when this Emulator is closed
     */
    public int pixel(int x, int y) {
        String answer = control("panel pixel " + x + " " + y);  // "screen RRGGBB memory RRGGBB"
        return Integer.parseInt(answer.split(" ")[1], 16);
    }

    /**
     * The control lines of every model, as {@code ptsim help} prints them.
     *
     * @return each line's form and what it does, one model after another
     * @throws IllegalStateException when this Emulator is closed
     */
    public String help() {
        return control("help");
    }

    /** Closes the emulated terminal: its device paths go, and another Emulator may open. */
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

    private static native void scenario(long handle, byte[] path);

    /**
     * Sets every data object among {@code symbols[i]} of each loaded library {@code
     * libraries[i]} back to its value at load; what was changed, one "libX.so: name ..." per
     * library, and "!..." for a value that could not be read.
     */
    static native String[] restoreData(String[] libraries, String[][] symbols);

    /** The kit version that libptsim_jni.so was built as. */
    static native String libraryVersion();

    /**
     * For each library named as for {@link System#loadLibrary}: the descriptor of its port when
     * the library is loaded in this process and its port open, else -1.
     */
    static native int[] openPorts(String[] libraries);

    /**
     * Bytes from hex digits.
     *
     * @param text hex digits, two a byte, blanks between them or not:
     *     {@code "1E 00 08"} or {@code "1E0008"}
     * @return the bytes
     * @throws IllegalArgumentException when the digits do not pair up
     * @throws NumberFormatException when a pair is not hex
     */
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

    /**
     * Bytes as hex digits.
     *
     * @param b the bytes
     * @param n how many of them, from the first
     * @return {@code "1E 00 08"}: two upper-case digits a byte, a blank between bytes
     * @throws ArrayIndexOutOfBoundsException when {@code b} has fewer than n bytes
     */
    public static String hex(byte[] b, int n) {
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < n; i++) {
            if (i > 0) sb.append(' ');
            sb.append(String.format("%02X", b[i] & 0xFF));
        }
        return sb.toString();
    }
}

package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import ptsim.Emulator;

/**
 * What every test class of a peripheral library shares: the library loaded as an app loads it,
 * a fresh emulated terminal before each test, the class's {@code open} checked (unless the
 * class's tests open the port themselves), and after each test its {@code close} checked and the
 * emulator shut down. A test class names its library and its open and close, and adds its cases.
 */
abstract class OnEmulator {
    /** The emulated terminal of the running test. */
    protected Emulator emu;

    private final String library;
    private final boolean openInSetUp;

    /** {@code library} as for {@link System#loadLibrary}, e.g. {@code "sam1_orbe"}. */
    protected OnEmulator(String library) {
        this(library, true);
    }

    /** With {@code openInSetUp} false the tests call {@code open} themselves. */
    protected OnEmulator(String library, boolean openInSetUp) {
        this.library = library;
        this.openInSetUp = openInSetUp;
    }

    protected abstract int open();

    protected abstract int close();

    /** Programs the emulator before the port is opened (a card in a slot, say). */
    protected void beforeOpen() {}

    @BeforeEach
    final void startEmulator() {
        System.loadLibrary(library);
        emu = new Emulator();
        beforeOpen();
        if (openInSetUp) {
            assertEquals(0, open(), "open");
        }
    }

    @AfterEach
    final void stopEmulator() {
        try {
            assertEquals(0, close(), "close");
        } finally {
            emu.close();
        }
    }
}

package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import ptsim.Emulator;
import ptsim.WithEmulator;

/**
 * What every test class of a peripheral library shares: a fresh emulated terminal for each test
 * (the emulator's JUnit extension, which also writes a failed test's report), the library loaded
 * as an app loads it, the class's {@code open} checked, and after each test its {@code close}
 * checked. A test class names its library
 * and its open and close, and adds its cases.
 */
@WithEmulator
abstract class OnEmulator {
    /** The emulated terminal of the running test. */
    protected Emulator emu;

    private final String library;

    /** {@code library} as for {@link System#loadLibrary}, e.g. {@code "sam1_orbe"}. */
    protected OnEmulator(String library) {
        this.library = library;
    }

    protected abstract int open();

    protected abstract int close();

    /** Programs the emulator before the port is opened (a card in a slot, say). */
    protected void beforeOpen() {}

    @BeforeEach
    final void openPort(Emulator emulator) {
        System.loadLibrary(library);
        emu = emulator;
        beforeOpen();
        assertEquals(0, open(), "open");
    }

    @AfterEach
    final void closePort() {
        assertEquals(0, close(), "close");
    }
}

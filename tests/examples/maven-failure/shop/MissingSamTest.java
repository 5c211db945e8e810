package shop;

import static org.junit.jupiter.api.Assertions.assertEquals;

import android.pt.Cpsam0;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;
import ptsim.WithEmulator;

/**
 * A test that fails after its library's open failed, in the example's project (see
 * maven_app_test.sh): Maven must report the failure. The library prints "openSerial failed"
 * without a line end, which on the JVM's fd 1 would run into Surefire's channel to Maven; the
 * test prints the same words itself, which Surefire carries as the test's output.
 */
@WithEmulator
class MissingSamTest {
    @Test
    void theSamSlotOpens(Emulator emu) {
        System.loadLibrary("sam1_orbe");
        emu.control("node /dev/ttyMT3 absent");
        System.out.print("openSerial failed");
        assertEquals(0, new Cpsam0().open(), "the SAM slot opens");
    }
}

package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import ptsim.Emulator;
import ptsim.WithEmulator;

/**
 * Two threads opening and closing kit ports while a third opens and closes a plain file, in a
 * JVM with the device shim preloaded: every cycle of every thread succeeds, and the SAM answers
 * afterwards. (The same churn runs under ptsim run as the test ptsim_port_churn.)
 */
@WithEmulator
class PortChurnTest {
    private static final long CYCLES = 100000;

    @Test
    void portsAndAPlainFileOpenedAndClosedAtOnceStayApart(Emulator emu) throws Exception {
        PortChurn.Outcome out = PortChurn.churn(CYCLES, 0);
        assertNull(out.failure, out.toString());
        assertEquals(CYCLES, out.samCycles, out.toString());
        assertEquals(CYCLES, out.printerCycles, out.toString());
        assertTrue(out.fileCycles > 0, out.toString());
        assertTrue(out.activation > 0, out.toString());
        assertTrue(emu.transcript().contains("MT3 > "), "the activation reached the emulator");
    }
}

package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/** libscan_orbe through the JVM, against the emulated scanner (module 12) and GPIO driver. */
class CscanTest extends OnEmulator {
    private final Cscan scan = new Cscan();

    CscanTest() {
        super("scan_orbe");
    }

    // Cscan's open answers 1 and its close -1 on success; the base class
    // checks for 0.
    @Override
    protected int open() {
        return scan.open() == 1 ? 0 : -1;
    }

    @Override
    protected int close() {
        return scan.close() == -1 ? 0 : 1;
    }

    /**
     * The scanner answers nothing, so a request is seen by the emulator some time after the
     * write returned: waits for its log to reach {@code lines} lines, a bounded number of times.
     */
    private String scannerLog(int lines) throws InterruptedException {
        String log = "";
        for (int i = 0; i < 10000; i++) {
            log = emu.control("scanner log");
            if (!log.isEmpty() && log.split("\n").length >= lines) {
                break;
            }
            Thread.sleep(1);
        }
        return log;
    }

    @Test
    void startWithModeThenCancel() throws InterruptedException {
        assertEquals(10, scan.scan2(new byte[4], 300));
        assertEquals(-1, scan.scan(null, 0));
        assertEquals(8, scan.cancelScan());
        assertEquals("start 2C\nstart\ncancel", scannerLog(3));
        assertEquals("idle", emu.control("scanner state"));
        String wire = emu.transcript();
        assertTrue(wire.contains("MT2 > 1E 00 0A 0C 00 FF 71 00 2C"), wire);
        assertTrue(wire.contains("MT2 > 1E 00 08 0C 00 FF 72"), wire);
    }

    @Test
    void negativeModeIsRefused() {
        assertEquals(-3, scan.scan(new byte[1], -1));
        assertEquals(-3, scan.scan2(null, -1));
        assertFalse(emu.transcript().contains("MT2 >"), "nothing may be sent");
    }

    @Test
    void gpioSwitchesLeaveTheirLevels() {
        assertEquals(-1, scan.setGpio());
        assertEquals(-1, scan.setGpio2());
        assertTrue(emu.control("gpio line 79").contains("dir=out"));
        assertTrue(emu.control("gpio line 79").contains("out=low"));
        assertTrue(emu.control("gpio line 21").contains("out=high"));
        assertEquals(-1, scan.setEthernetGpioHigh());
        assertTrue(emu.control("gpio line 80").contains("out=high"));
        assertEquals(-1, scan.setEthernetGpioLow());
        assertTrue(emu.control("gpio line 80").contains("out=low"));
        assertTrue(emu.transcript().contains("GPIO set-out 80 low"));
    }

    @Test
    void missingGpioDriverStillAnswersMinusOne() {
        emu.control("gpio missing");
        assertEquals(-1, scan.setGpio());
        assertFalse(emu.transcript().contains("GPIO "), "no request reaches a missing driver");
    }

    @Test
    void closedPortWritesNothing() {
        assertEquals(-1, scan.close());
        assertEquals(0, scan.cancelScan());
        assertEquals(0, scan.scan2(null, 1));
        assertEquals(1, scan.open());
    }
}

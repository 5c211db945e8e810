package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** libmsr_orbe through the JVM, against the emulated stripe reader (module 4). */
class CmsrTest extends OnEmulator {
    private static final String TRACK1 = "%B4761739001010119^DOE/JANE^27122010000000000000?";
    private static final String TRACK2 = ";4761739001010119=27122010000000000000?";

    private final Cmsr msr = new Cmsr();

    CmsrTest() {
        super("msr_orbe");
    }

    @Override
    protected int open() {
        return msr.open();
    }

    @Override
    protected int close() {
        return msr.close();
    }

    /**
     * open does not wait for the reader's answer to its command 33; wait until the emulator has
     * written it, so that it lies in the input that the first poll discards. Bounded by polls of
     * the emulator's count, not by a clock.
     */
    @BeforeEach
    void settleOpen() throws InterruptedException {
        for (int polls = 0; polls < 20000 && written() < 1; polls++) {
            Thread.sleep(1);
        }
        assertEquals(1, written(), "the reader answers open's command 33 once");
        emu.control("clear-transcript");
    }

    private long written() {
        return Long.parseLong(emu.control("written"));
    }

    private static String text(byte[] b, int n) {
        return new String(b, 0, n, StandardCharsets.US_ASCII);
    }

    @Test
    void cardSwipeReadTrackByTrack() {
        emu.control("msr swipe card 4761739001010119 name=DOE/JANE exp=2712 service=201");
        assertEquals(0, msr.poll(1000));

        assertEquals(0, msr.getTrackError(1));
        assertEquals(0, msr.getTrackError(2));
        assertEquals(-1, msr.getTrackError(3));
        assertEquals(TRACK1.length(), msr.getTrackDataLength(1));
        assertEquals(TRACK2.length(), msr.getTrackDataLength(2));
        assertEquals(-1, msr.getTrackDataLength(3));

        byte[] dat = new byte[256];
        assertEquals(76, msr.getTrackData(1, dat, msr.getTrackDataLength(1)));
        assertEquals(TRACK1, text(dat, TRACK1.length()));
        Arrays.fill(dat, (byte) 0);
        assertEquals(37, msr.getTrackData(2, dat, 256));
        assertEquals(TRACK2, text(dat, TRACK2.length()));
        assertArrayEquals(new byte[256 - TRACK2.length()],
                Arrays.copyOfRange(dat, TRACK2.length(), 256), "zero past the track");
        assertEquals(-1, msr.getTrackData(3, dat, 16));

        String wire = emu.transcript();
        assertTrue(wire.contains("MT3 > 1E 00 08 04 00 FF 20 49"), wire);
        assertTrue(wire.contains("track1 49 bytes, track2 39 bytes, card 476173******0119"), wire);
        assertFalse(wire.contains("4761739001010119"), wire);
        assertFalse(wire.contains("DOE"), wire);
    }

    @Test
    void noSwipeKeepsTheLastOneAndBadArgumentsCopyNothing() {
        emu.control("msr swipe track3=;0123=45?");
        assertEquals(0, msr.poll(1000));
        assertEquals(-2, msr.poll(20), "no card swiped");
        assertEquals(9, msr.getTrackDataLength(3), "the last swipe is still there");

        byte[] dat = new byte[8];
        Arrays.fill(dat, (byte) 0x55);
        byte[] untouched = dat.clone();
        assertEquals(-1, msr.getTrackData(3, null, 4));
        assertEquals(-1, msr.getTrackData(3, dat, 9), "beyond the array");
        assertEquals(-1, msr.getTrackData(3, dat, -1));
        assertEquals(-1, msr.getTrackData(0, dat, 4));
        assertArrayEquals(untouched, dat);
        assertEquals(104, msr.getTrackData(3, dat, 8));
        assertEquals(";0123=45", text(dat, 8));
        // The armed reader answers the next swipe at once; close discards it before its request.
        emu.control("msr swipe track1=LATE");
    }
}

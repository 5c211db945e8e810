package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/**
 * libsam1_orbe through the JVM: a doubled or late reply is never the answer to the next
 * exchange. Each case waits until the emulator has written the whole bent reply before the
 * next call (polling its "written" count), so the stale bytes are in the port when the next
 * request goes out.
 */
class Cpsam0LateReplyTest extends OnEmulator {
    // Six-byte responses: a 15-byte reply frame, three pieces of five, so the second copy of a
    // doubled reply arrives whole after the wait took the first.
    private static final String FIRST = "0084000004";
    private static final String FIRST_RESPONSE = "11 22 33 44 90 00";
    private static final String SECOND = "00B0000004";
    private static final String SECOND_RESPONSE = "55 66 77 88 90 00";

    private final Cpsam0 sam = new Cpsam0();

    Cpsam0LateReplyTest() {
        super("sam1_orbe");
    }

    @Override
    protected int open() {
        return sam.open();
    }

    @Override
    protected int close() {
        return sam.close();
    }

    @BeforeEach
    void activate() throws InterruptedException {
        emu.control("sam8 apdu " + FIRST + " " + FIRST_RESPONSE.replace(" ", ""));
        emu.control("sam8 apdu " + SECOND + " " + SECOND_RESPONSE.replace(" ", ""));
        assertTrue(sam.activate(new byte[32]) >= 0);
        // A reply is counted once its write returns, which can be just after the library read
        // it: wait for the activation's, so that the counts below start from every earlier one.
        awaitWritten(1);
    }

    private long written() {
        return Long.parseLong(emu.control("written"));
    }

    /** Waits for the emulator's count of written replies; bounded by polls, not by a clock. */
    private void awaitWritten(long count) throws InterruptedException {
        for (int polls = 0; polls < 20000 && written() < count; polls++) {
            Thread.sleep(1);
        }
        assertTrue(written() >= count, "the emulator never wrote the bent reply");
    }

    /** exeAPDU of apdu: "n: response" or "n" when nothing was copied. */
    private String exchange(String apdu) {
        byte[] command = Emulator.hex(apdu);
        byte[] resp = new byte[16];
        int n = sam.exeAPDU(command, command.length, resp);
        return n > 0 ? n + ": " + Emulator.hex(resp, n) : Integer.toString(n);
    }

    @Test
    void doubledSplitReplyIsNotTheNextCallsAnswer() throws InterruptedException {
        emu.control("fault 8 130 twice split=5 times=1");
        long before = written();
        assertEquals("6: " + FIRST_RESPONSE, exchange(FIRST));
        awaitWritten(before + 1);
        assertEquals("6: " + SECOND_RESPONSE, exchange(SECOND));
        assertEquals("6: " + FIRST_RESPONSE, exchange(FIRST));
        assertEquals("6: " + SECOND_RESPONSE, exchange(SECOND));
    }

    /** The reply is held back past the whole budget, then released into the port. */
    @Test
    void replyAfterTheBudgetIsNotTheNextCallsAnswer() throws InterruptedException {
        emu.control("fault 8 130 hold times=1");
        long before = written();
        assertEquals("-2", exchange(FIRST));
        assertEquals("1", emu.control("release"));
        awaitWritten(before + 1);
        assertEquals("6: " + SECOND_RESPONSE, exchange(SECOND));
        assertEquals("6: " + FIRST_RESPONSE, exchange(FIRST));
    }
}

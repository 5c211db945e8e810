package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/** libdatapipe_orbe through the JVM, against the emulated system module's pipe (11, 51). */
class CustomdataPipeTest extends OnEmulator {
    private final CustomdataPipe pipe = new CustomdataPipe();

    CustomdataPipeTest() {
        super("datapipe_orbe");
    }

    @Override
    protected int open() {
        return pipe.open();
    }

    @Override
    protected int close() {
        return pipe.close();
    }

    @Test
    void echoFromTheResultByteOn() {
        byte[] reply = new byte[8];
        assertEquals(5, pipe.sent(Emulator.hex("A1A2A3A4"), 4, reply));
        assertArrayEquals(Emulator.hex("01A1A2A3A4000000"), reply);
    }

    @Test
    void programmedReplyAndARefusalHandedBack() {
        emu.control("pipe A1 00CAFE");
        byte[] reply = new byte[4];
        assertEquals(3, pipe.sent(Emulator.hex("A1"), 1, reply));
        assertEquals("00 CA FE", Emulator.hex(reply, 3));
        emu.control("fault system pipe flag=0 module=5 times=1");
        assertEquals(3, pipe.sent(Emulator.hex("A1"), 1, reply), "not judged");
    }

    @Test
    void badArgumentsSendNothing() {
        byte[] reply = new byte[4];
        assertEquals(-1, pipe.sent(null, 0, reply));
        assertEquals(-1, pipe.sent(new byte[2], 2, null));
        assertEquals(-1, pipe.sent(new byte[2], 3, reply));
        assertEquals(-1, pipe.sent(new byte[1100], 1017, reply));
        assertFalse(emu.transcript().contains("MT2 >"), "nothing may be sent");
        assertEquals(-1, pipe.sent(new byte[4], 4, reply), "an echo of five bytes into four");
        assertArrayEquals(new byte[4], reply);
    }

    @Test
    void closedPortFailsAtOnce() {
        assertEquals(0, pipe.close());
        assertEquals(-1, pipe.sent(new byte[1], 1, new byte[4]));
    }
}

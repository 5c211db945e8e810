package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.util.List;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/**
 * The cases of a code store class through the JVM, against the emulated system module (11); each
 * of VanAcodeTest, VanBcodeTest and VanCcodeTest runs them for its class.
 */
abstract class CodeStoreCases extends OnEmulator {
    private static final int BAUD = 3500000;
    private final CodeStore store;

    protected CodeStoreCases(CodeStore store) {
        super(store.library());
        this.store = store;
    }

    @Override
    protected int open() {
        return store.open(BAUD);
    }

    @Override
    protected int close() {
        return store.close();
    }

    private String kept() {
        return emu.control("store " + store.letter());
    }

    @Test
    void writeThenReadBack() {
        assertEquals(1, store.writeNum(Emulator.hex("0102030405"), 4));
        assertEquals("01 02 03 04", kept());
        byte[] out = new byte[6];
        assertEquals(4, store.readNum(out));
        assertArrayEquals(Emulator.hex("010203040000"), out);
    }

    @Test
    void resultBytePassedThrough() {
        emu.control("store " + store.letter() + " result 3");
        assertEquals(3, store.writeNum(Emulator.hex("AA"), 1));
        assertEquals("empty", kept(), "a store that answers 3 kept nothing");
    }

    @Test
    void emptyOrTooLongForTheArrayReadsMinusOne() {
        byte[] out = new byte[4];
        assertEquals(-1, store.readNum(out), "empty store");
        emu.control("store " + store.letter() + " 0102030405");
        assertEquals(-1, store.readNum(out), "five bytes into four");
        assertArrayEquals(new byte[4], out);
    }

    @Test
    void badArgumentsSendNothing() {
        assertEquals(-1, store.writeNum(null, 0));
        assertEquals(-1, store.writeNum(new byte[4], 5));
        assertEquals(-1, store.writeNum(new byte[4], -1));
        assertEquals(-1, store.writeNum(new byte[2100], 2041));
        assertEquals(-1, store.readNum(null));
        assertFalse(emu.transcript().contains("MT2 >"), "nothing may be sent");
    }

    @Test
    void silentControllerTimesOut() {
        emu.control("fault system * no-reply");
        assertEquals(-2, store.writeNum(new byte[1], 1));
    }

    @Test
    void notVisibleToTheOtherStores() {
        assertEquals(1, store.writeNum(Emulator.hex("C0FFEE"), 3));
        for (CodeStore other : List.of(CodeStore.a(), CodeStore.b(), CodeStore.c())) {
            if (other.letter() == store.letter()) {
                continue;
            }
            System.loadLibrary(other.library());
            assertEquals(0, other.open(BAUD), other.library());
            try {
                assertEquals(-1, other.readNum(new byte[8]), "store " + other.letter());
                assertEquals("empty", emu.control("store " + other.letter()));
            } finally {
                assertEquals(0, other.close());
            }
        }
        byte[] out = new byte[3];
        assertEquals(3, store.readNum(out));
        assertArrayEquals(Emulator.hex("C0FFEE"), out);
    }
}

package ptsim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/** The Java control class itself: one terminal per JVM, and its errors. */
class EmulatorTest {
    @Test
    void aSecondEmulatorWhileOneIsOpenIsAnErrorAndOneAfterItIsNot() {
        try (Emulator first = new Emulator()) {
            first.control("sam8 remove");
            IllegalStateException e = assertThrows(IllegalStateException.class, Emulator::new);
            assertTrue(e.getMessage().contains("open"), e.getMessage());
            // The first one is untouched by the refused second.
            assertEquals("absent idle", first.control("sam8 state"));
        }
        try (Emulator again = new Emulator()) {
            assertEquals("present idle", again.control("sam8 state")); // a fresh terminal
        }
    }

    @Test
    void aRefusedLineThrowsWithItsReasonAndAClosedEmulatorRefusesAll() {
        Emulator emu = new Emulator();
        IllegalArgumentException e =
                assertThrows(IllegalArgumentException.class, () -> emu.control("sam8 frobnicate"));
        assertTrue(e.getMessage().contains("sam8"), e.getMessage());
        assertTrue(emu.help().contains("fault MODEL COMMAND"), emu.help());
        emu.close();
        emu.close(); // twice is harmless
        assertThrows(IllegalStateException.class, () -> emu.control("transcript"));
    }
}

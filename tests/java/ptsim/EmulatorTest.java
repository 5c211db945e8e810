package ptsim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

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
        assertThrows(IllegalStateException.class, () -> emu.screen("screen.png"));
    }

    // A path travels in a control line as one quoted word, blanks and '#' kept; a word cannot
    // hold a double quote, and says so rather than meaning something else.
    @Test
    void aQuotedPathIsOneWordOfTheLine(@TempDir Path dir) throws IOException {
        try (Emulator emu = new Emulator()) {
            emu.control("nfc card mifare");
            Path saved = dir.resolve("my card #1.mfd");
            assertEquals("", emu.control("nfc save " + Emulator.quote(saved.toString())));
            assertEquals(1024, Files.size(saved));
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> Emulator.quote(dir.resolve("a\"b").toString()));
            assertTrue(e.getMessage().contains("double quote"), e.getMessage());
        }
    }
}

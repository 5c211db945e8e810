package shop;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;
import ptsim.WithEmulator;

/**
 * The till's receipt against the emulated terminal: each test gets a fresh one, and a failed
 * test leaves its transcript, receipt and display in target/ptsim-reports.
 */
@WithEmulator
class ReceiptPrinterTest {
    @Test
    void printsTheLinesAndTheTotal(Emulator emu) {
        try (ReceiptPrinter printer = new ReceiptPrinter()) {
            assertTrue(printer.print(List.of("Coffee      2.50", "Croissant   1.80"), "4.30"));
        }
        assertEquals("text \"Coffee      2.50\\n\"\n"
                + "text \"Croissant   1.80\\n\"\n"
                + "text \"TOTAL 4.30\\n\"\n"
                + "print\n", emu.receipt());
    }

    @Test
    void printsNothingWithoutPaper(Emulator emu) {
        emu.control("printer state paper-out");
        try (ReceiptPrinter printer = new ReceiptPrinter()) {
            assertFalse(printer.print(List.of("Coffee      2.50"), "2.50"));
        }
        assertEquals("", emu.receipt());
    }
}

package shop;

import android.pt.Cprinter;
import java.nio.charset.StandardCharsets;
import java.util.List;

/** The till's receipt printer: a sale's lines and its total, if the printer has paper. */
public final class ReceiptPrinter implements AutoCloseable {
    static {
        System.loadLibrary("printer_orbe");
    }

    private final Cprinter printer = new Cprinter();

    /** Opens the printer's port; throws IllegalStateException when it cannot. */
    public ReceiptPrinter() {
        if (printer.open() != 0) {
            throw new IllegalStateException("receipt printer: its port does not open");
        }
    }

    /**
     * Prints each line, then the total, and feeds the receipt out. Returns false, having printed
     * nothing, when the printer is not ready (out of paper, overheated, open) or refuses a line.
     */
    public boolean print(List<String> lines, String total) {
        byte[] state = new byte[1];
        if (printer.queState(state) != 0 || state[0] != 0) {
            return false;
        }
        for (String line : lines) {
            if (!text(line)) {
                return false;
            }
        }
        return text("TOTAL " + total) && printer.print() == 0;
    }

    private boolean text(String line) {
        byte[] bytes = (line + "\n").getBytes(StandardCharsets.US_ASCII);
        return printer.sentWord(bytes, bytes.length) == 0;
    }

    @Override
    public void close() {
        printer.close();
    }
}

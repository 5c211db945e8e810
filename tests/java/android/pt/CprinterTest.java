package android.pt;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;

/** libprinter_orbe through the JVM, against the emulated receipt printer. */
class CprinterTest extends OnEmulator {
    private final Cprinter printer = new Cprinter();

    CprinterTest() {
        super("printer_orbe");
    }

    @Override
    protected int open() {
        return printer.open();
    }

    @Override
    protected int close() {
        return printer.close();
    }

    @Test
    void printsASmallReceiptAndReadsItBack() {
        assertEquals(0, printer.init());
        assertEquals(0, printer.setAlignType(1));
        assertEquals(0, printer.setBold(1));
        byte[] title = "Corner Shop\n".getBytes(StandardCharsets.US_ASCII);
        assertEquals(0, printer.sentWord(title, title.length));
        assertEquals(0, printer.setBold(0));
        byte[] total = "Total  12.50\n".getBytes(StandardCharsets.US_ASCII);
        assertEquals(0, printer.sentWord(total, total.length));
        assertEquals(0, printer.print());
        byte[] link = "https://pay.example/r/42".getBytes(StandardCharsets.US_ASCII);
        assertEquals(0, printer.printQR(4, link, link.length));
        byte[] logo = {(byte) 0xFF, 0x00, (byte) 0x81, 0x7E};
        assertEquals(0, printer.printPic(16, logo, logo.length));
        assertEquals(0, printer.printBlankSpOrLine(1, 40));

        assertEquals(
                "init\n"
                        + "align 1\n"
                        + "bold 1\n"
                        + "text \"Corner Shop\\n\"\n"
                        + "bold 0\n"
                        + "text \"Total  12.50\\n\"\n"
                        + "print\n"
                        + "qr 4 \"https://pay.example/r/42\"\n"
                        + "picture 16 FF00817E\n"
                        + "feed 1 40\n",
                emu.control("printer receipt"));
    }

    @Test
    void stateLanguageAndPassThrough() {
        emu.control("printer state paper-out");
        byte[] state = new byte[1];
        assertEquals(0, printer.queState(state));
        assertEquals(1, state[0]);

        assertEquals(0, printer.setLangage(3));
        assertEquals("3", emu.control("system language"));

        emu.control("printer text-reply 01CAFE");
        byte[] reply = new byte[16];
        assertEquals(3, printer.callback(new byte[] {0x1B, 0x76}, 2, reply));
        assertEquals("01 CA FE 00", Emulator.hex(reply, 4));
    }

    @Test
    void refusalsAndBadArguments() {
        emu.control("fault 2 85 flag=0 times=1");
        assertEquals(-1, printer.setBold(1), "a refusal with flag 0 is not success");
        emu.control("fault 2 85 flag=2 times=1");
        assertEquals(2, printer.setBold(1));
        emu.control("clear-transcript");

        assertEquals(-3, printer.setWordWide(0));
        assertEquals(-3, printer.sentWord(null, 1));
        assertEquals(-3, printer.sentWord(new byte[4], 5));
        assertEquals(-3, printer.printQR(3, new byte[2000], 1024));
        assertEquals(-3, printer.printString1(0, 0, 1, 1, new int[] {1}, 2));
        assertEquals(-3, printer.queState(new byte[0]));
        assertEquals(-3, printer.callback(new byte[2], 3, new byte[8]));
        assertFalse(emu.transcript().contains("MT2 >"), "nothing may be sent");
    }
}

package android.pt;

/**
 * The receipt printer of the terminal: module 2 of the peripheral controller,
 * served on {@code /dev/ttyMT2} at 3500000 baud (the language setting goes to
 * the controller's system module 11 on the same port). Native methods of
 * {@code libprinter_orbe}.
 *
 * <p>Settings live in the printer, which applies them to what it prints after
 * them; the library keeps none and never resends one. Content reaches the
 * paper as the printer decides: text gathers in its line buffer and prints
 * at a line end (byte 0x0A) or on {@link #print()}. Every method but
 * {@code open} and {@code close} sends one request and waits for the reply,
 * polling the port every 1 ms: up to 1000 polls (about one second), 2000 for
 * {@link #sentWord(byte[], int)}, blocking the calling thread; call them from
 * a worker thread, one at a time.
 *
 * <p>Results of the setters and the printing methods: 0 when the printer
 * accepted the request; -3 when an argument is out of its range, an array is
 * null or a length goes past the array or the frame, with nothing sent; -1
 * when the request could not be written (the port is not open) or the printer
 * refused it with flag byte 0; -2 when no reply came in time; any other value
 * is the printer's refusing flag byte as it came. Ranges are tested on the
 * arguments as unsigned numbers, so a negative argument is out of range.
 * {@link #queState(byte[])} and {@link #callback(byte[], int, byte[])} have
 * results of their own.
 *
 * <p>What a value looks like on paper is the printer's; where a method says
 * what the emulated printer does with it, that is how the emulator draws its
 * receipt picture, from a printer fresh from power-on.
 */
public class Cprinter {
    /** A printer handle; nothing is opened until {@link #open()}. */
    public Cprinter() {
    }

    /**
     * Opens {@code /dev/ttyMT2} at 3500000 baud, raw and non-blocking. Sends
     * nothing to the printer; {@link #init()} initialises it. Opening again
     * closes the descriptor of the earlier open.
     *
     * @return 0 when the port is open; -1 when it cannot be opened
     */
    public native int open();

    /**
     * Closes the port. Sends nothing.
     *
     * @return 0, also when the port was not open
     */
    public native int close();

    // Printer reset and format settings.

    /**
     * Initialises the printer: command 84 with an empty body. The emulated
     * printer puts every setting back to its power-on value and empties its
     * line buffer.
     *
     * @return the setters' results: 0, -1, -2 or the refusing flag byte
     */
    public native int init();

    /**
     * Bold text: command 85, one byte.
     *
     * @param value 0 off, 1 on
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setBold(int value);

    /**
     * Print orientation of text: command 86, one byte. The emulated printer:
     * 0 upright, 1 each character turned 90 degrees clockwise, 2 the whole
     * line upside down, 3 each character turned 270 degrees; pictures and
     * codes are not turned.
     *
     * @param value 0 to 3
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setPrintOrientation(int value);

    /**
     * Underlined text: command 87, one byte. The emulated printer: 0 no
     * underline, 1 to 3 an underline that many dots thick.
     *
     * @param value 0 to 3
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setWordLine(int value);

    /**
     * Space between lines: command 88, one byte: the blank dots below each
     * line of text and each line fed.
     *
     * @param value 0 to 255 dots
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setLineSpace(int value);

    /**
     * Left space of pictures: command 89, two bytes, high byte first: dots
     * added to the left margin before a left-aligned picture.
     *
     * @param value 0 to 384 dots
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setPicLeftSpace(int value);

    /**
     * Character width: command 90, one byte.
     *
     * @param value 1 to 4 times the normal width
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setWordWide(int value);

    /**
     * Character height: command 91, one byte.
     *
     * @param value 1 to 4 times the normal height
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setWordHigh(int value);

    /**
     * Space between characters: command 93, one byte: blank dots after every
     * character.
     *
     * @param value 0 to 255 dots
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setCharSpace(int value);

    /**
     * Left margin: command 95, two bytes, high byte first; the 384 dots of the
     * paper's width less the margins are the printable line.
     *
     * @param value 0 to 384 dots
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setLeftMargin(int value);

    /**
     * Right margin: command 96, two bytes, high byte first.
     *
     * @param value 0 to 384 dots
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setRightMargin(int value);

    /**
     * Alignment: command 98, one byte. The emulated printer aligns text lines
     * (as set when the line prints), pictures and codes between the margins.
     *
     * @param value 0 left, 1 centre, 2 right
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setAlignType(int value);

    /**
     * Space around double-width (CJK) characters: command 100, two bytes, the
     * low byte of each argument, so 256 to 384 reach the printer as their low
     * eight bits. The emulated printer leaves {@code first} blank dots before
     * and {@code second} after each such character.
     *
     * @param first 0 to 384 dots
     * @param second 0 to 384 dots
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setChinSpace(int first, int second);

    /**
     * Inverse text: command 105, one byte.
     *
     * @param value 0 off, 1 white characters on black
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setInverse(int value);

    /**
     * Font style: command 108, one byte. The emulated printer: 0 a monospaced
     * face, 1 the same slanted, 2 a sans-serif face, 3 a serif face; other
     * values as 0.
     *
     * @param value 0 to 255
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setFontStyle(int value);

    /**
     * Font size: command 111, one byte. The emulated printer: 0 normal
     * (24-dot cells, 32 Latin characters to a line), 1 large (32-dot cells),
     * 2 small (16-dot cells).
     *
     * @param value 0 to 2
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setFontSize(int value);

    /**
     * Print density: command 144, one byte.
     *
     * @param value 0 (light) to 4 (dark)
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setPrintConcentration(int value);

    /**
     * Language, which selects the encoding the printer reads text in: command
     * 25 to the controller's system module 11, two bytes, high byte first;
     * only the low sixteen bits of the value are sent. The emulated printer:
     * 1 ASCII (bytes 0x80 and above as Latin-1), 2 simplified Chinese
     * (GB2312/GBK), 3 traditional Chinese (Big5), 4 Japanese (Shift_JIS), 5
     * Korean (EUC-KR); other values as 1.
     *
     * @param value 1 and above (tested as a signed number: 0 and negative
     *     values are out of range)
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setLangage(int value);

    // Text, pictures and paper feed.

    /**
     * Text: command 80 with the first {@code len} bytes of {@code text},
     * unchanged, in the encoding the language selects; the library converts
     * no characters. The printer gathers it in its line buffer and prints the
     * buffer at each line end (0x0A) and on {@link #print()}. Waits up to
     * 2000 polls (about two seconds). Longer text takes several calls.
     *
     * @param text the text bytes
     * @param len 1 to 1024, at most {@code text.length}
     * @return 0 accepted; -3 for a null array or a length out of range,
     *     nothing sent; -1, -2 or the refusing flag byte
     */
    public native int sentWord(byte[] text, int len);

    /**
     * Print command 81, empty body: prints what the line buffer holds; with an
     * empty buffer the emulated printer feeds one line.
     *
     * @return 0 accepted; -1, -2 or the refusing flag byte
     */
    public native int print();

    /**
     * A picture: command 94, body 0x21, {@code width} low byte first, then the
     * first {@code len} bytes of {@code data}, unchanged. The emulated printer
     * takes rows of {@code (width + 7) / 8} bytes one after the other, the top
     * bit of each byte leftmost and 1 black, and places the picture by the
     * alignment (with {@link #setPicLeftSpace(int)} when left aligned); bytes
     * short of a full row are dropped.
     *
     * @param width 1 to 384 dots
     * @param data the raster
     * @param len 1 to 2037 (what one frame carries), at most
     *     {@code data.length}
     * @return 0 accepted; -3 for an argument out of range, a null array or a
     *     length out of range, nothing sent; -1, -2 or the refusing flag byte
     */
    public native int printPic(int width, byte[] data, int len);

    /**
     * Blank paper: command 97, body {@code mode} and the low byte of
     * {@code count}, so 256 to 384 reach the printer as their low eight bits.
     *
     * @param mode 0: {@code count} dots of blank paper; 1: {@code count}
     *     blank lines (each the text height plus the line space)
     * @param count 0 to 384
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int printBlankSpOrLine(int mode, int count);

    /**
     * A text field from an int array: command 146, body the low bytes of the
     * four parameters, then the low byte of each of the first {@code count}
     * elements of {@code data}, one character each. The emulated printer puts
     * the field in its line buffer beside the text, to print with it.
     *
     * @param first the field's alignment: 0 left, 1 centre, 2 right (any
     *     value is sent)
     * @param second bold when not 0 (any value is sent)
     * @param third the field's first dot from the left margin, 1 to 384 (1:
     *     at the margin; sent as its low byte, 256 as 0)
     * @param fourth the field's width in dots, 1 to 384, text past it cut
     *     (sent as its low byte)
     * @param data the characters, one per element
     * @param count 1 to 2036 (what one frame carries), at most
     *     {@code data.length}
     * @return 0 accepted; -3 for an argument out of range, a null array or a
     *     count out of range, nothing sent; -1, -2 or the refusing flag byte
     */
    public native int printString1(int first, int second, int third, int fourth, int[] data,
            int count);

    // Bar codes and 2D codes.

    /**
     * A QR code of the first {@code len} bytes of {@code data}: command 99,
     * body 0x00, 0x00, {@code size + 1}, {@code len} low byte first, the data.
     * The library does no encoding. The emulated printer draws modules of
     * {@code size + 1} dots with error correction level M, centred after
     * {@link #setQRCenter()} until {@link #init()}, else aligned.
     *
     * @param size 1 to 7
     * @param data the data to encode
     * @param len 0 to 1023, at most {@code data.length} (0 sends the header
     *     alone)
     * @return 0 accepted; -3 for an argument out of range, a null array or a
     *     length out of range, nothing sent; -1, -2 or the refusing flag byte
     */
    public native int printQR(int size, byte[] data, int len);

    /**
     * Height of one-dimensional bar codes: command 101, one byte.
     *
     * @param value 2 to 255 dots
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setOnebarHigh(int value);

    /**
     * Module width of one-dimensional bar codes: command 102, one byte.
     *
     * @param value 1 to 4 dots
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setOnebarWide(int value);

    /**
     * Left space of one-dimensional bar codes: command 103, the low byte of
     * the value (256 to 384 reach the printer as their low eight bits): dots
     * added to the left margin before a left-aligned bar code.
     *
     * @param value 0 to 384 dots
     * @return 0 accepted; -3 out of range, nothing sent; -1, -2 or the
     *     refusing flag byte
     */
    public native int setOnebarLeftSp(int value);

    /**
     * A one-dimensional bar code of the first {@code len} bytes of
     * {@code data}: command 104, body {@code type}, {@code len} as one byte,
     * the data. The library forwards the type without interpreting it. The
     * emulated printer: 65 UPC-A, 66 UPC-E, 67 EAN-13, 68 EAN-8, 69 Code 39,
     * 70 ITF (interleaved 2 of 5), 71 Codabar, 72 Code 93, 73 Code 128, with
     * the human-readable text below; data the symbology cannot encode print
     * nothing.
     *
     * @param type 65 to 73 (the letters A to I)
     * @param data the data to encode
     * @param len 1 to 255, at most {@code data.length}
     * @return 0 accepted; -3 for an argument out of range, a null array or a
     *     length out of range, nothing sent; -1, -2 or the refusing flag byte
     */
    public native int printOnebar(int type, byte[] data, int len);

    /**
     * Centres the QR codes that follow: command 106, empty body.
     *
     * @return 0 accepted; -1, -2 or the refusing flag byte
     */
    public native int setQRCenter();

    /**
     * A DataMatrix code of the first {@code len} bytes of {@code data}:
     * command 109, body {@code size + 1}, {@code len} low byte first, the
     * data. The emulated printer draws ECC 200 modules of {@code size + 1}
     * dots.
     *
     * @param size 1 to 7
     * @param data the data to encode
     * @param len 0 to 1025, at most {@code data.length} (0 sends the header
     *     alone)
     * @return 0 accepted; -3 for an argument out of range, a null array or a
     *     length out of range, nothing sent; -1, -2 or the refusing flag byte
     */
    public native int printDataMatrix(int size, byte[] data, int len);

    /**
     * A PDF417 code of the first {@code len} bytes of {@code data}: command
     * 110, body {@code first}, {@code second}, the low byte of {@code third},
     * {@code len} low byte first, the data.
     *
     * @param first the number of data columns, 1 to 8
     * @param second the row height in module widths, 3 to 7
     * @param third the error correction level, any value (the emulated
     *     printer takes 0 to 8; above 8 the encoder chooses)
     * @param data the data to encode
     * @param len 0 to 1023, at most {@code data.length} (0 sends the header
     *     alone)
     * @return 0 accepted; -3 for an argument out of range, a null array or a
     *     length out of range, nothing sent; -1, -2 or the refusing flag byte
     */
    public native int printPDF417(int first, int second, int third, byte[] data, int len);

    /**
     * Asks the printer for its state: command 82, empty body, and writes the
     * reply's result byte minus one (modulo 256) into {@code state[0]}. The
     * emulated printer reports 0 ready, 1 paper out, 2 overheated, 3 cover
     * open, or what {@code printer state} sets.
     *
     * @param state receives the state byte in element 0; the rest is left
     *     as it is
     * @return 0 with the state written; -3 when {@code state} is null or
     *     empty, nothing sent; -1 when the request could not be written or the
     *     reply was refused, comes from another module, echoes another command
     *     or carries no result byte; -2 when no reply came within 1000 polls
     */
    public native int queState(byte[] state);

    /**
     * Pass-through on the text command: sends the first {@code len} bytes of
     * {@code request} as command 80 and copies the whole body of the first
     * reply frame, result byte first, into {@code reply}. No part of the
     * reply is judged, refusals included: the caller reads the result byte
     * ({@code reply[0]}) itself. The emulated printer answers with what
     * {@code printer text-reply} sets (01 by default).
     *
     * @param request the bytes to send
     * @param len 0 to 2040, at most {@code request.length}
     * @param reply receives the reply body; it must hold all of it (a longer
     *     body is refused whole: -1, {@code reply} unchanged)
     * @return the number of bytes copied into {@code reply} (0 for a reply
     *     without a body); -3 for a null array or a length out of range,
     *     nothing sent; -1 when the request could not be written or the body
     *     does not fit {@code reply}; -2 when no reply came within 1000 polls
     */
    public native int callback(byte[] request, int len, byte[] reply);
}

package android.pt;

/**
 * Mifare Classic cards on the contactless reader of the terminal: module 5 of
 * the peripheral controller, served on {@code /dev/ttyMT3} at 115200 baud.
 * Native methods of {@code libmifare_orbe}. Every method sends the frames and
 * gives the results of the method of the same name of {@link Cnfc}.
 *
 * <p>A session is {@link #open()}, {@link #seek(byte[])},
 * {@link #verifyMifareCard(int, int, byte[], int)} for a sector, then
 * {@link #readMifareCard(int, byte[])} and
 * {@link #writeMifareCard(int, byte[], int)} in that sector, {@link #close()}.
 * Each method but {@code open} and {@code close} sends one request and waits
 * for one reply for up to 1000 polls of the port, 1 ms apart (about one
 * second), blocking the calling thread; call them from a worker thread, one at
 * a time, and keep one request in flight on {@code /dev/ttyMT3} across every
 * class that uses it.
 *
 * <p>Results: 0, a count or a card type on success; -1 when the port is not
 * open, an argument is unusable (nothing is sent then), the request could not
 * be written, or the reply was not the expected one; -2 when no reply came in
 * time. A failed call leaves the caller's arrays unchanged.
 */
public class Cmifare {
    /** A reader handle; nothing is opened until {@link #open()}. */
    public Cmifare() {
    }

    /**
     * Opens {@code /dev/ttyMT3} at 115200 baud, raw and non-blocking. Sends
     * nothing to the reader. Opening again closes the descriptor of the
     * earlier open.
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

    /**
     * Looks for a card in the field and selects it: command 48 with an empty
     * body. The reply carries the card type and the card's data, which are
     * copied into {@code dat} from index 0; how many is not returned, so size
     * {@code dat} for the longest data expected (or fill it first). Selecting
     * ends any activation or authentication. The emulated reader reports a
     * Mifare Classic card as type 1 with its UID (4 or 7 bytes) as the data,
     * an APDU card as type 2 with data 08A1B2C3, unless {@code nfc card}
     * says otherwise, and refuses the seek when the field is empty.
     *
     * @param dat receives the card data; it must hold all of them (longer
     *     data are refused whole: -1, {@code dat} unchanged)
     * @return the card type, 0 to 255 (never negative, so -1 and -2 are never
     *     a type); -1 when the port is not open, {@code dat} is null, the
     *     reply was refused (an empty field), echoes another command or
     *     module, carries no card type or does not fit {@code dat}; -2 when no
     *     reply came within 1000 polls
     */
    public native int seek(byte[] dat);

    /**
     * Authenticates one sector of a Mifare Classic card with a key: command 52,
     * body {@code tpy} and {@code index} (their low eight bits each), then the
     * first {@code len} bytes of {@code dat}. The key is not kept anywhere.
     *
     * <p>The emulated Mifare Classic 1K card takes key type 0x60 (key A) or
     * 0x61 (key B), a block number 0 to 63 (it opens that block's sector,
     * {@code index / 4}) and a 6-byte key. As a real card, it goes idle after
     * any refused verify, read or write: nothing more is granted, not even the
     * right key, until a new {@link #seek(byte[])} and a new verify.
     *
     * @param tpy the key type, sent as one byte (0x60 key A, 0x61 key B)
     * @param index the block whose sector is authenticated, sent as one byte
     * @param dat the key
     * @param len the number of bytes of {@code dat} to send, 0 to 1022 and at
     *     most {@code dat.length}; other values return -1 with nothing sent
     * @return 0 when the card accepted the key (result byte 1); -1 when the
     *     port is not open, {@code dat} is null, {@code len} is out of range,
     *     the key was refused (result byte not 1) or the reply was refused,
     *     echoes another command or comes from another module; -2 when no
     *     reply came within 1000 polls
     */
    public native int verifyMifareCard(int tpy, int index, byte[] dat, int len);

    /**
     * Reads one block: command 53, body {@code index} (its low eight bits),
     * and copies the block into {@code dat} from index 0. The emulated card
     * grants it once the block's sector is authenticated and its access
     * bits let the key read the block; it then returns its 16 bytes (of a
     * sector trailer: key A as zeros, the access bits, and key B only where
     * readable, else zeros).
     *
     * @param index the block, sent as one byte (0 to 63 on a 1K card)
     * @param dat receives the block; it must hold all of it (a longer block
     *     is refused whole: -1, {@code dat} unchanged)
     * @return the number of bytes read (16 on the emulated card); -1 when the
     *     port is not open, {@code dat} is null, the read was refused (result
     *     byte not 1: no authentication of that sector, not allowed by the
     *     access bits, or the card idle after a refusal), the reply was
     *     refused, echoes another command or module, or does not fit
     *     {@code dat}; -2 when no reply came within 1000 polls
     */
    public native int readMifareCard(int index, byte[] dat);

    /**
     * Writes one block: command 54, body {@code index} (its low eight bits)
     * then the first {@code len} bytes of {@code dat}. The emulated card takes
     * 16 bytes once the block's sector is authenticated and its access bits
     * let the key write the block; block 0 (UID and manufacturer data) is
     * read-only. A sector trailer write changes only the parts the key may
     * write. A trailer write with malformed access bits (their inverted copy
     * does not match) is stored, and the sector is then blocked for good, as
     * on a real card.
     *
     * @param index the block, sent as one byte (0 to 63 on a 1K card)
     * @param dat the block data
     * @param len the number of bytes of {@code dat} to send, 0 to 1023 and at
     *     most {@code dat.length}; other values return -1 with nothing sent
     * @return 0 when the card wrote the block (result byte 1); -1 when the
     *     port is not open, {@code dat} is null, {@code len} is out of range,
     *     the write was refused (result byte not 1) or the reply was refused,
     *     echoes another command or comes from another module; -2 when no
     *     reply came within 1000 polls
     */
    public native int writeMifareCard(int index, byte[] dat, int len);
}

package android.pt;

/**
 * Magnetic stripe reader (controller module 4, {@code /dev/ttyMT3} at 115,200 baud). Native
 * methods of libmsr_orbe.
 *
 * <p>{@link #poll} asks the reader for a swipe and, when one comes, keeps its tracks in three
 * track stores inside the library; the getters then read those stores track by track. The
 * stores hold the last swipe reply that {@code poll} received until the next one arrives: a
 * {@code poll} that fails before any reply (nothing written, no swipe in time) leaves the
 * previous swipe in place, while any reply, even a refused or corrupt one, empties them first.
 *
 * <p>Call one method at a time, and read the tracks after {@code poll} has returned.
 */
public class Cmsr {
    /**
     * Opens {@code /dev/ttyMT3} and sends the reader commands 32 (arm) and 33 (disarm) without
     * waiting for their replies, which the next request discards.
     *
     * @return 0 when the port opened, -1 otherwise (the two commands are sent either way)
     */
    public native int open();

    /**
     * Sends command 33 (disarm) and, once the reader confirms it, closes the port. Waits up to
     * 1000 polls of about 1 ms for the confirmation.
     *
     * @return 0 when the reader confirmed and the port closed; -1 when the request could not
     *     be written, the reply was refused or foreign, or the port did not close; -2 without a
     *     reply in time. The port stays open after -1 and -2, and {@code close} may be called
     *     again.
     */
    public native int close();

    /**
     * Sends command 32 and waits for the reader to report a swipe, then parses the tracks of
     * the reply into the track stores. Every reply received first empties the stores.
     *
     * <p>A reply with a track set code the library does not know (0, or above 7) is passed
     * over: the call waits out its budget and returns -2 with the stores empty.
     *
     * @param time the wait budget in polls of about 1 ms each; 0 or below makes one poll
     * @return 0 when a swipe was parsed; -1 when the request could not be written, the reply
     *     was refused (flag 0), answered another module or command, carried no track set code
     *     (an 8-byte reply) or held a track length running past the reply's data (stores left
     *     empty); -2 when no usable reply came within the budget
     */
    public native int poll(int time);

    /**
     * Whether the last swipe reply carried a track.
     *
     * @param nTrackIndex the track, 1 to 3
     * @return 0 when the track was read; -1 when it was not, before any swipe, or for an index
     *     outside 1 to 3
     */
    public native int getTrackError(int nTrackIndex);

    /**
     * The length of a track of the last swipe reply, as its length byte gave it.
     *
     * @param nTrackIndex the track, 1 to 3
     * @return the length, 0 to 255, when the track was read; -1 when it was not, before any
     *     swipe, or for an index outside 1 to 3
     */
    public native int getTrackDataLength(int nTrackIndex);

    /**
     * Copies the first {@code nLength} bytes of a track's store into {@code dat}. The store is
     * 256 bytes long and zero past the track's length, so a longer {@code nLength} than the
     * track gives the track followed by zero bytes; use {@link #getTrackDataLength} for its real
     * length.
     *
     * @param nTrackIndex the track, 1 to 3
     * @param dat receives the bytes
     * @param nLength how many bytes to copy, 0 to 256 and at most {@code dat.length}
     * @return the track's fixed capacity in characters once copied: 76 for track 1, 37 for
     *     track 2, 104 for track 3 (not the number of bytes copied); -1 with nothing copied when
     *     the track was not read, the index is outside 1 to 3, {@code dat} is null or
     *     {@code nLength} is negative, above 256 or above {@code dat.length}
     */
    public native int getTrackData(int nTrackIndex, byte[] dat, int nLength);
}

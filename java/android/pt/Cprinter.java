package android.pt;

/**
 * Receipt printer (controller module 2, /dev/ttyMT2). Native methods of libprinter_orbe.
 *
 * <p>Results: 0 when the printer accepted the request; -3 for an argument out of range
 * (nothing sent); -1 when the request could not be written or the printer refused it
 * with flag 0; -2 without a reply in time; otherwise the printer's refusing flag byte.
 * {@link #queState} and {@link #callback} document their own results.
 */
public class Cprinter {
    public native int open();
    public native int close();

    // Printer reset and format settings.
    public native int init();
    public native int setBold(int value);
    public native int setPrintOrientation(int value);
    public native int setWordLine(int value);
    public native int setLineSpace(int value);
    public native int setPicLeftSpace(int value);
    public native int setWordWide(int value);
    public native int setWordHigh(int value);
    public native int setCharSpace(int value);
    public native int setLeftMargin(int value);
    public native int setRightMargin(int value);
    public native int setAlignType(int value);
    public native int setChinSpace(int first, int second);
    public native int setInverse(int value);
    public native int setFontStyle(int value);
    public native int setFontSize(int value);
    public native int setPrintConcentration(int value);
    public native int setLangage(int value);

    // Text, pictures and paper feed.
    public native int sentWord(byte[] text, int len);
    public native int print();
    public native int printPic(int width, byte[] data, int len);
    public native int printBlankSpOrLine(int mode, int count);
    public native int printString1(int first, int second, int third, int fourth, int[] data,
            int count);

    // Bar codes and 2D codes.
    public native int printQR(int size, byte[] data, int len);
    public native int setOnebarHigh(int value);
    public native int setOnebarWide(int value);
    public native int setOnebarLeftSp(int value);
    public native int printOnebar(int type, byte[] data, int len);
    public native int setQRCenter();
    public native int printDataMatrix(int size, byte[] data, int len);
    public native int printPDF417(int first, int second, int third, byte[] data, int len);

    /** Writes the printer's state into state[0]; 0, or -1 / -2 / -3. */
    public native int queState(byte[] state);

    /**
     * Sends len bytes of request on the text command and copies the reply body (result byte
     * first) into reply; returns the number of bytes copied, or -1 / -2 / -3.
     */
    public native int callback(byte[] request, int len, byte[] reply);
}

package android.pt;

/**
 * Contactless reader (controller module 5): card polling, activation, APDU
 * exchange and removal, and Mifare Classic block operations. Native methods
 * of libnfc_orbe.
 */
public class Cnfc {
    public native int open();
    public native int close();
    public native int seek(byte[] dat);
    public native int activate();
    public native int exeAPDU(byte[] apdu, int len, byte[] resp);
    public native int move();
    public native int verifyMifareCard(int tpy, int index, byte[] dat, int len);
    public native int readMifareCard(int index, byte[] dat);
    public native int writeMifareCard(int index, byte[] dat, int len);
}

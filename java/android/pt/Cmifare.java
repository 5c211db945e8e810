package android.pt;

/**
 * Mifare Classic cards on the contactless reader (controller module 5):
 * polling and block operations. Native methods of libmifare_orbe.
 */
public class Cmifare {
    public native int open();
    public native int close();
    public native int seek(byte[] dat);
    public native int verifyMifareCard(int tpy, int index, byte[] dat, int len);
    public native int readMifareCard(int index, byte[] dat);
    public native int writeMifareCard(int index, byte[] dat, int len);
}

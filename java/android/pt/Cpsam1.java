package android.pt;

/** PSAM slot 2 (controller module 9). Native methods of libsam2_orbe. */
public class Cpsam1 {
    public native int open();
    public native int close();
    public native int activate(byte[] data);
    public native int exeAPDU(byte[] apdu, int len, byte[] resp);
    public native int move();
}

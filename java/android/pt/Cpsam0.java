package android.pt;

/** PSAM slot 1 (controller module 8). Native methods of libsam1_orbe. */
public class Cpsam0 {
    public native int open();
    public native int close();
    public native int activate(byte[] data);
    public native int exeAPDU(byte[] apdu, int len, byte[] resp);
    public native int move();
}

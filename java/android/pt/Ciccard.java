package android.pt;

/** Contact IC card slot (controller module 7). Native methods of libiccard_orbe. */
public class Ciccard {
    public native int open();
    public native int close();
    public native int seek();
    public native int activate(byte[] atr);
    public native int exeAPDU(byte[] apdu, int len, byte[] resp);
    public native int move();
}

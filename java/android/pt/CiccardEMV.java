package android.pt;

/** Contact IC card slot in EMV mode (controller module 7). Native methods of libiccardemv_orbe. */
public class CiccardEMV {
    public native int open();
    public native int close();
    public native int seek();
    public native int activate();
    public native int exeAPDU(byte[] apdu, int len, byte[] resp);
    public native int move();
}

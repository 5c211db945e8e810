package android.pt;

/** libsam1_orbe through the JVM, against the emulated SAM in slot 1 (module 8). */
class Cpsam0Test extends PsamCases {
    private final Cpsam0 sam = new Cpsam0();

    Cpsam0Test() {
        super("sam1_orbe", 8, 9, "1E 00 08 08 00 FF 81 AE");
    }

    @Override
    protected int open() {
        return sam.open();
    }

    @Override
    protected int close() {
        return sam.close();
    }

    @Override
    protected int activate(byte[] atr) {
        return sam.activate(atr);
    }

    @Override
    protected int exeAPDU(byte[] apdu, int len, byte[] resp) {
        return sam.exeAPDU(apdu, len, resp);
    }

    @Override
    protected int move() {
        return sam.move();
    }
}

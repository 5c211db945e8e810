package android.pt;

/** libsam2_orbe through the JVM, against the emulated SAM in slot 2 (module 9). */
class Cpsam1Test extends PsamCases {
    private final Cpsam1 sam = new Cpsam1();

    Cpsam1Test() {
        super("sam2_orbe", 9, 8, "1E 00 08 09 00 FF 81 AF");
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

package android.pt;

/** libmifare_orbe through the JVM, against the emulated contactless reader (module 5). */
class CmifareTest extends MifareCases {
    private final Cmifare mifare = new Cmifare();

    CmifareTest() {
        super("mifare_orbe");
    }

    @Override
    protected int open() {
        return mifare.open();
    }

    @Override
    protected int close() {
        return mifare.close();
    }

    @Override
    protected int seek(byte[] dat) {
        return mifare.seek(dat);
    }

    @Override
    protected int verifyMifareCard(int tpy, int index, byte[] dat, int len) {
        return mifare.verifyMifareCard(tpy, index, dat, len);
    }

    @Override
    protected int readMifareCard(int index, byte[] dat) {
        return mifare.readMifareCard(index, dat);
    }

    @Override
    protected int writeMifareCard(int index, byte[] dat, int len) {
        return mifare.writeMifareCard(index, dat, len);
    }
}

package payment;

import android.pt.Cnfc;
import java.util.Arrays;

/** A card in the contactless field, through {@code Cnfc}'s APDU path. */
final class ContactlessLink implements CardLink {
    private final Cnfc reader = new Cnfc();
    private boolean open;

    ContactlessLink() {
        System.loadLibrary("nfc_orbe");
    }

    @Override
    public String name() {
        return "contactless field";
    }

    @Override
    public boolean powerUp() {
        open = reader.open() == 0;
        byte[] data = new byte[64];
        return open && reader.seek(data) >= 0 && reader.activate() == 0;
    }

    @Override
    public byte[] transmit(byte[] apdu) {
        byte[] resp = new byte[1024];
        int n = reader.exeAPDU(apdu, apdu.length, resp);
        return n >= 2 ? Arrays.copyOf(resp, n) : null;
    }

    @Override
    public void close() {
        if (open) {
            reader.move();
            reader.close();
            open = false;
        }
    }
}

package payment;

import android.pt.CiccardEMV;
import java.util.Arrays;

/** The contact slot in EMV mode, through {@code CiccardEMV}. */
final class ContactLink implements CardLink {
    private final CiccardEMV slot = new CiccardEMV();
    private boolean open;

    ContactLink() {
        System.loadLibrary("iccardemv_orbe");
    }

    @Override
    public String name() {
        return "contact slot";
    }

    @Override
    public boolean powerUp() {
        open = slot.open() == 0;
        return open && slot.seek() == 0 && slot.activate() == 0;
    }

    @Override
    public byte[] transmit(byte[] apdu) {
        byte[] resp = new byte[1024];
        int n = slot.exeAPDU(apdu, apdu.length, resp);
        return n >= 2 ? Arrays.copyOf(resp, n) : null;
    }

    @Override
    public void close() {
        if (open) {
            slot.move();
            slot.close();
            open = false;
        }
    }
}

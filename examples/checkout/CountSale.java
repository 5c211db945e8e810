package checkout;

import android.pt.VanAcode;

/** Counts the sale in code store A of the peripheral controller: a 4-byte number, high byte first. */
final class CountSale implements Step {
    // The stores sit behind the system module, on the UART it shares with the printer.
    static final int BAUD = 3500000;

    @Override
    public String title() {
        return "count the sale in code store A";
    }

    @Override
    public boolean run(Sale sale) {
        System.loadLibrary("codea_orbe");
        VanAcode store = new VanAcode();
        int r = store.open(BAUD);
        if (r != 0) {
            sale.problem("code store A: open failed, " + Results.describe(r) + "; sale not counted");
            return true;
        }
        try {
            byte[] buf = new byte[2048];
            int n = store.readNum(buf);
            int count = 0;
            if (n >= 4) {
                count = ((buf[0] & 0xFF) << 24) | ((buf[1] & 0xFF) << 16)
                        | ((buf[2] & 0xFF) << 8) | (buf[3] & 0xFF);
            } else if (n == -2) {
                sale.problem("code store A: " + Results.describe(n) + "; sale not counted");
                return true;
            } else {
                System.out.println("  code store A holds no count yet (" + n + "): starting at 0");
            }
            int next = count + 1;
            byte[] num = {(byte) (next >>> 24), (byte) (next >>> 16), (byte) (next >>> 8), (byte) next};
            r = store.writeNum(num, num.length);
            if (r < 0) {
                sale.problem("code store A: count not written, " + Results.describe(r));
                return true;
            }
            sale.visit = next;
            System.out.println("  sale number " + next + " of this terminal (store answered " + r + ")");
            return true;
        } finally {
            store.close();
        }
    }
}

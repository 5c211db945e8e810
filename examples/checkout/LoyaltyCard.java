package checkout;

import android.pt.Cmifare;

/**
 * A contactless Mifare Classic loyalty card: its points are a 4-byte number
 * (high byte first) at the start of block 4, in sector 1, opened with key A.
 * One point per whole unit of the total is added and written back.
 */
final class LoyaltyCard implements CardReader {
    static final int POINTS_BLOCK = 4;
    static final int KEY_A = 0x60;
    static final byte[] SECTOR_KEY = {
        (byte) 0xFF, (byte) 0xFF, (byte) 0xFF, (byte) 0xFF, (byte) 0xFF, (byte) 0xFF
    };

    private Cmifare mifare;
    private final Unanswered unanswered = new Unanswered("contactless reader");

    @Override
    public String kind() {
        return "contactless";
    }

    @Override
    public boolean open() {
        System.loadLibrary("mifare_orbe");
        mifare = new Cmifare();
        int r = mifare.open();
        if (r != 0) {
            System.out.println("  contactless reader: open failed, " + Results.describe(r));
            return false;
        }
        return true;
    }

    @Override
    public String detect(Sale sale) {
        if (unanswered.gaveUp()) {
            return null;
        }
        byte[] seek = new byte[64];
        int type = mifare.seek(seek);
        if (unanswered.timedOut(type) || type < 0) {
            return null; // no answer, or nothing in the field
        }
        String uid = Results.hex(seek, 4);
        System.out.println("  loyalty card " + uid + " (card type " + type + ")");
        addPoints(sale, sale.totalCents() / 100);
        return "loyalty card " + uid;
    }

    /** Reads the card's points, adds `points` and writes them back. */
    int addPoints(Sale sale, int points) {
        int r = mifare.verifyMifareCard(KEY_A, POINTS_BLOCK, SECTOR_KEY, SECTOR_KEY.length);
        if (r != 0) {
            sale.problem("loyalty card: key A of sector 1 was not accepted, " + Results.describe(r)
                    + "; no points added");
            return r;
        }
        byte[] block = new byte[16];
        r = mifare.readMifareCard(POINTS_BLOCK, block);
        if (r != 16) {
            sale.problem("loyalty card: points block not read, " + Results.describe(r)
                    + "; no points added");
            return r < 0 ? r : -1;
        }
        int before = ((block[0] & 0xFF) << 24) | ((block[1] & 0xFF) << 16)
                | ((block[2] & 0xFF) << 8) | (block[3] & 0xFF);
        int after = before + points;
        block[0] = (byte) (after >>> 24);
        block[1] = (byte) (after >>> 16);
        block[2] = (byte) (after >>> 8);
        block[3] = (byte) after;
        r = mifare.writeMifareCard(POINTS_BLOCK, block, block.length);
        if (r != 0 && !confirmed(after)) {
            sale.problem("loyalty card: the " + points + " points of this sale were not saved"
                    + " (the write gave " + Results.describe(r) + ", and the card is no longer"
                    + " in the field); ask the customer to tap again");
            return r;
        }
        sale.loyaltyPoints = after;
        System.out.println("  loyalty points: " + before + " + " + points + " = " + after
                + (r != 0 ? " (the write was not confirmed; read back from the card)" : ""));
        return 0;
    }

    /**
     * After a write that was not confirmed: whether the card, still in the
     * field, holds `points`. A write the reader did not confirm may still have
     * reached the card, and points must not be added twice.
     */
    private boolean confirmed(int points) {
        byte[] seek = new byte[64];
        if (mifare.seek(seek) < 0
                || mifare.verifyMifareCard(KEY_A, POINTS_BLOCK, SECTOR_KEY, SECTOR_KEY.length) != 0) {
            return false;
        }
        byte[] block = new byte[16];
        if (mifare.readMifareCard(POINTS_BLOCK, block) != 16) {
            return false;
        }
        int held = ((block[0] & 0xFF) << 24) | ((block[1] & 0xFF) << 16)
                | ((block[2] & 0xFF) << 8) | (block[3] & 0xFF);
        return held == points;
    }

    @Override
    public void close() {
        if (mifare != null) {
            mifare.close();
        }
    }
}

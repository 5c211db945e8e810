package checkout;

import android.pt.Cmsr;

/** A magnetic stripe card swiped through the reader: track 2 names the account. */
final class Swipe implements CardReader {
    static final int POLL_MS = 200; // the poll's budget, in polls of about 1 ms

    private Cmsr msr;

    @Override
    public String kind() {
        return "stripe";
    }

    @Override
    public boolean open() {
        System.loadLibrary("msr_orbe");
        msr = new Cmsr();
        int r = msr.open();
        if (r != 0) {
            System.out.println("  stripe reader: open failed, " + Results.describe(r));
            return false;
        }
        return true;
    }

    @Override
    public String detect(Sale sale) {
        // The reader answers a poll when a card is swiped during it. The
        // other readers share its UART and are asked between polls: a swipe
        // in those few milliseconds is answered to nobody, and the customer
        // swipes again.
        int r = msr.poll(POLL_MS);
        if (r != 0) {
            return null; // no swipe (-2), or a refused one
        }
        if (msr.getTrackError(2) != 0) {
            sale.problem("stripe card: track 2 was not read; ask the customer to swipe again");
            return "stripe card (unreadable)";
        }
        int len = msr.getTrackDataLength(2);
        byte[] track = new byte[256];
        msr.getTrackData(2, track, len);
        String account = new String(track, 0, Math.max(0, len), java.nio.charset.StandardCharsets.US_ASCII);
        int end = account.indexOf('=');
        String pan = end > 0 ? account.substring(0, end) : account;
        String masked = pan.length() > 4 ? "****" + pan.substring(pan.length() - 4) : pan;
        System.out.println("  stripe card " + masked + " (track 2, " + len + " characters)");
        return "stripe card " + masked;
    }

    /** open() sends the reader its poll and stop requests without waiting for the answers. */
    @Override
    public boolean leavesRepliesAfterOpen() {
        return true;
    }

    @Override
    public int waitsMs() {
        return POLL_MS;
    }

    @Override
    public void close() {
        if (msr != null) {
            msr.close();
        }
    }
}

package payment;

import java.util.Arrays;

/** What the card benchmarks (DdaBench, CdaBench) share: the T=0 exchange they time, a median, hex. */
final class CardBench {
    private CardBench() {}

    /** One command and its GET RESPONSE; the answer's length without the status word. */
    static int exchange(ContactLink link, byte[] apdu) {
        byte[] r = link.transmit(apdu);
        if (r == null || r.length != 2 || r[0] != 0x61) {
            throw new IllegalStateException("expected 61xx, got " + (r == null ? "nothing" : CardRead.hex(r)));
        }
        r = link.transmit(new byte[] {0x00, (byte) 0xC0, 0x00, 0x00, r[1]});
        if (!CardRead.ok(r)) {
            throw new IllegalStateException("GET RESPONSE: " + (r == null ? "nothing" : CardRead.hex(r)));
        }
        return r.length - 2;
    }

    static long median(long[] t) {
        long[] s = t.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    static byte[] fromHex(String h) {
        byte[] b = new byte[h.length() / 2];
        for (int i = 0; i < b.length; i++) {
            b[i] = (byte) Integer.parseInt(h.substring(2 * i, 2 * i + 2), 16);
        }
        return b;
    }
}

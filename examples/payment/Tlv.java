package payment;

import java.io.ByteArrayOutputStream;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/** The few BER-TLV and data object list helpers a card read needs. */
final class Tlv {
    private Tlv() {}

    /**
     * One object: its tag (the tag bytes as a number), its value, whether it is constructed, and its
     * bytes as they came (tag, length and value).
     */
    static final class Item {
        final int tag;
        final byte[] value;
        final boolean constructed;
        final byte[] encoded;

        Item(int tag, byte[] value, boolean constructed, byte[] encoded) {
            this.tag = tag;
            this.value = value;
            this.constructed = constructed;
            this.encoded = encoded;
        }
    }

    /** The objects at the top level of {@code data}; a malformed tail is left out. */
    static List<Item> items(byte[] data) {
        List<Item> out = new ArrayList<>();
        int at = 0;
        while (data != null && at < data.length) {
            if (data[at] == 0 || data[at] == (byte) 0xFF) {
                at++; // padding between objects
                continue;
            }
            int t = data[at] & 0xFF;
            boolean constructed = (t & 0x20) != 0;
            int p = at + 1;
            if ((t & 0x1F) == 0x1F) {
                do {
                    if (p >= data.length) {
                        return out;
                    }
                    t = (t << 8) | (data[p] & 0xFF);
                } while ((data[p++] & 0x80) != 0);
            }
            if (p >= data.length) {
                return out;
            }
            int len = data[p++] & 0xFF;
            if (len == 0x81 || len == 0x82) {
                int n = len - 0x80;
                len = 0;
                for (int i = 0; i < n; i++) {
                    if (p >= data.length) {
                        return out;
                    }
                    len = (len << 8) | (data[p++] & 0xFF);
                }
            }
            if (len > data.length - p) {
                return out;
            }
            byte[] v = new byte[len];
            System.arraycopy(data, p, v, 0, len);
            byte[] encoded = new byte[p + len - at];
            System.arraycopy(data, at, encoded, 0, encoded.length);
            out.add(new Item(t, v, constructed, encoded));
            at = p + len;
        }
        return out;
    }

    /** The value of the first object with {@code tag}, searching constructed objects too; null when none. */
    static byte[] find(byte[] data, int tag) {
        for (Item i : items(data)) {
            if (i.tag == tag) {
                return i.value;
            }
            if (i.constructed) {
                byte[] v = find(i.value, tag);
                if (v != null) {
                    return v;
                }
            }
        }
        return null;
    }

    /** The entries of the data object list {@code dol}: each tag (its bytes as a number) and length. */
    private static List<int[]> dolEntries(byte[] dol) {
        List<int[]> out = new ArrayList<>();
        int at = 0;
        while (dol != null && at < dol.length) {
            int t = dol[at++] & 0xFF;
            if ((t & 0x1F) == 0x1F) {
                while (at < dol.length) {
                    byte b = dol[at++];
                    t = (t << 8) | (b & 0xFF);
                    if ((b & 0x80) == 0) {
                        break;
                    }
                }
            }
            if (at >= dol.length) {
                break;
            }
            out.add(new int[] {t, dol[at++] & 0xFF});
        }
        return out;
    }

    /** Whether the data object list {@code dol} names {@code tag}. */
    static boolean dolNames(byte[] dol, int tag) {
        for (int[] e : dolEntries(dol)) {
            if (e[0] == tag) {
                return true;
            }
        }
        return false;
    }

    /** The data a terminal sends for {@code dol}: each tag's value from {@code terminal}, zeros for the rest. */
    static byte[] dolData(byte[] dol, Map<Integer, byte[]> terminal) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int[] e : dolEntries(dol)) {
            int len = e[1];
            byte[] v = terminal.get(e[0]);
            for (int i = 0; i < len; i++) {
                // Values are right-aligned: a shorter one is padded with zeros on the left.
                int from = v == null ? -1 : v.length - len + i;
                out.write(from >= 0 ? v[from] : 0);
            }
        }
        return out.toByteArray();
    }
}

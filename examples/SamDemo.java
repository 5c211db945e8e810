import android.pt.Cpsam0;

/** Activates the SAM in slot 1, asks it for a challenge and puts it away. */
public class SamDemo {
    static String hex(byte[] b, int n) {
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < n; i++) sb.append(String.format("%02X ", b[i] & 0xFF));
        return sb.toString().trim();
    }

    public static void main(String[] args) {
        System.loadLibrary("sam1_orbe");
        Cpsam0 sam = new Cpsam0();
        if (sam.open() != 0) {
            System.out.println("open failed");
            System.exit(1);
        }
        byte[] atr = new byte[64];
        int n = sam.activate(atr);
        System.out.println("activate: " + n + (n > 0 ? "  " + hex(atr, n) : ""));

        byte[] challenge = {0x00, (byte) 0x84, 0x00, 0x00, 0x08};
        byte[] resp = new byte[256];
        n = sam.exeAPDU(challenge, challenge.length, resp);
        System.out.println("exeAPDU:  " + n + (n > 0 ? "  " + hex(resp, n) : ""));

        System.out.println("move:     " + sam.move());
        System.out.println("close:    " + sam.close());
        System.exit(n > 0 ? 0 : 1);
    }
}

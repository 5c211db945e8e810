package payment;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.math.BigInteger;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * An app's side of reading a payment card, as far as a point-of-sale app goes
 * before it hands the cryptogram to its host (not a certified payment
 * kernel): the application found through the PSE in the slot or the PPSE in
 * the field and selected, its processing options (AIP, AFL), the records the
 * AFL names, offline data authentication (CDA, else DDA, else SDA, as the AIP
 * says, when the CA keys are given), the PIN (when one is given; enciphered
 * or in plain text as the card's CVM list asks), and GENERATE AC asking for
 * an online cryptogram (with CDA, each answer's combined signature checked
 * and the cryptogram taken from it). The issuer's answer comes from an
 * {@link Issuer} (the app's payment host; in tests a stand-in that holds the
 * test card's keys): its issuer authentication data go to the card in the
 * second GENERATE AC when the card's CDOL2 asks for them (tag 91), otherwise
 * by EXTERNAL AUTHENTICATE when the card's AIP says it authenticates its
 * issuer. The card may still decline (AAC) when that answer is not its
 * issuer's. The issuer's scripts (templates 71 and 72 of its answer) go to
 * the card as a terminal sends them: each command of a 71 before the second
 * GENERATE AC, of a 72 after it, a script stopped at its first failed
 * command, and the issuer script results (9F5B) kept for the host. Without
 * an issuer the read answers as an approving host would (response code 00)
 * with no issuer authentication data and no scripts.
 *
 * <p>A blocked application (SELECT answered with 6283) is not used, and a
 * blocked card (6A81) ends the read; only a read made to unblock it ({@link
 * #forABlockedApplication}) goes on with a blocked application, whose AAC it
 * then takes to the host for the scripts.
 */
final class CardRead {
    static final byte[] PSE = "1PAY.SYS.DDF01".getBytes(StandardCharsets.US_ASCII);
    static final byte[] PPSE = "2PAY.SYS.DDF01".getBytes(StandardCharsets.US_ASCII);

    /** A payment host: its answer to an ARQC. */
    interface Issuer {
        /** The issuer authentication data (tag 91) for {@code arqc} at {@code atc}; null: none. */
        byte[] answer(byte[] arqc, int atc);

        /**
         * The issuer's scripts for the transaction of {@code cryptogram} at
         * {@code atc}: templates 71 and 72 one after the other; null: none.
         */
        default byte[] scripts(byte[] cryptogram, int atc) {
            return null;
        }
    }

    /** What the read found, and what the card decided. */
    static final class Outcome {
        String aid = "";
        String pan = "";
        String pinResult = "no PIN";
        /** How the PIN went to the card: "enciphered PIN", "plaintext PIN"; empty when it did not. */
        String pinMethod = "";
        /** TC, ARQC or AAC of the first GENERATE AC, then of the second; empty when none. */
        final List<String> cryptogramTypes = new ArrayList<>();
        int atc = -1;
        byte[] cryptogram;
        /** "CDA verified", "DDA verified", "SDA failed: why", "no offline authentication" (and why). */
        String oda = "no offline authentication";
        /** What offline authentication recovered and checked, a line each. */
        final List<String> odaVerified = new ArrayList<>();
        /** Why the read stopped early; null when it went through. */
        String failure;
        /** The issuer script results (9F5B), 5 bytes a script, in hex; empty when none came. */
        String scriptResults = "";
        final List<String> log = new ArrayList<>();
    }

    private final CardLink link;
    private Issuer issuer;
    private boolean blockedApplication;
    private final Outcome out = new Outcome();
    private final Map<Integer, byte[]> terminal = new HashMap<>();
    private OfflineAuth.Authority authority;
    private final ByteArrayOutputStream staticData = new ByteArrayOutputStream();
    /** The card's keys as offline authentication recovers them; null without CA keys. */
    private OfflineAuth auth;
    /** CDA: asked for in each GENERATE AC, over the PDOL and CDOL data sent so far. */
    private boolean cda;
    private final ByteArrayOutputStream sentData = new ByteArrayOutputStream();

    /** {@code amount} in minor units (cents); the date and country are the terminal's. */
    CardRead(CardLink link, long amount) {
        this.link = link;
        byte[] un = new byte[4];
        new SecureRandom().nextBytes(un);
        terminal.put(0x9F02, bcd(amount, 6));
        terminal.put(0x9F03, new byte[6]);
        terminal.put(0x9F1A, new byte[] {0x02, 0x76});
        terminal.put(0x95, new byte[5]);
        terminal.put(0x5F2A, new byte[] {0x09, 0x78});
        terminal.put(0x9A, new byte[] {0x26, 0x12, 0x31});
        terminal.put(0x9C, new byte[] {0x00});
        terminal.put(0x9F37, un);
        terminal.put(0x8A, "00".getBytes(StandardCharsets.US_ASCII));
    }

    /** The CA public keys and revocation list that offline authentication checks against. */
    CardRead withAuthority(OfflineAuth.Authority authority) {
        this.authority = authority;
        return this;
    }

    /** The host that answers the card's ARQC. */
    CardRead withIssuer(Issuer host) {
        this.issuer = host;
        return this;
    }

    /**
     * A read made to unblock the card's application (an issuer's own
     * terminal): it goes on after SELECT says the application is blocked.
     */
    CardRead forABlockedApplication() {
        this.blockedApplication = true;
        return this;
    }

    /** Runs the read; {@code pin} null: no PIN is verified. */
    Outcome run(String pin) {
        try {
            if (!link.powerUp()) {
                return fail("no card in the " + link.name());
            }
            byte[] aid = findApplication();
            if (aid == null) {
                return out;
            }
            out.aid = hex(aid);
            byte[] fci = send("select application", concat(new byte[] {0x00, (byte) 0xA4, 0x04, 0x00,
                    (byte) aid.length}, aid, new byte[] {0x00}));
            if (sw(fci) == 0x6283 && !blockedApplication) {
                return fail("the application is blocked");
            }
            if (!ok(fci) && sw(fci) != 0x6283) {
                return fail("the application was not selected");
            }
            byte[] pdol = Tlv.dolData(Tlv.find(body(fci), 0x9F38), terminal);
            sentData.write(pdol, 0, pdol.length);
            byte[] gpo = send("get processing options", concat(new byte[] {(byte) 0x80, (byte) 0xA8,
                    0x00, 0x00, (byte) (pdol.length + 2), (byte) 0x83, (byte) pdol.length}, pdol,
                    new byte[] {0x00}));
            if (!ok(gpo)) {
                return fail("the card refused the processing options");
            }
            byte[] afl = Tlv.find(body(gpo), 0x94);
            if (afl == null || afl.length % 4 != 0) {
                return fail("the card gave no file locator");
            }
            byte[] records = readRecords(afl);
            if (records == null) {
                return out;
            }
            byte[] pan = Tlv.find(records, 0x5A);
            out.pan = pan == null ? "" : hex(pan).replace("F", "");
            authenticate(aid, Tlv.find(body(gpo), 0x82), records);
            boolean declined = false;
            if (pin != null) {
                declined = !cardholder(pin, Tlv.find(records, 0x8E));
            }
            byte[] cdol1 = Tlv.find(records, 0x8C);
            // A PIN that failed: ask for a decline (AAC); otherwise for an online cryptogram.
            byte[] first = generateAc(declined ? 0x00 : 0x80, Tlv.dolData(cdol1, terminal));
            if (first == null) {
                return out;
            }
            if ("ARQC".equals(out.cryptogramTypes.get(0))) {
                byte[] cdol2 = Tlv.find(records, 0x8D);
                byte[] answer = issuer == null ? null : issuer.answer(out.cryptogram, out.atc);
                byte[] scripts = issuer == null ? null : issuer.scripts(out.cryptogram, out.atc);
                byte[] aip = Tlv.find(body(gpo), 0x82);
                if (answer != null && !Tlv.dolNames(cdol2, 0x91) && aip != null && (aip[0] & 0x04) != 0) {
                    send("external authenticate", concat(new byte[] {0x00, (byte) 0x82, 0x00, 0x00,
                            (byte) answer.length}, answer));
                } else if (answer != null) {
                    terminal.put(0x91, answer);
                }
                runScripts(scripts, 0x71);
                if (cdol2 != null) {
                    // A combined signature that failed: the terminal declines.
                    generateAc(out.oda.startsWith("CDA failed") ? 0x00 : 0x40, Tlv.dolData(cdol2, terminal));
                }
                runScripts(scripts, 0x72);
            } else if (blockedApplication && issuer != null) {
                // The blocked application's AAC goes to the host for the
                // scripts that unblock it; there is no second GENERATE AC.
                byte[] scripts = issuer.scripts(out.cryptogram, out.atc);
                runScripts(scripts, 0x71);
                runScripts(scripts, 0x72);
            }
            return out;
        } finally {
            if (auth != null) {
                out.odaVerified.addAll(auth.verified);
            }
            link.close();
        }
    }

    /**
     * The scripts of template {@code template} in {@code scripts}, each
     * command (86) sent in turn; a script stops at a command whose status is
     * not 90xx, 62xx or 63xx. Its result goes to the issuer script results:
     * 2 0 all done, 1 n the n-th command failed, then its identifier (9F18).
     */
    private void runScripts(byte[] scripts, int template) {
        if (scripts == null) {
            return;
        }
        StringBuilder results = new StringBuilder(out.scriptResults);
        for (Tlv.Item script : Tlv.items(scripts)) {
            if (script.tag != template) {
                continue;
            }
            byte[] id = Tlv.find(script.value, 0x9F18);
            int n = 0;
            int result = 0x20;
            for (Tlv.Item c : Tlv.items(script.value)) {
                if (c.tag != 0x86) {
                    continue;
                }
                n++;
                int sw1 = sw(send("script " + Integer.toHexString(template) + " command " + n, c.value)) >> 8;
                if (sw1 != 0x90 && sw1 != 0x62 && sw1 != 0x63) {
                    result = 0x10 | Math.min(n, 15);
                    break;
                }
            }
            results.append(String.format("%02X", result)).append(id == null || id.length != 4 ? "00000000" : hex(id));
        }
        out.scriptResults = results.toString();
    }

    private byte[] findApplication() {
        boolean field = link.name().contains("contactless");
        byte[] name = field ? PPSE : PSE;
        byte[] fci = send("select " + new String(name, StandardCharsets.US_ASCII),
                concat(new byte[] {0x00, (byte) 0xA4, 0x04, 0x00, (byte) name.length}, name,
                        new byte[] {0x00}));
        if (sw(fci) == 0x6A81) {
            fail("the card is blocked");
            return null;
        }
        if (!ok(fci)) {
            fail("the card has no payment directory");
            return null;
        }
        List<byte[]> entries = new ArrayList<>();
        if (field) {
            collectEntries(Tlv.find(body(fci), 0xBF0C), entries);
        } else {
            byte[] sfi = Tlv.find(body(fci), 0x88);
            int s = sfi == null || sfi.length != 1 ? 1 : sfi[0];
            for (int n = 1; n < 16; n++) {
                byte[] rec = send("read directory record " + n,
                        new byte[] {0x00, (byte) 0xB2, (byte) n, (byte) ((s << 3) | 4), 0x00});
                if (!ok(rec)) {
                    break;
                }
                collectEntries(Tlv.find(body(rec), 0x70), entries);
            }
        }
        // The entry with the lowest priority number (87) comes first.
        byte[] best = null;
        int bestPriority = Integer.MAX_VALUE;
        for (byte[] e : entries) {
            byte[] aid = Tlv.find(e, 0x4F);
            byte[] prio = Tlv.find(e, 0x87);
            int p = prio == null || prio.length == 0 ? 15 : prio[0] & 0x0F;
            if (aid != null && p < bestPriority) {
                best = aid;
                bestPriority = p;
            }
        }
        if (best == null) {
            fail("the payment directory lists no application");
        }
        return best;
    }

    /**
     * DDA when the AIP offers it, else SDA when it offers that; a failure is the
     * terminal's to weigh (it goes into the TVR the cryptogram covers), not the
     * end of the read.
     */
    private void authenticate(byte[] aid, byte[] aip, byte[] records) {
        byte[] tvr = terminal.get(0x95);
        boolean cdaOffered = aip != null && aip.length == 2 && (aip[0] & 0x01) != 0;
        boolean dda = aip != null && aip.length == 2 && (aip[0] & 0x20) != 0;
        boolean sda = aip != null && aip.length == 2 && (aip[0] & 0x40) != 0;
        if (authority != null) {
            byte[] tagList = Tlv.find(records, 0x9F4A);
            if (aip != null && tagList != null && tagList.length == 1 && tagList[0] == (byte) 0x82) {
                staticData.write(aip, 0, aip.length);
            }
            auth = new OfflineAuth(authority, records, staticData.toByteArray(), aid, terminal.get(0x9A));
        }
        if (!cdaOffered && !dda && !sda) {
            tvr[0] |= (byte) 0x80; // offline data authentication was not performed
            return;
        }
        String method = cdaOffered ? "CDA" : dda ? "DDA" : "SDA";
        if (authority == null) {
            tvr[0] |= (byte) 0x80;
            out.oda = "no offline authentication (no CA public keys given)";
            return;
        }
        try {
            if (cdaOffered) {
                // The keys now; the signatures come with the cryptograms.
                auth.iccKey();
                cda = true;
                out.oda = "CDA asked for";
            } else if (dda) {
                byte[] ddol = Tlv.find(records, 0x9F49);
                byte[] data = Tlv.dolData(ddol != null ? ddol : new byte[] {(byte) 0x9F, 0x37, 0x04}, terminal);
                auth.dda(data, d -> {
                    byte[] r = send("internal authenticate", concat(new byte[] {0x00, (byte) 0x88, 0x00, 0x00,
                            (byte) d.length}, d, new byte[] {0x00}));
                    return ok(r) ? body(r) : null;
                });
            } else {
                auth.sda();
            }
            if (!cda) {
                out.oda = method + " verified";
            }
        } catch (OfflineAuth.Failed e) {
            tvr[0] |= (byte) (cdaOffered ? 0x04 : dda ? 0x08 : 0x40);
            out.oda = method + " failed: " + e.getMessage();
        }
    }

    /**
     * The PIN as the card's CVM list (8E) asks: its first rule whose condition this terminal meets
     * (always, 00; not cash, 02, for a purchase; supported, 03) and whose CVM it can do: the PIN
     * enciphered offline (04; with the card's key recovered), in plain text (01), or no CVM (1F). A
     * CVM that fails goes on to the next rule when its rule says so (40). Without a list: the PIN in
     * plain text. False when the last CVM tried failed (a wrong PIN, or one this terminal cannot do).
     */
    private boolean cardholder(String pin, byte[] list) {
        if (list == null || list.length < 10) {
            return verify(pin, false);
        }
        boolean failed = false;
        for (int i = 8; i + 1 < list.length; i += 2) {
            int method = list[i] & 0x3F;
            int condition = list[i + 1] & 0xFF;
            boolean goOn = (list[i] & 0x40) != 0;
            boolean can = method == 0x01 || method == 0x1F || (method == 0x04 && pinKey() != null);
            if (condition > 0x03 || condition == 0x01 || (condition == 0x03 && !can)) {
                continue;
            }
            if (method == 0x1F) {
                return true;
            }
            if (!can) {
                out.pinResult = String.format("CVM %02X of the card's list not supported", method);
            }
            if (can && verify(pin, method == 0x04)) {
                return true;
            }
            failed = true;
            if (!goOn) {
                return false;
            }
        }
        if (!failed) {
            out.pinResult = "no CVM of the card's list applies";
        }
        return !failed;
    }

    private BigInteger[] pinKey;

    /** The key to encipher the PIN under; null when it cannot be had (no CA keys, a failed certificate). */
    private BigInteger[] pinKey() {
        if (pinKey == null && auth != null) {
            try {
                pinKey = auth.pinKey();
            } catch (OfflineAuth.Failed e) {
                out.log.add("no PIN encipherment key: " + e.getMessage());
            }
        }
        return pinKey;
    }

    private static void collectEntries(byte[] template, List<byte[]> entries) {
        for (Tlv.Item i : Tlv.items(template)) {
            if (i.tag == 0x61) {
                entries.add(i.value);
            }
        }
    }

    private byte[] readRecords(byte[] afl) {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        for (int g = 0; g < afl.length; g += 4) {
            int sfi = (afl[g] & 0xFF) >> 3;
            for (int n = afl[g + 1] & 0xFF; n <= (afl[g + 2] & 0xFF); n++) {
                byte[] rec = send("read record " + n + " of SFI " + sfi,
                        new byte[] {0x00, (byte) 0xB2, (byte) n, (byte) ((sfi << 3) | 4), 0x00});
                if (!ok(rec)) {
                    fail("record " + n + " of SFI " + sfi + " could not be read");
                    return null;
                }
                all.write(rec, 0, rec.length - 2);
                if (n - (afl[g + 1] & 0xFF) < (afl[g + 3] & 0xFF)) {
                    // Marked for offline authentication: of SFI 1 to 10 the 70 template's value.
                    byte[] signed = sfi <= 10 ? Tlv.find(body(rec), 0x70) : body(rec);
                    if (signed != null) {
                        staticData.write(signed, 0, signed.length);
                    }
                }
            }
        }
        return all.toByteArray();
    }

    private boolean verify(String pin, boolean enciphered) {
        byte[] block = new byte[8];
        java.util.Arrays.fill(block, (byte) 0xFF);
        block[0] = (byte) (0x20 | pin.length());
        for (int i = 0; i < pin.length(); i++) {
            int d = pin.charAt(i) - '0';
            int at = 1 + i / 2;
            block[at] = (byte) (i % 2 == 0 ? (d << 4) | (block[at] & 0x0F) : (block[at] & 0xF0) | d);
        }
        byte[] r;
        if (enciphered) {
            byte[] challenge = send("get challenge", new byte[] {0x00, (byte) 0x84, 0x00, 0x00, 0x00});
            if (!ok(challenge) || challenge.length != 10) {
                out.pinResult = "PIN not verified (no challenge)";
                return false;
            }
            byte[] data;
            try {
                data = OfflineAuth.encipherPin(pinKey, block, body(challenge));
            } catch (OfflineAuth.Failed e) {
                out.pinResult = "PIN not verified (" + e.getMessage() + ")";
                return false;
            } finally {
                java.util.Arrays.fill(block, (byte) 0);
            }
            r = send("verify enciphered PIN", concat(new byte[] {0x00, 0x20, 0x00, (byte) 0x88,
                    (byte) data.length}, data));
        } else {
            r = send("verify PIN", concat(new byte[] {0x00, 0x20, 0x00, (byte) 0x80, 0x08}, block));
        }
        out.pinMethod = enciphered ? "enciphered PIN" : "plaintext PIN";
        int sw = sw(r);
        if (sw == 0x9000) {
            out.pinResult = "PIN right";
            return true;
        }
        if ((sw & 0xFFF0) == 0x63C0) {
            out.pinResult = "PIN wrong, " + (sw & 0x0F) + " tries left";
        } else if (sw == 0x6983) {
            out.pinResult = "PIN blocked";
        } else {
            out.pinResult = "PIN not verified (" + String.format("%04X", sw) + ")";
        }
        return false;
    }

    private byte[] generateAc(int p1, byte[] data) {
        // CDA for a TC or an ARQC (an AAC is never signed).
        boolean signed = cda && p1 != 0x00;
        byte[] r = send("generate AC", concat(new byte[] {(byte) 0x80, (byte) 0xAE,
                (byte) (signed ? p1 | 0x10 : p1), 0x00, (byte) data.length}, data, new byte[] {0x00}));
        if (!ok(r)) {
            fail("the card gave no cryptogram");
            return null;
        }
        sentData.write(data, 0, data.length);
        byte[] cid = Tlv.find(body(r), 0x9F27);
        byte[] atc = Tlv.find(body(r), 0x9F36);
        out.cryptogram = Tlv.find(body(r), 0x9F26);
        if (signed && cid != null && cid.length == 1 && (cid[0] & 0xC0) != 0) {
            try {
                out.cryptogram = auth.cda(body(r), sentData.toByteArray(), terminal.get(0x9F37)).cryptogram;
                if (!out.oda.startsWith("CDA failed")) {
                    out.oda = "CDA verified";
                }
            } catch (OfflineAuth.Failed e) {
                terminal.get(0x95)[0] |= (byte) 0x04;
                out.oda = "CDA failed: " + e.getMessage();
                cda = false;
            }
        }
        int type = cid == null ? -1 : cid[0] & 0xC0;
        out.cryptogramTypes.add(type == 0x40 ? "TC" : type == 0x80 ? "ARQC" : "AAC");
        out.atc = atc == null || atc.length != 2 ? -1 : ((atc[0] & 0xFF) << 8) | (atc[1] & 0xFF);
        return r;
    }

    /**
     * One exchange as a terminal makes it: a 61xx answer fetched with GET
     * RESPONSE, a 6Cxx answer sent again with the length it names.
     */
    private byte[] send(String what, byte[] apdu) {
        byte[] r = link.transmit(apdu);
        if (r != null && r.length == 2 && r[0] == 0x6C) {
            byte[] again = apdu.clone();
            again[again.length - 1] = r[1];
            r = link.transmit(again);
        }
        ByteArrayOutputStream data = new ByteArrayOutputStream();
        while (r != null && r.length >= 2 && r[r.length - 2] == 0x61) {
            data.write(r, 0, r.length - 2);
            r = link.transmit(new byte[] {0x00, (byte) 0xC0, 0x00, 0x00, r[r.length - 1]});
        }
        if (r != null) {
            data.write(r, 0, r.length);
            r = data.toByteArray();
        }
        out.log.add(what + ": " + (r == null ? "no answer" : String.format("%04X", sw(r))));
        return r;
    }

    private Outcome fail(String why) {
        out.failure = why;
        return out;
    }

    static boolean ok(byte[] r) {
        return r != null && sw(r) == 0x9000;
    }

    static int sw(byte[] r) {
        return r == null || r.length < 2 ? -1 : ((r[r.length - 2] & 0xFF) << 8) | (r[r.length - 1] & 0xFF);
    }

    static byte[] body(byte[] r) {
        byte[] b = new byte[r.length - 2];
        System.arraycopy(r, 0, b, 0, b.length);
        return b;
    }

    static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts) {
            out.write(p, 0, p.length);
        }
        return out.toByteArray();
    }

    static byte[] bcd(long value, int bytes) {
        byte[] out = new byte[bytes];
        for (int i = bytes - 1; i >= 0; i--) {
            int lo = (int) (value % 10);
            value /= 10;
            int hi = (int) (value % 10);
            value /= 10;
            out[i] = (byte) ((hi << 4) | lo);
        }
        return out;
    }

    static String hex(byte[] b) {
        StringBuilder sb = new StringBuilder();
        for (byte x : b) {
            sb.append(String.format("%02X", x & 0xFF));
        }
        return sb.toString();
    }
}

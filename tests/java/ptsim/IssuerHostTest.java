package ptsim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

/**
 * The host stand-in against answers computed without it: the shared known
 * answers of the sample card's issuer key (tests/emulator/emv_vectors.txt,
 * computed independently of the project) and, for ARPC method 1, a value
 * computed with `openssl enc -des-ede3 -nopad` from the session key below.
 */
class IssuerHostTest {
    @Test
    void theSharedKnownAnswers() {
        IssuerHost host = IssuerHost.ofIssuerKey(Emulator.hex("0123456789ABCDEFFEDCBA9876543210"),
                "5413330089020011", 1);
        assertEquals("73C4667545D891E887074A16BFBBCD75", hex(host.masterKey()));
        assertEquals("722C6D5A00911025AFAB1C017D1CC72D", hex(host.sessionKey(0x0001)));
        assertEquals("BFAEE124532FD701E8E874DBF892C29E", hex(host.sessionKey(0x002A)));
        assertEquals("DDDD7EBAC5908602", hex(host.cryptogram(0x002A, Emulator.hex(
                "00000000150000000000000002760000000000097826123100A1B2C3D41800002A"))));
        assertEquals("D842C06B8313C8BB", hex(IssuerHost.ofCardKey(host.masterKey()).cryptogram(0x0001,
                Emulator.hex("000000000999000000000000027600000080000978261231001122334418000001"))));
    }

    @Test
    void arpcMethod1AsOpensslComputesIt() {
        // examples/cards/online-debit.card: 19-digit PAN, PSN 02.
        IssuerHost host = IssuerHost.ofIssuerKey(Emulator.hex("00112233445566778899AABBCCDDEEFF"),
                "6799998900000012345", 2);
        assertEquals("AEF1241AF09AC360680C33D4249868C2", hex(host.sessionKey(0x0100)));
        // openssl enc -des-ede3 -nopad -K AEF1...68C2AEF1241AF09AC360 of 30822597 86B0123E
        // (the ARQC 00B225A786B0123E xor ARC "00").
        assertArrayEquals(Emulator.hex("CAAC1867F9C616B4" + "3030"),
                host.arpc1(Emulator.hex("00B225A786B0123E"), 0x0100, Emulator.hex("3030")));
    }

    /**
     * The script commands of the host against values computed with openssl
     * alone (enc -des-ede3 and -des-ede3-cbc -nopad, single DES as one key
     * three times) from the issuer keys of examples/cards/online-debit.card:
     * its MAC and encryption master keys by option A, their session keys at
     * ATC 0100, MAC algorithm 3 over header, Lc, ATC, cryptogram 1122334455667788
     * and data, and the PIN data of PIN CHANGE (new PIN 9876, the current 4321).
     */
    @Test
    void scriptCommandsAsOpensslComputesThem() {
        IssuerHost host = IssuerHost.ofIssuerKeys(Emulator.hex("00112233445566778899AABBCCDDEEFF"),
                Emulator.hex("FFEEDDCCBBAA99887766554433221100"),
                Emulator.hex("0F1E2D3C4B5A69788796A5B4C3D2E1F0"), "6799998900000012345", 2);
        byte[] ac = Emulator.hex("1122334455667788");
        assertEquals("B286A33A72F733AA532F5A55C6717E0E", hex(host.macSessionKey(0x0100)));
        assertEquals("FD83A8D49F20B2582B89CF9EB4F7E88E", hex(host.encSessionKey(0x0100)));
        assertEquals("841E000008" + "33DC50B947A71CF4", hex(host.applicationBlock(0x0100, ac)));
        assertEquals("84DA9F540E" + "000000005000" + "80B2AB7413DEAAB0",
                hex(host.putData(0x0100, ac, 0x9F54, Emulator.hex("000000005000"))));
        String without = "BBC409815C91FE113AA9D7DB41D648EA";
        String with = "F2219E1BAAA44B3B2092BE37E31A52B0";
        assertEquals(without, hex(host.encipheredPin(0x0100, "9876", null)));
        assertEquals("8424000218" + without + "1854886530CD3AFB",
                hex(host.pinChange(0x0100, ac, "9876", null)));
        assertEquals("8424000118" + with + "DDF6BECBFE440865",
                hex(host.pinChange(0x0100, ac, "9876", "4321")));
        assertEquals("8418000008" + "409B06783AB1B47B", hex(host.applicationUnblock(0x0100, ac)));
        assertEquals("8416000008" + "F7DC1B02EE2BD107", hex(host.cardBlock(0x0100, ac)));
        assertEquals("8424000008" + "029B74E7FE231F03", hex(host.pinUnblock(0x0100, ac)));
        assertEquals("7116" + "9F180400000001" + "860D" + "841E000008" + "33DC50B947A71CF4",
                hex(IssuerHost.script(IssuerHost.BEFORE_SECOND_AC, Emulator.hex("00000001"),
                        host.applicationBlock(0x0100, ac))));
    }

    private static String hex(byte[] b) {
        return Emulator.hex(b, b.length).replace(" ", "");
    }
}

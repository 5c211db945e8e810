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

    private static String hex(byte[] b) {
        return Emulator.hex(b, b.length).replace(" ", "");
    }
}

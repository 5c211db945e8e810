package checkout;

/** What the kit's result codes mean, in words a cashier's log can show. */
final class Results {
    private Results() {}

    /** Result of a method of the card, SAM, stripe and store classes. */
    static String describe(int result) {
        if (result >= 0) {
            return "ok (" + result + ")";
        }
        switch (result) {
            case -1:
                return "-1: the port is not open, the request was not sent, or the reply was"
                        + " a refusal or not the expected one";
            case -2:
                return "-2: no reply in time (is the peripheral controller answering?)";
            case -3:
                return "-3: an argument is out of range; nothing was sent";
            default:
                return result + ": unexpected result";
        }
    }

    /** Result of a Cprinter method: as above, and a positive value is the printer's refusal. */
    static String printer(int result) {
        if (result > 0) {
            return result + ": the printer refused the request (its refusing flag)";
        }
        return describe(result);
    }

    /** The state Cprinter.queState reports. */
    static String printerState(int state) {
        switch (state) {
            case 0:
                return "ready";
            case 1:
                return "out of paper";
            case 2:
                return "overheated";
            case 3:
                return "cover open";
            default:
                return "state " + state;
        }
    }

    /** The last two bytes of a response APDU as a status word, "9000". */
    static String statusWord(byte[] resp, int n) {
        if (n < 2) {
            return "none";
        }
        return String.format("%02X%02X", resp[n - 2] & 0xFF, resp[n - 1] & 0xFF);
    }

    static String hex(byte[] b, int n) {
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < n; i++) {
            sb.append(String.format("%02X", b[i] & 0xFF));
        }
        return sb.toString();
    }
}

package checkout;

import android.pt.Cprinter;
import java.nio.charset.StandardCharsets;

/**
 * Prints the receipt: the shop's name, the items, the total, how it was paid,
 * a QR code that links to the sale and a bar code of the sale number. The
 * printer's state is asked before the receipt and again before the codes, so
 * paper that runs out on the way is reported where it happened.
 */
final class PrintReceipt implements Step {
    static final int WIDTH = 32; // characters on a 58 mm roll in the normal font
    static final int ALIGN_LEFT = 0, ALIGN_CENTRE = 1;
    static final int EAN13 = 67;
    static final int FEED_DOTS = 0, FEED_LINES = 1; // printBlankSpOrLine's modes

    private Cprinter printer;
    private Sale sale;

    @Override
    public String title() {
        return "print the receipt";
    }

    @Override
    public boolean run(Sale sale) {
        this.sale = sale;
        System.loadLibrary("printer_orbe");
        printer = new Cprinter();
        int r = printer.open();
        if (r != 0) {
            sale.problem("printer: open failed, " + Results.printer(r) + "; no receipt");
            return true;
        }
        try {
            if (!ready("before the receipt")) {
                return true;
            }
            if (!header() || !items()) {
                return true;
            }
            if (!ready("after the items: the receipt is cut short before its codes;"
                    + " reprint it once the printer is ready")) {
                return true;
            }
            if (!codes()) {
                return true;
            }
            sale.receiptPrinted = true;
            System.out.println("  receipt printed: " + sale.items.size() + " items, total "
                    + Sale.money(sale.totalCents()));
            return true;
        } finally {
            printer.close();
        }
    }

    private boolean header() {
        return ok("init", printer.init())
                && ok("align", printer.setAlignType(ALIGN_CENTRE))
                && ok("font size", printer.setFontSize(1))
                && ok("bold", printer.setBold(1))
                && text("CAFE DU COIN\n")
                && ok("bold", printer.setBold(0))
                && ok("font size", printer.setFontSize(0))
                && text("12 Rue des Tests\n")
                && text("Sale " + sale.number + "\n")
                && ok("print", printer.print());
    }

    private boolean items() {
        if (!ok("align", printer.setAlignType(ALIGN_LEFT))) {
            return false;
        }
        StringBuilder body = new StringBuilder();
        body.append(rule());
        for (Sale.Item i : sale.items) {
            body.append(columns(i.quantity + " x " + i.name, Sale.money(i.cents())));
        }
        body.append(rule());
        if (!text(body.toString()) || !ok("bold", printer.setBold(1))
                || !text(columns("TOTAL EUR", Sale.money(sale.totalCents())))
                || !ok("bold", printer.setBold(0))) {
            return false;
        }
        StringBuilder paid = new StringBuilder();
        paid.append("Paid with ").append(sale.card.isEmpty() ? "cash" : sale.card).append('\n');
        if (sale.loyaltyPoints >= 0) {
            paid.append("Loyalty points: ").append(sale.loyaltyPoints).append('\n');
        }
        if (sale.visit >= 0) {
            paid.append("Terminal sale no. ").append(sale.visit).append('\n');
        }
        return text(paid.toString()) && ok("print", printer.print());
    }

    private boolean codes() {
        byte[] link = ("https://receipts.example/s/" + sale.number).getBytes(StandardCharsets.US_ASCII);
        byte[] number = ("4006381" + String.format("%05d", Integer.parseInt(sale.number)))
                .getBytes(StandardCharsets.US_ASCII);
        return ok("align", printer.setAlignType(ALIGN_CENTRE))
                && ok("QR centring", printer.setQRCenter())
                && ok("QR code", printer.printQR(4, link, link.length))
                && ok("feed", printer.printBlankSpOrLine(FEED_DOTS, 16))
                && ok("bar height", printer.setOnebarHigh(60))
                && ok("bar width", printer.setOnebarWide(2))
                && ok("bar code", printer.printOnebar(EAN13, number, number.length))
                && ok("feed", printer.printBlankSpOrLine(FEED_DOTS, 8))
                && text("Thank you for your visit\n")
                && ok("print", printer.print())
                && ok("feed", printer.printBlankSpOrLine(FEED_LINES, 3));
    }

    /** Asks the printer's state; false (having said why) when it cannot print. */
    private boolean ready(String when) {
        byte[] state = new byte[1];
        int r = printer.queState(state);
        if (r != 0) {
            sale.problem("printer: state not known " + when + ", " + Results.printer(r));
            return false;
        }
        if (state[0] != 0) {
            sale.problem("printer: " + Results.printerState(state[0] & 0xFF) + " " + when);
            return false;
        }
        return true;
    }

    private boolean text(String s) {
        byte[] b = s.getBytes(StandardCharsets.US_ASCII);
        return ok("text", printer.sentWord(b, b.length));
    }

    private boolean ok(String what, int r) {
        if (r == 0) {
            return true;
        }
        sale.problem("printer: " + what + " not accepted, " + Results.printer(r)
                + "; the receipt is incomplete");
        return false;
    }

    static String columns(String left, String right) {
        int room = WIDTH - right.length() - 1;
        String l = left.length() > room ? left.substring(0, room) : left;
        StringBuilder sb = new StringBuilder(l);
        while (sb.length() < WIDTH - right.length()) {
            sb.append(' ');
        }
        return sb.append(right).append('\n').toString();
    }

    static String rule() {
        return "-".repeat(WIDTH) + "\n";
    }
}

package checkout;

import java.awt.Color;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;

/**
 * Text as the customer display takes it: one 1-bit glyph per character, drawn
 * by java.awt from a real font. A glyph record is its width and height (one
 * byte each), then its rows, top first, (width + 7) / 8 bytes a row, the
 * leftmost pixel in the top bit.
 */
final class Glyphs {
    final byte[] stream;
    final int count;
    final int width; // of the whole string, in pixels
    final int height;

    private Glyphs(byte[] stream, int count, int width, int height) {
        this.stream = stream;
        this.count = count;
        this.width = width;
        this.height = height;
    }

    static Font font(int pixels, boolean bold) {
        return new Font("DejaVu Sans", bold ? Font.BOLD : Font.PLAIN, pixels);
    }

    static Glyphs of(String text, Font font) {
        BufferedImage probe = new BufferedImage(1, 1, BufferedImage.TYPE_BYTE_BINARY);
        Graphics2D pg = probe.createGraphics();
        FontMetrics fm = pg.getFontMetrics(font);
        pg.dispose();
        int h = Math.min(255, fm.getAscent() + fm.getDescent());
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        int total = 0;
        int n = 0;
        for (int i = 0; i < text.length(); i++) {
            String ch = text.substring(i, i + 1);
            int w = Math.max(1, Math.min(255, fm.stringWidth(ch)));
            BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_BYTE_BINARY);
            Graphics2D g = img.createGraphics();
            // 1-bit glyphs: no anti-aliasing, every pixel is text or background.
            g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING,
                    RenderingHints.VALUE_TEXT_ANTIALIAS_OFF);
            g.setColor(Color.WHITE);
            g.setFont(font);
            g.drawString(ch, 0, fm.getAscent());
            g.dispose();
            out.write(w);
            out.write(h);
            int rowBytes = (w + 7) / 8;
            for (int y = 0; y < h; y++) {
                for (int b = 0; b < rowBytes; b++) {
                    int bits = 0;
                    for (int k = 0; k < 8; k++) {
                        int x = b * 8 + k;
                        if (x < w && (img.getRGB(x, y) & 0xFFFFFF) != 0) {
                            bits |= 0x80 >> k;
                        }
                    }
                    out.write(bits);
                }
            }
            total += w;
            n++;
        }
        return new Glyphs(out.toByteArray(), n, total, h);
    }
}

package android.pt;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;

/**
 * libminilcd_orbe through the JVM, against the emulated panel: what the customer sees after a
 * fill, a circle, a line and a string whose glyphs are rasterised here from a real font. The
 * screen is left in display.png (the test's working folder) for a person to look at.
 */
class CminilcdTest extends OnEmulator {
    private static final int BLUE = 0x0000FF;
    private static final int RED = 0xFF0000;
    private static final int GREEN = 0x00FF00;
    private static final int WHITE = 0xFFFFFF;
    private static final int BLACK = 0x000000;

    static {
        System.setProperty("java.awt.headless", "true");
    }

    private final Cminilcd lcd = new Cminilcd();

    CminilcdTest() {
        super("minilcd_orbe");
    }

    @Override
    protected int open() {
        return lcd.open();
    }

    @Override
    protected int close() {
        return lcd.close();
    }

    /** One glyph record of a string: width, height, rows of (width + 7) / 8 bytes, MSB left. */
    private static final class Glyph {
        final int width;
        final int height;
        final boolean[][] on;  // [row][column]

        Glyph(BufferedImage image) {
            width = image.getWidth();
            height = image.getHeight();
            on = new boolean[height][width];
            for (int y = 0; y < height; y++) {
                for (int x = 0; x < width; x++) {
                    on[y][x] = (image.getRGB(x, y) & 0xFF) > 127;
                }
            }
        }

        void appendTo(ByteArrayOutputStream out) {
            out.write(width);
            out.write(height);
            int rowBytes = (width + 7) / 8;
            for (int y = 0; y < height; y++) {
                byte[] row = new byte[rowBytes];
                for (int x = 0; x < width; x++) {
                    if (on[y][x]) {
                        row[x / 8] |= (byte) (0x80 >> (x % 8));
                    }
                }
                out.write(row, 0, rowBytes);
            }
        }
    }

    /** The characters of text, each drawn white on black in a cell of the font's advance. */
    private static Glyph[] rasterise(String text, Font font) {
        BufferedImage probe = new BufferedImage(1, 1, BufferedImage.TYPE_INT_RGB);
        Graphics2D pg = probe.createGraphics();
        pg.setFont(font);
        int height = pg.getFontMetrics().getHeight();
        int ascent = pg.getFontMetrics().getAscent();
        Glyph[] glyphs = new Glyph[text.length()];
        for (int i = 0; i < text.length(); i++) {
            String ch = text.substring(i, i + 1);
            int width = Math.max(1, pg.getFontMetrics().stringWidth(ch));
            BufferedImage cell = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
            Graphics2D g = cell.createGraphics();
            g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING,
                    RenderingHints.VALUE_TEXT_ANTIALIAS_OFF);
            g.setColor(Color.WHITE);
            g.setFont(font);
            g.drawString(ch, 0, ascent);
            g.dispose();
            glyphs[i] = new Glyph(cell);
        }
        pg.dispose();
        return glyphs;
    }

    @Test
    void fillCircleLineAndStringShowOnTheScreen() throws IOException {
        assertEquals(0, lcd.enableDisplay());
        assertEquals(0, lcd.sentLcdCoord(0, 0, 479, 319));
        assertEquals(0, lcd.fullScreen(BLUE));
        assertEquals(BLUE, emu.pixel(0, 0));
        assertEquals(BLUE, emu.pixel(479, 319));

        assertEquals(0, lcd.drawCircle(100, 100, 20, 0, RED));
        assertEquals(RED, emu.pixel(100, 80));   // top of the outline
        assertEquals(RED, emu.pixel(120, 100));  // right of the outline
        assertEquals(BLUE, emu.pixel(100, 100)); // an outline leaves the inside alone
        assertEquals(0, lcd.drawCircle(180, 100, 8, 1, RED));
        assertEquals(RED, emu.pixel(180, 100));

        assertEquals(0, lcd.drawLine(200, 50, 300, 100, GREEN));
        assertEquals(GREEN, emu.pixel(200, 50));
        assertEquals(GREEN, emu.pixel(250, 75));
        assertEquals(BLUE, emu.pixel(300, 100));  // the end point's row is not drawn

        Font font = new Font(Font.MONOSPACED, Font.BOLD, 28);
        Glyph[] glyphs = rasterise("PAY 4.20", font);
        ByteArrayOutputStream packed = new ByteArrayOutputStream();
        for (Glyph g : glyphs) {
            g.appendTo(packed);
        }
        int x0 = 40;
        int y0 = 200;
        assertEquals(0, lcd.displayString(x0, y0, WHITE, BLACK, glyphs.length,
                packed.toByteArray()));
        // Every pixel of every glyph, text and background, as the font drew it.
        int x = x0;
        int set = 0;
        for (Glyph g : glyphs) {
            for (int gy = 0; gy < g.height; gy++) {
                for (int gx = 0; gx < g.width; gx++) {
                    int expected = g.on[gy][gx] ? WHITE : BLACK;
                    if (g.on[gy][gx]) {
                        set++;
                    }
                    assertEquals(expected, emu.pixel(x + gx, y0 + gy),
                            "glyph pixel at " + (x + gx) + "," + (y0 + gy));
                }
            }
            x += g.width;
        }
        assertTrue(set > 100, "the font drew " + set + " text pixels");

        String wire = emu.transcript();
        assertTrue(wire.contains("SPI pixels 460800 bytes in 450 writes"), wire);
        assertTrue(wire.contains("SPI cmd 29    display on"), wire);

        Path png = Paths.get("display.png").toAbsolutePath();
        emu.screen(png.toString());
        byte[] head = Arrays.copyOf(Files.readAllBytes(png), 8);
        assertArrayEquals(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, head);
        BufferedImage picture = ImageIO.read(png.toFile());
        assertEquals(480, picture.getWidth());
        assertEquals(320, picture.getHeight());
        for (int[] p : new int[][] {{0, 0}, {100, 80}, {180, 100}, {200, 50}, {x0, y0}}) {
            assertEquals(emu.pixel(p[0], p[1]), picture.getRGB(p[0], p[1]) & 0xFFFFFF,
                    "display.png at " + p[0] + "," + p[1]);
        }
        System.out.println("customer display: " + png);
    }

    @Test
    void darkWhileTheDisplayIsOffOrAsleep() throws IOException {
        assertEquals(0, lcd.sentLcdCoord(0, 0, 479, 319));
        assertEquals(0, lcd.fullScreen(WHITE));
        assertEquals(BLACK, emu.pixel(10, 10));  // display still off after open
        Path dark = Files.createTempFile("screen", ".png");
        Path memory = Files.createTempFile("memory", ".png");
        emu.screen(dark.toString());
        emu.memory(memory.toString());
        assertEquals(BLACK, ImageIO.read(dark.toFile()).getRGB(10, 10) & 0xFFFFFF);
        assertEquals(WHITE, ImageIO.read(memory.toFile()).getRGB(10, 10) & 0xFFFFFF);
        Files.delete(dark);
        Files.delete(memory);
        assertEquals(0, lcd.enableDisplay());
        assertEquals(WHITE, emu.pixel(10, 10));
        assertEquals(0, lcd.sleep());
        assertEquals(BLACK, emu.pixel(10, 10));
        assertEquals(0, lcd.wakeup());
        assertEquals(WHITE, emu.pixel(10, 10));
    }
}

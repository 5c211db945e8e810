import java.awt.image.BufferedImage;
import java.io.File;
import javax.imageio.ImageIO;

/**
 * PngCheck FILE...: each file is a PNG that decodes, with at least two
 * colours (a picture of one colour is blank). Run as a source file.
 */
public class PngCheck {
    public static void main(String[] args) throws Exception {
        for (String path : args) {
            BufferedImage img = ImageIO.read(new File(path));
            if (img == null) {
                System.err.println(path + ": not a PNG");
                System.exit(1);
            }
            int first = img.getRGB(0, 0);
            boolean two = false;
            for (int y = 0; y < img.getHeight() && !two; y++) {
                for (int x = 0; x < img.getWidth() && !two; x++) {
                    two = img.getRGB(x, y) != first;
                }
            }
            if (!two) {
                System.err.println(path + ": blank (" + img.getWidth() + "x" + img.getHeight()
                        + ", one colour)");
                System.exit(1);
            }
            System.out.println(path + ": " + img.getWidth() + "x" + img.getHeight() + ", not blank");
        }
    }
}

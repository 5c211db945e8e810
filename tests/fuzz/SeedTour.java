import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

/**
 * Calls every native method of the named classes once, open first and close
 * last, with plain arguments (64-byte arrays holding a short APDU, ints of 1),
 * so that the emulator's transcript holds one request and reply per method:
 * the front-end fuzz target turns them into its seeds (see make_seeds).
 *
 * Arguments: pairs of class and library, e.g. Cpsam0 sam1_orbe.
 */
public class SeedTour {
    static Object plain(Class<?> type) {
        if (type == int.class) return 1;
        if (type == byte[].class) {
            byte[] b = new byte[64];
            byte[] apdu = {0x00, (byte) 0x84, 0x00, 0x00, 0x08};
            System.arraycopy(apdu, 0, b, 0, apdu.length);
            return b;
        }
        if (type == int[].class) return new int[64];
        throw new IllegalArgumentException("no plain value for " + type);
    }

    public static void main(String[] args) throws Exception {
        for (int i = 0; i + 1 < args.length; i += 2) {
            System.loadLibrary(args[i + 1]);
            Class<?> cls = Class.forName("android.pt." + args[i]);
            Object o = cls.getConstructor().newInstance();
            cls.getMethod("open").invoke(o);
            for (Method m : cls.getDeclaredMethods()) {
                if (!Modifier.isNative(m.getModifiers())) continue;
                if (m.getName().equals("open") || m.getName().equals("close")) continue;
                Class<?>[] types = m.getParameterTypes();
                Object[] values = new Object[types.length];
                for (int k = 0; k < types.length; ++k) values[k] = plain(types[k]);
                System.out.println(args[i] + "." + m.getName() + ": " + m.invoke(o, values));
            }
            cls.getMethod("close").invoke(o);
        }
    }
}

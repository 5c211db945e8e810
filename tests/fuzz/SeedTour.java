import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

/**
 * Calls every native method of the named classes once, open first and close
 * last, with plain arguments (64-byte arrays holding a short APDU, ints of 1,
 * and 115200 for an open that takes a baud rate),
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

    static Object[] plainArguments(Method m) {
        Class<?>[] types = m.getParameterTypes();
        Object[] values = new Object[types.length];
        for (int k = 0; k < types.length; ++k) values[k] = plain(types[k]);
        if (m.getName().equals("open") && types.length == 1 && types[0] == int.class) {
            values[0] = 115200;
        }
        return values;
    }

    static Method named(Class<?> cls, String name) {
        for (Method m : cls.getDeclaredMethods()) {
            if (m.getName().equals(name)) return m;
        }
        throw new IllegalArgumentException(cls + " has no method " + name);
    }

    public static void main(String[] args) throws Exception {
        for (int i = 0; i + 1 < args.length; i += 2) {
            System.loadLibrary(args[i + 1]);
            Class<?> cls = Class.forName("android.pt." + args[i]);
            Object o = cls.getConstructor().newInstance();
            Method open = named(cls, "open");
            System.out.println(args[i] + ".open: " + open.invoke(o, plainArguments(open)));
            for (Method m : cls.getDeclaredMethods()) {
                if (!Modifier.isNative(m.getModifiers())) continue;
                if (m.getName().equals("open") || m.getName().equals("close")) continue;
                System.out.println(args[i] + "." + m.getName() + ": " + m.invoke(o, plainArguments(m)));
            }
            System.out.println(args[i] + ".close: " + named(cls, "close").invoke(o));
        }
    }
}

package android.pt;

/**
 * The four native methods that {@link VanAcode}, {@link VanBcode} and {@link VanCcode} share,
 * behind one interface, so that one set of cases ({@link CodeStoreCases}) serves the three
 * classes and a case can use a store of another class.
 */
interface CodeStore {
    int open(int baud);

    int close();

    int writeNum(byte[] data, int len);

    int readNum(byte[] data);

    /** The library that backs the class, as for {@link System#loadLibrary}. */
    String library();

    /** The store's letter as the emulator names it: a, b or c. */
    char letter();

    static CodeStore a() {
        VanAcode c = new VanAcode();
        return new CodeStore() {
            public int open(int baud) { return c.open(baud); }
            public int close() { return c.close(); }
            public int writeNum(byte[] data, int len) { return c.writeNum(data, len); }
            public int readNum(byte[] data) { return c.readNum(data); }
            public String library() { return "codea_orbe"; }
            public char letter() { return 'a'; }
        };
    }

    static CodeStore b() {
        VanBcode c = new VanBcode();
        return new CodeStore() {
            public int open(int baud) { return c.open(baud); }
            public int close() { return c.close(); }
            public int writeNum(byte[] data, int len) { return c.writeNum(data, len); }
            public int readNum(byte[] data) { return c.readNum(data); }
            public String library() { return "codeb_orbe"; }
            public char letter() { return 'b'; }
        };
    }

    static CodeStore c() {
        VanCcode c = new VanCcode();
        return new CodeStore() {
            public int open(int baud) { return c.open(baud); }
            public int close() { return c.close(); }
            public int writeNum(byte[] data, int len) { return c.writeNum(data, len); }
            public int readNum(byte[] data) { return c.readNum(data); }
            public String library() { return "codec_orbe"; }
            public char letter() { return 'c'; }
        };
    }
}

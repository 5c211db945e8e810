/**
 * The point-of-sale terminal's peripherals, one class per native library:
 * PSAM slots ({@link android.pt.Cpsam0}, {@link android.pt.Cpsam1}), the
 * contactless reader and Mifare cards ({@link android.pt.Cnfc},
 * {@link android.pt.Cmifare}), the contact IC card slot
 * ({@link android.pt.Ciccard}, {@link android.pt.CiccardEMV}), the magnetic
 * stripe reader ({@link android.pt.Cmsr}), the receipt printer
 * ({@link android.pt.Cprinter}), the barcode scanner ({@link android.pt.Cscan}),
 * the customer display ({@link android.pt.Cminilcd}), the code stores
 * ({@link android.pt.VanAcode}, {@link android.pt.VanBcode},
 * {@link android.pt.VanCcode}) and the data pipe
 * ({@link android.pt.CustomdataPipe}).
 *
 * <p>Each class only declares its native methods: the app loads the class's
 * library itself, once, before the first call, by the library's name without
 * {@code lib} and {@code .so} (a class whose library is not loaded throws
 * {@link java.lang.UnsatisfiedLinkError} at its first call):
 *
 * <pre>{@code
 * System.loadLibrary("sam1_orbe");      // libsam1_orbe.so, for Cpsam0
 * Cpsam0 sam = new Cpsam0();
 * sam.open();
 * int n = sam.activate(atr);            // activation data length, or -1 / -2
 * sam.close();
 * }</pre>
 *
 * <p>Nothing is opened until a class's {@code open()}, which takes its port;
 * {@code close()} gives the port back. What each method sends, its
 * arguments' ranges and its results are in its class's comment and its own.
 */
package android.pt;

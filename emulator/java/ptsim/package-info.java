/**
 * The emulated point-of-sale terminal inside a JVM, for tests of apps built
 * on the {@code android.pt} classes: {@link ptsim.Emulator} opens a terminal
 * whose peripheral controller answers the kit's libraries loaded in the same
 * JVM, and is programmed and queried with control lines (a card in the
 * field, the printer's paper, a fault; the transcript, the receipt, the
 * customer display). {@link ptsim.WithEmulator} (the JUnit 5 extension
 * {@link ptsim.EmulatorExtension}) gives each test a fresh terminal and
 * reports on a failed one.
 *
 * <p>The JVM runs with the emulator's device shim preloaded, the one preload
 * it needs, and the kit's libraries and {@code libptsim_jni.so} on
 * {@code java.library.path}, from the installed kit:
 *
 * <pre>
 * LD_PRELOAD=KIT/lib/ptsim/libptsim_devices.so \
 *   java -Djava.library.path=KIT/lib/ptsim:KIT/lib/x86_64-linux-gnu ...
 * </pre>
 *
 * <p>The kit's jar {@code ptkit:android-pt} and this one,
 * {@code ptkit:ptsim}, are of one version, which {@code libptsim_jni.so}
 * must have too ({@link ptsim.Emulator#VERSION}).
 */
package ptsim;

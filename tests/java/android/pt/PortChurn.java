package android.pt;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import ptsim.Emulator;

/**
 * Ports opened and closed by two threads while a third opens and closes a plain file: every
 * open of the terminal's paths and every other open of the process go through the device shim
 * at once, and the shim must keep its descriptors apart. Each thread runs a number of cycles
 * (the suites) or for a number of seconds (by hand); afterwards a SAM activation shows the
 * link still works.
 *
 * <p>Run as a program, on the terminal of {@code ptsim run} (or on an {@link Emulator} of its
 * own when it is not under one): {@code PortChurn cycles N} or {@code PortChurn seconds S}.
 * It prints what it did and exits 1 when anything failed.
 */
public final class PortChurn {
    /** What a churn did. */
    public static final class Outcome {
        public long samCycles, scanCycles, fileCycles;
        /** The first failure, null when there was none. */
        public String failure;
        /** The SAM's activation after the churn: its data's length, or -1 / -2. */
        public int activation;

        @Override
        public String toString() {
            return "churn: " + samCycles + " Cpsam0 and " + scanCycles + " Cscan open/close cycles, "
                    + fileCycles + " plain-file cycles; activation after it: " + activation
                    + (failure == null ? "; no failure" : "; FAILED: " + failure);
        }
    }

    private PortChurn() {}

    /**
     * Churns for {@code cycles} cycles a thread when {@code cycles} is positive, else for
     * {@code seconds} seconds.
     */
    public static Outcome churn(long cycles, long seconds) throws Exception {
        System.loadLibrary("sam1_orbe");
        System.loadLibrary("scan_orbe");
        Cpsam0 sam = new Cpsam0();
        Cscan scan = new Cscan();
        File plain = File.createTempFile("churn", ".txt");
        plain.deleteOnExit();
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        AtomicBoolean failed = new AtomicBoolean();
        Outcome out = new Outcome();
        AtomicLong samCount = new AtomicLong(), scanCount = new AtomicLong(), fileCount = new AtomicLong();
        String[] failure = new String[1];
        Runnable samLoop = loop(cycles, end, failed, samCount, failure, () -> {
            if (sam.open() != 0) return "Cpsam0.open failed";
            return sam.close() == 0 ? null : "Cpsam0.close failed";
        });
        Runnable scanLoop = loop(cycles, end, failed, scanCount, failure, () -> {
            if (scan.open() != 1) return "Cscan.open failed";
            return scan.close() == -1 ? null : "Cscan.close answered other than -1";
        });
        Runnable fileLoop = loop(cycles, end, failed, fileCount, failure, () -> {
            try (FileInputStream in = new FileInputStream(plain)) {
                return in.read() == -1 ? null : "the plain file is not empty";
            } catch (IOException e) {
                return "the plain file: " + e;
            }
        });
        Thread[] threads = {new Thread(samLoop), new Thread(scanLoop), new Thread(fileLoop)};
        for (Thread t : threads) t.start();
        for (Thread t : threads) t.join();
        out.samCycles = samCount.get();
        out.scanCycles = scanCount.get();
        out.fileCycles = fileCount.get();
        out.failure = failure[0];
        out.activation = sam.open() == 0 ? sam.activate(new byte[64]) : -1;
        sam.close();
        return out;
    }

    private interface Step {
        /** null when the step went well, else what went wrong. */
        String run();
    }

    private static Runnable loop(long cycles, long end, AtomicBoolean failed, AtomicLong count,
            String[] failure, Step step) {
        return () -> {
            for (long i = 0; !failed.get() && (cycles > 0 ? i < cycles : System.nanoTime() < end); i++) {
                String why = step.run();
                if (why != null) {
                    synchronized (failure) {
                        if (failure[0] == null) failure[0] = why + " (cycle " + i + ")";
                    }
                    failed.set(true);
                    return;
                }
                count.incrementAndGet();
            }
        };
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 2 || !(args[0].equals("cycles") || args[0].equals("seconds"))) {
            System.err.println("usage: PortChurn cycles N | seconds S");
            System.exit(2);
        }
        long n = Long.parseLong(args[1]);
        long cycles = args[0].equals("cycles") ? n : 0;
        long seconds = args[0].equals("seconds") ? n : 0;
        Outcome out;
        if (System.getenv("PTSIM_DEVICES") != null) {
            out = churn(cycles, seconds);  // the terminal of ptsim run
        } else {
            try (Emulator emu = new Emulator()) {
                out = churn(cycles, seconds);
            }
        }
        System.out.println(out);
        System.exit(out.failure == null && out.activation > 0 ? 0 : 1);
    }
}

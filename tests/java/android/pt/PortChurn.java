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
 * at once, and the shim must keep its descriptors apart. Each port thread runs a number of
 * cycles (the suites) or for a number of seconds (by hand), and the file thread as long as
 * they run; afterwards a SAM activation shows the link still works.
 *
 * <p>Run as a program, on the terminal of {@code ptsim run} (or on an {@link Emulator} of its
 * own when it is not under one): {@code PortChurn cycles N} or {@code PortChurn seconds S}.
 * It prints what it did and exits 1 when anything failed.
 */
public final class PortChurn {
    /** What a churn did. */
    public static final class Outcome {
        public long samCycles, printerCycles, fileCycles;
        /** The first failure, null when there was none. */
        public String failure;
        /** The SAM's activation after the churn: its data's length, or -1 / -2. */
        public int activation;

        @Override
        public String toString() {
            return "churn: " + samCycles + " Cpsam0 and " + printerCycles + " Cprinter open/close cycles, "
                    + fileCycles + " plain-file cycles; activation after it: " + activation
                    + (failure == null ? "; no failure" : "; FAILED: " + failure);
        }
    }

    private PortChurn() {}

    /**
     * Churns for {@code cycles} cycles a port thread when {@code cycles} is positive, else for
     * {@code seconds} seconds.
     */
    public static Outcome churn(long cycles, long seconds) throws Exception {
        System.loadLibrary("sam1_orbe");
        System.loadLibrary("printer_orbe");
        Cpsam0 sam = new Cpsam0();
        Cprinter printer = new Cprinter();
        File plain = File.createTempFile("churn", ".txt");
        plain.deleteOnExit();
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        AtomicBoolean failed = new AtomicBoolean();
        Outcome out = new Outcome();
        AtomicLong samCount = new AtomicLong(), printerCount = new AtomicLong(), fileCount = new AtomicLong();
        String[] failure = new String[1];
        AtomicBoolean portsDone = new AtomicBoolean();
        Runnable samLoop = loop(cycles, end, failed, samCount, failure, () -> {
            if (sam.open() != 0) return "Cpsam0.open failed";
            return sam.close() == 0 ? null : "Cpsam0.close failed";
        });
        Runnable printerLoop = loop(cycles, end, failed, printerCount, failure, () -> {
            if (printer.open() != 0) return "Cprinter.open failed";
            return printer.close() == 0 ? null : "Cprinter.close failed";
        });
        // The plain file, for as long as the ports churn.
        Runnable fileLoop = () -> {
            while (!portsDone.get() && !failed.get()) {
                String why;
                try (FileInputStream in = new FileInputStream(plain)) {
                    why = in.read() == -1 ? null : "the plain file is not empty";
                } catch (IOException e) {
                    why = "the plain file: " + e;
                }
                if (why != null) {
                    fail(failed, failure, why + " (cycle " + fileCount.get() + ")");
                    return;
                }
                fileCount.incrementAndGet();
            }
        };
        Thread[] ports = {new Thread(samLoop), new Thread(printerLoop)};
        Thread file = new Thread(fileLoop);
        file.start();
        for (Thread t : ports) t.start();
        for (Thread t : ports) t.join();
        portsDone.set(true);
        file.join();
        out.samCycles = samCount.get();
        out.printerCycles = printerCount.get();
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
                    fail(failed, failure, why + " (cycle " + i + ")");
                    return;
                }
                count.incrementAndGet();
            }
        };
    }

    private static void fail(AtomicBoolean failed, String[] failure, String why) {
        synchronized (failure) {
            if (failure[0] == null) failure[0] = why;
        }
        failed.set(true);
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

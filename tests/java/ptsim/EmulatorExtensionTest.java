package ptsim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import android.pt.Cprinter;
import android.pt.Cpsam0;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.extension.ExtensionConfigurationException;
import org.junit.jupiter.api.io.TempDir;
import org.junit.platform.engine.TestExecutionResult;
import org.junit.platform.engine.discovery.DiscoverySelectors;
import org.junit.platform.engine.reporting.ReportEntry;
import org.junit.platform.launcher.LauncherDiscoveryRequest;
import org.junit.platform.launcher.TestExecutionListener;
import org.junit.platform.launcher.TestIdentifier;
import org.junit.platform.launcher.core.LauncherDiscoveryRequestBuilder;
import org.junit.platform.launcher.core.LauncherFactory;

/**
 * The JUnit 5 extension, run on small test classes of its own through the JUnit platform (this
 * class holds no terminal itself): the failed test's report, the port left open, a terminal per
 * test or per class, one terminal per JVM, and what it says of a JVM that cannot run one.
 */
class EmulatorExtensionTest {
    /** What a run of test classes came to: each test's or class's result, and report entries. */
    static final class Run implements TestExecutionListener {
        final Map<String, TestExecutionResult> results = new ConcurrentHashMap<>();
        final List<String> entries = new ArrayList<>();

        @Override
        public void executionFinished(TestIdentifier id, TestExecutionResult result) {
            results.put(name(id), result);
            FINISHED.put(name(id), true);
        }

        @Override
        public synchronized void reportingEntryPublished(TestIdentifier id, ReportEntry entry) {
            entries.add(name(id) + ": " + entry.getKeyValuePairs());
        }

        /** "printsThenFails" for a test method, "PrintsThenFails" for a nested class. */
        private static String name(TestIdentifier id) {
            String name = id.getDisplayName();
            name = name.substring(name.lastIndexOf('$') + 1);
            int paren = name.indexOf('(');
            return paren < 0 ? name : name.substring(0, paren);
        }

        String failure(String name) {
            TestExecutionResult r = results.get(name);
            assertTrue(r != null, name + " did not run: " + results.keySet());
            assertEquals(TestExecutionResult.Status.FAILED, r.getStatus(), name);
            return r.getThrowable().map(Throwable::getMessage).orElse("");
        }

        void passed(String... names) {
            for (String name : names) {
                TestExecutionResult r = results.get(name);
                assertTrue(r != null, name + " did not run: " + results.keySet());
                assertEquals(TestExecutionResult.Status.SUCCESSFUL, r.getStatus(),
                        name + ": " + r.getThrowable().map(Throwable::toString).orElse(""));
            }
        }
    }

    /** Which tests and classes have finished, for the fixtures that wait on each other. */
    static final Map<String, Boolean> FINISHED = new ConcurrentHashMap<>();

    private static Run run(Map<String, String> config, Class<?>... classes) {
        LauncherDiscoveryRequestBuilder request = LauncherDiscoveryRequestBuilder.request();
        for (Class<?> c : classes) {
            request.selectors(DiscoverySelectors.selectClass(c));
        }
        request.configurationParameters(config);
        LauncherDiscoveryRequest built = request.build();
        Run run = new Run();
        FINISHED.clear();
        LauncherFactory.create().execute(built, run);
        return run;
    }

    private static Run run(Class<?>... classes) {
        return run(Map.of(), classes);
    }

    // ---- The test classes run here ----

    @WithEmulator
    static class PrintsThenFails {
        @Test
        void printsThenFails(Emulator emu) {
            System.loadLibrary("printer_orbe");
            Cprinter printer = new Cprinter();
            assertEquals(0, printer.open());
            byte[] text = "Total 9.30\n".getBytes(StandardCharsets.US_ASCII);
            assertEquals(0, printer.sentWord(text, text.length));
            assertEquals(0, printer.print());
            assertEquals(0, printer.close());
            fail("the total is wrong");
        }
    }

    @WithEmulator
    static class LeavesThePortOpen {
        @Test
        void leavesThePortOpen() {
            System.loadLibrary("sam1_orbe");
            assertEquals(0, new Cpsam0().open());
        }
    }

    @WithEmulator
    @TestMethodOrder(MethodOrderer.OrderAnnotation.class)
    static class TerminalPerTest {
        @Test
        @Order(1)
        void takesTheSamOut(Emulator emu) {
            emu.control("sam8 remove");
        }

        @Test
        @Order(2)
        void findsItBack(Emulator emu) {
            assertEquals("present idle", emu.control("sam8 state"));
        }
    }

    @WithEmulator(perClass = true)
    @TestMethodOrder(MethodOrderer.OrderAnnotation.class)
    static class TerminalPerClass {
        static Emulator before;

        @BeforeAll
        static void keep(Emulator emu) {
            before = emu;
        }

        @Test
        @Order(1)
        void takesItsSamOut(Emulator emu) {
            assertTrue(emu == before, "the class's terminal");
            emu.control("sam8 remove");
        }

        @Test
        @Order(2)
        void findsItStillOut(Emulator emu) {
            assertEquals("absent idle", emu.control("sam8 state"));
        }

        /** Runs after the enclosing class's tests, on the enclosing class's terminal. */
        @Nested
        class Inner {
            @Test
            void sharesTheEnclosingTerminal(Emulator emu) {
                assertTrue(emu == before, "the enclosing class's terminal");
                assertEquals("absent idle", emu.control("sam8 state"));
            }
        }
    }

    /** Holds its class's terminal until the other class has finished (bounded by polls). */
    static void awaitOther(String other) throws InterruptedException {
        for (int polls = 0; polls < 20000 && !FINISHED.containsKey(other); polls++) {
            Thread.sleep(1);
        }
    }

    @WithEmulator(perClass = true)
    static class ParallelA {
        @Test
        void holdsTheTerminal(Emulator emu) throws InterruptedException {
            awaitOther("ParallelB");
        }
    }

    @WithEmulator(perClass = true)
    static class ParallelB {
        @Test
        void holdsTheTerminal(Emulator emu) throws InterruptedException {
            awaitOther("ParallelA");
        }
    }

    // ---- The cases ----

    @Test
    void aFailedTestLeavesItsReportAndNamesIt(@TempDir Path reports) throws IOException {
        String before = System.getProperty(EmulatorExtension.REPORTS);
        System.setProperty(EmulatorExtension.REPORTS, reports.toString());
        Run run;
        try {
            run = run(PrintsThenFails.class);
        } finally {
            if (before == null) {
                System.clearProperty(EmulatorExtension.REPORTS);
            } else {
                System.setProperty(EmulatorExtension.REPORTS, before);
            }
        }
        String message = run.failure("printsThenFails");
        Path dir = reports.resolve("ptsim.EmulatorExtensionTest$PrintsThenFails.printsThenFails");
        assertTrue(message.startsWith("the total is wrong"), message);
        assertTrue(message.contains("ptsim report in " + dir.toAbsolutePath() + ": transcript.txt,"
                + " receipt.txt, receipt.png, display.png, display-memory.png"), message);
        String transcript = Files.readString(dir.resolve("transcript.txt"));
        assertTrue(transcript.contains("MT2 >"), transcript);
        assertTrue(Files.readString(dir.resolve("receipt.txt")).contains("text \"Total 9.30\\n\""));
        for (String png : List.of("receipt.png", "display.png", "display-memory.png")) {
            byte[] head = Files.readAllBytes(dir.resolve(png));
            assertTrue(head.length > 8 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G', png);
        }
    }

    @Test
    void aPortLeftOpenIsClosedAndReported() {
        Run run = run(LeavesThePortOpen.class);
        run.passed("leavesThePortOpen");
        assertEquals(List.of("leavesThePortOpen: {ptsim.closed=libsam1_orbe.so"
                + " (android.pt.Cpsam0)}"), run.entries);
        assertEquals(-1, Emulator.openPorts(new String[] {"sam1_orbe"})[0], "closed");
    }

    @Test
    void eachTestHasAFreshTerminalUnlessTheClassSharesOne() {
        Run run = run(TerminalPerTest.class, TerminalPerClass.class);
        run.passed("takesTheSamOut", "findsItBack", "takesItsSamOut", "findsItStillOut",
                "sharesTheEnclosingTerminal");
        run.results.forEach((name, result) -> assertEquals(
                TestExecutionResult.Status.SUCCESSFUL, result.getStatus(), name));
    }

    @Test
    void aSecondTerminalInTheJvmIsAClearError() {
        try (Emulator mine = new Emulator()) {
            String message = run(TerminalPerTest.class).failure("takesTheSamOut");
            assertTrue(message.contains("another Emulator is open in this JVM"), message);
        }
        Run run = run(Map.of("junit.jupiter.execution.parallel.enabled", "true",
                        "junit.jupiter.execution.parallel.mode.classes.default", "concurrent",
                        "junit.jupiter.execution.parallel.config.strategy", "fixed",
                        "junit.jupiter.execution.parallel.config.fixed.parallelism", "2"),
                ParallelA.class, ParallelB.class);
        TestExecutionResult a = run.results.get("ParallelA");
        TestExecutionResult b = run.results.get("ParallelB");
        assertTrue(a != null && b != null, run.results.keySet().toString());
        boolean aFailed = a.getStatus() == TestExecutionResult.Status.FAILED;
        assertTrue(aFailed != (b.getStatus() == TestExecutionResult.Status.FAILED),
                "exactly one of the classes gets the terminal: " + run.results);
        String message = run.failure(aFailed ? "ParallelA" : "ParallelB");
        String holder = "ptsim.EmulatorExtensionTest$" + (aFailed ? "ParallelB" : "ParallelA");
        assertTrue(message.contains("one terminal per JVM, and " + holder + " holds it"), message);
    }

    @Test
    void aJvmThatCannotRunATerminalIsToldHowToStart() {
        ExtensionConfigurationException e = assertThrows(ExtensionConfigurationException.class,
                () -> EmulatorExtension.checkJvm(null, Kit.VERSION));
        assertTrue(e.getMessage().contains(
                "without the emulator's device shim (LD_PRELOAD is not set)"), e.getMessage());
        assertTrue(e.getMessage().contains("LD_PRELOAD=KIT/lib/ptsim/libptsim_devices.so \\\n"),
                e.getMessage());
        // Another preload alone (the device paths of some other tool) is not the shim.
        e = assertThrows(ExtensionConfigurationException.class,
                () -> EmulatorExtension.checkJvm("libumockdev-preload.so.0", Kit.VERSION));
        assertTrue(e.getMessage().contains("(LD_PRELOAD is \"libumockdev-preload.so.0\")"),
                e.getMessage());

        String preload = System.getenv("LD_PRELOAD");
        e = assertThrows(ExtensionConfigurationException.class,
                () -> EmulatorExtension.checkJvm(preload, "0.0.1"));
        assertTrue(e.getMessage().contains(
                "libptsim_jni.so is of kit version " + Kit.VERSION + ", this jar of 0.0.1"),
                e.getMessage());
        EmulatorExtension.checkJvm(preload, Kit.VERSION); // this JVM's is fine
    }
}

package ptsim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import android.pt.Ciccard;
import android.pt.Cmsr;
import android.pt.Cnfc;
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
import java.util.concurrent.atomic.AtomicInteger;
import java.nio.file.Paths;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DisplayName;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.RepeatedTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.extension.ExtensionConfigurationException;
import org.junit.jupiter.api.parallel.Execution;
import org.junit.jupiter.api.parallel.ExecutionMode;
import org.opentest4j.AssertionFailedError;
import org.opentest4j.TestAbortedException;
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
        final AtomicInteger tests = new AtomicInteger();

        @Override
        public void executionFinished(TestIdentifier id, TestExecutionResult result) {
            if (id.isTest()) {
                tests.incrementAndGet();
            }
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

    /** The secrets that no report may hold, in each form they could take in its text. */
    static final String PAN16 = "4761739001010119";
    static final String PAN19 = "6799998900000060018";
    static final String KEY_A = "C1C2C3C4C5C6";
    static final String KEY_B = "D1D2D3D4D5D6";
    static final String PIN_BLOCK = "2412345FFFFFFFFF";
    static final String PUT_KEY_DATA = "404142434445464748494A4B4C4D4E4F";
    static final String NAME = "CARDHOLDER/TEST";

    /** A chip card with the 19-digit card number and the name in its record, T=0. */
    static final String CARD_FILE = "protocol t0\n"
            + "ef sfi=1 records\n"
            + "record 1 70{ 5A=" + PAN19 + "F 5F20=\"" + NAME + "\" 5F24=271231 }\n";

    @WithEmulator
    static class FeedsSecretsThenFails {
        @Test
        void feedsSecretsThenFails(Emulator emu) throws IOException {
            // The contact card: a PIN block, and a chip card's record.
            Path card = Files.createTempFile("secrets", ".card");
            Files.writeString(card, CARD_FILE);
            System.loadLibrary("iccard_orbe");
            Ciccard iccard = new Ciccard();
            assertEquals(0, iccard.open());
            emu.control("iccard insert");
            emu.control("iccard load \"" + card + "\"");
            Files.delete(card);
            emu.control("iccard apdu 0020008008" + PIN_BLOCK + " 9000");
            byte[] resp = new byte[300];
            assertTrue(iccard.activate(new byte[64]) > 0);
            byte[] verify = Emulator.hex("0020008008" + PIN_BLOCK);
            assertEquals(2, iccard.exeAPDU(verify, verify.length, resp));
            byte[] read = Emulator.hex("00B2010C00");
            assertEquals(2, iccard.exeAPDU(read, read.length, resp));
            read[4] = resp[1];  // 6Cxx: the record's length
            assertTrue(iccard.exeAPDU(read, read.length, resp) > 20);
            assertEquals(0, iccard.close());
            // The SAM: PUT KEY.
            System.loadLibrary("sam1_orbe");
            Cpsam0 sam = new Cpsam0();
            assertEquals(0, sam.open());
            assertTrue(sam.activate(new byte[64]) > 0);
            emu.control("sam8 apdu 80D8000110" + PUT_KEY_DATA + " 9000");
            byte[] putKey = Emulator.hex("80D8000110" + PUT_KEY_DATA);
            assertEquals(2, sam.exeAPDU(putKey, putKey.length, resp));
            assertEquals(0, sam.close());
            // The Mifare card: both keys set, key B verified.
            System.loadLibrary("nfc_orbe");
            Cnfc nfc = new Cnfc();
            assertEquals(0, nfc.open());
            emu.control("nfc card mifare");
            emu.control("nfc sector 2 " + KEY_A + " " + KEY_B + " 4443");
            assertEquals(1, nfc.seek(new byte[16]));
            byte[] keyB = Emulator.hex(KEY_B);
            assertEquals(0, nfc.verifyMifareCard(0x61, 9, keyB, keyB.length));
            assertEquals(0, nfc.close());
            // The stripe: a swipe of the 16-digit card.
            System.loadLibrary("msr_orbe");
            Cmsr msr = new Cmsr();
            emu.control("msr swipe card " + PAN16 + " name=TEST/CARDHOLDER exp=2712");
            assertEquals(0, msr.open());
            int swiped = -1;
            for (int polls = 0; polls < 4 && swiped != 0; polls++) {
                swiped = msr.poll(500);
            }
            assertEquals(0, swiped);
            assertEquals(0, msr.close());
            fail("the card was declined");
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

    /** Each way a test can end, on the terminal. */
    @WithEmulator
    static class EndsEachWay {
        @Test
        void assumes(Emulator emu) {
            Assumptions.assumeTrue(false, "no printer on this till");
        }

        @Test
        void throwsAnError(Emulator emu) {
            String none = null;
            none.length();
        }

        @Test
        void comparesTotals(Emulator emu) {
            System.loadLibrary("sam1_orbe");
            emu.control("node /dev/ttyMT3 absent");
            assertTrue(new Cpsam0().open() != 0, "open fails without the UART");
            assertEquals("9.30", "9.03");
        }
    }

    @WithEmulator
    static class Repeats {
        @RepeatedTest(3)
        @DisplayName("the same name each time")
        void fails(Emulator emu) {
            fail("repetition");
        }
    }

    /** Swipes a card in the first test; the second finds the track stores as at load. */
    @WithEmulator
    @TestMethodOrder(MethodOrderer.OrderAnnotation.class)
    static class Swipes {
        @Test
        @Order(1)
        void swipes(Emulator emu) throws InterruptedException {
            System.loadLibrary("msr_orbe");
            Cmsr msr = new Cmsr();
            assertEquals(0, msr.open());
            // open does not wait for the reader's answer; the first poll discards it once it is
            // written (bounded by polls of the emulator's count).
            for (int polls = 0; polls < 20000 && emu.control("written").equals("0"); polls++) {
                Thread.sleep(1);
            }
            emu.control("msr swipe card 4761739001010119 name=DOE/JANE exp=2712 service=201");
            assertEquals(0, msr.poll(1000));
            assertTrue(msr.getTrackDataLength(2) > 0, "track 2 read");
            assertEquals(0, msr.close());
        }

        @Test
        @Order(2)
        void findsTheStoresFresh(Emulator emu) {
            assertEquals(List.of(), List.of(Emulator.restoreData(Kit.LIBRARIES, Kit.SYMBOLS)),
                    "nothing left to restore");
            // As a freshly loaded library answers: no swipe, nothing in the stores.
            Cmsr msr = new Cmsr();
            for (int track = 1; track <= 3; track++) {
                assertEquals(-1, msr.getTrackError(track), "track " + track);
                assertEquals(-1, msr.getTrackDataLength(track), "track " + track);
            }
        }
    }

    static final String SCENARIO = "ptsim-extension-test.scenario";

    @WithEmulator(scenario = SCENARIO)
    static class RunsAScenario {
        @Test
        void findsTheSamOut(Emulator emu) {
            assertEquals("absent idle", emu.control("sam8 state"));
        }
    }

    /** Emulated tests inside their body now, the most at once, and whether a plain one met one. */
    static final AtomicInteger INSIDE = new AtomicInteger();
    static final AtomicInteger MOST_INSIDE = new AtomicInteger();
    static volatile boolean plainMetEmulated;

    /**
     * Emulated classes and plain ones, for JUnit's parallel mode. An emulated test waits a
     * little (bounded by polls) for another to come in beside it, which the lock never lets.
     */
    @WithEmulator
    static class Emulated1 {
        static void inside(Runnable body) throws InterruptedException {
            MOST_INSIDE.accumulateAndGet(INSIDE.incrementAndGet(), Math::max);
            try {
                for (int polls = 0; polls < 200 && INSIDE.get() < 2; polls++) {
                    Thread.sleep(1);
                }
                body.run();
            } finally {
                INSIDE.decrementAndGet();
            }
        }

        @Test
        void one(Emulator emu) throws InterruptedException {
            inside(() -> {
                emu.control("sam8 remove");
                assertEquals("absent idle", emu.control("sam8 state"));
            });
        }

        @Test
        void two(Emulator emu) throws InterruptedException {
            inside(() -> assertEquals("present idle", emu.control("sam8 state")));
        }
    }

    @WithEmulator
    static class Emulated2 extends Emulated1 {}

    @WithEmulator
    static class Emulated3 extends Emulated1 {}

    static class Plain {
        @Test
        void plain() throws InterruptedException {
            for (int polls = 0; polls < 20000 && INSIDE.get() == 0; polls++) {
                Thread.sleep(1);
            }
            plainMetEmulated = INSIDE.get() > 0;
        }
    }

    @WithEmulator(perClass = true)
    @Execution(ExecutionMode.CONCURRENT)
    static class SharesAndRunsConcurrently {
        @Test
        void one(Emulator emu) {}
    }

    // ---- The cases ----

    private static Run runWithReports(Path reports, Class<?>... classes) {
        String before = System.getProperty(EmulatorExtension.REPORTS);
        System.setProperty(EmulatorExtension.REPORTS, reports.toString());
        try {
            return run(classes);
        } finally {
            if (before == null) {
                System.clearProperty(EmulatorExtension.REPORTS);
            } else {
                System.setProperty(EmulatorExtension.REPORTS, before);
            }
        }
    }

    @Test
    void whatTheTestThrewGoesOnUnchangedWithTheReportBesideIt(@TempDir Path reports) {
        Run run = runWithReports(reports, EndsEachWay.class);
        TestExecutionResult skipped = run.results.get("assumes");
        assertEquals(TestExecutionResult.Status.ABORTED, skipped.getStatus());
        assertTrue(skipped.getThrowable().get() instanceof TestAbortedException);
        assertTrue(run.results.get("throwsAnError").getThrowable().get()
                instanceof NullPointerException, "an error stays an error");
        Throwable diff = run.results.get("comparesTotals").getThrowable().get();
        assertTrue(diff instanceof AssertionFailedError, diff.toString());
        AssertionFailedError failed = (AssertionFailedError) diff;
        assertEquals("9.30", failed.getExpected().getValue());
        assertEquals("9.03", failed.getActual().getValue());
        Path dir = reports.resolve("ptsim.EmulatorExtensionTest$EndsEachWay.comparesTotals")
                .toAbsolutePath();
        assertEquals(1, failed.getSuppressed().length);
        assertEquals(EmulatorExtension.Report.class, failed.getSuppressed()[0].getClass());
        assertEquals("ptsim report in " + dir + ": transcript.txt, display.png,"
                + " display-memory.png (the kit's libraries printed: \"openSerial failed\")",
                failed.getSuppressed()[0].getMessage());
        assertTrue(run.entries.contains("comparesTotals: {ptsim.report=" + dir + "}"),
                run.entries.toString());
        assertTrue(Files.isRegularFile(dir.resolve("transcript.txt")));
        assertTrue(!Files.exists(reports.resolve("ptsim.EmulatorExtensionTest$EndsEachWay.assumes")),
                "no report for a skipped test");
    }

    @Test
    void aRepeatedTestLeavesAFolderPerRepetition(@TempDir Path reports) throws IOException {
        Run run = runWithReports(reports, Repeats.class);
        try (Stream<Path> dirs = Files.list(reports)) {
            assertEquals(List.of("ptsim.EmulatorExtensionTest$Repeats.fails#1",
                            "ptsim.EmulatorExtensionTest$Repeats.fails#2",
                            "ptsim.EmulatorExtensionTest$Repeats.fails#3"),
                    dirs.map(d -> d.getFileName().toString()).sorted()
                            .collect(Collectors.toList()));
        }
    }

    @Test
    void theLibrariesGlobalsAreAsAtLoadInTheNextTest() {
        run(Swipes.class).passed("swipes", "findsTheStoresFresh");
    }

    @Test
    void aScenarioAppliesToTheTerminal(@TempDir Path dir) throws IOException {
        Path file = Paths.get(SCENARIO);
        Files.writeString(file, "# the SAM taken out\nsam8 remove\n");
        try {
            run(RunsAScenario.class).passed("findsTheSamOut");
            // And from the test itself, with the refused line named.
            Path bad = dir.resolve("bad.scenario");
            Files.writeString(bad, "sam8 remove\nsam8 fly\n");
            try (Emulator emu = new Emulator()) {
                IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                        () -> emu.scenario(bad.toString()));
                assertTrue(e.getMessage().startsWith(bad + ":2: "), e.getMessage());
                assertEquals("absent idle", emu.control("sam8 state"), "line 1 applied");
            }
        } finally {
            Files.delete(file);
        }
    }

    @Test
    void parallelModeRunsEmulatedClassesOneAtATimeBesidePlainOnes() {
        Map<String, String> parallel = Map.of("junit.jupiter.execution.parallel.enabled", "true",
                "junit.jupiter.execution.parallel.mode.default", "concurrent",
                "junit.jupiter.execution.parallel.config.strategy", "fixed",
                "junit.jupiter.execution.parallel.config.fixed.parallelism", "4");
        MOST_INSIDE.set(0);
        plainMetEmulated = false;
        Run run = run(parallel, Emulated1.class, Emulated2.class, Emulated3.class, Plain.class);
        assertEquals(7, run.tests.get(), "tests run");
        assertEquals(1, MOST_INSIDE.get(), "emulated tests one at a time");
        assertTrue(plainMetEmulated, "the plain test ran beside an emulated one");
        run.results.forEach((name, result) -> assertEquals(TestExecutionResult.Status.SUCCESSFUL,
                result.getStatus(), name + ": " + result.getThrowable().map(Throwable::toString)));
        // A class sharing one terminal runs its tests one after another in the default
        // concurrent mode, and is refused when it asks for them to run concurrently.
        run(parallel, TerminalPerClass.class).passed("takesItsSamOut", "findsItStillOut",
                "sharesTheEnclosingTerminal");
        String message = run(parallel, SharesAndRunsConcurrently.class).failure("one");
        assertTrue(message.contains("asks to run concurrently with the other tests of its class"
                + " (@Execution(ExecutionMode.CONCURRENT)), which share one terminal"), message);
    }

    // Whatever letters the report folder's name holds (a blank, a double quote, letters beyond
    // ASCII), the report has all its files: the emulator writes them by typed calls.
    @Test
    void aFailedTestLeavesItsReportAndNamesIt(@TempDir Path base) throws IOException {
        for (String name : List.of("reports", "the reports of \"q\" \u00e9t\u00e9")) {
            Path reports = base.resolve(name);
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
            assertEquals("the total is wrong", run.failure("printsThenFails"));
            Path dir = reports.resolve("ptsim.EmulatorExtensionTest$PrintsThenFails.printsThenFails");
            String report = run.results.get("printsThenFails").getThrowable().get()
                    .getSuppressed()[0].getMessage();
            assertEquals("ptsim report in " + dir.toAbsolutePath() + ": transcript.txt,"
                    + " receipt.txt, receipt.png, display.png, display-memory.png", report);
            String transcript = Files.readString(dir.resolve("transcript.txt"));
            assertTrue(transcript.contains("MT2 >"), transcript);
            assertTrue(Files.readString(dir.resolve("receipt.txt")).contains("text \"Total 9.30\\n\""));
            for (String png : List.of("receipt.png", "display.png", "display-memory.png")) {
                byte[] head = Files.readAllBytes(dir.resolve(png));
                assertTrue(head.length > 8 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G',
                        name + ": " + png);
            }
        }
    }

    @Test
    void aFailedTestsReportHoldsNoSecret(@TempDir Path reports) throws IOException {
        String before = System.getProperty(EmulatorExtension.REPORTS);
        System.setProperty(EmulatorExtension.REPORTS, reports.toString());
        Run run;
        try {
            run = run(FeedsSecretsThenFails.class);
        } finally {
            if (before == null) {
                System.clearProperty(EmulatorExtension.REPORTS);
            } else {
                System.setProperty(EmulatorExtension.REPORTS, before);
            }
        }
        assertTrue(run.failure("feedsSecretsThenFails").startsWith("the card was declined"),
                run.failure("feedsSecretsThenFails"));
        Path dir = reports.resolve(
                "ptsim.EmulatorExtensionTest$FeedsSecretsThenFails.feedsSecretsThenFails");
        String transcript = Files.readString(dir.resolve("transcript.txt"));
        assertTrue(transcript.contains("cardholder data masked")
                && transcript.contains("card 476173******0119")
                && transcript.contains("(PIN data masked)")
                && transcript.contains("(key data masked)")
                && transcript.contains("verify (key masked)"), transcript);
        List<String> forms = new ArrayList<>();
        for (String hex : List.of(PAN16, PAN19 + "F", KEY_A, KEY_B, PIN_BLOCK, PUT_KEY_DATA)) {
            forms.add(hex);
            forms.add(spaced(hex));
        }
        for (String text : List.of(PAN16, PAN19, NAME)) {
            forms.add(text);
            forms.add(Emulator.hex(text.getBytes(StandardCharsets.US_ASCII), text.length()));
        }
        try (var files = Files.list(dir)) {
            for (Path f : (Iterable<Path>) files::iterator) {
                String text = new String(Files.readAllBytes(f), StandardCharsets.ISO_8859_1);
                for (String form : forms) {
                    assertTrue(!text.contains(form), f.getFileName() + " holds " + form);
                }
            }
        }
    }

    /** "C1C2C3" as frames show it: "C1 C2 C3". */
    private static String spaced(String hex) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i + 1 < hex.length(); i += 2) {
            out.append(out.length() == 0 ? "" : " ").append(hex, i, i + 2);
        }
        return out.toString();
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
    }

    @Test
    void aJvmThatCannotRunATerminalIsToldHowToStart() {
        List<String> mapped = EmulatorExtension.mappedFiles();
        String path = System.getProperty("java.library.path");
        // A preload of another name passes no string test: what is loaded counts.
        List<String> withoutShim = mapped.stream()
                .filter(f -> !f.endsWith("/libptsim_devices.so")).collect(Collectors.toList());
        ExtensionConfigurationException e = assertThrows(ExtensionConfigurationException.class,
                () -> EmulatorExtension.checkJvm(withoutShim, "libptsim_device.so", path,
                        Kit.VERSION));
        assertTrue(e.getMessage().contains("without the emulator's device shim"
                + " libptsim_devices.so (none is loaded; LD_PRELOAD is \"libptsim_device.so\")"),
                e.getMessage());
        assertTrue(e.getMessage().contains("LD_PRELOAD=KIT/lib/ptsim/libptsim_devices.so \\\n"),
                e.getMessage());

        // The kit's libraries must be on java.library.path: the emulator's folder alone is not.
        String ptsimOnly = Paths.get(mapped.stream().filter(f -> f.endsWith("/libptsim_jni.so"))
                .findFirst().orElse("/nowhere/libptsim_jni.so")).getParent() + "/ptsim-only";
        e = assertThrows(ExtensionConfigurationException.class,
                () -> EmulatorExtension.checkJvm(mapped, null, ptsimOnly, Kit.VERSION));
        assertTrue(e.getMessage().startsWith("ptsim: libsam1_orbe.so, libsam2_orbe.so"),
                e.getMessage());
        assertTrue(e.getMessage().contains("in none of the folders of java.library.path ("
                + ptsimOnly + ")"), e.getMessage());

        String preload = System.getenv("LD_PRELOAD");
        e = assertThrows(ExtensionConfigurationException.class,
                () -> EmulatorExtension.checkJvm(mapped, preload, path, "0.0.1"));
        assertTrue(e.getMessage().contains(
                "libptsim_jni.so is of kit version " + Kit.VERSION + ", this jar of 0.0.1"),
                e.getMessage());
        EmulatorExtension.checkJvm(mapped, preload, path, Kit.VERSION); // this JVM's is fine
    }
}

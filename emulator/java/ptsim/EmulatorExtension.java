package ptsim;

import java.io.IOException;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.extension.AfterAllCallback;
import org.junit.jupiter.api.extension.AfterEachCallback;
import org.junit.jupiter.api.extension.BeforeAllCallback;
import org.junit.jupiter.api.extension.BeforeEachCallback;
import org.junit.jupiter.api.extension.ExtensionConfigurationException;
import org.junit.jupiter.api.extension.ExtensionContext;
import org.junit.jupiter.api.extension.LifecycleMethodExecutionExceptionHandler;
import org.junit.jupiter.api.extension.ParameterContext;
import org.junit.jupiter.api.extension.ParameterResolutionException;
import org.junit.jupiter.api.extension.ParameterResolver;
import org.junit.jupiter.api.extension.TestExecutionExceptionHandler;
import org.junit.jupiter.api.parallel.Execution;
import org.junit.jupiter.api.parallel.ExecutionMode;
import org.junit.platform.commons.support.AnnotationSupport;
import org.opentest4j.TestAbortedException;

/**
 * The JUnit 5 extension that puts tests on the emulated terminal (see {@link WithEmulator}).
 *
 * <ul>
 *   <li>Each test gets a fresh {@link Emulator} (or the class one, with
 *       {@code @WithEmulator(perClass = true)}), as a parameter.
 *   <li>When a test fails, the terminal's transcript ({@code transcript.txt}), the receipt
 *       ({@code receipt.txt}, and {@code receipt.png} when anything reached the paper and the
 *       emulator draws receipts) and the customer display ({@code display.png}, what the
 *       customer sees, and {@code display-memory.png}, the panel's frame memory) are written to
 *       a folder of the test under the folder that the system property {@value #REPORTS}
 *       names (default {@code target/ptsim-reports}, which is under the project under Maven).
 *       The folder is named by the test's unique id: its class, method and, for a repeated or
 *       parameterized test, the invocation ({@code shop.ReceiptTest.printsTheTotal#2}).
 *   <li>What the test threw goes on unchanged (its type, message and stack: an assumption
 *       still skips the test, an error is still an error, an {@code AssertionFailedError}
 *       keeps its expected and actual values); the report folder is named in an exception
 *       suppressed by it, in a report entry ({@code ptsim.report}) and in one line on standard
 *       error, with what the kit's libraries printed to standard output (which the emulator
 *       keeps off the JVM's fd 1: under Surefire it is the fork's channel to Maven).
 *   <li>A kit library whose port the test's code left open is closed after the test (after
 *       the class, with {@code perClass}) and reported, on standard error and as a report
 *       entry; then every global of every loaded kit library is set back to its value at load
 *       (the stripe reader's track stores, say), so that the next test meets the libraries as
 *       freshly loaded.
 *   <li>{@code @WithEmulator(scenario = "FILE")} runs a scenario file on each new terminal,
 *       in the language of {@code ptsim run --scenario}.
 *   <li>The JVM is checked before the first terminal: started without the emulator's device
 *       shim loaded ({@code libptsim_devices.so}, the one preload it needs, looked for in the
 *       process's own memory maps), with a kit library or {@code libptsim_jni.so} on none of
 *       {@code java.library.path}'s folders, or with a {@code libptsim_jni.so} of another
 *       version than this jar, the test fails with what is wrong and how to start the JVM.
 *   <li>There is one terminal per JVM. Under JUnit's parallel execution the classes with
 *       {@code @WithEmulator} hold the resource lock {@value WithEmulator#TERMINAL}, so they
 *       run one at a time while other tests run beside them; a class whose tests share one
 *       terminal ({@code perClass}) and asks for its tests to run concurrently
 *       ({@code @Execution(CONCURRENT)}) is refused.
 * </ul>
 */
public final class EmulatorExtension
        implements BeforeAllCallback,
                AfterAllCallback,
                BeforeEachCallback,
                AfterEachCallback,
                ParameterResolver,
                TestExecutionExceptionHandler,
                LifecycleMethodExecutionExceptionHandler {
    /** The system property that names the folder of the failed tests' reports. */
    public static final String REPORTS = "ptsim.reports";

    private static final ExtensionContext.Namespace NAMESPACE =
            ExtensionContext.Namespace.create(EmulatorExtension.class);
    private static final String KEY = "emulator";

    private static final Pattern SEGMENT = Pattern.compile("\\[([^:\\]]+):([^\\]]*)\\]");

    /** Who holds the JVM's terminal: the test or class that opened it, null when none. */
    private static String holder;

    @Override
    public void beforeAll(ExtensionContext context) {
        // A @Nested class of a class with one terminal shares the enclosing one.
        if (perClass(context) && context.getStore(NAMESPACE).get(KEY) == null) {
            open(context, context.getRequiredTestClass().getName());
        }
    }

    @Override
    public void beforeEach(ExtensionContext context) {
        if (!perClass(context)) {
            open(context, testName(context));
        } else if (parallel(context) && asksConcurrent(context)) {
            throw new ExtensionConfigurationException(
                    "ptsim: " + testName(context) + " asks to run concurrently with the other"
                            + " tests of its class (@Execution(ExecutionMode.CONCURRENT)), which"
                            + " share one terminal (@WithEmulator(perClass = true)): their"
                            + " requests would cross. Drop the @Execution, or give each test a"
                            + " terminal of its own (@WithEmulator).");
        }
    }

    /**
     * Whether the test method, or a class it is in, says @Execution(CONCURRENT). (The
     * default mode alone does not count: the class's resource lock runs its tests in one
     * thread.)
     */
    private static boolean asksConcurrent(ExtensionContext context) {
        Optional<Execution> found = context.getTestMethod()
                .flatMap(m -> AnnotationSupport.findAnnotation(m, Execution.class));
        for (Class<?> c = context.getTestClass().orElse(null); !found.isPresent() && c != null;
                c = c.getEnclosingClass()) {
            found = AnnotationSupport.findAnnotation(c, Execution.class);
        }
        return found.map(e -> e.value() == ExecutionMode.CONCURRENT).orElse(false);
    }

    private static boolean parallel(ExtensionContext context) {
        return context.getConfigurationParameter("junit.jupiter.execution.parallel.enabled")
                .map(Boolean::parseBoolean).orElse(false);
    }

    @Override
    public void afterEach(ExtensionContext context) {
        if (!perClass(context)) {
            close(context);
        }
    }

    @Override
    public void afterAll(ExtensionContext context) {
        if (perClass(context)) {
            close(context);
        }
    }

    @Override
    public boolean supportsParameter(ParameterContext parameter, ExtensionContext context) {
        return parameter.getParameter().getType() == Emulator.class;
    }

    @Override
    public Object resolveParameter(ParameterContext parameter, ExtensionContext context) {
        Emulator emu = context.getStore(NAMESPACE).get(KEY, Emulator.class);
        if (emu == null) {
            throw new ParameterResolutionException(
                    "ptsim: no terminal is open here: the Emulator is given to test methods and"
                            + " @BeforeEach/@AfterEach methods (to @BeforeAll/@AfterAll and"
                            + " constructors only with @WithEmulator(perClass = true))");
        }
        return emu;
    }

    @Override
    public void handleTestExecutionException(ExtensionContext context, Throwable failure)
            throws Throwable {
        throw withReport(context, failure);
    }

    /** Names a failed test's report folder, suppressed by what the test threw. */
    public static final class Report extends Exception {
        private static final long serialVersionUID = 1L;

        Report(String message) {
            super(message, null, false, false);
        }
    }

    @Override
    public void handleBeforeEachMethodExecutionException(
            ExtensionContext context, Throwable failure) throws Throwable {
        throw withReport(context, failure);
    }

    @Override
    public void handleAfterEachMethodExecutionException(
            ExtensionContext context, Throwable failure) throws Throwable {
        throw withReport(context, failure);
    }

    @Override
    public void handleBeforeAllMethodExecutionException(
            ExtensionContext context, Throwable failure) throws Throwable {
        throw withReport(context, failure);
    }

    @Override
    public void handleAfterAllMethodExecutionException(
            ExtensionContext context, Throwable failure) throws Throwable {
        throw withReport(context, failure);
    }

    /** The @WithEmulator of the test class, or of the class it is nested in. */
    private static Optional<WithEmulator> annotation(ExtensionContext context) {
        for (Class<?> c = context.getTestClass().orElse(null); c != null;
                c = c.getEnclosingClass()) {
            Optional<WithEmulator> found = AnnotationSupport.findAnnotation(c, WithEmulator.class);
            if (found.isPresent()) {
                return found;
            }
        }
        return Optional.empty();
    }

    private static boolean perClass(ExtensionContext context) {
        return annotation(context).map(WithEmulator::perClass).orElse(false);
    }

    /**
     * The test's unique id as a name: "shop.ReceiptTest.printsTheTotal", "...$Inner.test" for a
     * nested class, with "#2" for the second invocation of a repeated or parameterized test.
     */
    static String testName(ExtensionContext context) {
        StringBuilder name = new StringBuilder();
        // "[engine:junit-jupiter]/[class:shop.ReceiptTest]/[method:printsTheTotal(ptsim.Emulator)]",
        // each value encoded as in a URL where it holds a bracket, colon or slash.
        Matcher segment = SEGMENT.matcher(context.getUniqueId());
        while (segment.find()) {
            String type = segment.group(1);
            String value = URLDecoder.decode(segment.group(2), StandardCharsets.UTF_8);
            if (type.equals("engine")) {
                continue;
            }
            if (type.endsWith("-invocation") || type.equals("dynamic-test")
                    || type.equals("dynamic-container")) {
                name.append(value); // "#2"
                continue;
            }
            if (type.equals("class")) {
                name.append(value);
            } else if (type.equals("nested-class")) {
                name.append('$').append(value);
            } else {
                int paren = value.indexOf('(');
                name.append('.').append(paren < 0 ? value : value.substring(0, paren));
            }
        }
        return name.toString();
    }

    private static synchronized void open(ExtensionContext context, String who) {
        checkJvm(mappedFiles(), System.getenv("LD_PRELOAD"),
                System.getProperty("java.library.path"), Kit.VERSION);
        if (holder != null) {
            throw new ExtensionConfigurationException(
                    "ptsim: there is one terminal per JVM, and " + holder + " holds it, so "
                            + who + " cannot have one. Run test classes on the emulator one"
                            + " after another (no parallel execution of them), or each in a"
                            + " JVM of its own (Surefire's forkCount).");
        }
        Emulator emu;
        try {
            emu = new Emulator();
        } catch (IllegalStateException e) {
            throw new ExtensionConfigurationException(
                    "ptsim: no terminal for " + who + ": " + e.getMessage(), e);
        }
        String scenario = annotation(context).map(WithEmulator::scenario).orElse("");
        if (!scenario.isEmpty()) {
            try {
                emu.scenario(scenario);
            } catch (IllegalArgumentException e) {
                emu.close();
                throw new ExtensionConfigurationException(
                        "ptsim: the scenario of " + who + " (@WithEmulator(scenario = \""
                                + scenario + "\"), from " + Paths.get("").toAbsolutePath()
                                + "): " + e.getMessage(), e);
            }
        }
        holder = who;
        context.getStore(NAMESPACE).put(KEY, emu);
    }

    private static synchronized void close(ExtensionContext context) {
        Emulator emu = context.getStore(NAMESPACE).remove(KEY, Emulator.class);
        if (emu == null) {
            return;
        }
        try {
            closeLeftPorts(context);
            restoreData(context);
        } finally {
            emu.close();
            holder = null;
        }
    }

    /** Sets the kit libraries' globals back to their values at load, and says what was not. */
    private static void restoreData(ExtensionContext context) {
        for (String changed : Emulator.restoreData(Kit.LIBRARIES, Kit.SYMBOLS)) {
            if (changed.startsWith("!")) {
                context.publishReportEntry("ptsim.restore", changed.substring(1));
                System.err.println("ptsim: " + changed.substring(1));
            }
        }
    }

    /** How to start the JVM, for the messages below. */
    private static final String HOW =
            "Start the JVM with the kit's emulator libraries on java.library.path and"
                    + " the emulator's device shim preloaded:\n"
                    + "  LD_PRELOAD=KIT/lib/ptsim/libptsim_devices.so \\\n"
                    + "  java -Djava.library.path=KIT/lib/ptsim:KIT/lib/BUILD ...\n"
                    + "(KIT: where the kit is installed; BUILD: its libraries' build, such as"
                    + " x86_64-linux-gnu). With Maven, LD_PRELOAD goes in Surefire's"
                    + " <environmentVariables> and -Djava.library.path in its <argLine>.";

    /** The files mapped into this process, from /proc/self/maps (empty when unreadable). */
    static List<String> mappedFiles() {
        List<String> files = new ArrayList<>();
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
                int slash = line.indexOf('/');
                if (slash >= 0) {
                    files.add(line.substring(slash));
                }
            }
        } catch (IOException e) {
            // No /proc: nothing is known to be loaded.
        }
        return files;
    }

    /**
     * Throws with what is wrong and how to start the JVM when it cannot run a terminal: given
     * the files mapped into the JVM, its LD_PRELOAD (for the message), its java.library.path
     * and the version of the jar.
     */
    static void checkJvm(List<String> mapped, String preload, String libraryPath,
            String jarVersion) {
        if (mapped.stream().noneMatch(f -> f.endsWith("/libptsim_devices.so"))) {
            throw new ExtensionConfigurationException(
                    "ptsim: this JVM runs without the emulator's device shim libptsim_devices.so"
                            + " (none is loaded; LD_PRELOAD is "
                            + (preload == null ? "not set" : "\"" + preload + "\"")
                            + "), which gives it the terminal's device paths /dev/ttyMT0..3,"
                            + " /dev/mtgpio and /dev/spiminilcd. " + HOW);
        }
        List<Path> dirs = new ArrayList<>();
        for (String dir : (libraryPath == null ? "" : libraryPath).split(":")) {
            if (!dir.isEmpty()) {
                dirs.add(Paths.get(dir));
            }
        }
        List<String> missing = new ArrayList<>();
        List<String> wanted = new ArrayList<>(List.of(Kit.LIBRARIES));
        wanted.add("ptsim_jni");
        for (String lib : wanted) {
            String file = System.mapLibraryName(lib);
            if (dirs.stream().noneMatch(d -> Files.isRegularFile(d.resolve(file)))) {
                missing.add(file);
            }
        }
        if (!missing.isEmpty()) {
            throw new ExtensionConfigurationException(
                    "ptsim: " + String.join(", ", missing) + " in none of the folders of"
                            + " java.library.path (" + libraryPath + "). " + HOW);
        }
        String library;
        try {
            library = Emulator.libraryVersion();
        } catch (UnsatisfiedLinkError | NoClassDefFoundError e) {
            throw new ExtensionConfigurationException(
                    "ptsim: libptsim_jni.so could not be loaded or is not of this kit ("
                            + e.getMessage() + "; java.library.path is "
                            + System.getProperty("java.library.path") + "). " + HOW, e);
        }
        if (!jarVersion.equals(library)) {
            throw new ExtensionConfigurationException(
                    "ptsim: libptsim_jni.so is of kit version " + library + ", this jar of "
                            + jarVersion + ": put the lib/ptsim folder of the same kit as the"
                            + " jar on java.library.path. " + HOW);
        }
    }

    /** Closes, through its class, each kit library whose port is still open, and says so. */
    private static void closeLeftPorts(ExtensionContext context) {
        int[] open = Emulator.openPorts(Kit.LIBRARIES);
        List<String> closed = new ArrayList<>();
        for (int i = 0; i < open.length; i++) {
            if (open[i] < 0) {
                continue;
            }
            String cls = "android.pt." + Kit.CLASSES[i];
            String what = "lib" + Kit.LIBRARIES[i] + ".so (" + cls + ")";
            try {
                ClassLoader loader = context.getRequiredTestClass().getClassLoader();
                Class<?> c = Class.forName(cls, true, loader);
                c.getMethod("close").invoke(c.getDeclaredConstructor().newInstance());
            } catch (ReflectiveOperationException | LinkageError e) {
                what += ", which could not be closed: " + e;
            }
            closed.add(what);
        }
        if (closed.isEmpty()) {
            return;
        }
        String text = String.join("; ", closed);
        context.publishReportEntry("ptsim.closed", text);
        System.err.println("ptsim: " + context.getDisplayName() + " left the port of " + text
                + " open; the extension closed it");
    }

    /**
     * The failure itself, with the test's report written and named in a suppressed {@link
     * Report}, a report entry and a line on standard error; a skipped test (an assumption that
     * failed) gets no report. A report that cannot be written suppresses the reason instead.
     */
    private static Throwable withReport(ExtensionContext context, Throwable failure) {
        Emulator emu = context.getStore(NAMESPACE).get(KEY, Emulator.class);
        if (emu == null || failure instanceof TestAbortedException) {
            return failure;
        }
        Path dir = Paths.get(System.getProperty(REPORTS, "target/ptsim-reports"))
                .resolve(testName(context).replaceAll("[^A-Za-z0-9._$#\\[\\]-]", "_"))
                .toAbsolutePath();
        List<String> files;
        String printed;
        try {
            printed = libraryPrints(emu);
            files = writeReport(emu, dir);
        } catch (IOException | RuntimeException e) {
            failure.addSuppressed(e);
            return failure;
        }
        String text = "ptsim report in " + dir + ": " + String.join(", ", files)
                + (printed.isEmpty() ? "" : " (the kit's libraries printed: " + printed + ")");
        failure.addSuppressed(new Report(text));
        context.publishReportEntry("ptsim.report", dir.toString());
        System.err.println("ptsim: " + testName(context) + " failed; " + text);
        return failure;
    }

    /** What the kit's libraries printed to standard output, from the transcript's notes. */
    private static String libraryPrints(Emulator emu) {
        List<String> prints = new ArrayList<>();
        String note = "-- library printed: ";
        for (String line : emu.transcript().split("\n")) {
            int at = line.indexOf(note);
            if (at >= 0) {
                prints.add("\"" + line.substring(at + note.length()) + "\"");
            }
        }
        return String.join(", ", prints);
    }

    private static List<String> writeReport(Emulator emu, Path dir) throws IOException {
        Files.createDirectories(dir);
        List<String> files = new ArrayList<>();
        Files.write(dir.resolve("transcript.txt"),
                emu.transcript().getBytes(StandardCharsets.UTF_8));
        files.add("transcript.txt");
        String receipt = emu.receipt();
        if (!receipt.isEmpty()) {
            Files.write(dir.resolve("receipt.txt"), receipt.getBytes(StandardCharsets.UTF_8));
            files.add("receipt.txt");
            try {
                if (emu.receiptPicture(dir.resolve("receipt.png").toString())) {
                    files.add("receipt.png");
                }
            } catch (UnsupportedOperationException e) {
                // This emulator draws no receipts.
            }
        }
        emu.screen(dir.resolve("display.png").toString());
        files.add("display.png");
        emu.memory(dir.resolve("display-memory.png").toString());
        files.add("display-memory.png");
        return files;
    }
}

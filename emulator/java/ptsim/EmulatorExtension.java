package ptsim;

import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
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
import org.junit.platform.commons.support.AnnotationSupport;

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
 *       names (default {@code target/ptsim-reports}, which is under the project under Maven),
 *       and the failure's message names them.
 *   <li>A kit library whose port the test's code left open is closed after the test (after
 *       the class, with {@code perClass}) and reported, on standard error and as a report
 *       entry, so that the next test starts with every library closed.
 *   <li>The JVM is checked before the first terminal: started without the emulator's device
 *       shim preloaded ({@code libptsim_devices.so}, the one preload it needs),
 *       without {@code libptsim_jni.so} on {@code java.library.path}, or with a
 *       {@code libptsim_jni.so} of another version than this jar, the test fails with what is
 *       wrong and how to start the JVM.
 *   <li>There is one terminal per JVM: a second one while the first is open (test classes run
 *       in parallel, say) fails with the name of the test that holds the first.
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
        }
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

    /** The @WithEmulator of the test class, or of the class it is nested in, says. */
    private static boolean perClass(ExtensionContext context) {
        for (Class<?> c = context.getTestClass().orElse(null); c != null;
                c = c.getEnclosingClass()) {
            Optional<WithEmulator> found = AnnotationSupport.findAnnotation(c, WithEmulator.class);
            if (found.isPresent()) {
                return found.get().perClass();
            }
        }
        return false;
    }

    /** "shop.ReceiptTest.printsTheTotal", with "[2]" for the second run of a template. */
    private static String testName(ExtensionContext context) {
        String name = context.getRequiredTestClass().getName();
        Optional<Method> method = context.getTestMethod();
        if (method.isPresent()) {
            name += "." + method.get().getName();
            String display = context.getDisplayName();
            if (display.startsWith("[")) {
                name += display.substring(0, display.indexOf(']') + 1);
            }
        }
        return name;
    }

    private static synchronized void open(ExtensionContext context, String who) {
        checkJvm(System.getenv("LD_PRELOAD"), Kit.VERSION);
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
        } finally {
            emu.close();
            holder = null;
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

    /**
     * Throws with what is wrong and how to start the JVM when it cannot run a terminal: given
     * the JVM's LD_PRELOAD and the version of the jar.
     */
    static void checkJvm(String preload, String jarVersion) {
        if (preload == null || !preload.contains("libptsim_devices.so")) {
            throw new ExtensionConfigurationException(
                    "ptsim: this JVM was started without the emulator's device shim (LD_PRELOAD is "
                            + (preload == null ? "not set" : "\"" + preload + "\"")
                            + "), which gives it the terminal's device paths /dev/ttyMT0..3,"
                            + " /dev/mtgpio and /dev/spiminilcd. " + HOW);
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
     * The failure with the test's report written and named in its message; the failure itself
     * when no terminal is open or the report cannot be written (the reason then suppressed).
     */
    private static Throwable withReport(ExtensionContext context, Throwable failure) {
        Emulator emu = context.getStore(NAMESPACE).get(KEY, Emulator.class);
        if (emu == null) {
            return failure;
        }
        Path dir = Paths.get(System.getProperty(REPORTS, "target/ptsim-reports"))
                .resolve(testName(context).replaceAll("[^A-Za-z0-9._$\\[\\]-]", "_"));
        List<String> files;
        try {
            files = writeReport(emu, dir);
        } catch (IOException | RuntimeException e) {
            failure.addSuppressed(e);
            return failure;
        }
        String message = failure.getMessage() == null ? failure.toString() : failure.getMessage();
        AssertionError reported = new AssertionError(
                message + "\nptsim report in " + dir.toAbsolutePath() + ": "
                        + String.join(", ", files), failure);
        reported.setStackTrace(failure.getStackTrace());
        return reported;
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

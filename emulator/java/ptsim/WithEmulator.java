package ptsim;

import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Inherited;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.api.parallel.ResourceLock;

/**
 * Runs a JUnit 5 test class on the emulated terminal, with {@link EmulatorExtension}: each test
 * gets a fresh terminal (or, with {@code perClass = true}, the class's tests share one), as an
 * {@link Emulator} parameter of the test method or of a {@code @BeforeEach} or
 * {@code @AfterEach} method ({@code @BeforeAll} and {@code @AfterAll} too with
 * {@code perClass}).
 *
 * <pre>
 * &#64;WithEmulator
 * class ReceiptTest {
 *     &#64;Test
 *     void printsTheTotal(Emulator emu) {
 *         emu.control("printer state ready");
 *         ...
 *     }
 * }
 * </pre>
 *
 * <p>Under JUnit's parallel execution the class holds the resource lock {@value #TERMINAL}
 * (there is one terminal per JVM): classes with {@code @WithEmulator} run one at a time, beside
 * the tests that need no terminal. {@code @ExtendWith(EmulatorExtension.class)} alone gives
 * the extension without the lock.
 */
@Target(ElementType.TYPE)
@Retention(RetentionPolicy.RUNTIME)
@Documented
@Inherited
@ExtendWith(EmulatorExtension.class)
@ResourceLock(WithEmulator.TERMINAL)
public @interface WithEmulator {
    /** The resource lock that the classes on the emulated terminal hold. */
    String TERMINAL = "ptsim.terminal";

    /**
     * One terminal for all the tests of the class, from before the first to after the last,
     * instead of a fresh one for each test.
     *
     * @return whether the class's tests share one terminal
     */
    boolean perClass() default false;

    /**
     * A scenario file run on each new terminal before its tests, as {@code ptsim run --scenario
     * FILE} runs it (a path relative to the working folder: the project's under Maven). A line
     * it refuses fails the test with "FILE:LINE: why".
     *
     * @return the scenario file, empty for none
     */
    String scenario() default "";
}

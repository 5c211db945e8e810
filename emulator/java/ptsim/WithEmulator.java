package ptsim;

import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Inherited;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;
import org.junit.jupiter.api.extension.ExtendWith;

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
 * <p>{@code @ExtendWith(EmulatorExtension.class)} alone is the same as {@code @WithEmulator}.
 */
@Target(ElementType.TYPE)
@Retention(RetentionPolicy.RUNTIME)
@Documented
@Inherited
@ExtendWith(EmulatorExtension.class)
public @interface WithEmulator {
    /**
     * One terminal for all the tests of the class, from before the first to after the last,
     * instead of a fresh one for each test.
     *
     * @return whether the class's tests share one terminal
     */
    boolean perClass() default false;
}

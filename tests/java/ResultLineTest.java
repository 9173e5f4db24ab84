package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The results log's line: what finish writes is what start-up reads back. */
class ResultLineTest {
    /**
     * Each line written by the fast path equals the general one, or the fast path declines; and
     * either reads back as the same result.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', quoteCharacter = '`',
        value = {"plain     | 0123456789abcdef0123456789abcdef01234567 | ExpertPlus | true",
            "quote     | 0123456789abcdef0123456789abcdef0123456\" | Easy       | false",
            "backslash | 0123456789abcdef0123456789abcdef0123456\\ | Easy       | false",
            "cyrillic  | 0123456789abcdef0123456789abcdef01234567 | Сложно     | false",
            "empty     | ``                                       | Easy       | true"})
    void
    aLineReadsBackAsTheResultItWrote(String name, String hash, String difficulty, boolean fast) {
        ResultLine result = new ResultLine(
            9_007_199_254_740_993L, 0xfedcba9876543210L, hash, difficulty, Integer.MIN_VALUE);
        byte[] general = result.bytes();
        byte[] scratch = new byte[256];
        int length = result.encode(scratch);
        if (fast) {
            assertArrayEquals(general, Arrays.copyOf(scratch, length));
        } else {
            assertEquals(-1, length);
        }
        ResultLine back =
            ResultLine.parse(new String(general, 1, general.length - 1, StandardCharsets.UTF_8));
        assertEquals(result.number, back.number);
        assertEquals(result.epoch, back.epoch);
        assertEquals(hash, back.hash);
        assertEquals(difficulty, back.difficulty);
        assertEquals(result.score, back.score);
    }

    @Test
    void aLineThatDoesNotFitIsLeftToTheGeneralPath() {
        ResultLine result = new ResultLine(1, 1, "a".repeat(300), "Easy", 1);
        assertEquals(-1, result.encode(new byte[256]));
    }

    /** Damaged or foreign lines are skipped, not misread. */
    @ParameterizedTest
    @CsvSource(delimiter = '|', quoteCharacter = '`',
        value = {"`{\"n\":1,\"epoch\":\"0123456789abcdef\",\"hash\":\"h\",\"difficulty\":\"E\"`",
            "`{\"n\":0,\"epoch\":\"0123456789abcdef\",\"hash\":\"h\",\"difficulty\":\"E\",\"score\":1}`",
            "`{\"n\":1,\"epoch\":\"0123456789ABCDEF\",\"hash\":\"h\",\"difficulty\":\"E\",\"score\":1}`",
            "`{\"n\":1,\"epoch\":\"0123\",\"hash\":\"h\",\"difficulty\":\"E\",\"score\":1}`",
            "`{\"n\":1,\"epoch\":\"0123456789abcdef\",\"hash\":\"h\",\"difficulty\":\"E\",\"score\":1.5}`",
            "`{\"n\":1,\"epoch\":\"0123456789abcdef\",\"hash\":7,\"difficulty\":\"E\",\"score\":1}`",
            "`{\"upto\":10,\"sha1\":\"0123\"}`", "`[]`"})
    void
    aDamagedOrForeignLineIsSkipped(String line) {
        assertNull(ResultLine.parse(line));
    }
}

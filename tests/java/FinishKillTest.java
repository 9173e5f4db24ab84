package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A result whose {@code finish} call has returned survives the client process being killed with
 * SIGKILL at once, whatever the worker was doing: a fresh client on the same folders holds every
 * such result in its queue, once, in the order of the calls.
 */
class FinishKillTest extends Scenario {
    static Stream<Arguments> killPoints() {
        return Stream.of(Arguments.of("idle", 1, 0L, 0L), Arguments.of("idle", 4, 25L, 2_000L),
            Arguments.of("startup", 1, 0L, 0L), Arguments.of("startup", 6, 0L, 0L),
            Arguments.of("startup", 3, 2L, 5_000L), Arguments.of("stalled", 1, 0L, 0L),
            Arguments.of("stalled", 5, 25L, 300L));
    }

    @ParameterizedTest(name = "{0}: {1} results {2} ms apart, killed {3} µs after the last")
    @MethodSource("killPoints")
    void everyReturnedResultIsQueuedOnceInOrder(
        String mode, int count, long gapMillis, long delayMicros) throws Exception {
        KillRun.stage(service, files);
        List<Integer> returned =
            KillRun.run(files, songs, mode, KillRun.HASH, 100, count, gapMillis, delayMicros);
        start();
        assertEquals(returned, KillRun.queuedScores(files));
        // Nothing is queued twice by a later start either.
        client.close();
        client = new Client();
        start();
        assertEquals(returned, KillRun.queuedScores(files));
    }
}

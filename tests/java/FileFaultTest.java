package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Objects;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * File operations made to fail ({@link FileFaultSweep}): the workload with no failure, the
 * failures where results were once lost, sent again or sent under the wrong account, and a sample
 * of the rest. {@code bench/faults} makes every operation fail in every mode.
 */
class FileFaultTest {
    static final int SAMPLE = 16;
    static final long SEED = 31;
    static final String WORKER = "QuiloraRuvud-io";

    @TempDir static Path temp;
    static FileFaultSweep sweep;
    static FileFaultSweep.Recording recording;

    @BeforeAll
    static void record() throws Exception {
        sweep = new FileFaultSweep(
            System.getProperty("quilora.standin.address"), temp.resolve("hosts"));
        recording = sweep.record(temp.resolve("recording"), temp.resolve("snapshots"));
    }

    @Test
    void theWorkloadWithNoFailureKeepsEveryInvariant() throws Exception {
        assertEquals(List.of(), recording.run.harness);
        assertEquals(List.of(), new FileFaultSweep.Check(recording.run).violations);
        assertTrue(recording.run.operations.size() > 100, recording.run.operations.toString());
    }

    /**
     * The failures, each found by the step of the workload (its phase, from 1, and its text), the
     * worker's n-th operation of a kind there on a file whose name ends so, and the mode.
     */
    static Stream<Arguments> namedFailures() {
        return Stream.of(
            Arguments.of("results while a download stalls, taken by the worker at once; the disk"
                    + " fills at the first write of the first one's save; killed after that save",
                1, "behind 105", "write", "", 1, "full/ENOSPC/after-save"),
            Arguments.of("folder syncs failing, a result taken by the service; the next result's"
                    + " first write fails once and a kill cuts its save short",
                2, "finish 109", "write", "", 1, "once/EIO/before-save"),
            Arguments.of("the sign-out's session save fails once; a result while unlinked", 3,
                "logout", "write", "session.tmp", 1, "once/ENOSPC"),
            Arguments.of("the stored session's read fails once at start-up; results while the"
                    + " screen shows no account",
                2, "init", "read", "session.json", 1, "once/EIO"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("namedFailures")
    void aNamedFailureKeepsEveryInvariant(String name, int phase, String step, String kind,
        String file, int nth, String mode) throws Exception {
        int index = FileFaultSweep.stepIndex(phase - 1, step);
        int number = recording.find(index, WORKER, kind, file, nth);
        if (number <= 0) {
            // Start-up reads the session before the worker has a unit: in init, on the calling
            // thread.
            number = recording.find(index, "main", kind, file, nth);
        }
        assertTrue(number > 0, "the recording has no such operation");
        FileFaultSweep.Fault fault = recording.fault(number, mode);
        FileFaultSweep.Run run = sweep.run(temp.resolve("run"), fault, recording);
        assertEquals(List.of(), run.harness);
        assertTrue(run.hit, "the failure was not reached: " + fault);
        assertEquals(List.of(), new FileFaultSweep.Check(run).violations, fault.toString());
    }

    /**
     * A sample picked by the keys of the operations, not their numbers, so that it stays the same
     * when a run makes an operation more or less (the results log's sync thread may sync twice).
     */
    @Test
    void aSampleOfFailuresKeepsEveryInvariant() throws Exception {
        List<String> keys = recording.run.operations;
        List<int[]> picks = new ArrayList<>();
        for (int i = 0; i < keys.size(); i++) {
            for (int m = 0; m < FileFaultSweep.MODES.size(); m++) {
                picks.add(new int[] {
                    mix(Objects.hash(SEED, keys.get(i), FileFaultSweep.MODES.get(m))), i + 1, m});
            }
        }
        picks.sort(Comparator.comparingInt(pick -> pick[0]));
        List<FileFaultSweep.Fault> faults = new ArrayList<>();
        for (int[] pick : picks.subList(0, SAMPLE)) {
            faults.add(recording.fault(pick[1], FileFaultSweep.MODES.get(pick[2])));
        }
        FileFaultSweep.Tally tally = FileFaultSweep.sweep(recording, faults,
            List.of(System.getProperty("quilora.standin.address")), temp.resolve("sample"),
            System.out::println);
        System.out.print(tally.table());
        assertEquals(SAMPLE, tally.runs);
        assertEquals(0, tally.harness.size(), tally.table());
        assertEquals(0, tally.failing, tally.table());
    }

    /** Spreads neighbouring hash values apart (the finishing step of MurmurHash3). */
    private static int mix(int h) {
        h ^= h >>> 16;
        h *= 0x85ebca6b;
        h ^= h >>> 13;
        h *= 0xc2b2ae35;
        return h ^ (h >>> 16);
    }
}

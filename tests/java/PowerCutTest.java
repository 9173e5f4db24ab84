package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Power cuts: the workload recorded under strace with this build's client, crash states built
 * from its trace, and a fresh client started on each of them (what it must have kept:
 * {@link PowerCutReplay}). The named states are where two missing syncs showed (the first start
 * and link; a flush's session saves) and where taking out the results log's sync or the session
 * folder's sync shows (results while a download stalls; the emptied results log); the rest is
 * a sample of the cuts, a few states at each. {@code bench/powercut} replays every cut.
 */
class PowerCutTest {
    /** Cuts in the sample, and states replayed at most at each. */
    static final int SAMPLE_CUTS = 25;
    static final int BOUND = 3;
    static final long SEED = 22;

    @TempDir static Path temp;
    static PowerCutTrace.Recording recording;
    static CrashStates model;
    static PowerCutReplay.Summary summary;
    static PowerCutReplay replay;

    @BeforeAll
    static void record() throws Exception {
        recording = PowerCutTrace.record(temp.resolve("recording"));
        model = recording.model();
        summary = PowerCutReplay.Summary.parse(recording.summary());
        // The recorded workload ran its own stand-in service on this address; it has ended.
        replay = new PowerCutReplay(summary, temp);
    }

    @AfterAll
    static void close() {
        if (replay != null) {
            replay.close();
        }
    }

    @Test
    void theTraceGivesTheFilesTheWorkloadLeft() throws Exception {
        assertEquals(List.of(), model.differences(recording.root()));
        assertFalse(model.marks.isEmpty());
    }

    /** Where the states that once lost data are found in a new trace. */
    static Stream<Arguments> namedStates() {
        return Stream.of(Arguments.of("first start and link, then nothing else reaches storage",
                             (Function<CrashStates, List<CrashStates.State>>)
                                 m -> List.of(m.choice(m.markLine("linked"), CrashStates.LOST))),
            Arguments.of("each session save of a flush, then the results log's unsynced"
                    + " data is lost",
                (Function<CrashStates, List<CrashStates.State>>) m -> flushSaves(m)),
            Arguments.of("results while a download stalls, then nothing else reaches"
                    + " storage",
                (Function<CrashStates, List<CrashStates.State>>)
                    m -> List.of(m.choice(m.markLine("acked-" + lastBehind()), CrashStates.LOST))),
            Arguments.of("a results log file removed, then no unsynced data reaches storage",
                (Function<CrashStates, List<CrashStates.State>>) m -> emptiedLog(m)),
            Arguments.of("every cut of a map's removal, each state that matters",
                (Function<CrashStates, List<CrashStates.State>>) m -> removal(m)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("namedStates")
    void aNamedCrashStateKeepsWhatWasAcknowledged(
        String name, Function<CrashStates, List<CrashStates.State>> states) throws Exception {
        List<CrashStates.State> found = states.apply(model);
        assertFalse(found.isEmpty(), "the trace has no such state");
        List<String> failures = new ArrayList<>();
        for (CrashStates.State state : found) {
            replay(PowerCutReplay.candidate(model, state), failures);
        }
        assertEquals(List.of(), failures);
    }

    @Test
    void aSampleOfCrashStatesKeepsWhatWasAcknowledged() throws Exception {
        List<Integer> cuts = new ArrayList<>(model.allCuts());
        Collections.shuffle(cuts, new Random(SEED));
        cuts = new ArrayList<>(cuts.subList(0, Math.min(SAMPLE_CUTS, cuts.size())));
        cuts.sort(null);
        List<PowerCutReplay.Candidate> candidates = PowerCutReplay.candidates(model, cuts, BOUND);
        long started = System.nanoTime();
        List<String> failures = new ArrayList<>();
        for (PowerCutReplay.Candidate candidate : candidates) {
            replay(candidate, failures);
        }
        System.out.printf("%d crash states at %d of %d cuts (at most %d a cut) replayed in %.1f s;"
                + " workload recorded in %.1f s%n",
            candidates.size(), cuts.size(), model.allCuts().size(), BOUND,
            (System.nanoTime() - started) / 1e9, recording.millis() / 1000.0);
        assertEquals(List.of(), failures);
    }

    private static void replay(PowerCutReplay.Candidate candidate, List<String> failures)
        throws Exception {
        Map<String, byte[]> tree = model.tree(candidate.state());
        List<String> problems = replay.check(tree, candidate.expect(), candidate.killed());
        if (!problems.isEmpty()) {
            List<String> marks = model.marksBy(candidate.state().cut());
            failures.add("cut at trace line " + candidate.state().cut()
                + " (last marks: " + marks.subList(Math.max(0, marks.size() - 3), marks.size())
                + "), " + candidate.state().what() + ":\n" + CrashStates.describe(tree)
                + String.join("\n", problems));
        }
    }

    /** The score of the last result handed to finish while the download stalls. */
    private static int lastBehind() {
        return summary.scores().get(PowerCutWorkload.IDLE + PowerCutWorkload.BEHIND - 1);
    }

    /** Right after each session save of the flush that empties the queue, unsynced data lost. */
    private static List<CrashStates.State> flushSaves(CrashStates m) {
        int from = -1;
        for (CrashStates.Mark mark : m.marks) {
            if (mark.label().startsWith("sent-")) {
                from = mark.at();
                break;
            }
        }
        int to = Integer.MAX_VALUE;
        for (CrashStates.Mark mark : m.marks) {
            if (mark.at() > from && mark.label().equals("settled")) {
                to = mark.at();
                break;
            }
        }
        List<CrashStates.State> states = new ArrayList<>();
        for (int line : m.renamesOnto(SessionFile.FILE)) {
            if (line > from && line < to) {
                states.add(m.choice(line, CrashStates.DATA_LOST));
            }
        }
        return states;
    }

    /** Every cut from the second press of a removal to its report, up to the bound each. */
    private static List<CrashStates.State> removal(CrashStates m) {
        int from = m.markLine("removing-" + summary.mapHash());
        int to = m.markLine("removed-" + summary.mapHash());
        List<CrashStates.State> states = new ArrayList<>();
        for (int cut : m.allCuts()) {
            if (cut >= from && cut <= to) {
                states.addAll(m.states(cut, BOUND));
            }
        }
        return states;
    }

    /** Right after each removal of a results log file, kept, with unsynced data lost. */
    private static List<CrashStates.State> emptiedLog(CrashStates m) {
        List<CrashStates.State> states = new ArrayList<>();
        for (int line : m.removalsOf(ResultLog.PREFIX)) {
            states.add(m.choice(line, CrashStates.DATA_LOST));
        }
        return states;
    }
}

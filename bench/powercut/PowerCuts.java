package dev.velmorrow.quilora;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;

/**
 * Power cuts over the whole workload: records it once under strace, builds the crash states at
 * every cut (at most BOUND a cut, repeats replayed once), replays each on a fresh client, BATCH
 * states per JVM, and prints the states tried and failed beside the baseline of the same cuts
 * with everything written kept (what a killed process leaves), the failures by check, and the
 * time taken.
 *
 * <pre>PowerCuts WORK BOUND BATCH [LIMIT]</pre> With LIMIT, at most that many states are replayed,
 * every n-th of them (a smoke run).
 *
 * <pre>PowerCuts --replay WORK BOUND STRIDE FROM TO</pre> replays every STRIDE-th state of those
 * from FROM to TO of the recording in WORK in this JVM and prints one line per state ("ok" or
 * "fail", the state's number, whether it keeps everything, and the problems), then "unstored"
 * and the states that lost a result that finish had returned before the client could store it.
 */
public final class PowerCuts {
    private PowerCuts() {}

    public static void main(String[] args) throws Exception {
        if (args[0].equals("--replay")) {
            replay(Path.of(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]),
                Integer.parseInt(args[4]), Integer.parseInt(args[5]));
            System.exit(0);
        }
        Path work = Path.of(args[0]);
        int bound = Integer.parseInt(args[1]);
        int batch = Integer.parseInt(args[2]);
        int limit = args.length > 3 ? Integer.parseInt(args[3]) : Integer.MAX_VALUE;
        long started = System.nanoTime();
        PowerCutTrace.Recording recording = PowerCutTrace.record(work.resolve("recording"));
        CrashStates model = recording.model();
        List<String> misread = model.differences(recording.root());
        if (!misread.isEmpty()) {
            throw new IllegalStateException(
                "the trace does not give the files the workload left: " + misread);
        }
        long chosen = System.nanoTime();
        List<Integer> cuts = model.allCuts();
        List<PowerCutReplay.Candidate> candidates = PowerCutReplay.candidates(model, cuts, bound);
        int overBound = 0;
        for (int cut : cuts) {
            if (model.overBound(cut, bound)) {
                overBound++;
            }
        }
        System.out.printf("workload: %d traced calls, %d of them on the client's folders, %d marks;"
                + " recorded under strace in %.1f s%n",
            recording.calls().size(), model.cuts.size(), model.marks.size(),
            recording.millis() / 1000.0);
        System.out.printf("crash states: %d cuts, at most %d states a cut (the bound left states"
                + " out at %d cuts), %d distinct; chosen in %.1f s%n",
            cuts.size(), bound, overBound, candidates.size(), (System.nanoTime() - chosen) / 1e9);

        int stride = Math.max(1, (candidates.size() + limit - 1) / limit);
        int replayed = (candidates.size() + stride - 1) / stride;
        if (stride > 1) {
            System.out.printf(
                "replaying every %d. state: %d of %d%n", stride, replayed, candidates.size());
        }
        long replayStarted = System.nanoTime();
        int[] tried = new int[2];
        int[] failed = new int[2];
        int unstored = 0;
        Map<String, Integer> byCheck = new TreeMap<>();
        List<String> failures = new ArrayList<>();
        for (int from = 0; from < candidates.size(); from += batch * stride) {
            int to = Math.min(candidates.size(), from + batch * stride);
            for (String line : child(work, bound, stride, from, to)) {
                if (line.startsWith("unstored ")) {
                    unstored += Integer.parseInt(line.substring("unstored ".length()));
                    continue;
                }
                String[] head = line.split(" ", 4);
                int kind = head[2].equals("kept") ? 0 : 1;
                tried[kind]++;
                if (head[0].equals("ok")) {
                    continue;
                }
                failed[kind]++;
                failures.add(line);
                Set<String> kinds = new TreeSet<>();
                for (String problem : head[3].split(" \\| ")) {
                    int colon = problem.indexOf(':');
                    kinds.add(colon < 0 ? problem : problem.substring(0, colon));
                }
                for (String check : kinds) {
                    byCheck.merge(check, 1, Integer::sum);
                }
            }
        }
        long ended = System.nanoTime();
        Files.write(work.resolve("failures.txt"), failures);
        System.out.printf("replayed: %d states in %.1f s (%.0f ms a state, %d states a JVM)%n",
            replayed, (ended - replayStarted) / 1e9,
            (ended - replayStarted) / 1e6 / Math.max(1, replayed), batch);
        System.out.printf("%-52s %8s %8s%n", "", "states", "failed");
        System.out.printf("%-52s %8d %8d%n", "everything written kept (a killed process; baseline)",
            tried[0], failed[0]);
        System.out.printf("%-52s %8d %8d%n", "power cut (unsynced changes lost or cut short)",
            tried[1], failed[1]);
        System.out.printf("%-52s %8d %8d%n", "all", tried[0] + tried[1], failed[0] + failed[1]);
        byCheck.forEach(
            (check,
                count) -> System.out.printf("  failed check: %-38s %8d states%n", check, count));
        if (!failures.isEmpty()) {
            System.out.println("  every failed state: " + work.resolve("failures.txt"));
        }
        System.out.printf("states that lost a result finish had returned but the client had not"
                + " yet stored (allowed: finish does not wait for storage): %d%n",
            unstored);
        System.out.printf("total: %.1f s%n", (ended - started) / 1e9);
        System.exit(0);
    }

    /** Replays every STRIDE-th state from FROM to TO in a JVM of its own; returns its lines. */
    private static List<String> child(Path work, int bound, int stride, int from, int to)
        throws Exception {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        command.add("-XX:TieredStopAtLevel=1");
        for (String name : System.getProperties().stringPropertyNames()) {
            if (name.startsWith("quilora.") || name.startsWith("javax.net.ssl.")
                || name.equals("jdk.net.hosts.file")) {
                command.add("-D" + name + "=" + System.getProperty(name));
            }
        }
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add(PowerCuts.class.getName());
        command.add("--replay");
        command.add(work.toString());
        command.add(String.valueOf(bound));
        command.add(String.valueOf(stride));
        command.add(String.valueOf(from));
        command.add(String.valueOf(to));
        Process process =
            new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        List<String> lines = new ArrayList<>();
        try (BufferedReader out = new BufferedReader(
                 new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = out.readLine()) != null;) {
                lines.add(line);
            }
        }
        if (process.waitFor() != 0 || lines.size() != (to - from + stride - 1) / stride + 1) {
            throw new IllegalStateException("replaying states " + from + " to " + to + " failed");
        }
        return lines;
    }

    private static void replay(Path work, int bound, int stride, int from, int to)
        throws Exception {
        Path recorded = work.resolve("recording");
        PowerCutTrace.Recording recording = new PowerCutTrace.Recording(
            PowerCutTrace.parse(recorded.resolve("trace.txt")), recorded.resolve("root"),
            recorded.resolve("marks"), Files.readString(recorded.resolve("summary.json")), 0);
        CrashStates model = recording.model();
        List<PowerCutReplay.Candidate> candidates =
            PowerCutReplay.candidates(model, model.allCuts(), bound);
        PowerCutReplay.Summary summary = PowerCutReplay.Summary.parse(recording.summary());
        try (PowerCutReplay replay = new PowerCutReplay(summary, work.resolve("replay-" + from))) {
            for (int i = from; i < to; i += stride) {
                PowerCutReplay.Candidate c = candidates.get(i);
                List<String> problems;
                try {
                    problems = replay.check(model.tree(c.state()), c.expect(), c.killed());
                } catch (Exception | AssertionError e) {
                    problems = List.of("replay failed: " + e);
                }
                String kind = c.killed() ? "kept" : "cut";
                System.out.println(problems.isEmpty() ? "ok " + i + " " + kind
                                                      : "fail " + i + " " + kind + " "
                            + String.join(" | ", problems).replace('\n', '/')
                            + " (cut at trace line " + c.state().cut() + ", " + c.state().what()
                            + ")");
            }
            System.out.println("unstored " + replay.unstoredLost());
        }
        System.out.flush();
    }
}

package dev.velmorrow.quilora;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;

/**
 * Power cuts over the whole workload: records it once under strace, builds the crash states at
 * every cut (at most BOUND a cut, repeats replayed once), replays each on a fresh client in
 * batches of BATCH states per JVM, and prints states tried, failures by check, and the time
 * taken.
 *
 * <pre>PowerCuts WORK BOUND BATCH</pre>
 *
 * <pre>PowerCuts --replay WORK BOUND FROM TO</pre> replays states FROM to TO of an earlier recording
 * in this JVM and prints one line per state: "ok" or "fail" with the problems.
 */
public final class PowerCuts {
    private PowerCuts() {}

    public static void main(String[] args) throws Exception {
        if (args[0].equals("--replay")) {
            replay(Path.of(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]),
                    Integer.parseInt(args[4]));
            System.exit(0);
        }
        Path work = Path.of(args[0]);
        int bound = Integer.parseInt(args[1]);
        int batch = Integer.parseInt(args[2]);
        long started = System.nanoTime();
        PowerCutTrace.Recording recording = PowerCutTrace.record(work.resolve("recording"));
        CrashStates model = model(recording);
        List<String> misread = model.differences(recording.root());
        if (!misread.isEmpty()) {
            throw new IllegalStateException("the trace does not give the files the workload left: "
                    + misread);
        }
        long built = System.nanoTime();
        List<PowerCutReplay.Candidate> candidates =
                PowerCutReplay.candidates(model, model.allCuts(), bound);
        long chosen = System.nanoTime();
        System.out.printf("workload: %d traced calls, %d on the client's folders, %d marks,"
                + " recorded in %.1f s%n", recording.calls().size(), model.cuts.size(),
                model.marks.size(), recording.millis() / 1000.0);
        System.out.printf("cuts: %d; states: at most %d a cut, %d distinct (chosen in %.1f s)%n",
                model.allCuts().size(), bound, candidates.size(), (chosen - built) / 1e9);
        int failed = 0;
        Map<String, Integer> byCheck = new LinkedHashMap<>();
        List<String> examples = new ArrayList<>();
        List<String> failures = new ArrayList<>();
        long replayStarted = System.nanoTime();
        for (int from = 0; from < candidates.size(); from += batch) {
            int to = Math.min(candidates.size(), from + batch);
            for (String line : child(work, bound, from, to)) {
                if (!line.startsWith("fail ")) {
                    continue;
                }
                failed++;
                failures.add(line);
                String problems = line.substring(line.indexOf("): ") + 3);
                Set<String> kinds = new TreeSet<>();
                for (String problem : problems.split(" \\| ")) {
                    kinds.add(kind(problem));
                }
                for (String kind : kinds) {
                    byCheck.merge(kind, 1, Integer::sum);
                }
                if (examples.size() < 5) {
                    examples.add(line.length() > 300 ? line.substring(0, 300) + "..." : line);
                }
            }
        }
        long ended = System.nanoTime();
        System.out.printf("replayed: %d states in %.1f s (%.0f ms a state)%n", candidates.size(),
                (ended - replayStarted) / 1e9, (ended - replayStarted) / 1e6 / candidates.size());
        Files.write(work.resolve("failures.txt"), failures);
        System.out.printf("failures: %d states (all of them in %s)%n", failed,
                work.resolve("failures.txt"));
        byCheck.forEach((check, count) -> System.out.printf("  %-45s %d states%n", check, count));
        examples.forEach(e -> System.out.println("  e.g. " + e));
        System.out.printf("total: %.1f s%n", (ended - started) / 1e9);
        System.exit(0);
    }

    /** The check a problem text comes from: the words before its colon. */
    private static String kind(String problem) {
        int colon = problem.indexOf(':');
        return colon < 0 ? problem : problem.substring(0, colon);
    }

    static CrashStates model(PowerCutTrace.Recording recording) {
        return new CrashStates(recording.root(), List.of("files", "levels", "levels/CustomLevels"),
                recording.marks(), recording.calls());
    }

    /** Replays states FROM to TO in a JVM of its own; returns its lines. */
    private static List<String> child(Path work, int bound, int from, int to) throws Exception {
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
        command.add(String.valueOf(from));
        command.add(String.valueOf(to));
        Process process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
        List<String> lines = new ArrayList<>();
        try (BufferedReader out = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = out.readLine()) != null;) {
                lines.add(line);
            }
        }
        if (process.waitFor() != 0 || lines.size() != to - from) {
            throw new IllegalStateException("replaying states " + from + " to " + to + " failed");
        }
        return lines;
    }

    private static void replay(Path work, int bound, int from, int to) throws Exception {
        Path recorded = work.resolve("recording");
        PowerCutTrace.Recording recording = new PowerCutTrace.Recording(
                PowerCutTrace.parse(recorded.resolve("trace.txt")), recorded.resolve("root"),
                recorded.resolve("marks"), Files.readString(recorded.resolve("summary.json")), 0);
        CrashStates model = model(recording);
        List<PowerCutReplay.Candidate> candidates =
                PowerCutReplay.candidates(model, model.allCuts(), bound);
        PowerCutReplay.Summary summary = PowerCutReplay.Summary.parse(recording.summary());
        try (PowerCutReplay replay = new PowerCutReplay(summary, work.resolve("replay-" + from))) {
            for (int i = from; i < to; i++) {
                PowerCutReplay.Candidate c = candidates.get(i);
                List<String> problems;
                try {
                    problems = replay.check(model.tree(c.state()), c.expect(), c.killed());
                } catch (Exception | AssertionError e) {
                    problems = List.of("the replay failed: " + e);
                }
                System.out.println(problems.isEmpty() ? "ok " + i
                        : "fail " + i + " (cut at line " + c.state().cut() + ", " + c.state().what()
                                + "): " + String.join(" | ", problems).replace('\n', '/'));
            }
        }
        System.out.flush();
    }
}

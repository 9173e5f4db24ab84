package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.Request;
import dev.velmorrow.quilora.standin.StandIn;
import java.io.BufferedReader;
import java.io.BufferedWriter;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.net.BindException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * Every file operation made to fail in turn. A fixed workload runs the real client in processes
 * of its own ({@link SweepChild}) on the {@link FailingDisk}, against a stand-in service in this
 * process: a link, results with the worker idle and while a download stalls, flushes answered
 * 200, 503 and 400, a sign-out, a result while unlinked, the same account linked again (the
 * service hands out the same token again), a second account, and a restart (a SIGKILL and a new
 * process on the same folders) after each phase. A run makes the N-th file operation of the
 * workload fail (once, or for good: a full or a dead disk), lets the phase it falls in run on
 * (or freezes the process at the next session save, see {@link Fault}), kills the process, and
 * starts a fresh client on a working disk that opens the screen with the service taking every
 * result. {@link Check} then holds what the service received, and under which token, against
 * what {@code finish} was handed, the accounts the screen showed and the session saves that the
 * disk saw complete: nothing about the client's own files is read.
 *
 * <p>The operations are those of a run with no failure (a recording run); an operation is known
 * by its key ({@link FailingDisk}), which the same step, thread and file give in every run.
 */
final class FileFaultSweep {
    /** The results the service refuses as invalid (400) whenever they come. */
    static final Set<Integer> REFUSED = Set.of(103);
    /** Phases during which no folder can be synced (the file system fails them with EIO). */
    static final Set<Integer> FOLDER_SYNCS_FAIL = Set.of(1);
    /**
     * The workload, a phase (one client process) a row: "VERB [ARG] [STATUS]", STATUS being what
     * the service answers uploads with during the step (503 when not given).
     */
    static final String[][] PHASES = {
        {"init", "link Ann", "open 503", "finish 101 503", "finish 102 200", "finish 103 200",
            "finish 104 503", "install", "behind 105", "behind 106", "behind 107", "release 503"},
        {"init", "open 200", "finish 108 200", "finish 109 503"},
        {"init", "logout", "finish 110"},
        {"init", "link Ann", "finish 111 200", "finish 112 503", "logout", "link Bob",
            "finish 113 200", "finish 114 503"},
    };
    /** The fresh client on a working disk that ends every run. */
    static final String[] LAST = {"init", "open 200"};
    static final String STALL_URL = "/files/stall.zip";
    static final long STEP_TIMEOUT_SECONDS = 90;
    static final Set<Integer> SETTLING = Set.of(200, 400, 404, 409, 422);

    /** One step of the workload. */
    record Step(int phase, int index, String verb, String arg, int status) {
        static Step parse(int phase, int index, String text) {
            String[] words = text.split(" ");
            int next = 1;
            String arg = "";
            if (Set.of("link", "finish", "behind").contains(words[0])) {
                arg = words[next++];
            }
            int status = next < words.length ? Integer.parseInt(words[next]) : 503;
            return new Step(phase, index, words[0], arg, status);
        }

        /** What the child is told to do. */
        String command() {
            switch (verb) {
                case "open":
                case "logout":
                case "install":
                    return index + " act " + verb;
                case "release":
                    return index + " settle";
                case "link":
                    return index + " link";
                default:
                    return index + " " + verb + (arg.isEmpty() ? "" : " " + arg);
            }
        }

        @Override
        public String toString() {
            return verb + (arg.isEmpty() ? "" : " " + arg);
        }
    }

    /** The workload's steps, numbered from 1 through every phase; the last phase is the check. */
    static List<List<Step>> steps() {
        List<List<Step>> phases = new ArrayList<>();
        int index = 1;
        for (int p = 0; p <= PHASES.length; p++) {
            String[] texts = p < PHASES.length ? PHASES[p] : LAST;
            List<Step> steps = new ArrayList<>();
            for (String text : texts) {
                steps.add(Step.parse(p, index++, text));
            }
            phases.add(steps);
        }
        return phases;
    }

    /** The number of the step {@code text} ("finish 109") of phase {@code phase} (from 0). */
    static int stepIndex(int phase, String text) {
        for (Step step : steps().get(phase)) {
            if (step.toString().equals(text)) {
                return step.index();
            }
        }
        throw new IllegalArgumentException(text);
    }

    /**
     * A failure: operation {@code number} of the recording, with key {@code key} (in phase
     * {@code phase}), fails "once" or "full" (the disk stays full, or dead) with "ENOSPC" or
     * "EIO"; {@code kill} is "end" (the phase runs to its end), "before-save" or "after-save"
     * (the process is frozen right before or after the first rename onto the session file from
     * then on, and killed).
     */
    record Fault(int number, String key, int phase, String mode, String error, String kill) {
        String name() {
            return mode + "/" + error + (kill.equals("end") ? "" : "/" + kill);
        }

        @Override
        public String toString() {
            return "operation " + number + " (" + key + "), " + name();
        }
    }

    /** What a run did: the records the check works on. */
    static final class Run {
        final List<Proc> processes = new ArrayList<>();
        final List<JSONObject> service = new ArrayList<>();
        final List<String> harness = new ArrayList<>();
        /** The keys of every operation, in order, when recording. */
        final List<String> operations = new ArrayList<>();
        final Map<String, Integer> kinds = new TreeMap<>();
        boolean hit;
        long millis;

        synchronized void serviceEvent(JSONObject event) {
            service.add(event);
        }

        synchronized List<JSONObject> serviceEvents() {
            return new ArrayList<>(service);
        }
    }

    /** One client process: its steps and what it reported in each. */
    static final class Proc {
        final int phase;
        final List<StepRun> steps = new ArrayList<>();

        Proc(int phase) {
            this.phase = phase;
        }
    }

    static final class StepRun {
        final Step step;
        long start;
        long end;
        /** The account shown after the step; null when the process froze before its end. */
        String user;
        boolean frozen;
        final List<JSONObject> events = new ArrayList<>();

        StepRun(Step step) {
            this.step = step;
        }
    }

    private final Path keystore = Path.of(System.getProperty("quilora.standin.keystore"));
    private final String password = System.getProperty("quilora.standin.password");
    private final String address;
    private final Path hosts;

    /** A sweep that runs its clients against a stand-in service on {@code address}. */
    FileFaultSweep(String address, Path hosts) throws IOException {
        this.address = address;
        this.hosts = hosts;
        Files.createDirectories(hosts.getParent());
        Files.writeString(hosts, address + " " + StandIn.HOST + "\n");
    }

    /**
     * A run with no failure that reported every operation, and what each phase but the last left
     * behind: the folders (a copy), the tokens the service had handed out and whether it still
     * took them, and the time the phase ended. A run with a failure starts from the phase its
     * failure falls in, on a copy of what the phases before left.
     */
    static final class Recording {
        final Run run;
        final Path snapshots;
        final List<Long> ends = new ArrayList<>();
        final List<List<String[]>> tokens = new ArrayList<>();

        Recording(Run run, Path snapshots) {
            this.run = run;
            this.snapshots = snapshots;
        }

        /** The phase that the operation with {@code key} belongs to. */
        static int phaseOf(String key) {
            int step = Integer.parseInt(key.substring(1, key.indexOf('/')));
            for (List<Step> phase : steps()) {
                for (Step s : phase) {
                    if (s.index() == step) {
                        return s.phase();
                    }
                }
            }
            throw new IllegalArgumentException(key);
        }

        /** The failure of operation {@code number} (from 1) in {@code mode} ("once/ENOSPC"...). */
        Fault fault(int number, String mode) {
            String key = run.operations.get(number - 1);
            String[] parts = mode.split("/");
            return new Fault(
                number, key, phaseOf(key), parts[0], parts[1], parts.length > 2 ? parts[2] : "end");
        }

        /**
         * The number of the {@code nth} operation (from 1) of {@code kind} that {@code thread} made
         * in step {@code step} on a file whose name ends with {@code file}; 0 when there is none.
         */
        int find(int step, String thread, String kind, String file, int nth) {
            int seen = 0;
            for (int i = 0; i < run.operations.size(); i++) {
                String[] parts = run.operations.get(i).split("/", 4);
                String rest = parts[3].substring(0, parts[3].lastIndexOf('/'));
                if (parts[0].equals("s" + step) && parts[1].equals(thread) && parts[2].equals(kind)
                    && rest.endsWith(file) && ++seen == nth) {
                    return i + 1;
                }
            }
            return 0;
        }
    }

    /**
     * Runs the workload with no failure in {@code root} (emptied first), every operation
     * reported, keeping what each phase left in {@code snapshots}.
     */
    Recording record(Path root, Path snapshots) throws Exception {
        delete(snapshots);
        Run run = new Run();
        Recording recording = new Recording(run, snapshots);
        execute(root, null, null, recording, run);
        return recording;
    }

    /**
     * Runs the workload with {@code fault} in {@code root} (emptied first), from the phase the
     * failure falls in on what {@code from} left before it.
     */
    Run run(Path root, Fault fault, Recording from) throws Exception {
        Run run = new Run();
        execute(root, fault, from, null, run);
        return run;
    }

    private void execute(Path root, Fault fault, Recording from, Recording into, Run run)
        throws Exception {
        long started = System.nanoTime();
        delete(root);
        Path files = root.resolve("files");
        Path songs = root.resolve("levels").resolve("CustomLevels");
        int first = fault != null && from != null ? fault.phase() : 0;
        if (first > 0) {
            Path snapshot = from.snapshots.resolve(String.valueOf(first - 1));
            copy(snapshot.resolve("files"), files);
            copy(snapshot.resolve("levels"), root.resolve("levels"));
            run.processes.addAll(from.run.processes.subList(0, first));
            long end = from.ends.get(first - 1);
            for (JSONObject event : from.run.service) {
                if (event.getLong("time") <= end) {
                    run.service.add(event);
                }
            }
        }
        Files.createDirectories(files);
        Files.createDirectories(songs);
        try (StandIn service = startService()) {
            if (first > 0) {
                for (String[] token : from.tokens.get(first - 1)) {
                    service.accounts.add(token[1], token[0]);
                }
                for (String[] token : from.tokens.get(first - 1)) {
                    if (token[2].equals("revoked")) {
                        service.accounts.revoke(token[1]);
                    }
                }
            }
            Stage stage = new Stage(service, run);
            List<List<Step>> phases = steps();
            for (int p = first; p < phases.size(); p++) {
                boolean last = p == phases.size() - 1;
                if (!last && fault != null && p > fault.phase()) {
                    continue;
                }
                Map<String, String> disk = new LinkedHashMap<>();
                disk.put("files", files.toString());
                if (FOLDER_SYNCS_FAIL.contains(p)) {
                    disk.put("folderSyncs", "fail");
                }
                if (into != null && !last) {
                    disk.put("record", "true");
                }
                if (fault != null && p == fault.phase()) {
                    disk.put("target", fault.key());
                    disk.put("mode", fault.mode());
                    disk.put("error", fault.error());
                    disk.put("kill", fault.kill());
                }
                Proc proc = new Proc(p);
                run.processes.add(proc);
                try (Child child =
                         new Child(command(files, songs, disk), root.resolve("err-" + p))) {
                    for (Step step : phases.get(p)) {
                        StepRun done = stage.step(child, step);
                        proc.steps.add(done);
                        if (done.frozen || !run.harness.isEmpty()) {
                            break;
                        }
                    }
                }
                if (!run.harness.isEmpty()) {
                    break;
                }
                if (into != null && !last) {
                    Path snapshot = into.snapshots.resolve(String.valueOf(p));
                    copy(files, snapshot.resolve("files"));
                    copy(root.resolve("levels"), snapshot.resolve("levels"));
                    into.ends.add(System.nanoTime());
                    List<String[]> tokens = new ArrayList<>();
                    for (JSONObject event : run.serviceEvents()) {
                        if (event.getString("event").equals("issue")) {
                            String token = event.getString("token");
                            tokens.add(new String[] {event.getString("user"), token,
                                service.accounts.user(token) == null ? "revoked" : "valid"});
                        }
                    }
                    into.tokens.add(tokens);
                }
            }
        }
        for (Proc proc : run.processes.subList(first, run.processes.size())) {
            for (StepRun step : proc.steps) {
                for (JSONObject event : step.events) {
                    String type = event.getString("event");
                    if (type.equals("op")) {
                        run.operations.add(event.getString("key"));
                        run.kinds.merge(event.getString("kind"), 1, Integer::sum);
                    } else if (type.equals("hit")) {
                        run.hit = true;
                    }
                }
            }
        }
        run.millis = (System.nanoTime() - started) / 1_000_000;
    }

    /**
     * A stand-in service on this sweep's address. The previous run's may still hold the port for
     * a moment after it closed: binding is tried again for up to 5 s.
     */
    private StandIn startService() throws Exception {
        for (int attempt = 1;; attempt++) {
            try {
                return StandIn.start(address, 443, keystore, password, -1);
            } catch (BindException e) {
                if (attempt == 50) {
                    throw e;
                }
                Thread.sleep(100);
            }
        }
    }

    /** Copies the folder tree {@code from} into {@code to}, files with their attributes. */
    static void copy(Path from, Path to) throws IOException {
        try (Stream<Path> all = Files.walk(from)) {
            for (Path p : (Iterable<Path>) all::iterator) {
                Path target = to.resolve(from.relativize(p).toString());
                if (Files.isDirectory(p, LinkOption.NOFOLLOW_LINKS)) {
                    Files.createDirectories(target);
                } else {
                    Files.copy(p, target, StandardCopyOption.COPY_ATTRIBUTES);
                }
            }
        }
    }

    /** The stand-in service as the workload needs it, and the steps driven against it. */
    private static final class Stage {
        final StandIn service;
        final Run run;
        volatile int status = 503;
        CountDownLatch stalled = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);

        Stage(StandIn service, Run run) throws JSONException {
            this.service = service;
            this.run = run;
            service.catalogue.add(
                new JSONObject()
                    .put("id", 1)
                    .put("title", "Stall")
                    .put("artist", "Band")
                    .put("hash", SweepChild.HASH)
                    .put("downloadUrl", STALL_URL)
                    .put("difficulties",
                        new JSONArray().put(new JSONObject().put("name", SweepChild.DIFFICULTY))));
            service.device.confirmAfterPolls = 1;
            service.accounts.reissue = true;
            service.accounts.onIssue =
                (user, token) -> record("issue", "user", user, "token", token);
            service.failure = this::answer;
        }

        private void record(String type, Object... members) {
            try {
                JSONObject event =
                    new JSONObject().put("event", type).put("time", System.nanoTime());
                for (int i = 0; i < members.length; i += 2) {
                    event.put((String) members[i], members[i + 1]);
                }
                run.serviceEvent(event);
            } catch (JSONException e) {
                throw new IllegalStateException(e);
            }
        }

        /** Uploads and account checks; the rest goes to the stand-in's own endpoints. */
        private Reply answer(Request request) {
            String route = request.route();
            String token = request.token();
            boolean known = service.accounts.user(token) != null;
            if (request.method.equals("GET") && route.equals("/api/game/me")) {
                if (!known) {
                    record("refused", "token", String.valueOf(token));
                    return Reply.json(401, "{\"error\":\"unauthorized\"}");
                }
                return null;
            }
            if (!request.method.equals("POST") || !route.equals("/api/game/scores")) {
                return null;
            }
            int score;
            try {
                score = new JSONObject(request.text()).getInt("score");
            } catch (JSONException e) {
                return Reply.json(400, "{\"error\":\"bad score\"}");
            }
            int answer = !known ? 401 : REFUSED.contains(score) ? 400 : status;
            record("upload", "score", score, "token", String.valueOf(token), "status", answer);
            return answer == 200 ? Reply.json("{\"rank\":1,\"score\":" + score + "}")
                                 : Reply.json(answer, "{\"error\":\"status " + answer + "\"}");
        }

        StepRun step(Child child, Step step) throws Exception {
            StepRun done = new StepRun(step);
            status = step.status();
            if (step.verb().equals("link")) {
                service.device.autoUser = step.arg();
            }
            if (step.verb().equals("install")) {
                stalled = new CountDownLatch(1);
                release = new CountDownLatch(1);
                synchronized (service.archives) {
                    service.archives.put(STALL_URL, KillRun.stalledArchive(stalled, release));
                }
            }
            if (step.verb().equals("release")) {
                release.countDown();
            }
            done.start = System.nanoTime();
            child.send(step.command());
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(STEP_TIMEOUT_SECONDS);
            while (true) {
                String line = child.next(deadline);
                if (line == null) {
                    run.harness.add("step " + step.index() + " (" + step + ") did not end within "
                        + STEP_TIMEOUT_SECONDS + " s" + child.errors());
                    break;
                }
                if (line.equals(Child.END)) {
                    run.harness.add("the client process ended during step " + step.index() + " ("
                        + step + ")" + child.errors());
                    break;
                }
                JSONObject event;
                try {
                    event = new JSONObject(line);
                } catch (JSONException e) {
                    continue;
                }
                String type = event.optString("event");
                if (type.equals("done") && event.optInt("step") == step.index()) {
                    done.user = event.getString("user");
                    break;
                }
                done.events.add(event);
                if (type.equals("frozen")) {
                    done.frozen = true;
                    break;
                }
            }
            if (step.verb().equals("install") && done.user != null) {
                stalled.await(20, TimeUnit.SECONDS);
            }
            done.end = System.nanoTime();
            return done;
        }
    }

    /** The command that starts a client process on the failing disk set up by {@code disk}. */
    private List<String> command(Path files, Path songs, Map<String, String> disk)
        throws Exception {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        command.add("-Xshare:auto");
        command.add("-XX:TieredStopAtLevel=1");
        command.add("-XX:+UseSerialGC");
        command.add("-Djdk.net.hosts.file=" + hosts);
        for (String name : new String[] {"javax.net.ssl.trustStore",
                 "javax.net.ssl.trustStorePassword", "javax.net.ssl.trustStoreType"}) {
            command.add("-D" + name + "=" + System.getProperty(name));
        }
        command.add("-Dquilora.service.jar=" + Client.JAR);
        command.add("-Dquilora.android.json.jar=" + Client.JSON);
        command.add("-Djava.nio.file.spi.DefaultFileSystemProvider=" + FailingDisk.class.getName());
        for (Map.Entry<String, String> setting : disk.entrySet()) {
            command.add("-Dquilora.disk." + setting.getKey() + "=" + setting.getValue());
        }
        command.add("-cp");
        command.add(
            Path.of(SweepChild.class.getProtectionDomain().getCodeSource().getLocation().toURI())
            + File.pathSeparator + Client.JSON);
        command.add(SweepChild.class.getName());
        command.add(files.toString());
        command.add(songs.toString());
        return command;
    }

    /** A client process, its standard input and its lines of output. */
    static final class Child implements AutoCloseable {
        static final String END = "\u0000end";
        private final Process process;
        private final BufferedWriter in;
        private final BlockingQueue<String> lines = new LinkedBlockingQueue<>();
        private final Path errors;

        Child(List<String> command, Path errors) throws IOException {
            this.errors = errors;
            process = new ProcessBuilder(command).redirectError(errors.toFile()).start();
            in = new BufferedWriter(
                new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8));
            Thread reader = new Thread(() -> {
                try (BufferedReader out = new BufferedReader(
                         new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                    for (String line; (line = out.readLine()) != null;) {
                        lines.add(line);
                    }
                } catch (IOException e) {
                    // Killed.
                }
                lines.add(END);
            }, "sweep-child-output");
            reader.setDaemon(true);
            reader.start();
        }

        void send(String line) throws IOException {
            in.write(line);
            in.newLine();
            in.flush();
        }

        /** The next line, {@link #END} once the output ended, null at {@code deadline}. */
        String next(long deadline) throws InterruptedException {
            return lines.poll(Math.max(0, deadline - System.nanoTime()), TimeUnit.NANOSECONDS);
        }

        /** The end of the process's error output, for a harness failure. */
        String errors() {
            try {
                String text = Files.readString(errors);
                return text.isEmpty() ? ""
                                      : ":\n" + text.substring(Math.max(0, text.length() - 3000));
            } catch (IOException e) {
                return "";
            }
        }

        /** Kills the process with SIGKILL. */
        @Override
        public void close() throws IOException {
            process.destroyForcibly();
            try {
                process.waitFor();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IOException("interrupted while killing a client process", e);
            }
        }
    }

    static void delete(Path dir) throws IOException {
        if (!Files.exists(dir)) {
            return;
        }
        try (Stream<Path> all = Files.walk(dir)) {
            for (Path p : (Iterable<Path>) all.sorted(Comparator.reverseOrder())::iterator) {
                Files.delete(p);
            }
        }
    }

    // ---- Many runs ------------------------------------------------------------------------------

    /** The failure modes of a whole sweep: each operation fails in each of these. */
    static final List<String> MODES = List.of("once/ENOSPC", "once/EIO", "full/ENOSPC", "full/EIO",
        "once/EIO/before-save", "full/ENOSPC/after-save");

    /** What many runs found: runs, violations by kind with the first failure that shows each. */
    static final class Tally {
        int runs;
        int failing;
        int notReached;
        long millis;
        final Map<String, Integer> runsByKind = new TreeMap<>();
        final Map<String, Fault> firstByKind = new HashMap<>();
        final Map<String, String> exampleByKind = new HashMap<>();
        final Map<String, Set<String>> stepsByKind = new TreeMap<>();
        final Map<String, int[]> byMode = new LinkedHashMap<>();
        final List<String> harness = new ArrayList<>();

        synchronized void add(Fault fault, Run run, List<Violation> violations) {
            runs++;
            millis += run.millis;
            if (!run.hit) {
                notReached++;
            }
            int[] mode = byMode.computeIfAbsent(fault.name(), m -> new int[2]);
            mode[0]++;
            if (!run.harness.isEmpty()) {
                harness.add(fault + ": " + run.harness.get(0));
            }
            if (violations.isEmpty()) {
                return;
            }
            failing++;
            mode[1]++;
            Map<String, Violation> kinds = new LinkedHashMap<>();
            for (Violation v : violations) {
                kinds.putIfAbsent(v.kind(), v);
            }
            String step = fault.key().substring(1, fault.key().indexOf('/'));
            for (Violation v : kinds.values()) {
                runsByKind.merge(v.kind(), 1, Integer::sum);
                stepsByKind
                    .computeIfAbsent(
                        v.kind(), k -> new TreeSet<>(Comparator.comparingInt(Integer::parseInt)))
                    .add(step);
                Fault first = firstByKind.get(v.kind());
                if (first == null || fault.number() < first.number()) {
                    firstByKind.put(v.kind(), fault);
                    exampleByKind.put(v.kind(), v.what());
                }
            }
        }

        /** The figures, as the benchmark prints them. */
        synchronized String table() {
            StringBuilder out = new StringBuilder();
            out.append(String.format("runs %d, with violations %d, failure not reached %d, harness"
                    + " failures %d; %.1f s of runs (%.2f s a run)%n",
                runs, failing, notReached, harness.size(), millis / 1000.0,
                runs == 0 ? 0 : millis / 1000.0 / runs));
            out.append(String.format("%-24s %8s %16s%n", "mode", "runs", "with violations"));
            for (Map.Entry<String, int[]> mode : byMode.entrySet()) {
                out.append(String.format(
                    "%-24s %8d %16d%n", mode.getKey(), mode.getValue()[0], mode.getValue()[1]));
            }
            for (Map.Entry<String, Integer> kind : runsByKind.entrySet()) {
                String name = kind.getKey();
                out.append(String.format("violation %s: %d runs; failing operations in steps %s;"
                        + " first: %s%n    %s%n",
                    name, kind.getValue(), String.join(", ", stepsByKind.get(name)),
                    firstByKind.get(name), exampleByKind.get(name)));
            }
            for (String failure : harness.subList(0, Math.min(3, harness.size()))) {
                out.append("harness: ").append(failure).append('\n');
            }
            return out.toString();
        }
    }

    /**
     * Runs {@code faults}, one worker per address in {@code addresses} (each with its own stand-in
     * service and folders under {@code work}), and tallies what they found; {@code progress} is
     * told of every run.
     */
    static Tally sweep(Recording recording, List<Fault> faults, List<String> addresses, Path work,
        Consumer<String> progress) throws Exception {
        Tally tally = new Tally();
        AtomicInteger next = new AtomicInteger();
        List<Thread> workers = new ArrayList<>();
        List<Exception> failures = Collections.synchronizedList(new ArrayList<>());
        for (int w = 0; w < addresses.size(); w++) {
            FileFaultSweep sweep = new FileFaultSweep(addresses.get(w), work.resolve("hosts-" + w));
            Path root = work.resolve("run-" + w);
            Thread worker = new Thread(() -> {
                try {
                    for (int i; (i = next.getAndIncrement()) < faults.size();) {
                        Fault fault = faults.get(i);
                        Run run = sweep.run(root, fault, recording);
                        List<Violation> violations = new Check(run).violations;
                        tally.add(fault, run, violations);
                        progress.accept(fault + ": " + run.millis + " ms"
                            + (violations.isEmpty() ? "" : ", " + violations));
                    }
                } catch (Exception e) {
                    failures.add(e);
                }
            }, "sweep-" + w);
            worker.start();
            workers.add(worker);
        }
        for (Thread worker : workers) {
            worker.join();
        }
        if (!failures.isEmpty()) {
            throw failures.get(0);
        }
        return tally;
    }

    // ---- The check ------------------------------------------------------------------------------

    /** An account as linked once: a later link of the same account is another one. */
    record Epoch(int number, String user, String token) {
        @Override
        public String toString() {
            return user + "#" + number;
        }
    }

    /** One result handed to finish. */
    static final class Result {
        final int score;
        final int process;
        final long time;
        final Epoch epoch;
        boolean appendFailed;
        /** The epoch of the session stored when its process ended. */
        Epoch storedAtEnd;
        /** A session save completed in its process after the worker took it. */
        boolean savedAfter;

        Result(int score, int process, long time, Epoch epoch) {
            this.score = score;
            this.process = process;
            this.time = time;
            this.epoch = epoch;
        }
    }

    /** One upload the service received, with the account linked in the client at that time. */
    record Upload(long time, int score, String token, int status, int process, Epoch current) {}

    /** One violation: its kind and what happened. */
    record Violation(String kind, String what) {}

    /** The invariants, held against one run's records. */
    static final class Check {
        final List<Violation> violations = new ArrayList<>();
        final Map<Integer, Result> results = new TreeMap<>();
        final List<Upload> uploads = new ArrayList<>();
        final List<Long> signOuts = new ArrayList<>();
        final Map<Integer, List<Long>> saves = new HashMap<>();
        final List<Epoch> epochs = new ArrayList<>();
        Epoch stored;
        Epoch current;
        Epoch last;

        Check(Run run) throws JSONException {
            follow(run);
            check();
        }

        private void violation(String kind, String what) {
            violations.add(new Violation(kind, what));
        }

        /** Replays the run in time order, following the account in the client and on storage. */
        private void follow(Run run) throws JSONException {
            List<JSONObject> service = run.serviceEvents();
            service.sort(Comparator.comparingLong(e -> e.optLong("time")));
            int next = 0;
            for (int p = 0; p < run.processes.size(); p++) {
                Proc proc = run.processes.get(p);
                saves.put(p, new ArrayList<>());
                List<Result> played = new ArrayList<>();
                for (StepRun step : proc.steps) {
                    List<JSONObject> events = new ArrayList<>(step.events);
                    while (next < service.size() && service.get(next).getLong("time") <= step.end) {
                        events.add(service.get(next++));
                    }
                    events.sort(Comparator.comparingLong(e -> e.optLong("time")));
                    if (step.step.verb().equals("init")) {
                        current = started(p, step.user);
                    }
                    if (step.step.verb().equals("logout")) {
                        current = null;
                        signOuts.add(step.start);
                    }
                    Result result = null;
                    for (JSONObject event : events) {
                        long time = event.getLong("time");
                        switch (event.getString("event")) {
                            case "finish":
                                result = new Result(event.getInt("score"), p, time, current);
                                results.put(result.score, result);
                                played.add(result);
                                // Until its finish is seen writing: a result with no write kept
                                // no line.
                                result.appendFailed = true;
                                break;
                            case "appended":
                                if (result != null) {
                                    result.appendFailed = false;
                                }
                                break;
                            case "fail":
                                if (event.getString("thread").equals("main") && result != null) {
                                    result.appendFailed = true;
                                }
                                break;
                            case "saved":
                                stored = current;
                                saves.get(p).add(time);
                                for (Result r : played) {
                                    r.savedAfter |= time > r.time;
                                }
                                break;
                            case "issue":
                                current = new Epoch(epochs.size() + 1, event.getString("user"),
                                    event.getString("token"));
                                epochs.add(current);
                                break;
                            case "refused":
                                current = null;
                                signOuts.add(time);
                                break;
                            case "upload":
                                uploads.add(new Upload(time, event.getInt("score"),
                                    event.getString("token"), event.getInt("status"), p, current));
                                if (event.getInt("status") == 401) {
                                    current = null;
                                    signOuts.add(time);
                                }
                                break;
                            default:
                                break;
                        }
                    }
                    if (step.user != null && !step.user.equals(name(current))) {
                        violation("account-shown",
                            "after step " + step.step.index() + " (" + step.step + ") the screen"
                                + " shows " + shown(step.user) + ", the account followed from"
                                + " outside is " + describe(current));
                        current = byUser(step.user);
                    }
                }
                for (Result r : played) {
                    r.storedAtEnd = stored;
                }
            }
            last = current;
        }

        /** The account a process starts with, given what the screen shows after init. */
        private Epoch started(int process, String user) {
            if (user == null) {
                return stored;
            }
            if (user.isEmpty()) {
                return null;
            }
            if (stored != null && stored.user().equals(user)) {
                return stored;
            }
            violation("start-account",
                "process " + (process + 1) + " started linked as " + user + ", but the session"
                    + " stored last is " + describe(stored));
            return byUser(user);
        }

        private Epoch byUser(String user) {
            if (user == null || user.isEmpty()) {
                return null;
            }
            for (int i = epochs.size() - 1; i >= 0; i--) {
                if (epochs.get(i).user().equals(user)) {
                    return epochs.get(i);
                }
            }
            return null;
        }

        private static String name(Epoch epoch) {
            return epoch == null ? "" : epoch.user();
        }

        private static String shown(String user) {
            return user.isEmpty() ? "no account" : user;
        }

        private static String describe(Epoch epoch) {
            return epoch == null ? "no account" : epoch.toString();
        }

        private void check() {
            Map<Integer, List<Upload>> byScore = new TreeMap<>();
            for (Upload upload : uploads) {
                byScore.computeIfAbsent(upload.score(), s -> new ArrayList<>()).add(upload);
            }
            for (Upload upload : uploads) {
                Result result = results.get(upload.score());
                if (result == null) {
                    violation("sent-unknown",
                        "the service received result " + upload.score()
                            + ", which was never handed to finish");
                    continue;
                }
                if (result.epoch == null) {
                    violation("sent-unlinked",
                        "result " + result.score + ", played with no account linked, was sent"
                            + " with the token of " + describe(upload.current()));
                } else if (!upload.token().equals(result.epoch.token())) {
                    violation("sent-other-account",
                        "result " + result.score + ", played under " + result.epoch
                            + ", was sent with another account's token (linked: "
                            + describe(upload.current()) + ")");
                } else if (!result.epoch.equals(upload.current())) {
                    violation("sent-after-relink",
                        "result " + result.score + ", played under " + result.epoch
                            + " before a sign-out, was sent with the same token issued again to "
                            + describe(upload.current()));
                }
            }
            // An accepted result is sent again only when no session save completed after the
            // acceptance in the process that had it accepted.
            for (List<Upload> sent : byScore.values()) {
                Upload settled = null;
                for (Upload upload : sent) {
                    if (settled != null) {
                        long takenAt = settled.time();
                        long after =
                            saves.get(settled.process()).stream().filter(t -> t > takenAt).count();
                        if (upload.process() == settled.process() || after > 0) {
                            violation("sent-again",
                                "result " + upload.score() + ", taken by the service (HTTP "
                                    + settled.status() + ") in process " + (settled.process() + 1)
                                    + ", was sent again in process " + (upload.process() + 1)
                                    + (after > 0 ? ", although " + after
                                                + " session save(s) completed after it was taken"
                                                 : ""));
                            break;
                        }
                    } else if (SETTLING.contains(upload.status())) {
                        settled = upload;
                    }
                }
            }
            // Per token, results are taken in finish order.
            Map<String, List<Upload>> byToken = new LinkedHashMap<>();
            Map<Integer, Long> firstTaken = new HashMap<>();
            for (Upload upload : uploads) {
                if (SETTLING.contains(upload.status())) {
                    firstTaken.putIfAbsent(upload.score(), upload.time());
                    List<Upload> list =
                        byToken.computeIfAbsent(upload.token(), t -> new ArrayList<>());
                    if (list.stream().noneMatch(u -> u.score() == upload.score())) {
                        list.add(upload);
                    }
                }
            }
            for (List<Upload> list : byToken.values()) {
                for (int i = 1; i < list.size(); i++) {
                    Result before = results.get(list.get(i - 1).score());
                    Result after = results.get(list.get(i).score());
                    if (before != null && after != null && before.time > after.time) {
                        violation("order",
                            "the service took result " + after.score + " after result "
                                + before.score + ", which was finished later");
                    }
                }
            }
            // Results lost: never taken by the service, where the client had every chance.
            for (Result result : results.values()) {
                if (result.epoch == null || firstTaken.containsKey(result.score)) {
                    continue;
                }
                if (result.appendFailed && !result.savedAfter) {
                    continue;
                }
                if (!result.epoch.equals(result.storedAtEnd)) {
                    continue;
                }
                String why = null;
                for (Result later : results.values()) {
                    Long taken = firstTaken.get(later.score);
                    if (later.time > result.time && result.epoch.equals(later.epoch)
                        && taken != null) {
                        Upload upload = null;
                        for (Upload u : uploads) {
                            if (u.score() == later.score && u.time() == taken) {
                                upload = u;
                            }
                        }
                        if (upload != null && result.epoch.equals(upload.current())) {
                            why = "result " + later.score + ", finished later under the same"
                                + " account, was taken";
                            break;
                        }
                    }
                }
                if (why == null && result.epoch.equals(last)
                    && signOuts.stream().noneMatch(t -> t > result.time)) {
                    why = "the last client, linked to the same account, flushed with the service"
                        + " taking everything";
                }
                if (why != null) {
                    violation(result.appendFailed ? "lost-after-save" : "lost",
                        "result " + result.score + " (" + result.epoch
                            + (result.appendFailed
                                    ? "), whose append failed but a session save completed after it,"
                                    : "), whose line reached the results log,")
                            + " was never sent: " + why);
                }
            }
        }
    }
}

package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.StandIn;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * Runs {@link PowerCutWorkload} in a JVM of its own under {@code strace -f} and reads back the
 * system calls that change files, in the order in which they completed.
 */
final class PowerCutTrace {
    /**
     * The calls recorded: everything that creates, writes, syncs, renames or removes a file or a
     * folder, and what moves a descriptor's offset. A call among these that the model cannot
     * follow (a link, a vectored write, a whole-system sync) fails the reading instead of being
     * passed over, when it touches the workload's folders.
     */
    static final String CALLS = "open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,"
        + "fsync,fdatasync,sync,syncfs,sync_file_range,rename,renameat,renameat2,unlink,"
        + "unlinkat,mkdir,mkdirat,rmdir,ftruncate,truncate,close,lseek,dup,dup2,dup3,link,"
        + "linkat,symlink,symlinkat";
    /** Longest write that the trace shows whole; a longer one to the workload's files fails. */
    static final int LONGEST_WRITE = 1 << 20;

    /** The end of a call's line: its result, after padding. */
    private static final Pattern RESULT = Pattern.compile("\\)\\s*= ([^=]*)$");

    /** The settings of the stand-in service, copied from this JVM. */
    private static final String[] STAND_IN = {
        "quilora.standin.address", "quilora.standin.keystore", "quilora.standin.password"};

    /**
     * One completed system call. {@code entry} and {@code exit} are the trace lines where it
     * started and ended (the same line unless another thread's call came in between).
     */
    record Call(int tid, String name, List<String> args, String result, int entry, int exit) {
        boolean failed() {
            return result.startsWith("-");
        }

        long value() {
            int end = 0;
            while (end < result.length()
                && (Character.isDigit(result.charAt(end))
                    || (end == 0 && result.charAt(0) == '-'))) {
                end++;
            }
            return Long.parseLong(result.substring(0, end));
        }

        @Override
        public String toString() {
            String text = String.join(", ", args);
            if (text.length() > 200) {
                text = text.substring(0, 200) + "...";
            }
            return name + "(" + text + ") = " + result + " [line " + exit + "]";
        }
    }

    /** The folders that exist, empty, when the workload starts. */
    static final List<String> FOLDERS = List.of("files", "levels", "levels/CustomLevels");

    /** What one recording left: the calls, the workload's summary and the time it took. */
    record Recording(List<Call> calls, Path root, Path marks, String summary, long millis) {
        /** The crash states of this recording. */
        CrashStates model() {
            return new CrashStates(root, FOLDERS, marks, calls);
        }
    }

    private PowerCutTrace() {}

    /**
     * Records the workload in {@code work} (emptied first): ROOT with the empty {@link #FOLDERS},
     * the trace and the summary.
     */
    static Recording record(Path work) throws Exception {
        deleteTree(work);
        Path root = work.resolve("root");
        for (String folder : FOLDERS) {
            Files.createDirectories(root.resolve(folder));
        }
        Path marks = work.resolve("marks");
        Path trace = work.resolve("trace.txt");
        Path summary = work.resolve("summary.json");
        List<String> command =
            new ArrayList<>(List.of("strace", "-f", "-qq", "--seccomp-bpf", "-xx", "-s",
                String.valueOf(LONGEST_WRITE), "-e", "trace=" + CALLS, "-o", trace.toString()));
        command.addAll(KillRun.javaCommand(PowerCutWorkload.class, StandIn.class));
        // The stand-in service runs in the traced JVM: it needs this JVM's settings for it.
        for (String name : STAND_IN) {
            String value = System.getProperty(name);
            if (value != null) {
                command.add(command.size() - 1, "-D" + name + "=" + value);
            }
        }
        command.add(command.size() - 1, "-Dquilora.service.jar=" + Client.JAR);
        command.add(command.size() - 1, "-Dquilora.android.json.jar=" + Client.JSON);
        command.add(root.toString());
        command.add(marks.toString());
        command.add(summary.toString());
        long started = System.nanoTime();
        Process child;
        try {
            child = new ProcessBuilder(command)
                        .directory(work.toFile())
                        .redirectErrorStream(true)
                        .redirectOutput(work.resolve("child.log").toFile())
                        .start();
        } catch (IOException e) {
            throw new IllegalStateException("strace is needed to record the workload"
                    + " (scripts/deps.sh installs it): " + e.getMessage(),
                e);
        }
        if (!child.waitFor(300, TimeUnit.SECONDS)) {
            child.destroyForcibly();
            throw new IllegalStateException("the traced workload did not end in 300 s");
        }
        long millis = (System.nanoTime() - started) / 1_000_000;
        if (child.exitValue() != 0 || !Files.exists(summary)) {
            throw new IllegalStateException("the traced workload failed (exit " + child.exitValue()
                + "):\n" + Files.readString(work.resolve("child.log")));
        }
        // The client's log goes to the child's output: it holds no token or code of the run.
        String output = Files.readString(work.resolve("child.log"));
        String leaked = LogRecords.leaked(output);
        if (leaked != null) {
            throw new IllegalStateException("the workload's output holds \"" + leaked + "\"");
        }
        return new Recording(parse(trace), root, marks, Files.readString(summary), millis);
    }

    /** The calls of a trace written with -f -xx, in the order in which they completed. */
    static List<Call> parse(Path trace) throws IOException {
        List<Call> calls = new ArrayList<>();
        Map<Integer, String[]> unfinished = new HashMap<>();
        Map<Integer, Integer> started = new HashMap<>();
        int number = 0;
        try (Stream<String> lines = Files.lines(trace, StandardCharsets.ISO_8859_1)) {
            for (String line : (Iterable<String>) lines::iterator) {
                number++;
                int space = line.indexOf(' ');
                if (space < 0) {
                    continue;
                }
                int tid = Integer.parseInt(line.substring(0, space));
                String rest = line.substring(space + 1).trim();
                if (rest.startsWith("+++") || rest.startsWith("---")) {
                    continue;
                }
                String name;
                String text;
                int entry = number;
                if (rest.startsWith("<... ")) {
                    int end = rest.indexOf(" resumed>");
                    name = rest.substring(5, end);
                    String[] head = unfinished.remove(tid);
                    if (head == null || !head[0].equals(name)) {
                        throw new IOException("line " + number + ": resumes a call never started");
                    }
                    text = head[1] + rest.substring(end + " resumed>".length());
                    entry = started.remove(tid);
                } else {
                    int open = rest.indexOf('(');
                    name = rest.substring(0, open);
                    if (rest.endsWith("<unfinished ...>")) {
                        unfinished.put(tid,
                            new String[] {name,
                                rest.substring(
                                        open + 1, rest.length() - "<unfinished ...>".length())
                                    .trim()});
                        started.put(tid, number);
                        continue;
                    }
                    text = rest.substring(open + 1);
                }
                Matcher end = RESULT.matcher(text);
                if (!end.find()) {
                    // A call that never returned (the process ended inside it).
                    continue;
                }
                calls.add(new Call(tid, name, arguments(text.substring(0, end.start())),
                    end.group(1).trim(), entry, number));
            }
        }
        return calls;
    }

    /** Splits an argument list; with -xx no string holds a comma of its own. */
    private static List<String> arguments(String text) {
        List<String> args = new ArrayList<>();
        int depth = 0;
        int start = 0;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '{' || c == '[') {
                depth++;
            } else if (c == '}' || c == ']') {
                depth--;
            } else if (c == ',' && depth == 0) {
                args.add(text.substring(start, i).trim());
                start = i + 1;
            }
        }
        if (start < text.length()) {
            args.add(text.substring(start).trim());
        }
        return args;
    }

    /**
     * The bytes of a string argument written by -xx ({@code "\x68\x69"}); null when strace cut it
     * short (a trailing "...").
     */
    static byte[] bytes(String arg) {
        if (arg.endsWith("...")) {
            return null;
        }
        if (!arg.startsWith("\"") || !arg.endsWith("\"")) {
            throw new IllegalArgumentException("not a string: " + arg);
        }
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int i = 1; i < arg.length() - 1; i += 4) {
            if (arg.charAt(i) != '\\' || arg.charAt(i + 1) != 'x') {
                throw new IllegalArgumentException("not written with -xx: " + arg);
            }
            out.write(Integer.parseInt(arg.substring(i + 2, i + 4), 16));
        }
        return out.toByteArray();
    }

    /** A path argument as text. */
    static String text(String arg) {
        byte[] bytes = bytes(arg);
        if (bytes == null) {
            throw new IllegalArgumentException("a path cut short: " + arg);
        }
        return new String(bytes, StandardCharsets.UTF_8);
    }

    static void deleteTree(Path dir) throws IOException {
        if (!Files.exists(dir, java.nio.file.LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        try (Stream<Path> walk = Files.walk(dir)) {
            for (Path p :
                (Iterable<Path>) walk.sorted(java.util.Comparator.reverseOrder())::iterator) {
                Files.delete(p);
            }
        }
    }
}

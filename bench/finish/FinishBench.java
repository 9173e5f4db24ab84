package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.StandIn;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Arrays;
import java.util.concurrent.locks.LockSupport;

/**
 * The cost of {@code finish} on the calling thread, which in the game is the game's main thread:
 * each call is timed alone, CALLS calls GAP_US apart after a warm-up, while the worker saves and
 * sends every result to the stand-in service, and while the worker hangs in a stalled download.
 * The baseline, in the same run, is the bare system cost of the result's durability: appending
 * the same line to a file in the same folder.
 *
 * <pre>FinishBench WORK_DIR CALLS GAP_US</pre>
 */
public final class FinishBench {
    private static final String HASH = KillRun.HASH;
    private static final int WARM_UP = 300;

    private FinishBench() {}

    public static void main(String[] args) throws Exception {
        Path work = Path.of(args[0]);
        int calls = Integer.parseInt(args[1]);
        long gap = Long.parseLong(args[2]);
        Path files = work.resolve("files");
        Path songs = work.resolve("levels").resolve("CustomLevels");
        Files.createDirectories(files);
        try (StandIn service = StandIn.start()) {
            KillRun.stage(service, files);
            service.clearScripts(); // uploads are taken
            Bridge.init(files.toString(), songs.toString());
            Bridge.action("open", "");
            waitFor(() -> Bridge.text(1).contains("Stall"));

            long[] base = baseline(files.resolve("QuiloraRuvud").resolve("baseline.log"), calls, gap);
            long[] sending = timeFinish(0, calls, gap);
            waitFor(FinishBench::workerIdle); // the action guard would drop the install otherwise
            Bridge.action("install", "");
            waitFor(() -> Bridge.text(0).endsWith(FinishChild.LOADING));
            long[] stalled = timeFinish(1_000_000, calls, gap);

            System.out.printf("calls: %d each after %d warm-up calls, %d µs apart%n", calls,
                    WARM_UP, gap);
            System.out.printf("%-52s %8s %8s %8s %8s%n", "", "p50 µs", "p99 µs", "p99.9 µs",
                    "max µs");
            row("baseline: append the line to a file", base);
            row("finish, worker saving and sending each result", sending);
            row("finish, worker stalled in a download", stalled);
            System.out.println("aim: finish p99 < 100 µs");
        }
        System.exit(0);
    }

    private static long[] timeFinish(int first, int calls, long gap) {
        long[] times = new long[calls];
        for (int i = -WARM_UP; i < calls; i++) {
            long start = System.nanoTime();
            Bridge.finish(HASH, "Expert", first + i + WARM_UP);
            long took = System.nanoTime() - start;
            if (i >= 0) {
                times[i] = took;
            }
            LockSupport.parkNanos(gap * 1000);
        }
        return times;
    }

    private static long[] baseline(Path file, int calls, long gap) throws Exception {
        byte[] line = ("\n{\"hash\":\"" + HASH + "\",\"difficulty\":\"Expert\",\"score\":1234567}")
                .getBytes(StandardCharsets.UTF_8);
        long[] times = new long[calls];
        try (FileChannel out = FileChannel.open(file, StandardOpenOption.CREATE,
                     StandardOpenOption.WRITE, StandardOpenOption.APPEND)) {
            for (int i = -WARM_UP; i < calls; i++) {
                long start = System.nanoTime();
                out.write(ByteBuffer.wrap(line));
                long took = System.nanoTime() - start;
                if (i >= 0) {
                    times[i] = took;
                }
                LockSupport.parkNanos(gap * 1000);
            }
        }
        Files.delete(file);
        return times;
    }

    private static void row(String name, long[] times) {
        long[] sorted = times.clone();
        Arrays.sort(sorted);
        System.out.printf("%-52s %8.1f %8.1f %8.1f %8.1f%n", name, at(sorted, 0.5), at(sorted, 0.99),
                at(sorted, 0.999), sorted[sorted.length - 1] / 1e3);
    }

    private static double at(long[] sorted, double q) {
        return sorted[Math.min(sorted.length - 1, (int) Math.ceil(q * sorted.length) - 1)] / 1e3;
    }

    private static boolean workerIdle() {
        try {
            java.lang.reflect.Field self = Bridge.class.getDeclaredField("SELF");
            self.setAccessible(true);
            return ((Bridge) self.get(null)).io.quiet();
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    interface Condition {
        boolean holds();
    }

    private static void waitFor(Condition condition) throws InterruptedException {
        long end = System.nanoTime() + 600_000_000_000L;
        while (!condition.holds()) {
            if (System.nanoTime() > end) {
                throw new IllegalStateException("timed out: " + Bridge.text(0));
            }
            Thread.sleep(1);
        }
    }
}

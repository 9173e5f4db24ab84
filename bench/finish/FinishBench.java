package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.StandIn;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.LockSupport;

/**
 * The cost of {@code finish} on the calling thread, which in the game is the game's main thread:
 * each call is timed alone, CALLS calls GAP_US apart after a warm-up, while the worker saves and
 * sends every result to the stand-in service, and while the worker hangs in an upload that gets
 * no answer.
 * Two baselines take turns with it under the same load: handing a unit to the worker (all that
 * finish did on the calling thread before results went to disk first) and the bare system cost of
 * the result's durability, appending the same line to a file in the same folder.
 *
 * <pre>FinishBench WORK_DIR CALLS GAP_US</pre>
 */
public final class FinishBench {
    private static final String HASH = KillRun.HASH;
    /**
     * Calls before the timed ones: enough for the JIT to have compiled the path (its threshold is
     * 10,000 calls), so that the figures are of the code and not of its interpretation.
     */
    private static int warmUp = 12_000;

    private FinishBench() {}

    public static void main(String[] args) throws Exception {
        Path work = Path.of(args[0]);
        int calls = Integer.parseInt(args[1]);
        long gap = Long.parseLong(args[2]);
        if (args.length > 3) {
            warmUp = Integer.parseInt(args[3]);
        }
        Path files = work.resolve("files");
        Path songs = work.resolve("levels").resolve("CustomLevels");
        Files.createDirectories(files);
        try (StandIn service = StandIn.start()) {
            KillRun.stage(service, files);
            service.clearScripts(); // uploads are taken
            Bridge.init(files.toString(), songs.toString());
            Bridge.action("open", "");
            waitFor(() -> Bridge.text(1).contains("Stall"));

            Path baseFile = files.resolve("QuiloraRuvud").resolve("baseline.log");
            try (FileChannel base = FileChannel.open(baseFile, StandardOpenOption.CREATE,
                     StandardOpenOption.WRITE, StandardOpenOption.APPEND)) {
                long[][] sending = time(base, 0, calls, gap);
                waitFor(FinishBench::workerIdle);
                // Uploads now get no answer (until the read time-out, then the next one hangs):
                // the worker hangs in a request, and the results wait on the log.
                CountDownLatch hold = new CountDownLatch(1);
                service.failure = request -> {
                    if (request.method.equals("POST")
                        && request.route().equals("/api/game/scores")) {
                        try {
                            hold.await();
                        } catch (InterruptedException e) {
                            Thread.currentThread().interrupt();
                        }
                    }
                    return null;
                };
                long[][] stalled = time(base, 1_000_000, calls, gap);
                hold.countDown();

                System.out.printf("calls: %d of each after %d warm-up calls, taking turns, %d µs "
                        + "apart%n",
                    calls, warmUp, gap);
                System.out.printf(
                    "%-54s %8s %8s %8s %8s%n", "", "p50 µs", "p99 µs", "p99.9 µs", "max µs");
                System.out.println("worker saving and sending each result:");
                rows(sending);
                System.out.println("worker hanging in an upload that gets no answer:");
                rows(stalled);
                System.out.println("aim: finish p99 < 100 µs");
            }
        }
        System.exit(0);
    }

    /**
     * Times {@code calls} finish calls, as many hand-offs of a unit to the worker (all that finish
     * did on the calling thread before it wrote the result to disk) and as many bare appends,
     * taking turns.
     */
    private static long[][] time(FileChannel base, int first, int calls, long gap)
        throws Exception {
        byte[] line = ("\n{\"n\":1234,\"epoch\":\"0123456789abcdef\",\"hash\":\"" + HASH
            + "\",\"difficulty\":\"Expert\",\"score\":1234567}")
                          .getBytes(StandardCharsets.UTF_8);
        Worker io = self().io;
        long[][] times = new long[3][calls];
        for (int i = -warmUp; i < calls; i++) {
            long start = System.nanoTime();
            Bridge.finish(HASH, "Expert", first + i + warmUp);
            long finish = System.nanoTime() - start;
            LockSupport.parkNanos(gap * 333);
            start = System.nanoTime();
            io.submit(() -> {}, 0);
            long handOff = System.nanoTime() - start;
            LockSupport.parkNanos(gap * 333);
            start = System.nanoTime();
            base.write(ByteBuffer.wrap(line));
            long append = System.nanoTime() - start;
            LockSupport.parkNanos(gap * 333);
            if (i >= 0) {
                times[0][i] = finish;
                times[1][i] = handOff;
                times[2][i] = append;
            }
        }
        return times;
    }

    private static void rows(long[][] times) {
        row("  baseline: hand a unit to the worker (finish before)", times[1]);
        row("  baseline: append the same line to a file", times[2]);
        row("  finish", times[0]);
    }

    private static void row(String name, long[] times) {
        long[] sorted = times.clone();
        Arrays.sort(sorted);
        System.out.printf("%-52s %8.1f %8.1f %8.1f %8.1f%n", name, at(sorted, 0.5),
            at(sorted, 0.99), at(sorted, 0.999), sorted[sorted.length - 1] / 1e3);
    }

    private static double at(long[] sorted, double q) {
        return sorted[Math.min(sorted.length - 1, (int) Math.ceil(q * sorted.length) - 1)] / 1e3;
    }

    private static Bridge self() {
        try {
            java.lang.reflect.Field self = Bridge.class.getDeclaredField("self");
            self.setAccessible(true);
            return (Bridge) self.get(null);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    private static boolean workerIdle() {
        return self().io.quiet();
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

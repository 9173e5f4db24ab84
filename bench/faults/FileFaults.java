package dev.velmorrow.quilora;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Every file operation of the client made to fail in turn ({@link FileFaultSweep}): records the
 * workload with no failure (the baseline: no violation may show there either), records it a
 * second time to see which operations a run may not make again, then makes every EVERY-th
 * operation fail in each mode, WORKERS runs at a time, and prints the operations by kind, the
 * runs and the violations by kind with the first failure that shows each.
 *
 * <pre>FileFaults WORK ADDRESSES MODES EVERY</pre>
 *
 * ADDRESSES: one stand-in address per worker, comma-separated. MODES: "all" or a comma-separated
 * list such as "once/ENOSPC,full/EIO,once/EIO/before-save".
 */
public final class FileFaults {
    private FileFaults() {}

    public static void main(String[] args) throws Exception {
        Path work = Path.of(args[0]);
        List<String> addresses = Arrays.asList(args[1].split(","));
        List<String> modes =
            args[2].equals("all") ? FileFaultSweep.MODES : Arrays.asList(args[2].split(","));
        int every = Integer.parseInt(args[3]);
        long started = System.nanoTime();
        FileFaultSweep first = new FileFaultSweep(addresses.get(0), work.resolve("hosts-record"));
        FileFaultSweep.Recording recording =
            first.record(work.resolve("recording"), work.resolve("snapshots"));
        List<FileFaultSweep.Violation> baseline =
            new FileFaultSweep.Check(recording.run).violations;
        FileFaultSweep.Run again =
            first.record(work.resolve("recording"), work.resolve("again")).run;
        Set<String> made = new HashSet<>(again.operations);
        int missing = 0;
        for (String key : recording.run.operations) {
            if (!made.contains(key)) {
                missing++;
            }
        }
        List<String> operations = recording.run.operations;
        System.out.printf("operations in the workload: %d%n", operations.size());
        for (Map.Entry<String, Integer> kind : recording.run.kinds.entrySet()) {
            System.out.printf("  %-12s %5d%n", kind.getKey(), kind.getValue());
        }
        System.out.printf("baseline, the workload with no failure: %.1f s, %d violations%s%n",
            recording.run.millis / 1000.0, baseline.size(),
            baseline.isEmpty() ? "" : " " + baseline);
        System.out.printf("a second run with no failure: %.1f s; of the first run's operations it"
                + " did not make %d%n",
            again.millis / 1000.0, missing);
        List<FileFaultSweep.Fault> faults = new ArrayList<>();
        for (int n = 1; n <= operations.size(); n += every) {
            for (String mode : modes) {
                faults.add(recording.fault(n, mode));
            }
        }
        System.out.printf("runs: %d (%s, modes %s, %d at a time)%n", faults.size(),
            every == 1 ? "every operation" : "every " + every + "th operation",
            String.join(" ", modes), addresses.size());
        AtomicInteger done = new AtomicInteger();
        FileFaultSweep.Tally tally =
            FileFaultSweep.sweep(recording, faults, addresses, work, line -> {
                int count = done.incrementAndGet();
                if (line.contains("Violation[") && System.getenv("FAULTS_VERBOSE") != null) {
                    System.out.println("  " + line);
                }
                if (count % 100 == 0) {
                    System.out.printf(
                        "  %d runs, %.0f s%n", count, (System.nanoTime() - started) / 1e9);
                }
            });
        System.out.print(tally.table());
        System.out.printf("wall time %.0f s%n", (System.nanoTime() - started) / 1e9);
        System.exit(0);
    }
}

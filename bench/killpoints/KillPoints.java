package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.StandIn;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Random;
import java.util.stream.Stream;

/**
 * Many kill points: each starts a client process, brings its worker into a random state (idle,
 * starting up, stalled in a download), hands it a random number of results at random gaps, kills
 * it with SIGKILL at a random moment after the last {@code finish} returned, and then checks with
 * a fresh client on the same folders that every returned result is queued once, in order, and
 * that the staging folder of the download cut short is gone.
 *
 * <pre>KillPoints WORK_DIR COUNT SEED</pre>
 */
public final class KillPoints {
    private static final String[] MODES = {"idle", "startup", "stalled"};

    private KillPoints() {}

    public static void main(String[] args) throws Exception {
        Path work = Path.of(args[0]);
        int points = Integer.parseInt(args[1]);
        Random random = new Random(Long.parseLong(args[2]));
        int[] tried = new int[MODES.length];
        int[] results = new int[MODES.length];
        int[] lost = new int[MODES.length];
        int[] doubled = new int[MODES.length];
        int[] disordered = new int[MODES.length];
        int[] staged = new int[MODES.length];
        int[] stagingLeft = new int[MODES.length];
        for (int point = 0; point < points; point++) {
            int mode = random.nextInt(MODES.length);
            int count = 1 + random.nextInt(8);
            long gap = random.nextInt(4) == 0 ? 0 : random.nextInt(30);
            long delay = random.nextInt(3) == 0 ? 0 : random.nextInt(20_000);
            Path files = work.resolve("files");
            Path songs = work.resolve("levels").resolve("CustomLevels");
            delete(work);
            Files.createDirectories(files);
            List<Integer> returned;
            List<Integer> queued;
            try (StandIn service = StandIn.start()) {
                KillRun.stage(service, files);
                returned = KillRun.run(
                    files, songs, MODES[mode], KillRun.HASH, 1000 * point, count, gap, delay);
                staged[mode] += staging(songs);
                try (Client client = new Client()) {
                    client.init(files, songs);
                }
                queued = KillRun.queuedScores(files);
            }
            stagingLeft[mode] += staging(songs);
            tried[mode]++;
            results[mode] += returned.size();
            List<Integer> missing = new ArrayList<>(returned);
            missing.removeAll(queued);
            lost[mode] += missing.size();
            doubled[mode] += queued.size() - new java.util.HashSet<>(queued).size();
            List<Integer> kept = new ArrayList<>(queued);
            kept.retainAll(returned);
            List<Integer> order = new ArrayList<>(returned);
            order.retainAll(kept);
            if (!order.equals(kept)) {
                disordered[mode]++;
            }
            if (!queued.equals(returned)) {
                System.out.printf(
                    "point %d (%s, %d results, gap %d ms, kill after %d µs): returned %s,"
                        + " queued %s%n",
                    point, MODES[mode], count, gap, delay, returned, queued);
            }
        }
        delete(work);
        System.out.printf("%-10s %8s %8s %8s %8s %10s %14s%n", "worker", "kills", "results", "lost",
            "doubled", "disordered", "staging folders left: at kill / after restart");
        int[] sum = new int[7];
        for (int m = 0; m < MODES.length; m++) {
            System.out.printf("%-10s %8d %8d %8d %8d %10d %8d / %d%n", MODES[m], tried[m],
                results[m], lost[m], doubled[m], disordered[m], staged[m], stagingLeft[m]);
            sum[5] += staged[m];
            sum[6] += stagingLeft[m];
            sum[0] += tried[m];
            sum[1] += results[m];
            sum[2] += lost[m];
            sum[3] += doubled[m];
            sum[4] += disordered[m];
        }
        System.out.printf("%-10s %8d %8d %8d %8d %10d %8d / %d%n", "all", sum[0], sum[1], sum[2],
            sum[3], sum[4], sum[5], sum[6]);
        System.exit(0);
    }

    /** Staging folders beside the custom-levels folder. */
    private static int staging(Path songs) throws Exception {
        if (!Files.isDirectory(songs.getParent())) {
            return 0;
        }
        try (Stream<Path> beside = Files.list(songs.getParent())) {
            return (int) beside.filter(p -> p.getFileName().toString().startsWith(".quilora-"))
                .count();
        }
    }

    private static void delete(Path dir) throws Exception {
        if (!Files.exists(dir)) {
            return;
        }
        try (Stream<Path> all = Files.walk(dir)) {
            for (Path p : (Iterable<Path>) all.sorted(Comparator.reverseOrder())::iterator) {
                Files.delete(p);
            }
        }
    }
}

package dev.velmorrow.quilora.bench;

import com.sun.management.GarbageCollectionNotificationInfo;
import dev.velmorrow.quilora.Bridge;
import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.StandIn;
import java.io.IOException;
import java.io.OutputStream;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.MemoryType;
import java.lang.management.MemoryUsage;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.atomic.AtomicLong;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;
import javax.management.NotificationEmitter;
import javax.management.openmbean.CompositeData;
import org.json.JSONArray;
import org.json.JSONObject;

/**
 * The install benchmark's roles, one per process:
 * <ul>
 *   <li>{@code make ARCHIVE [SONG_MIB]}: writes a map archive of about 90 MiB (a song of
 *       SONG_MIB MiB, default 84, and five difficulty files) and prints its song hash;
 *   <li>{@code signatures FOLDER}: turns the map extracted in FOLDER into the signature-shaped
 *       case (its song the data descriptor signature over and over, at the same size; another
 *       song name in its Info.dat, so that the map has a hash of its own) and prints its hash;
 *   <li>{@code serve ADDRESS KEYSTORE PASSWORD ARCHIVE HASH [ARCHIVE HASH]...}: the stand-in
 *       service with those maps in its catalogue ("Benchmark 1", "Benchmark 2", ...), streaming
 *       each archive from disk, until standard input closes;
 *   <li>{@code client FILES SONGS PAIRS ARCHIVE UNZIP URL RESOLVE CACERT MAPS}: the service client
 *       in this JVM, driven through its entry operations; PAIRS times in turn runs the baseline
 *       (the archive extracted into UNZIP by {@code unzip -q}, its files hashed by
 *       {@code sha1sum}), the durable baseline (the same, then each file and the folder synced
 *       by {@code sync}, the durable work the install does too), the end-to-end baseline (the
 *       archive fetched by {@code curl} over the same HTTPS link from the stand-in service at URL,
 *       extracted by {@code bsdtar} from the pipe, hashed and synced: the install's whole work),
 *       the transfer alone ({@code curl} over the same link into {@code /dev/null}: the floor of
 *       a streaming install) and then installs each of the first MAPS maps of the catalogue
 *       (after one such round to warm up), and prints each round's times, the medians of the
 *       per-round ratios against each baseline (and of each further map's install against the
 *       first's) and the heap figures of the installs. Taking turns, all sides of a round meet
 *       the same load of a shared machine.
 * </ul>
 */
public final class InstallBench {
    static final String URL = "/files/bench.zip";
    /** The data descriptor's signature, "PK\7\8". */
    private static final byte[] DESCRIPTOR = {'P', 'K', 7, 8};
    static final String DONE = "Карта доступна в Solo → Custom Levels";
    /** The song of the 90 MiB archive. */
    static final int SONG_MIB = 84;

    private InstallBench() {}

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "make":
                System.out.println(
                    make(Path.of(args[1]), args.length > 2 ? Integer.parseInt(args[2]) : SONG_MIB));
                break;
            case "signatures":
                System.out.println(signatures(Path.of(args[1])));
                break;
            case "serve":
                serve(args[1], Path.of(args[2]), args[3],
                    Arrays.asList(args).subList(4, args.length));
                break;
            case "client":
                client(Path.of(args[1]), Path.of(args[2]), Integer.parseInt(args[3]),
                    Path.of(args[4]), Path.of(args[5]), args[6], args[7], Path.of(args[8]),
                    Integer.parseInt(args[9]));
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    // ---- make --------------------------------------------------------------------------------

    /** Writes a map archive whose song takes {@code songMiB} MiB; returns its song hash. */
    static String make(Path archive, int songMiB) throws Exception {
        Random random = new Random(20240601);
        String[] names = {"Easy", "Normal", "Hard", "Expert", "ExpertPlus"};
        List<byte[]> dats = new ArrayList<>();
        JSONArray beatmaps = new JSONArray();
        for (int d = 0; d < names.length; d++) {
            dats.add(difficulty(random, 9000 + 3000 * d));
            beatmaps.put(new JSONObject()
                             .put("_difficulty", names[d])
                             .put("_beatmapFilename", names[d] + ".dat"));
        }
        byte[] info = new JSONObject()
                          .put("_version", "2.0.0")
                          .put("_songName", "Benchmark")
                          .put("_songFilename", "song.ogg")
                          .put("_coverImageFilename", "cover.jpg")
                          .put("_difficultyBeatmapSets",
                              new JSONArray().put(new JSONObject()
                                                      .put("_beatmapCharacteristicName", "Standard")
                                                      .put("_difficultyBeatmaps", beatmaps)))
                          .toString(2)
                          .getBytes(StandardCharsets.UTF_8);
        MessageDigest sha1 = MessageDigest.getInstance("SHA-1");
        sha1.update(info);
        dats.forEach(sha1::update);
        try (ZipOutputStream zip = new ZipOutputStream(Files.newOutputStream(archive))) {
            put(zip, "Info.dat", info);
            for (int d = 0; d < names.length; d++) {
                put(zip, names[d] + ".dat", dats.get(d));
            }
            // Compressed audio does not deflate further: random bytes stand for it.
            zip.putNextEntry(new ZipEntry("song.ogg"));
            byte[] block = new byte[1 << 20];
            for (int i = 0; i < songMiB; i++) {
                random.nextBytes(block);
                zip.write(block);
            }
            zip.closeEntry();
            byte[] cover = new byte[300_000];
            random.nextBytes(cover);
            put(zip, "cover.jpg", cover);
        }
        return hex(sha1.digest());
    }

    private static String hex(byte[] bytes) {
        StringBuilder text = new StringBuilder();
        for (byte b : bytes) {
            text.append(String.format("%02x", b));
        }
        return text.toString();
    }

    /**
     * Turns the map extracted in {@code folder} into the signature-shaped case and returns its
     * song hash: the song becomes the data descriptor signature over and over, at the same size
     * (stored with a descriptor after it, every four bytes are a candidate end of the entry), and
     * Info.dat names the song "Benchmark signatures".
     */
    static String signatures(Path folder) throws Exception {
        Path song = folder.resolve("song.ogg");
        long size = Files.size(song);
        byte[] block = new byte[1 << 20];
        for (int i = 0; i < block.length; i++) {
            block[i] = DESCRIPTOR[i % DESCRIPTOR.length];
        }
        try (OutputStream out = Files.newOutputStream(song)) {
            for (long left = size; left > 0; left -= block.length) {
                out.write(block, 0, (int) Math.min(left, block.length));
            }
        }
        Path infoFile = folder.resolve("Info.dat");
        JSONObject map = new JSONObject(Files.readString(infoFile));
        map.put("_songName", "Benchmark signatures");
        byte[] info = map.toString(2).getBytes(StandardCharsets.UTF_8);
        Files.write(infoFile, info);
        MessageDigest sha1 = MessageDigest.getInstance("SHA-1");
        sha1.update(info);
        JSONArray sets = map.getJSONArray("_difficultyBeatmapSets");
        for (int i = 0; i < sets.length(); i++) {
            JSONArray beatmaps = sets.getJSONObject(i).getJSONArray("_difficultyBeatmaps");
            for (int j = 0; j < beatmaps.length(); j++) {
                sha1.update(Files.readAllBytes(
                    folder.resolve(beatmaps.getJSONObject(j).getString("_beatmapFilename"))));
            }
        }
        return hex(sha1.digest());
    }

    /** A difficulty file of {@code notes} notes, as the game writes them. */
    private static byte[] difficulty(Random random, int notes) throws Exception {
        StringBuilder text = new StringBuilder("{\"_version\":\"2.0.0\",\"_notes\":[");
        for (int i = 0; i < notes; i++) {
            text.append(i == 0 ? "" : ",")
                .append("{\"_time\":")
                .append(String.format("%.4f", i * 0.25 + random.nextDouble() * 0.01))
                .append(",\"_lineIndex\":")
                .append(random.nextInt(4))
                .append(",\"_lineLayer\":")
                .append(random.nextInt(3))
                .append(",\"_type\":")
                .append(random.nextInt(2))
                .append(",\"_cutDirection\":")
                .append(random.nextInt(9))
                .append('}');
        }
        return text.append("],\"_obstacles\":[],\"_events\":[]}")
            .toString()
            .getBytes(StandardCharsets.UTF_8);
    }

    private static void put(ZipOutputStream zip, String name, byte[] data) throws IOException {
        zip.putNextEntry(new ZipEntry(name));
        zip.write(data);
        zip.closeEntry();
    }

    // ---- serve -------------------------------------------------------------------------------

    /** The address of the n-th map's archive (from 1). */
    static String url(int n) {
        return n == 1 ? URL : URL.replace(".zip", "-" + n + ".zip");
    }

    /** The title of the n-th map (from 1). */
    static String title(int n) {
        return "Benchmark " + n;
    }

    /** {@code maps}: an archive's path, then its song hash, for each map in catalogue order. */
    static void serve(String address, Path keystore, String password, List<String> maps)
        throws Exception {
        try (StandIn service = StandIn.start(address, 443, keystore, password, -1)) {
            for (int n = 1; 2 * n <= maps.size(); n++) {
                Path archive = Path.of(maps.get(2 * n - 2));
                service.catalogue.add(
                    new JSONObject()
                        .put("id", n)
                        .put("title", title(n))
                        .put("artist", "Bench")
                        .put("hash", maps.get(2 * n - 1))
                        .put("downloadUrl", url(n))
                        .put("difficulties",
                            new JSONArray().put(new JSONObject().put("name", "Expert"))));
                Reply reply = Reply.status(200);
                reply.stream = () -> Files.newInputStream(archive);
                reply.length = Files.size(archive);
                reply.header("Content-Type", "application/zip");
                synchronized (service.archives) {
                    service.archives.put(url(n), reply);
                }
            }
            System.out.println("ready");
            System.out.flush();
            while (System.in.read() != -1) {
                // serve until the script closes our input
            }
        }
    }

    // ---- client ------------------------------------------------------------------------------

    static void client(Path files, Path songs, int pairs, Path archive, Path unzip, String url,
        String resolve, Path caCert, int maps) throws Exception {
        String endToEnd = "curl -sS --fail --resolve \"$3\" --cacert \"$4\" \"$5\""
            + " | bsdtar -x -f - -C \"$2\" && sha1sum \"$2\"/* >/dev/null && sync \"$2\"/* \"$2\"";
        String transfer = "curl -sS --fail --resolve \"$3\" --cacert \"$4\" \"$5\" -o /dev/null";
        Bridge.init(files.toString(), songs.toString());
        Bridge.action("open", "");
        waitFor(() -> selected() == 1, "the catalogue");

        Heap heap = new Heap();
        double[] ratios = new double[pairs];
        double[] durableRatios = new double[pairs];
        double[] endToEndRatios = new double[pairs];
        double[] transferRatios = new double[pairs];
        double[][] mapRatios = new double[maps][pairs];
        String local = "unzip -q \"$1\" -d \"$2\" && sha1sum \"$2\"/* >/dev/null";
        // Pair 0 warms up (the JIT, the page cache) and is not counted.
        for (int pair = 0; pair <= pairs; pair++) {
            long base = baseline(local, archive, unzip, url, resolve, caCert);
            long durable =
                baseline(local + " && sync \"$2\"/* \"$2\"", archive, unzip, url, resolve, caCert);
            long fetched = baseline(endToEnd, archive, unzip, url, resolve, caCert);
            long moved = baseline(transfer, archive, unzip, url, resolve, caCert);
            long[] installs = new long[maps];
            for (int n = 1; n <= maps; n++) {
                select(n);
                installs[n - 1] = install(songs, pair > 0 ? heap : null);
            }
            select(1);
            if (pair == 0) {
                continue;
            }
            long install = installs[0];
            ratios[pair - 1] = (double) install / base;
            durableRatios[pair - 1] = (double) install / durable;
            endToEndRatios[pair - 1] = (double) install / fetched;
            transferRatios[pair - 1] = (double) install / moved;
            StringBuilder others = new StringBuilder();
            for (int n = 2; n <= maps; n++) {
                mapRatios[n - 1][pair - 1] = (double) installs[n - 1] / install;
                others.append(
                    String.format(" %.1f %.3f", installs[n - 1] / 1e6, mapRatios[n - 1][pair - 1]));
            }
            System.out.printf("pair %d %.1f %.1f %.1f %.1f %.1f %.3f %.3f %.3f %.3f%s%n", pair,
                base / 1e6, durable / 1e6, fetched / 1e6, moved / 1e6, install / 1e6,
                ratios[pair - 1], durableRatios[pair - 1], endToEndRatios[pair - 1],
                transferRatios[pair - 1], others);
        }
        printRatios("ratio", ratios);
        printRatios("durable_ratio", durableRatios);
        printRatios("end_to_end_ratio", endToEndRatios);
        printRatios("transfer_ratio", transferRatios);
        for (int n = 2; n <= maps; n++) {
            printRatios("map" + n + "_ratio", mapRatios[n - 1]);
        }
        System.out.printf("heap_baseline_mib %.2f%n", heap.baseline / 1048576.0);
        System.out.printf("heap_peak_growth_mib %.2f%n", heap.peakGrowth() / 1048576.0);
        System.out.printf("heap_live_growth_mib %.2f%n", heap.liveGrowth() / 1048576.0);
        System.out.printf("gc_count %d%n", heap.collections.get());
        System.exit(0);
    }

    /** Moves the catalogue's selection to the n-th map (from 1); it is there when this returns. */
    private static void select(int n) throws Exception {
        for (int at = selected(); at != n; at = selected()) {
            int from = at;
            Bridge.action(at < n ? "next" : "prev", "");
            waitFor(() -> selected() != from, "the selection to move");
        }
    }

    /** The number of the selected map; 0 when the screen shows none of the benchmark's. */
    private static int selected() {
        String shown = Bridge.text(1);
        for (int n = 1; n <= 9; n++) {
            if (shown.contains(title(n) + " — ")) {
                return n;
            }
        }
        return 0;
    }

    /**
     * Installs the selected map into the emptied {@code songs} and returns the time taken, in ns;
     * {@code heap}, when not null, measures the heap meanwhile.
     */
    private static long install(Path songs, Heap heap) throws Exception {
        clear(songs);
        sync();
        if (heap != null) {
            heap.start();
        }
        long start = System.nanoTime();
        Bridge.action("install", "");
        waitFor(Bridge::takeInstall, "the install");
        long elapsed = System.nanoTime() - start;
        if (heap != null) {
            heap.stop();
        }
        // The notice follows the report of the install at once (the worker sets it next).
        long end = System.nanoTime() + 5_000_000_000L;
        while (!Bridge.text(0).endsWith(DONE)) {
            if (System.nanoTime() > end) {
                throw new IllegalStateException("install failed: " + Bridge.text(0));
            }
            Thread.sleep(1);
        }
        return elapsed;
    }

    /** Prints the median of {@code ratios} and their spread, as NAME_median, NAME_min, NAME_max. */
    private static void printRatios(String name, double[] ratios) {
        int n = ratios.length;
        Arrays.sort(ratios);
        double median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        System.out.printf("%s_median %.3f%n", name, median);
        System.out.printf("%s_min %.3f%n", name, ratios[0]);
        System.out.printf("%s_max %.3f%n", name, ratios[n - 1]);
    }

    /**
     * One run of a baseline, in ns: the shell {@code command}, given the archive ($1), an empty
     * folder to extract into ($2), curl's name resolution ($3), the test CA ($4) and the
     * archive's address ($5).
     */
    private static long baseline(String command, Path archive, Path unzip, String url,
        String resolve, Path caCert) throws Exception {
        clear(unzip);
        Files.createDirectories(unzip);
        ProcessBuilder builder = new ProcessBuilder("bash", "-c", "set -o pipefail; " + command,
            "bash", archive.toString(), unzip.toString(), resolve, caCert.toString(), url)
                                     .inheritIO();
        sync();
        long start = System.nanoTime();
        int status = builder.start().waitFor();
        long elapsed = System.nanoTime() - start;
        if (status != 0) {
            throw new IllegalStateException("baseline failed with status " + status);
        }
        clear(unzip);
        return elapsed;
    }

    /** Writes out what the previous run left in the page cache, outside the timed part. */
    private static void sync() throws Exception {
        new ProcessBuilder("sync").inheritIO().start().waitFor();
    }

    /** Empties {@code folder} (it stays); nothing happens when it does not exist. */
    static void clear(Path folder) throws IOException {
        if (!Files.exists(folder)) {
            return;
        }
        try (Stream<Path> all = Files.walk(folder)) {
            for (Path p : all.sorted(Comparator.reverseOrder()).toList()) {
                if (!p.equals(folder)) {
                    Files.delete(p);
                }
            }
        }
    }

    interface Condition {
        boolean holds() throws Exception;
    }

    private static void waitFor(Condition condition, String what) throws Exception {
        long end = System.nanoTime() + 300_000_000_000L;
        while (!condition.holds()) {
            if (System.nanoTime() > end) {
                throw new IllegalStateException(
                    "timed out waiting for " + what + ": " + Bridge.text(0));
            }
            Thread.sleep(1);
        }
    }

    /**
     * Heap use while an install runs: a sampler reads the used heap every millisecond, and every
     * collection reports the heap before it (a peak) and after it (what was still reachable).
     */
    static final class Heap {
        final Set<String> heapPools = new HashSet<>();
        final AtomicLong peak = new AtomicLong();
        final AtomicLong live = new AtomicLong();
        final AtomicLong collections = new AtomicLong();
        volatile boolean measuring;
        long baseline;
        private Thread sampler;

        Heap() {
            for (MemoryPoolMXBean pool : ManagementFactory.getMemoryPoolMXBeans()) {
                if (pool.getType() == MemoryType.HEAP) {
                    heapPools.add(pool.getName());
                }
            }
            for (GarbageCollectorMXBean gc : ManagementFactory.getGarbageCollectorMXBeans()) {
                ((NotificationEmitter) gc).addNotificationListener((n, h) -> {
                    if (!measuring
                        || !n.getType().equals(
                            GarbageCollectionNotificationInfo.GARBAGE_COLLECTION_NOTIFICATION)) {
                        return;
                    }
                    GarbageCollectionNotificationInfo info =
                        GarbageCollectionNotificationInfo.from((CompositeData) n.getUserData());
                    collections.incrementAndGet();
                    peak.accumulateAndGet(
                        sum(info.getGcInfo().getMemoryUsageBeforeGc()), Math::max);
                    live.accumulateAndGet(sum(info.getGcInfo().getMemoryUsageAfterGc()), Math::max);
                }, null, null);
            }
        }

        private long sum(Map<String, MemoryUsage> pools) {
            long total = 0;
            for (Map.Entry<String, MemoryUsage> e : pools.entrySet()) {
                if (heapPools.contains(e.getKey())) {
                    total += e.getValue().getUsed();
                }
            }
            return total;
        }

        private static long used() {
            return ManagementFactory.getMemoryMXBean().getHeapMemoryUsage().getUsed();
        }

        /** Starts measuring; the heap in use before the first install is the baseline. */
        void start() throws InterruptedException {
            if (baseline == 0) {
                System.gc();
                System.gc();
                Thread.sleep(200);
                baseline = used();
            }
            measuring = true;
            sampler = new Thread(() -> {
                while (measuring) {
                    peak.accumulateAndGet(used(), Math::max);
                    try {
                        Thread.sleep(1);
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }, "heap-sampler");
            sampler.setDaemon(true);
            sampler.start();
        }

        void stop() throws InterruptedException {
            measuring = false;
            sampler.join();
            // What the install left reachable also counts.
            System.gc();
            live.accumulateAndGet(used(), Math::max);
        }

        long peakGrowth() {
            return Math.max(0, peak.get() - baseline);
        }

        long liveGrowth() {
            return Math.max(0, live.get() - baseline);
        }
    }
}

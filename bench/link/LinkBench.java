package dev.velmorrow.quilora.bench;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.Request;
import dev.velmorrow.quilora.standin.StandIn;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.InetSocketAddress;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.locks.LockSupport;
import org.json.JSONArray;
import org.json.JSONObject;

/**
 * What a player waits for over a far link: the service client, the stand-in service and a
 * {@link LatencyProxy} between them, in one JVM. Each case runs on a freshly loaded client (its
 * own class loader, as the mod loads it), once to warm up and then {@code repeats} times; the
 * median is printed beside the floor, the requests made times one round trip.
 *
 * <p>Arguments: WORK SERVICE_JAR JSON_JAR KEYSTORE PASSWORD STANDIN_ADDRESS PROXY_ADDRESS RTT_MS
 * RATE_MBIT REPEATS [SONG_MIB]. The JVM's hosts file must send the service's host to
 * PROXY_ADDRESS; SONG_MIB (default 18) sizes the install case's song.
 */
public final class LinkBench {
    static final String TOKEN = "bench-token";
    static final String BENCH_MAP = "/files/bench.zip";
    /** Catalogue records besides the benchmark map: enough pages to turn. */
    static final int LEVELS = 80;
    static final int QUEUE = 64;
    static final int TURNS = 10;
    /** The song of the install case's archive, for about 20 MiB in all. */
    static final int SONG_MIB = 18;
    /** The song of the map downloading in the background, for about 90 MiB in all. */
    static final int BIG_SONG_MIB = 88;
    static final String BIG_MAP = "/files/big.zip";

    private final Path work;
    private final URL[] classPath;
    private final StandIn service;
    private final LatencyProxy proxy;
    private final long rttMillis;
    private final long bytesPerSecond;
    private final int repeats;
    private final long archiveBytes;
    private final String bigHashValue;
    private final Path bigArchive;
    /** Background downloads begun, and those whose request went over a connection in use before. */
    private int downloads;
    private int downloadsOnUsedConnection;

    private LinkBench(String[] args) throws Exception {
        work = Path.of(args[0]);
        classPath = new URL[] {Path.of(args[1]).toUri().toURL(), Path.of(args[2]).toUri().toURL()};
        rttMillis = Long.parseLong(args[7]);
        bytesPerSecond = Long.parseLong(args[8]) * 1_000_000L / 8;
        repeats = Integer.parseInt(args[9]);

        int songMiB = args.length > 10 ? Integer.parseInt(args[10]) : SONG_MIB;
        Path archive = work.resolve("map-song-" + songMiB + ".zip");
        Path hashFile = work.resolve("map-song-" + songMiB + ".hash");
        if (!Files.exists(archive) || !Files.exists(hashFile)) {
            Files.writeString(hashFile, InstallBench.make(archive, songMiB));
        }
        archiveBytes = Files.size(archive);
        Path big = work.resolve("map-90.zip");
        Path bigHash = work.resolve("map-90.hash");
        if (!Files.exists(big) || !Files.exists(bigHash)) {
            Files.writeString(bigHash, InstallBench.make(big, BIG_SONG_MIB));
        }
        bigHashValue = Files.readString(bigHash).trim();
        bigArchive = big;

        service = StandIn.start(args[5], 443, Path.of(args[3]), args[4], -1);
        catalogue(Files.readString(hashFile).trim(), archive);
        service.accounts.add(TOKEN, "Bench");
        proxy = new LatencyProxy(
            new InetSocketAddress(args[6], 443), service.address(), rttMillis, bytesPerSecond);
    }

    public static void main(String[] args) throws Exception {
        LinkBench bench = new LinkBench(args);
        try {
            bench.run();
        } finally {
            bench.proxy.close();
            bench.service.close();
        }
        System.exit(0);
    }

    private void catalogue(String hash, Path archive) throws Exception {
        service.catalogue.add(level(0, hash, BENCH_MAP).put("title", "Benchmark"));
        for (int i = 1; i <= LEVELS; i++) {
            if (i == 15) {
                // The 16th record, the last of the first page, is the big map.
                service.catalogue.add(level(1000, bigHashValue, BIG_MAP));
            }
            service.catalogue.add(level(i, levelHash(i), "/files/" + i + ".zip"));
        }
        Reply big = Reply.status(200);
        big.stream = () -> Files.newInputStream(bigArchive);
        big.length = Files.size(bigArchive);
        big.header("Content-Type", "application/zip");
        Reply reply = Reply.status(200);
        reply.stream = () -> Files.newInputStream(archive);
        reply.length = Files.size(archive);
        reply.header("Content-Type", "application/zip");
        synchronized (service.archives) {
            service.archives.put(BENCH_MAP, reply);
            service.archives.put(BIG_MAP, big);
        }
    }

    private static JSONObject level(int id, String hash, String url) throws Exception {
        return new JSONObject()
            .put("id", id)
            .put("title", "Level " + id)
            .put("artist", "Bench")
            .put("hash", hash)
            .put("downloadUrl", url)
            .put("difficulties", new JSONArray().put(new JSONObject().put("name", "Expert")));
    }

    private static String levelHash(int i) {
        return String.format(Locale.ROOT, "%040x", 0xbe00L + i);
    }

    // ---- the cases ---------------------------------------------------------------------------

    /** One measured run of a case: wall time, requests the service saw, connections. */
    static final class Run {
        long nanos;
        int requests;
        int opened;
        int used;
    }

    interface Case {
        /** Prepares a client, then measures between {@code measure.begin()} and {@code end()}. */
        void run(Measure measure) throws Exception;
    }

    final class Measure {
        final Run run = new Run();
        private long start;
        private int acceptedBefore;

        void begin() {
            service.clearRequests();
            proxy.mark();
            acceptedBefore = proxy.accepted();
            start = System.nanoTime();
        }

        void end() {
            run.nanos = System.nanoTime() - start;
            run.requests = service.requests().size();
            run.opened = proxy.accepted() - acceptedBefore;
            run.used = proxy.usedSinceMark();
        }
    }

    private void run() throws Exception {
        String rate = String.format(Locale.ROOT, "%.1f", bytesPerSecond * 8 / 1e6);
        System.out.printf(Locale.ROOT,
            "link: %d ms round trip, %s Mbit/s towards the client, a new connection pays one round"
                + " trip for TCP (and TLS its own); %d runs a case after one warm-up (median)%n",
            rttMillis, rate, repeats);
        System.out.printf("%-44s %8s %10s %10s %7s %7s %5s%n", "case", "requests", "floor ms",
            "measured", "ratio", "opened", "used");
        report("flush of 64 queued results", this::flush, QUEUE * 2, 0);
        report("10 page turns across page boundaries", this::pageTurns, TURNS, 0);
        report("open: account check and first page", this::open, 2, 0);
        report(String.format(Locale.ROOT, "install of a %.1f MiB map", archiveBytes / 1048576.0),
            this::install, 1, archiveBytes * 1e9 / bytesPerSecond);
        System.out.printf(Locale.ROOT,
            "while a %.1f MiB map downloads (the connections share the link's rate):%n",
            Files.size(bigArchive) / 1048576.0);
        proxy.sharedRate = true;
        try {
            Run turnAlone = report("a page turn, no download", m -> turn(m, false), 1, 0);
            Run turnBusy = report("a page turn during the download", m -> turn(m, true), 1, 0);
            Run boardAlone = report("a leaderboard, no download", m -> board(m, false), 1, 0);
            Run boardBusy = report("a leaderboard during the download", m -> board(m, true), 1, 0);
            System.out.printf(Locale.ROOT,
                "during the download / without: page turn %.2fx, leaderboard %.2fx (aim: within"
                    + " 1.20x)%n",
                (double) turnBusy.nanos / turnAlone.nanos,
                (double) boardBusy.nanos / boardAlone.nanos);
            System.out.printf(Locale.ROOT,
                "the download's request went over a connection that had carried earlier requests"
                    + " (the worker's idle one): %d of %d downloads%n",
                downloadsOnUsedConnection, downloads);
        } finally {
            proxy.sharedRate = false;
        }
        System.out.println("for comparison, over a connection the server had closed:");
        report("open after the link was closed", this::openCold, 2, 0);
        System.out.printf("aim: measured within 1.30 x the floor; one connection used for a run"
            + " of requests in a row%n");
    }

    private Run report(String name, Case c, int requests, double transferNanos) throws Exception {
        List<Run> runs = new ArrayList<>();
        for (int i = 0; i <= repeats; i++) {
            Measure measure = new Measure();
            c.run(measure);
            if (measure.run.requests != requests) {
                throw new IllegalStateException(
                    name + ": " + measure.run.requests + " requests instead of " + requests);
            }
            if (i > 0) {
                runs.add(measure.run);
            }
        }
        runs.sort(Comparator.comparingLong(r -> r.nanos));
        Run median = runs.get(runs.size() / 2);
        double floorMs = requests * rttMillis + transferNanos / 1e6;
        double ms = median.nanos / 1e6;
        int opened = runs.stream().mapToInt(r -> r.opened).max().orElse(0);
        int used = runs.stream().mapToInt(r -> r.used).max().orElse(0);
        System.out.printf(Locale.ROOT, "%-44s %8d %10.0f %10.0f %6.2fx %7d %5d%n", name, requests,
            floorMs, ms, ms / floorMs, opened, used);
        return median;
    }

    /** 63 stored results and one more played: the flush sends all 64, two requests each. */
    private void flush(Measure measure) throws Exception {
        JSONArray queue = new JSONArray();
        for (int i = 0; i < QUEUE - 1; i++) {
            queue.put(entry(i));
        }
        try (BenchClient client = linked(queue)) {
            measure.begin();
            client.finish(levelHash(QUEUE), "Expert", 1000 + QUEUE);
            client.settle();
            measure.end();
            expect(client.text(0).contains("Ваш результат"), "flush", client);
            expect(service.requests("POST", "/api/game/scores").size() == QUEUE, "flush", client);
        }
    }

    private static JSONObject entry(int i) throws Exception {
        return new JSONObject()
            .put("hash", levelHash(i + 1))
            .put("difficulty", "Expert")
            .put("score", 1000 + i);
    }

    /** From the last record of the first page, alternately back and forth across the boundary. */
    private void pageTurns(Measure measure) throws Exception {
        try (BenchClient client = linked(new JSONArray())) {
            client.act("open");
            for (int i = 0; i < 16; i++) {
                client.act("next");
            }
            measure.begin();
            for (int i = 0; i < TURNS; i++) {
                client.act(i % 2 == 0 ? "prev" : "next");
            }
            measure.end();
            expect(client.text(1).startsWith("17 / "), "page turns", client);
        }
    }

    private void open(Measure measure) throws Exception {
        try (BenchClient client = linked(new JSONArray())) {
            measure.begin();
            client.act("open");
            measure.end();
            expect(client.text(0).startsWith("Игрок · Bench") && client.text(1).startsWith("1 / "),
                "open", client);
        }
    }

    private void openCold(Measure measure) throws Exception {
        proxy.dropAll();
        Thread.sleep(100);
        open(measure);
    }

    private void install(Measure measure) throws Exception {
        try (BenchClient client = linked(new JSONArray())) {
            client.act("open");
            InstallBench.clear(client.songs);
            measure.begin();
            client.act("install");
            measure.end();
            expect(client.takeInstall() && client.text(0).endsWith(InstallBench.DONE), "install",
                client);
        }
    }

    /**
     * The big map (the last record of the first page, selected) being installed, some MiB of it
     * arrived.
     */
    private void startBigDownload(BenchClient client) throws Exception {
        client.act("open");
        for (int i = 0; i < 15; i++) {
            client.act("next");
        }
        // The stand-in sees each connection from its own proxy port.
        List<String> before = service.requests().stream().map(r -> r.peer).toList();
        client.actNow("install");
        long end = System.nanoTime() + 60_000_000_000L;
        while (!client.text(0).contains(" МБ")) {
            if (System.nanoTime() > end) {
                throw new IllegalStateException("the download did not begin: " + client.text(0));
            }
            Thread.sleep(5);
        }
        List<Request> asked = service.requests("GET", BIG_MAP);
        String peer = asked.get(asked.size() - 1).peer;
        downloads++;
        if (before.contains(peer)) {
            downloadsOnUsedConnection++;
        }
    }

    /** One page turn across the page boundary (one request), with or without the download. */
    private void turn(Measure measure, boolean downloading) throws Exception {
        try (BenchClient client = linked(new JSONArray())) {
            if (downloading) {
                startBigDownload(client);
            } else {
                client.act("open");
                for (int i = 0; i < 15; i++) {
                    client.act("next");
                }
            }
            expect(client.text(1).startsWith("16 / "), "the turn's start", client);
            measure.begin();
            client.actNow("next");
            measure.end();
            expect(client.text(1).startsWith("17 / "), "page turn", client);
            client.settle();
        }
    }

    /** The selected map's leaderboard (one request), with or without the download. */
    private void board(Measure measure, boolean downloading) throws Exception {
        try (BenchClient client = linked(new JSONArray())) {
            if (downloading) {
                startBigDownload(client);
            } else {
                client.act("open");
            }
            measure.begin();
            client.actNow("leader");
            measure.end();
            expect(client.text(2).contains("результаты игроков"), "leaderboard", client);
            client.settle();
        }
    }

    private static void expect(boolean holds, String what, BenchClient client) {
        if (!holds) {
            throw new IllegalStateException(what + " went wrong: " + client.text(0));
        }
    }

    /** A fresh client over fresh folders, with a linked account and {@code queue} stored. */
    private BenchClient linked(JSONArray queue) throws Exception {
        Path run = Files.createTempDirectory(work, "run");
        Path files = run.resolve("files");
        Path session = files.resolve("QuiloraRuvud").resolve("session.json");
        Files.createDirectories(session.getParent());
        Files.writeString(session,
            new JSONObject()
                .put("accessToken", TOKEN)
                .put("username", "Bench")
                .put("queue", queue)
                .toString());
        BenchClient client = new BenchClient(classPath, run, files, run.resolve("CustomLevels"));
        client.settle();
        return client;
    }

    /**
     * A freshly loaded service client, reached through its static entry operations; waits on its
     * worker becoming quiet. Closing it removes its folders (the worker thread idles on).
     */
    static final class BenchClient implements AutoCloseable {
        final Path root;
        final Path songs;
        private final URLClassLoader loader;
        private final Method action;
        private final Method text;
        private final Method takeInstall;
        private final Method finish;
        private final java.util.function.BooleanSupplier quiet;
        private final java.util.function.BooleanSupplier workerQuiet;

        BenchClient(URL[] classPath, Path root, Path files, Path songs) throws Exception {
            this.root = root;
            this.songs = songs;
            loader = new URLClassLoader(classPath, ClassLoader.getPlatformClassLoader());
            Class<?> bridge = Class.forName("dev.velmorrow.quilora.Bridge", true, loader);
            action = bridge.getMethod("action", String.class, String.class);
            text = bridge.getMethod("text", int.class);
            takeInstall = bridge.getMethod("takeInstall");
            finish = bridge.getMethod("finish", String.class, String.class, int.class);
            // The client's test seam: java.* types that both class loaders share.
            Method seam = bridge.getDeclaredMethod("testSeam");
            seam.setAccessible(true);
            java.util.Map<?, ?> seams = (java.util.Map<?, ?>) seam.invoke(null);
            quiet = (java.util.function.BooleanSupplier) seams.get("quiet");
            workerQuiet = (java.util.function.BooleanSupplier) seams.get("workerQuiet");
            bridge.getMethod("init", String.class, String.class)
                .invoke(null, files.toString(), songs.toString());
        }

        private Object call(Method method, Object target, Object... args) {
            try {
                return method.invoke(target, args);
            } catch (InvocationTargetException | IllegalAccessException e) {
                throw new IllegalStateException(e);
            }
        }

        void act(String name) {
            call(action, null, name, "");
            settle();
        }

        /** Sends an action and waits for the worker alone, whatever is downloading. */
        void actNow(String name) {
            call(action, null, name, "");
            long end = System.nanoTime() + 120_000_000_000L;
            while (!workerQuiet.getAsBoolean()) {
                if (System.nanoTime() > end) {
                    throw new IllegalStateException("the worker did not settle: " + text(0));
                }
                LockSupport.parkNanos(100_000);
            }
        }

        void finish(String hash, String difficulty, int score) {
            call(finish, null, hash, difficulty, score);
        }

        String text(int slot) {
            return (String) call(text, null, slot);
        }

        boolean takeInstall() {
            return (Boolean) call(takeInstall, null);
        }

        /** Waits until the worker runs nothing and has nothing due (at most two minutes). */
        void settle() {
            long end = System.nanoTime() + 120_000_000_000L;
            while (!quiet.getAsBoolean()) {
                if (System.nanoTime() > end) {
                    throw new IllegalStateException("the worker did not settle: " + text(0));
                }
                LockSupport.parkNanos(100_000);
            }
        }

        @Override
        public void close() throws IOException {
            loader.close();
            InstallBench.clear(root);
            Files.deleteIfExists(root);
        }
    }
}

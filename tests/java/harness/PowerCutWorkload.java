package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.StandIn;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Base64;
import java.util.HashSet;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The client workload that the power-cut harness records under strace: a first start on empty
 * folders, a link (the first session save), a map install from a small archive, results while
 * the worker is idle, results while it hangs in a stalled download, a flush that empties the
 * queue, results until a file of the results log has been removed, a last result left queued,
 * and the removal of the installed map.
 *
 * <p>The stand-in service runs in this process, so that what it receives shows in the same trace
 * as what the client writes. Progress is marked by opening files that do not exist in the folder
 * MARKS: the open fails, but strace records it, in order with the client's own calls.
 *
 * <ul>
 *   <li>{@code call-S}, {@code returned-S}: right before and right after {@code finish} with score
 *       S;
 *   <li>{@code acked-S}: the client has had its chance to store S: the worker has taken it into
 *       the session, or the results log's sync thread has had many times its delay (results
 *       played while the download stalls);
 *   <li>{@code sent-S}: the service received the upload of S (marked by the service's thread,
 *       before it answers);
 *   <li>{@code settled}: the worker is quiet, so every upload received so far has been taken off
 *       the stored queue;
 *   <li>{@code linked}: the link has been confirmed and saved;
 *   <li>{@code installed-H}: the install of the map with song hash H has been reported.
 *   <li>{@code removing-H}, {@code removed-H}: right before the second press of "remove" for
 *       that map, and once its removal has been reported.
 * </ul>
 *
 * <p>At the end it writes SUMMARY, a JSON object: the linked account's token, the installable
 * map (hash and files), the stalling map's hash, and the scores in the order they were finished.
 *
 * <pre>PowerCutWorkload ROOT MARKS SUMMARY</pre>
 *
 * ROOT holds "files" (the mod's files folder) and "levels/CustomLevels" (the custom-levels
 * folder), both present and empty.
 */
public final class PowerCutWorkload {
    static final String STALL_HASH = KillRun.HASH;
    static final String DIFFICULTY = "Expert";
    /** Idle results that stay queued before the download stalls, and results behind it. */
    static final int IDLE = 2;
    static final int BEHIND = 2;
    /** Gives up on the results log being emptied after this many results. */
    static final int MOST = 400;
    /** How long the results played while the download stalls get to reach storage. */
    static final long SYNC_GRACE_MILLIS = 1000;

    private final Path marks;
    private final StandIn service;
    private final Client client;
    private final JSONArray scores = new JSONArray();
    private volatile boolean accepting;
    private String resultHash;
    private int next = 1000;

    private PowerCutWorkload(Path marks, StandIn service, Client client) {
        this.marks = marks;
        this.service = service;
        this.client = client;
    }

    public static void main(String[] args) throws Exception {
        Path root = Path.of(args[0]);
        Path marks = Path.of(args[1]);
        Path summary = Path.of(args[2]);
        try (StandIn service = StandIn.start(); Client client = new Client()) {
            new PowerCutWorkload(marks, service, client).run(root, summary);
        }
        // The client's threads never end by themselves.
        System.exit(0);
    }

    private void run(Path root, Path summary) throws Exception {
        Path files = root.resolve("files");
        Path songs = root.resolve("levels").resolve("CustomLevels");
        Zips.MapZip map = new Zips.MapZip();
        resultHash = map.hash();
        CountDownLatch stalled = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        stage(map, stalled, release);

        client.init(files, songs);
        client.act("link");
        client.advance(5);
        expect(client.text(0).startsWith("Игрок · Ann"), "linked");
        mark("linked");

        client.act("open");
        client.act("install");
        expect(client.takeInstall(), "the map installed");
        mark("installed-" + map.hash());

        for (int i = 0; i < IDLE; i++) {
            idleResult();
        }

        client.act("next");
        client.send("install", "");
        expect(stalled.await(60, TimeUnit.SECONDS), "the download stalled");
        int[] behind = new int[BEHIND];
        for (int i = 0; i < BEHIND; i++) {
            behind[i] = finish();
        }
        Thread.sleep(SYNC_GRACE_MILLIS);
        for (int score : behind) {
            mark("acked-" + score);
        }
        release.countDown();
        client.settle();
        mark("settled");

        accepting = true;
        client.act("refresh");
        mark("settled");

        // Until a file of the log that the stored session covers is removed.
        Path folder = files.resolve("QuiloraRuvud");
        Set<Path> before = logFiles(folder);
        boolean removed = false;
        for (int i = 0; i < MOST && !removed; i++) {
            idleResult();
            Set<Path> now = logFiles(folder);
            removed = !now.containsAll(before);
            before.addAll(now);
        }
        expect(removed, "a results log file removed");
        idleResult();
        accepting = false;
        idleResult();

        // The installed map removed: the second press moves it out and deletes it.
        client.act("prev");
        expect(client.text(1).contains(Shelf.MARK), "the installed map selected and marked");
        client.act("remove");
        expect(client.text(0).contains(Shelf.CONFIRM), "the removal asks for a second press");
        mark("removing-" + map.hash());
        client.act("remove");
        expect(client.text(0).contains(Shelf.REMOVED), "the map removed");
        mark("removed-" + map.hash());

        String token = new JSONObject(
            Files.readString(files.resolve("QuiloraRuvud").resolve(SessionFile.FILE)))
                           .getString("accessToken");
        JSONObject mapFiles = new JSONObject();
        for (Zips.Entry e : map.entries()) {
            mapFiles.put(new String(e.name(), StandardCharsets.UTF_8),
                Base64.getEncoder().encodeToString(e.data()));
        }
        Files.writeString(summary,
            new JSONObject()
                .put("token", token)
                .put("map", new JSONObject().put("hash", map.hash()).put("files", mapFiles))
                .put("stall", STALL_HASH)
                .put("scores", scores)
                .toString());
    }

    /**
     * The catalogue: the small map, then one whose download stalls ({@code stalled} counted down)
     * until {@code release}. The device code confirms itself at the first poll. Uploads are
     * refused with 503 until {@link #accepting}; after that each one is marked before the service
     * answers it (the failure hook answers nothing, null, for what it lets through).
     */
    private void stage(Zips.MapZip map, CountDownLatch stalled, CountDownLatch release)
        throws Exception {
        service.device.confirmAfterPolls = 1;
        service.device.autoUser = "Ann";
        service.catalogue.add(record(1, "Small", map.hash(), "/files/small.zip"));
        service.catalogue.add(record(2, "Stall", STALL_HASH, "/files/stall.zip"));
        synchronized (service.archives) {
            service.archives.put("/files/small.zip", Reply.bytes(200, map.zip()));
            service.archives.put("/files/stall.zip", KillRun.stalledArchive(stalled, release));
        }
        service.failure = request -> {
            if (!request.method.equals("POST") || !request.route().equals("/api/game/scores")) {
                return null;
            }
            if (!accepting) {
                return Reply.status(503);
            }
            try {
                mark("sent-" + new JSONObject(request.text()).getInt("score"));
            } catch (JSONException e) {
                throw new IllegalStateException(e);
            }
            return null;
        };
    }

    static JSONObject record(int id, String title, String hash, String url) throws JSONException {
        return new JSONObject()
            .put("id", id)
            .put("title", title)
            .put("artist", "Band")
            .put("hash", hash)
            .put("downloadUrl", url)
            .put("difficulties", new JSONArray().put(new JSONObject().put("name", DIFFICULTY)));
    }

    /** The files of the results log in {@code folder}. */
    private static Set<Path> logFiles(Path folder) throws IOException {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.filter(p -> p.getFileName().toString().startsWith(ResultLog.PREFIX))
                .collect(Collectors.toCollection(HashSet::new));
        }
    }

    /** One result handed to {@code finish} while the worker is idle, waited for and marked. */
    private void idleResult() {
        int score = finish();
        client.settle();
        mark("acked-" + score);
        mark("settled");
    }

    /** Hands the next result to {@code finish}; returns its score. */
    private int finish() {
        int score = next++;
        scores.put(score);
        mark("call-" + score);
        client.sendFinish(resultHash, DIFFICULTY, score);
        mark("returned-" + score);
        return score;
    }

    private void mark(String label) {
        FileInputStream in;
        try {
            in = new FileInputStream(marks.resolve(label).toFile());
        } catch (IOException expected) {
            // The failed open is the mark.
            return;
        }
        try {
            in.close();
        } catch (IOException e) {
            // Closed or not, the mark is wrong.
        }
        throw new IllegalStateException("a mark exists: " + label);
    }

    private static void expect(boolean condition, String what) {
        if (!condition) {
            throw new IllegalStateException("the workload went wrong: not " + what);
        }
    }
}

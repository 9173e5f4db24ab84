package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.Request;
import java.io.ByteArrayInputStream;
import java.io.InterruptedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.function.BooleanSupplier;
import java.util.stream.Stream;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;

/**
 * Installs on the download thread: the queue, the download line, the installed mark and the
 * removal of a map, driven through the entry operations against the stand-in service.
 */
class DownloadQueueTest extends Scenario {
    private static final String DONE = "Карта доступна в Solo → Custom Levels";

    private final List<Zips.MapZip> maps = new ArrayList<>();
    private final List<CountDownLatch> holds = new ArrayList<>();

    /** A map of its own content (and so its own hash). */
    private static Zips.MapZip map(int n) {
        Zips.MapZip map = new Zips.MapZip();
        map.put(Zips.stored("Expert.dat", Zips.utf8("{\"_notes\":[" + n + "]}")));
        return map;
    }

    /**
     * Publishes map number {@code maps.size()} titled "Map N"; a held map's body waits until
     * {@link #release} lets it go, and a bad one's archive is another map's.
     */
    private Zips.MapZip publish(boolean held, boolean bad) throws Exception {
        int n = maps.size();
        Zips.MapZip map = map(n + 1);
        byte[] zip = bad ? map(1000 + n).zip() : map.zip();
        CountDownLatch hold = new CountDownLatch(held ? 1 : 0);
        Reply reply = Reply.status(200);
        reply.length = zip.length;
        reply.stream = () -> {
            try {
                hold.await();
            } catch (InterruptedException e) {
                throw new InterruptedIOException();
            }
            return new ByteArrayInputStream(zip);
        };
        String url = "/files/map" + n + ".zip";
        service.catalogue.add(
            new JSONObject()
                .put("id", n + 1)
                .put("title", "Map " + n)
                .put("artist", "Band")
                .put("hash", map.hash())
                .put("downloadUrl", url)
                .put("difficulties", new JSONArray().put(new JSONObject().put("name", "Easy"))));
        synchronized (service.archives) {
            service.archives.put(url, reply);
        }
        maps.add(map);
        holds.add(hold);
        return map;
    }

    private Zips.MapZip publish() throws Exception {
        return publish(false, false);
    }

    private void release(int n) {
        holds.get(n).countDown();
    }

    private Path mapDir(Zips.MapZip map) {
        return songs.resolve("Quilora-" + map.hash());
    }

    /** The download line: the summary's second line ("" when there is none). */
    private String downloadLine() {
        String[] lines = client.text(0).split("\n");
        return lines.length > 1 ? lines[1] : "";
    }

    private static void waitFor(BooleanSupplier condition, String what) throws Exception {
        long end = System.nanoTime() + 60_000_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > end) {
                throw new AssertionError("not within 60 s: " + what);
            }
            Thread.sleep(2);
        }
    }

    /** Selects catalogue position {@code n} (from 0), from the first. */
    private void select(int n) {
        client.actNow("refresh");
        for (int i = 0; i < n; i++) {
            client.actNow("next");
        }
    }

    private List<String> besideSongs() throws Exception {
        try (Stream<Path> beside = Files.list(songs.getParent())) {
            return beside.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    @Test
    void otherActionsAreServedAtOnceWhileAMapDownloads() throws Exception {
        Zips.MapZip slow = publish(true, false);
        Zips.MapZip other = publish();
        storeSession("{\"accessToken\":\"token-of-ann\",\"username\":\"Ann\"}");
        service.accounts.add("token-of-ann", "Ann");
        start();
        client.act("open");
        client.send("install", "");
        waitFor(() -> downloadLine().startsWith("«Map 0» · Загрузка карты…"), "the download line");

        // Each is served while the download waits: settleWorker returns with the worker idle.
        client.actNow("next");
        assertTrue(client.text(1).startsWith("2 / 2"), client.text(1));
        client.actNow("leader");
        assertEquals("Easy · результаты игроков\nПока нет результатов", client.text(2));
        client.actNow("link");
        assertTrue(client.text(0).endsWith("Аккаунт уже связан"), client.text(0));
        client.sendFinish(other.hash(), "Easy", 1000);
        waitFor(() -> !service.requests("POST", "/api/game/scores").isEmpty(), "the upload");
        assertTrue(downloadLine().startsWith("«Map 0» · Загрузка карты…"), downloadLine());
        assertFalse(Files.exists(mapDir(slow)));

        release(0);
        client.settle();
        assertEquals("«Map 0»: " + DONE, downloadLine());
        assertTrue(Files.isDirectory(mapDir(slow)));
        assertTrue(client.takeInstall());
    }

    /**
     * The download reads over a connection of its own: it takes no idle connection of the
     * worker's, whose next request would then pay a new connection's handshakes while the map
     * downloads, and its end closes none. The stand-in sees each connection as one peer.
     */
    @Test
    void theDownloadNeitherTakesNorClosesTheWorkersConnection() throws Exception {
        publish(true, false);
        storeSession("{\"accessToken\":\"token-of-ann\",\"username\":\"Ann\"}");
        service.accounts.add("token-of-ann", "Ann");
        start();
        client.act("open");
        client.act("leader");
        List<Request> before = service.requests();
        String worker = before.get(before.size() - 1).peer;

        client.actNow("install");
        waitFor(() -> !service.requests("GET", "/files/").isEmpty(), "the download's request");
        client.actNow("refresh");
        client.actNow("leader");
        List<Request> during = service.requests();
        during = during.subList(before.size(), during.size());
        release(0);
        client.settle();
        assertEquals("«Map 0»: " + DONE, downloadLine());
        client.act("leader");

        List<Request> sent = service.requests();
        String download = service.requests("GET", "/files/").get(0).peer;
        assertNotEquals(worker, download, "the download took the worker's idle connection");
        List<String> workers = sent.stream()
                                   .filter(r -> !r.path.startsWith("/files/"))
                                   .map(r -> r.peer)
                                   .distinct()
                                   .toList();
        assertEquals(List.of(worker), workers,
            "every request of the worker, before, during and after the download, over its one"
                + " connection: " + sent);
        assertTrue(during.stream().filter(r -> !r.path.startsWith("/files/")).count() >= 2,
            "the worker's requests while the map downloads: " + during);
    }

    @Test
    void queuedMapsInstallInOrderAndAFailureStaysShown() throws Exception {
        publish(true, false);
        publish(false, true);
        publish();
        start();
        for (int i = 0; i < 3; i++) {
            select(i);
            client.actNow("install");
        }
        waitFor(() -> downloadLine().equals("«Map 0» · Загрузка карты… · ещё 2"), downloadLine());
        release(0);
        client.settle();

        assertEquals("2 из 3 установлены · «Map 1»: Хеш карты не совпадает", downloadLine());
        assertTrue(Files.isDirectory(mapDir(maps.get(0))));
        assertFalse(Files.exists(mapDir(maps.get(1))));
        assertTrue(Files.isDirectory(mapDir(maps.get(2))));
        List<String> order = service.requests("GET", "/files/").stream().map(r -> r.path).toList();
        assertEquals(List.of("/files/map0.zip", "/files/map1.zip", "/files/map2.zip"), order);
    }

    @Test
    void anOutcomeStaysAFewSecondsOverTheNextMapsProgress() throws Exception {
        publish();
        publish(true, false);
        start();
        client.actNow("refresh");
        client.actNow("install");
        client.actNow("next");
        client.actNow("install");
        waitFor(() -> downloadLine().equals("«Map 0»: " + DONE), downloadLine());
        // Still shown while the next map downloads, until its time is up.
        Thread.sleep(300);
        client.settleWorker();
        assertEquals("«Map 0»: " + DONE, downloadLine());
        client.advanceWorker(5);
        waitFor(() -> downloadLine().startsWith("«Map 1» · Загрузка карты…"), downloadLine());
        release(1);
        client.settle();
        assertEquals("2 из 2 установлены · «Map 1»: " + DONE, downloadLine());
    }

    @Test
    void aMapQueuedBeingInstalledOrInstalledIsNotQueuedAgain() throws Exception {
        publish(true, false);
        publish();
        start();
        client.actNow("refresh");
        client.actNow("install");
        waitFor(() -> downloadLine().startsWith("«Map 0» · "), downloadLine());
        client.actNow("install");
        assertEquals("Карта уже загружается", notice());
        client.actNow("next");
        client.actNow("install");
        client.actNow("install");
        assertEquals("Карта уже в очереди", notice());
        release(0);
        client.settle();
        client.act("install");
        assertEquals("Карта уже установлена", notice());
        assertEquals(2, service.requests("GET", "/files/").size());
    }

    @Test
    void theQueueHoldsSixteenMaps() throws Exception {
        for (int i = 0; i < 18; i++) {
            publish(i == 0, false);
        }
        start();
        client.actNow("refresh");
        for (int i = 0; i < 18; i++) {
            client.actNow("install");
            if (i == 0) {
                waitFor(() -> downloadLine().startsWith("«Map 0» · "), downloadLine());
            }
            client.actNow("next");
        }
        assertEquals("Очередь загрузок заполнена", notice());
        release(0);
        client.settle();
        for (int i = 0; i < 17; i++) {
            assertTrue(Files.isDirectory(mapDir(maps.get(i))), "map " + i);
        }
        assertFalse(Files.exists(mapDir(maps.get(17))));
    }

    @Test
    void theMarkFollowsInstallsAndRemovals() throws Exception {
        publish();
        start();
        client.act("open");
        assertEquals("1 / 1   ·   Easy\nMap 0 — Band", client.text(1));
        client.act("install");
        assertEquals("1 / 1   ·   Easy   ·   установлена\nMap 0 — Band", client.text(1));
        client.act("remove");
        assertEquals("Нажмите «Удалить карту» ещё раз", notice());
        assertTrue(Files.isDirectory(mapDir(maps.get(0))));
        assertTrue(client.takeInstall(), "the install");
        client.act("remove");
        assertEquals("Карта удалена", notice());
        assertEquals("1 / 1   ·   Easy\nMap 0 — Band", client.text(1));
        assertFalse(Files.exists(mapDir(maps.get(0))));
        assertEquals(List.of("CustomLevels"), besideSongs());
        assertTrue(client.takeInstall(), "the removal is reported to the game");
        assertEquals("Quilora-" + maps.get(0).hash(), client.text(4));
        assertEquals("", client.text(4), "handed over once");
        assertFalse(client.takeInstall());
    }

    @Test
    void aSecondPressCountsOnlyForTheSameMapSoonAfterAndNoOtherActionBetween() throws Exception {
        publish();
        publish();
        start();
        client.act("open");
        client.act("install");
        client.act("next");
        client.act("install");
        Path first = mapDir(maps.get(0));
        Path second = mapDir(maps.get(1));

        client.act("remove");
        client.act("prev");
        client.act("remove");
        assertEquals("Нажмите «Удалить карту» ещё раз", notice(), "another map selected between");
        client.act("leader");
        client.act("remove");
        assertEquals("Нажмите «Удалить карту» ещё раз", notice(), "another action between");
        client.advance(6);
        client.act("remove");
        assertEquals("Нажмите «Удалить карту» ещё раз", notice(), "too late");
        assertTrue(Files.isDirectory(first));
        client.act("remove");
        assertEquals("Карта удалена", notice());
        assertFalse(Files.exists(first));
        assertTrue(Files.isDirectory(second));
    }

    @Test
    void aRemovalTouchesOnlyTheClientsOwnFolder() throws Exception {
        Zips.MapZip map = publish();
        start();
        client.act("open");
        Files.createDirectories(songs);
        // The same map under another name, one in upper case, and a link by our name.
        Path others = Files.createDirectories(songs.resolve("MyMap"));
        Files.writeString(others.resolve("Info.dat"), "mine");
        Files.createDirectories(songs.resolve("Quilora-" + map.hash().toUpperCase()));
        Path elsewhere = Files.createDirectories(temp.resolve("elsewhere"));
        Files.writeString(elsewhere.resolve("keep.dat"), "keep");
        Files.createSymbolicLink(mapDir(map), elsewhere);
        List<String> before = besideSongs();
        List<String> inside;
        try (Stream<Path> s = Files.list(songs)) {
            inside = s.map(p -> p.getFileName().toString()).sorted().toList();
        }

        client.act("remove");
        client.act("remove");
        assertEquals("Карта не установлена", notice());
        Files.delete(mapDir(map));
        client.act("remove");
        client.act("remove");
        assertEquals("Карта не установлена", notice());
        Files.createSymbolicLink(mapDir(map), elsewhere);

        assertEquals(before, besideSongs());
        try (Stream<Path> s = Files.list(songs)) {
            assertEquals(inside, s.map(p -> p.getFileName().toString()).sorted().toList());
        }
        assertEquals("keep", Files.readString(elsewhere.resolve("keep.dat")));
        assertFalse(client.takeInstall());
    }

    /**
     * A map waiting in the queue is not removed, even when a folder of its name is there (put
     * by hand after it was queued); nor is the map being downloaded.
     */
    @Test
    void aMapBeingDownloadedOrQueuedIsNotRemoved() throws Exception {
        Zips.MapZip first = publish(true, false);
        Zips.MapZip queued = publish();
        start();
        client.actNow("refresh");
        client.actNow("install");
        waitFor(() -> downloadLine().startsWith("«Map 0» · "), downloadLine());
        client.actNow("remove");
        assertEquals("Карта в очереди загрузок", notice(), "being downloaded");
        client.actNow("next");
        client.actNow("install");
        Files.createDirectories(mapDir(queued));
        client.actNow("remove");
        client.actNow("remove");
        assertEquals("Карта в очереди загрузок", notice(), "waiting in the queue");
        assertTrue(Files.isDirectory(mapDir(queued)));

        Files.delete(mapDir(queued));
        release(0);
        client.settle();
        assertTrue(Files.isDirectory(mapDir(first)));
        assertTrue(Files.isDirectory(mapDir(queued)));
    }

    @Test
    void whatAKilledRemovalLeftIsGoneAtTheNextStart() throws Exception {
        Zips.MapZip map = publish();
        // A kill after the rename: the map whole in the removal's staging folder.
        Path staged =
            Files.createDirectories(songs.getParent().resolve(".quilora-removed-" + map.hash()));
        Files.write(staged.resolve("song.ogg"), new byte[4096]);
        Files.createDirectories(songs);
        start();
        assertEquals(List.of("CustomLevels"), besideSongs());
    }
}

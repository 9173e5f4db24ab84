package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.Request;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The persisted score queue and its submission. */
class ScoresTest extends Scenario {
    private static final String A = "0123456789abcdef0123456789abcdef01234567";
    private static final String B = "89abcdef0123456789abcdef0123456789abcdef";

    @BeforeEach
    void levels() throws Exception {
        for (String hash : new String[] {A, B}) {
            service.catalogue.add(new JSONObject()
                                      .put("id", hash.substring(0, 4))
                                      .put("title", "T")
                                      .put("hash", hash));
        }
    }

    private void linked() throws Exception {
        storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\"}");
        service.accounts.add("t", "Ann");
        start();
    }

    private JSONArray storedQueue() throws Exception {
        JSONArray queue = new JSONObject(storedSession()).optJSONArray("queue");
        return queue == null ? new JSONArray() : queue;
    }

    private List<Request> uploads() {
        return service.requests("POST", "/api/game/scores");
    }

    @Test
    void aResultIsLookedUpUploadedAndShown() throws Exception {
        linked();
        client.finish(A.toUpperCase(), "ExpertPlus", 1234567);
        Request lookup = service.requests().get(0);
        assertEquals("GET /api/game/levels/" + A.toUpperCase(), lookup.toString());
        assertEquals(null, lookup.header("Authorization"));
        Request upload = uploads().get(0);
        assertEquals("{\"hash\":\"" + A.toUpperCase()
                + "\",\"difficulty\":\"ExpertPlus\",\"score\":1234567}",
            upload.text());
        assertEquals("Bearer t", upload.header("Authorization"));
        assertEquals("Ваш результат · #1 · 1234567", notice());
        assertEquals(0, storedQueue().length());
    }

    @Test
    void withoutAnAccountNothingChangesNotEvenTheFile() throws Exception {
        start();
        client.finish(A, "Easy", 5);
        assertFalse(Files.exists(sessionFile()));
        assertTrue(service.requests().isEmpty());
        assertEquals("Аккаунт не связан", client.text(0));
    }

    @ParameterizedTest
    @ValueSource(
        strings = {"0123456789abcdef0123456789abcdef0123456",
            "0123456789abcdef0123456789abcdef012345678", "g123456789abcdef0123456789abcdef01234567",
            "", " 123456789abcdef0123456789abcdef01234567"})
    void
    malformedHashesAreDropped(String hash) throws Exception {
        linked();
        client.finish(hash, "Easy", 5);
        assertEquals("{\"accessToken\":\"t\",\"username\":\"Ann\"}", storedSession());
        assertTrue(service.requests().isEmpty());
    }

    @Test
    void resultsWaitInOrderWhileTheServiceIsUnreachableAndSurviveARestart() throws Exception {
        linked();
        service.always("GET", "/api/game/levels/" + A, Reply.dropped());
        client.finish(A, "Easy", 10);
        assertTrue(notice().startsWith(FAILED), notice());
        service.clearScripts();
        service.always("POST", "/api/game/scores", Reply.status(500));
        client.finish(B, "Hard", 20);
        assertEquals("Сервис вернул HTTP 500", notice());
        JSONArray queue = storedQueue();
        assertEquals(2, queue.length());
        assertEquals(A, queue.getJSONObject(0).getString("hash"));
        assertEquals(B, queue.getJSONObject(1).getString("hash"));

        // The game restarts: a fresh client over the same files sends both at the next open.
        service.clearScripts();
        service.clearRequests();
        client.close();
        client = new Client();
        start();
        client.act("open");
        List<Request> sent = uploads();
        assertEquals(2, sent.size());
        assertTrue(sent.get(0).text().contains(A) && sent.get(1).text().contains(B));
        assertEquals("Ваш результат · #1 · 20", notice());
        assertEquals(0, storedQueue().length());
    }

    @Test
    void theQueueKeepsTheNewest64() throws Exception {
        linked();
        service.always("GET", "/api/game/levels/" + A, Reply.status(503));
        for (int i = 1; i <= 65; i++) {
            client.finish(A, "Easy", i);
        }
        JSONArray queue = storedQueue();
        assertEquals(64, queue.length());
        assertEquals(2, queue.getJSONObject(0).getInt("score"));
        assertEquals(65, queue.getJSONObject(63).getInt("score"));
    }

    @ParameterizedTest
    @ValueSource(ints = {400, 404, 409, 422})
    void settledRejectionsDropTheEntryWithoutANotice(int status) throws Exception {
        linked();
        client.act("link"); // sets a notice to compare against
        service.once("POST", "/api/game/scores", Reply.status(status));
        client.finish(A, "Easy", 5);
        assertEquals("Аккаунт уже связан", notice());
        assertEquals(0, storedQueue().length());
        assertEquals(1, uploads().size());
    }

    @Test
    void anUnknownLevelIsDroppedWithoutAnUpload() throws Exception {
        linked();
        client.finish("f".repeat(40), "Easy", 5);
        assertEquals(0, storedQueue().length());
        assertTrue(uploads().isEmpty());
    }

    @Test
    void unauthorizedEmptiesTheWholeSession() throws Exception {
        linked();
        service.always("GET", "/api/game/levels/" + B, Reply.status(503));
        client.finish(B, "Easy", 1);
        service.clearScripts();
        service.once("POST", "/api/game/scores", Reply.status(401));
        client.finish(A, "Easy", 2);
        assertEquals("Аккаунт не связан\nВойдите снова", client.text(0));
        assertSignedOut();
    }

    @Test
    void threeAcceptedEntriesLeaveTheLastOnesRank() throws Exception {
        storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\",\"queue\":["
            + "{\"hash\":\"" + A + "\",\"difficulty\":\"Easy\",\"score\":7},"
            + "{\"hash\":\"" + B + "\",\"difficulty\":\"Easy\",\"score\":8},"
            + "{\"hash\":\"" + A + "\",\"difficulty\":\"Hard\",\"score\":9}]}");
        service.accounts.add("t", "Ann");
        start();
        client.act("refresh");
        assertEquals(3, uploads().size());
        assertEquals("Ваш результат · #1 · 9", notice());
    }

    @ParameterizedTest
    @ValueSource(strings = {"{\"score\":5}", "{\"rank\":1.5,\"score\":5}",
                     "{\"rank\":1,\"score\":\"5\"}", "{\"rank\":null,\"score\":5}"})
    void
    anAnswerWithoutAnIntegerRankAndScoreKeepsTheEntryForTheNextFlush(String answer)
        throws Exception {
        linked();
        service.once("POST", "/api/game/scores", Reply.json(answer));
        client.finish(A, "Easy", 5);
        assertTrue(notice().startsWith(FAILED), notice());
        assertEquals(1, storedQueue().length());
        client.act("refresh");
        assertEquals(0, storedQueue().length());
        assertEquals(2, uploads().size());
    }

    @Test
    void damagedEntriesDoNotBlockTheQueue() throws Exception {
        storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\",\"queue\":[5,{\"score\":1},"
            + "{\"hash\":\"" + A + "\",\"difficulty\":\"Easy\",\"score\":3}]}");
        service.accounts.add("t", "Ann");
        start();
        client.act("refresh");
        assertEquals(1, uploads().size());
        assertEquals(0, storedQueue().length());
    }

    @Test
    void aQueueThatIsNotAnArrayIsReplacedByTheNextResult() throws Exception {
        storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\",\"queue\":\"broken\"}");
        service.accounts.add("t", "Ann");
        start();
        service.always("POST", "/api/game/scores", Reply.status(503));
        client.finish(A, "Easy", 3);
        assertEquals(1, storedQueue().length());
    }

    // ---- Results left in the pending-results log by a run that ended early -------------------

    private static final String LINKED = "{\"accessToken\":\"t\",\"username\":\"Ann\"}";
    private static final String LINKED_WITH_1 = "{\"accessToken\":\"t\",\"username\":\"Ann\","
        + "\"queue\":[{\"hash\":\"" + A + "\",\"difficulty\":\"Easy\",\"score\":1}]}";

    static Stream<Arguments> leftResults() {
        return Stream.of(
            // Killed before the queueing unit ran: queued at start-up, in order.
            Arguments.of("unqueued", LINKED, List.of("R1", "R2"), List.of(1, 2)),
            // Killed after the session was saved with result 1, before the log was emptied.
            Arguments.of("already stored", LINKED_WITH_1, List.of("R1", "MARK"), List.of(1)),
            Arguments.of(
                "stored, then one more", LINKED_WITH_1, List.of("R1", "MARK", "R2"), List.of(1, 2)),
            // Killed before the save that the mark announced took place.
            Arguments.of("save never happened", LINKED, List.of("R1", "OTHER MARK"), List.of(1)),
            Arguments.of("a line cut short", LINKED, List.of("R1", "TORN", "R2"), List.of(1, 2)),
            Arguments.of("no account", "{}", List.of("R1"), List.of()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("leftResults")
    void resultsLeftInTheLogAreQueuedOnceAtStartUp(
        String name, String stored, List<String> log, List<Integer> expected) throws Exception {
        service.always("POST", "/api/game/scores", Reply.status(503));
        storeSession(stored);
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        for (String piece : log) {
            String line;
            if (piece.startsWith("R")) {
                line = "{\"hash\":\"" + A
                    + "\",\"difficulty\":\"Easy\",\"score\":" + piece.substring(1) + "}";
            } else if (piece.equals("TORN")) {
                line = "{\"hash\":\"" + A.substring(0, 10);
            } else {
                String sha = hex(MessageDigest.getInstance("SHA-1").digest(
                    (piece.equals("MARK") ? stored : "{}").getBytes(StandardCharsets.UTF_8)));
                line = "{\"upto\":" + bytes.size() + ",\"sha1\":\"" + sha + "\"}";
            }
            bytes.write(("\n" + line).getBytes(StandardCharsets.UTF_8));
        }
        Path results = sessionFile().resolveSibling("results.log");
        Files.write(results, bytes.toByteArray());
        start();
        assertEquals(expected, KillRun.queuedScores(files));
        if (expected.isEmpty()) {
            assertEquals(stored, storedSession());
        }
        // A second start finds the same queue: nothing is taken in twice.
        client.close();
        client = new Client();
        start();
        assertEquals(expected, KillRun.queuedScores(files));
    }

    @Test
    void thePendingResultsLogStaysSmall() throws Exception {
        linked();
        service.always("GET", "/api/game/levels/" + A, Reply.status(503));
        long largest = 0;
        for (int i = 1; i <= 250; i++) {
            client.finish(A, "Easy", i);
            largest = Math.max(largest, logSize());
        }
        assertTrue(largest < 20000, "largest log: " + largest + " bytes");
        assertEquals(64, storedQueue().length());
    }

    // ---- A results log that fails ------------------------------------------------------------

    /** The results log of an earlier build. */
    private Path legacyLog() {
        return sessionFile().resolveSibling("results.log");
    }

    /** The results log's files, oldest first. */
    private List<Path> logFiles() throws IOException {
        try (Stream<Path> entries = Files.list(sessionFile().getParent())) {
            return entries.filter(p -> p.getFileName().toString().matches("results-[0-9]+\\.log"))
                .sorted(Comparator.comparingLong(
                    p -> Long.parseLong(p.getFileName().toString().replaceAll("[^0-9]", ""))))
                .collect(Collectors.toList());
        }
    }

    /** The file of the results log that results are appended to now. */
    private Path resultsLog() throws IOException {
        List<Path> files = logFiles();
        return files.get(files.size() - 1);
    }

    private long logSize() throws IOException {
        long size = 0;
        for (Path file : logFiles()) {
            size += Files.size(file);
        }
        return size;
    }

    /** A fresh client over the same folders, as after the game was closed. */
    private void restart() throws Exception {
        client.close();
        client = new Client();
        start();
    }

    /**
     * Results accepted while the log works, then the log's writes fail (the log grew past the
     * process's file-size limit, or nothing can be written to it at all) and one more result is
     * accepted and one queued while the service is down: after a restart the queue holds just
     * that one, and "open" sends it once.
     */
    @ParameterizedTest(name = "writes fail {0}")
    @ValueSource(strings = {"past the log's size", "always"})
    void acceptedResultsAreNotQueuedAgainAfterTheLogFailed(String when) throws Exception {
        linked();
        for (int i = 1; i <= 20; i++) {
            client.finish(A, "Easy", i);
        }
        assertEquals(20, uploads().size());
        client.resultLogLimit(when.equals("always") ? 0 : Files.size(resultsLog()));
        client.finish(A, "Easy", 21);
        assertEquals(21, uploads().size());
        assertEquals("Ваш результат · #1 · 21", notice());
        service.always("POST", "/api/game/scores", Reply.status(503));
        client.finish(A, "Easy", 999);
        assertEquals("Сервис вернул HTTP 503", notice());
        assertEquals(List.of(999), KillRun.queuedScores(files));

        restart();
        assertEquals(List.of(999), KillRun.queuedScores(files));
        service.clearScripts();
        service.clearRequests();
        client.act("open");
        assertEquals(1, uploads().size());
        assertTrue(uploads().get(0).text().contains("\"score\":999"), uploads().get(0).text());
        assertEquals(List.of(), KillRun.queuedScores(files));
    }

    /**
     * Results whose log appends failed while the service was down are kept by the session alone;
     * once a save could start a new log, results that come after it are on storage again the
     * moment finish returns, whatever the worker does next.
     */
    @Test
    void aFailingLogKeepsNewResultsAndTheirOrder() throws Exception {
        linked();
        service.always("POST", "/api/game/scores", Reply.status(503));
        client.finish(A, "Easy", 1);
        client.resultLogLimit(Files.size(resultsLog()));
        client.finish(A, "Easy", 2);
        client.finish(B, "Hard", 3);
        assertEquals(List.of(1, 2, 3), KillRun.queuedScores(files));
        restart();
        assertEquals(List.of(1, 2, 3), KillRun.queuedScores(files));
        service.clearScripts();
        service.clearRequests();
        client.act("open");
        assertEquals(3, uploads().size());
        restart();
        client.act("open");
        assertEquals(3, uploads().size(), "nothing is sent twice");
    }

    /**
     * Start-up fails on a damaged session file before it gets to the log, and another account is
     * linked: the results that the log kept from the account before are not sent under it, then
     * or after a restart.
     */
    @Test
    void resultsOfAnEarlierAccountAreNotSentUnderOneLinkedLater() throws Exception {
        linked();
        service.always("POST", "/api/game/scores", Reply.status(503));
        client.finish(A, "Easy", 7);
        assertEquals(List.of(7), KillRun.queuedScores(files));
        client.close();
        Files.writeString(sessionFile(), "{\"accessToken\":\"t\",\"user");
        service.clearScripts();
        service.clearRequests();

        client = new Client();
        start();
        assertTrue(notice().startsWith(FAILED), notice());
        linkAs("Bea");
        assertEquals("Игрок · Bea\nАккаунт связан", client.text(0));
        client.act("open");
        restart();
        client.act("open");
        assertEquals(List.of(), uploads());
        assertEquals(List.of(), KillRun.queuedScores(files));
    }

    /**
     * The log could not be opened at start-up (here it is a folder then), and an earlier run's log
     * is in place by the first save: its results, which the stored session reflects, are not
     * queued again at the next start.
     */
    @Test
    void aLogThatCouldNotBeOpenedAtStartUpIsNotReplayedLater() throws Exception {
        storeSession(LINKED_WITH_1);
        service.accounts.add("t", "Ann");
        Files.createDirectories(legacyLog());
        start();
        Files.deleteIfExists(legacyLog());
        String accepted = "\n{\"hash\":\"" + A + "\",\"difficulty\":\"Easy\",\"score\":9}";
        String mark = "\n{\"upto\":" + accepted.length() + ",\"sha1\":\""
            + hex(MessageDigest.getInstance("SHA-1").digest(
                LINKED_WITH_1.getBytes(StandardCharsets.UTF_8)))
            + "\"}";
        Files.writeString(legacyLog(), accepted + mark);
        client.act("open");
        assertEquals(1, uploads().size());
        assertEquals(List.of(), KillRun.queuedScores(files));
        restart();
        client.act("open");
        assertEquals(1, uploads().size(), "the earlier run's accepted result is not sent again");
        assertEquals(List.of(), KillRun.queuedScores(files));
    }

    /**
     * A result played while no account is linked, or under an account that then signed out, is
     * never sent under an account linked later, also when the log fails its writes from then on.
     */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"unlinked", "signed out"})
    void resultsPlayedBeforeALinkingStayUnsent(String before) throws Exception {
        if (before.equals("unlinked")) {
            start();
            client.finish(A, "Easy", 4);
        } else {
            linked();
            service.always("POST", "/api/game/scores", Reply.status(503));
            client.finish(A, "Easy", 4);
            client.act("logout");
            service.clearScripts();
            service.clearRequests();
        }
        client.resultLogLimit(Files.size(resultsLog()));
        linkAs("Bea");
        assertEquals("Игрок · Bea\nАккаунт связан", client.text(0));
        restart();
        client.act("open");
        assertEquals(List.of(), uploads());
        assertEquals(List.of(), KillRun.queuedScores(files));
    }

    // ---- The results log's sync thread ------------------------------------------------------

    /**
     * A result appended while the sync thread has taken its wake-up but not yet cleared the dirty
     * flag: its wake-up is spent on a round with nothing left to sync. A later result must still
     * wake the thread and reach storage.
     */
    @Test
    void aResultAppendedWhileTheSyncStartsLeavesTheThreadWakeable() throws Exception {
        CountDownLatch paused = new CountDownLatch(1);
        AtomicBoolean release = new AtomicBoolean(false);
        AtomicBoolean pauseNext = new AtomicBoolean(false);
        AtomicInteger parks = new AtomicInteger();
        client.syncCheckpoint(point -> {
            if (point.equals("park")) {
                parks.incrementAndGet();
            } else if (pauseNext.getAndSet(false)) {
                paused.countDown();
                // Sleeps, not a latch: a latch parks, and would spend a wake-up meant for the loop.
                while (!release.get()) {
                    try {
                        Thread.sleep(1);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                        return;
                    }
                }
            }
        });
        start(); // no account: results go to the log and nowhere else
        pauseNext.set(true);
        client.sendFinish(A, "Easy", 1);
        assertTrue(paused.await(10, TimeUnit.SECONDS), "the sync thread reached its sync");

        int before = parks.get();
        client.sendFinish(A, "Easy", 2); // in the window
        release.set(true);
        // The thread syncs results 1 and 2, then parks until woken. Given a wake-up for result 2,
        // it parks twice (the first park spends that wake-up); without one it parks once and
        // this wait ends at its bound.
        long end = System.nanoTime() + 2_000_000_000L;
        while (parks.get() < before + 2 && System.nanoTime() < end) {
            Thread.sleep(1);
        }

        client.sendFinish(A, "Easy", 3);
        end = System.nanoTime() + 10_000_000_000L;
        while (!client.synced() && System.nanoTime() < end) {
            Thread.sleep(1);
        }
        assertTrue(client.synced(), "result 3 never reached storage");
    }

    private static String hex(byte[] bytes) {
        StringBuilder text = new StringBuilder();
        for (byte b : bytes) {
            text.append(String.format("%02x", b));
        }
        return text.toString();
    }
}

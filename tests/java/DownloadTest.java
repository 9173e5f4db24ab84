package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.Request;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.function.Consumer;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.Named;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The install action, driven through the entry operations against the stand-in service. */
class DownloadTest extends Scenario {
    private static final String LOADING = "Загрузка карты…";
    /** The download line: the map's title, then its progress or its outcome. */
    private static final String PROGRESS = "«Song» · ";
    private static final String LINE = "«Song»: ";
    private static final String DONE = LINE + "Карта доступна в Solo → Custom Levels";
    private static final String TOO_BIG = "Архив слишком большой";
    private static final long LIMIT = 100663296L;

    /** Puts {@code map} in the catalogue and its archive at {@code url}; returns the record. */
    private JSONObject publish(Zips.MapZip map, String url, Reply reply) throws Exception {
        JSONObject record =
            new JSONObject()
                .put("id", service.catalogue.size() + 1)
                .put("title", "Song")
                .put("artist", "Band")
                .put("hash", map.hash())
                .put("downloadUrl", url)
                .put("difficulties", new JSONArray().put(new JSONObject().put("name", "Easy")));
        service.catalogue.add(record);
        synchronized (service.archives) {
            service.archives.put(url, reply);
        }
        return record;
    }

    private JSONObject publish(Zips.MapZip map, String url) throws Exception {
        return publish(map, url, Reply.bytes(200, map.zip()));
    }

    private void openAndInstall() {
        start();
        client.act("open");
        client.act("install");
    }

    private Path mapDir(Zips.MapZip map) {
        return songs.resolve("Quilora-" + map.hash());
    }

    private List<String> downloads() {
        return service.requests()
            .stream()
            .map(r -> r.method + " " + r.path)
            .filter(r -> !r.startsWith("GET /api/"))
            .toList();
    }

    /** The custom-levels folder holds exactly these maps, and nothing is staged beside it. */
    private void assertInstalled(Zips.MapZip... maps) throws IOException {
        List<String> expected = new ArrayList<>();
        for (Zips.MapZip m : maps) {
            expected.add("Quilora-" + m.hash());
        }
        List<String> found = new ArrayList<>();
        if (Files.exists(songs)) {
            try (Stream<Path> s = Files.list(songs)) {
                s.forEach(p -> found.add(p.getFileName().toString()));
            }
        }
        assertEquals(expected.stream().sorted().toList(), found.stream().sorted().toList());
        if (!Files.exists(songs.getParent())) {
            return;
        }
        try (Stream<Path> beside = Files.list(songs.getParent())) {
            assertEquals(
                List.of("CustomLevels"), beside.map(p -> p.getFileName().toString()).toList());
        }
    }

    /**
     * The staging folder is synced before its rename: a file system that refuses to sync folders
     * as an invalid request has nothing to wait for, and the map installs; any other failure of
     * that sync fails the install and leaves nothing.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"Invalid argument, true", "Bad file descriptor, true", "Input/output error, false"})
    void aStagingFolderSyncRefusedAsUnsupportedCountsAsDone(String failure, boolean installs)
        throws Exception {
        Zips.MapZip map = new Zips.MapZip();
        publish(map, "/files/one.zip");
        start();
        client.act("open");
        client.folderSyncFailure(failure);
        client.act("install");
        if (installs) {
            assertEquals(DONE, notice());
            assertInstalled(map);
        } else {
            assertEquals(LINE + failure, notice());
            assertInstalled();
        }
    }

    @Test
    void installsTheSelectedMapAndReportsItOnce() throws Exception {
        Zips.MapZip map = new Zips.MapZip();
        publish(map, "/files/one.zip");
        openAndInstall();

        assertEquals("Аккаунт не связан\n" + DONE, client.text(0));
        assertInstalled(map);
        for (Zips.Entry e : map.entries()) {
            String name = new String(e.name(), StandardCharsets.UTF_8);
            assertArrayEquals(e.data(), Files.readAllBytes(mapDir(map).resolve(name)), name);
        }
        assertTrue(client.takeInstall());
        assertFalse(client.takeInstall());

        assertEquals(List.of("GET /files/one.zip"), downloads());
        Request download = service.requests("GET", "/files/").get(0);
        assertNull(download.header("Authorization"));
        assertEquals("QuiloraRuvud-Quest/0.1", download.header("User-Agent"));
    }

    /**
     * Leaves what an install cut short by a kill leaves beside the custom-levels folder (a staging
     * folder with a partly written file, one with a subfolder), next to things that are not ours
     * and must stay: other folders and files, a ".quilora-" file, and a ".quilora-" link to a
     * folder elsewhere. Returns the names that must stay.
     */
    private List<String> leaveStagingBehind() throws IOException {
        Path beside = Files.createDirectories(songs.getParent());
        Path cut = Files.createDirectory(beside.resolve(".quilora-4711"));
        Files.write(cut.resolve("song.ogg"), new byte[4096]);
        Files.createDirectories(beside.resolve(".quilora-99").resolve("inner"));
        Files.createDirectories(beside.resolve("quilora-keep"));
        Files.writeString(beside.resolve(".quilora-note.txt"), "mine");
        Path elsewhere = Files.createDirectories(temp.resolve("elsewhere"));
        Files.writeString(elsewhere.resolve("keep.dat"), "keep");
        Files.createSymbolicLink(beside.resolve(".quilora-link"), elsewhere);
        return List.of(".quilora-link", ".quilora-note.txt", "quilora-keep");
    }

    private List<String> besideSongs() throws IOException {
        try (Stream<Path> beside = Files.list(songs.getParent())) {
            return beside.map(p -> p.getFileName().toString())
                .filter(n -> !n.equals("CustomLevels"))
                .sorted()
                .toList();
        }
    }

    /**
     * Only the start-up sweeps: an install leaves every other staging folder alone, as one may be
     * a removal's under way on the worker.
     */
    @Test
    void leftoverStagingFoldersAreRemovedAtStartUpOnly() throws Exception {
        List<String> keep = leaveStagingBehind();
        start();
        assertEquals(keep, besideSongs());
        assertEquals("keep", Files.readString(temp.resolve("elsewhere").resolve("keep.dat")));

        Files.delete(songs.getParent().resolve(".quilora-link"));
        Files.delete(songs.getParent().resolve(".quilora-note.txt"));
        keep = leaveStagingBehind();
        Zips.MapZip map = new Zips.MapZip();
        publish(map, "/files/one.zip");
        client.act("open");
        client.act("install");
        assertEquals("Аккаунт не связан\n" + DONE, client.text(0));
        List<String> staged = new ArrayList<>(keep);
        staged.addAll(List.of(".quilora-4711", ".quilora-99"));
        assertEquals(staged.stream().sorted().toList(), besideSongs());
        assertTrue(Files.isDirectory(mapDir(map)));
    }

    @Test
    void showsTheLoadingNoticeWhileDownloading() throws Exception {
        Zips.MapZip map = new Zips.MapZip();
        byte[] zip = map.zip();
        // The body waits until the test has seen the notice.
        CountDownLatch release = new CountDownLatch(1);
        Reply held = Reply.status(200);
        held.length = zip.length;
        held.stream = () -> {
            try {
                release.await();
            } catch (InterruptedException e) {
                throw new InterruptedIOException();
            }
            return new ByteArrayInputStream(zip);
        };
        publish(map, "/files/slow.zip", held);
        start();
        client.act("open");
        client.send("install", "");
        long end = System.nanoTime() + 60_000_000_000L;
        while (!client.text(0).endsWith(LOADING) && System.nanoTime() < end) {
            Thread.sleep(5);
        }
        assertEquals("Аккаунт не связан\n" + PROGRESS + LOADING, client.text(0));
        assertFalse(client.takeInstall(), "not installed before the download ends");
        release.countDown();
        client.settle();
        assertEquals(DONE, notice());
        assertTrue(client.takeInstall());
    }

    /** A map whose song is {@code size} bytes of noise, so that its archive is about that large. */
    private static Zips.MapZip mapOfSize(int size) {
        byte[] song = new byte[size];
        new Random(size).nextBytes(song);
        Zips.MapZip map = new Zips.MapZip();
        map.put(Zips.stored("song.ogg", song));
        return map;
    }

    /**
     * The notices shown from the start of the download to the end of {@code install}, each once,
     * in order, sampled from the published text.
     */
    private List<String> noticesDuringInstall() throws Exception {
        List<String> seen = new ArrayList<>();
        client.send("install", "");
        long end = System.nanoTime() + 60_000_000_000L;
        do {
            String shown = notice();
            boolean begun = !seen.isEmpty() || shown.startsWith(PROGRESS + LOADING);
            if (begun && (seen.isEmpty() || !seen.get(seen.size() - 1).equals(shown))) {
                seen.add(shown);
            }
            Thread.sleep(2);
        } while (!notice().startsWith(LINE) && System.nanoTime() < end);
        client.settle();
        seen.add(notice());
        return seen;
    }

    @ParameterizedTest(name = "chunked: {0}")
    @ValueSource(booleans = {false, true})
    void theAmountReceivedShowsWhileDownloading(boolean chunked) throws Exception {
        Zips.MapZip map = mapOfSize(2 << 20);
        byte[] zip = map.zip();
        assertTrue(zip.length >= 2 << 20 && zip.length < (2 << 20) + 100_000, "2,0 MiB");
        Reply reply = Reply.bytes(200, zip).rate(1 << 20);
        reply.chunked = chunked;
        publish(map, "/files/big.zip", reply);
        start();
        client.act("open");
        long started = System.nanoTime();
        List<String> seen = noticesDuringInstall();
        double seconds = (System.nanoTime() - started) / 1e9;

        Pattern figure = Pattern.compile(Pattern.quote(PROGRESS + LOADING + " ") + "(\\d+),(\\d)"
            + (chunked ? "" : " из 2,0") + " МБ");
        assertEquals(PROGRESS + LOADING, seen.get(0), "the bare notice first: " + seen);
        assertEquals(DONE, seen.get(seen.size() - 1), seen::toString);
        List<String> figures = seen.subList(1, seen.size() - 1);
        assertFalse(figures.isEmpty(), "no amount shown: " + seen);
        int last = 0;
        for (String text : figures) {
            Matcher m = figure.matcher(text);
            assertTrue(m.matches(), text);
            int tenths = Integer.parseInt(m.group(1)) * 10 + Integer.parseInt(m.group(2));
            assertTrue(tenths > last && tenths <= 20, seen::toString);
            last = tenths;
        }
        // Shown at most every 0.25 s.
        assertTrue(figures.size() <= seconds / 0.25 + 1, seen + " in " + seconds + " s");
        assertInstalled(map);
    }

    /** The amount as the status line shows it, from the bytes received and the declared size. */
    @ParameterizedTest
    @CsvSource(delimiter = '|',
        value = {"0         | -1       | Загрузка карты…", "104857    | 50331648 | Загрузка карты…",
            "104858    | -1       | Загрузка карты… 0,1 МБ",
            "1048575   | -1       | Загрузка карты… 0,9 МБ",
            "1048576   | 0        | Загрузка карты… 1,0 МБ",
            "13055795  | 50331648 | Загрузка карты… 12,4 из 48,0 МБ",
            "1048576   | 50331647 | Загрузка карты… 1,0 из 47,9 МБ",
            "100663296 | 100663296 | Загрузка карты… 96,0 из 96,0 МБ"})
    void
    theAmountIsInMibRoundedDown(long bytes, long declared, String expected) {
        assertEquals(expected, Download.progress(bytes, declared));
    }

    // ---- A broken download goes on where it stopped -------------------------------------------

    /** An archive of about 256 KiB whose answers carry a strong validator and serve ranges. */
    private Reply resumable(byte[] zip, long... cutsAtTenths) {
        Reply reply = Reply.bytes(200, zip).header("ETag", "\"v1\"");
        reply.ranges = true;
        for (long tenths : cutsAtTenths) {
            reply.cuts.add(zip.length * tenths / 10);
        }
        return reply;
    }

    private List<Request> gets(String path) {
        return service.requests("GET", path);
    }

    @Test
    void aBodyCutTwiceGoesOnWhereItStoppedAndInstalls() throws Exception {
        Zips.MapZip map = mapOfSize(256 << 10);
        byte[] zip = map.zip();
        publish(map, "/files/cut.zip", resumable(zip, 3, 7));
        openAndInstall();
        assertEquals(DONE, notice());
        assertInstalled(map);
        assertTrue(client.takeInstall());
        List<Request> gets = gets("/files/cut.zip");
        assertEquals(3, gets.size());
        assertEquals("identity", gets.get(0).header("Accept-Encoding"));
        assertNull(gets.get(0).header("Range"));
        long previous = 0;
        for (int i = 1; i < 3; i++) {
            Request resume = gets.get(i);
            assertEquals("identity", resume.header("Accept-Encoding"));
            assertEquals("\"v1\"", resume.header("If-Range"));
            Matcher range = Pattern.compile("bytes=(\\d+)-").matcher(resume.header("Range"));
            assertTrue(range.matches(), resume.header("Range"));
            long from = Long.parseLong(range.group(1));
            long cut = zip.length * (i == 1 ? 3 : 7) / 10;
            assertTrue(from > previous && from <= cut, from + " after a cut at " + cut);
            previous = from;
        }
    }

    /**
     * A cut that cannot be resumed ends the install as it did without resuming: the service
     * ignores the range (200), serves it under another validator or in another encoding, cuts a
     * fourth time, or gave no strong validator to begin with.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"ignores ranges, 2", "another validator, 2", "a gzip range, 2",
        "a list of encodings, 2", "a fourth cut, 4", "a weak validator, 1", "no validator, 1"})
    void
    aCutThatCannotBeResumedFailsAsTheCutDid(String how, int requests) throws Exception {
        Zips.MapZip map = mapOfSize(256 << 10);
        byte[] zip = map.zip();
        // The same cut where nothing is resumed, for the notice that it gives.
        Reply plain = Reply.bytes(200, zip);
        plain.cutAfter = zip.length * 3 / 10;
        publish(map, "/files/cut.zip", plain);
        start();
        client.act("open");
        client.act("install");
        String cutNotice = notice();
        assertTrue(cutNotice.startsWith(LINE), cutNotice);

        Reply reply = resumable(zip, 3);
        switch (how) {
            case "ignores ranges" -> reply.ranges = false;
            case "another validator" -> reply.laterEtag = "\"v2\"";
            case "a gzip range" -> reply.laterHeaders.put("Content-Encoding", "gzip");
            case "a list of encodings" ->
                reply.laterHeaders.put("Content-Encoding", "identity, gzip");
            case "a fourth cut" -> reply.cuts.addAll(List.of(zip.length * 5L / 10,
                    zip.length * 7L / 10, zip.length * 9L / 10));
            case "a weak validator" -> reply.header("ETag", "W/\"v1\"");
            default -> reply.headers.remove("ETag");
        }
        synchronized (service.archives) {
            service.archives.put("/files/cut.zip", reply);
        }
        service.clearRequests();
        client.act("install");
        assertEquals(cutNotice, notice());
        assertEquals(requests, gets("/files/cut.zip").size());
        assertInstalled();
        assertFalse(client.takeInstall());
    }

    /**
     * A first answer in an encoding the client does not undo is refused at once, not read as a
     * damaged archive; "identity" named outright is the file's own bytes.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"gzip, false", "GZIP, false", "'identity, br', false", "identity, true",
        "' Identity ', true"})
    void
    aFirstAnswerInAnotherEncodingFailsWithItsOwnNotice(String encoding, boolean installs)
        throws Exception {
        Zips.MapZip map = mapOfSize(64 << 10);
        publish(map, "/files/encoded.zip",
            Reply.bytes(200, map.zip()).header("Content-Encoding", encoding));
        openAndInstall();
        if (installs) {
            assertEquals(DONE, notice());
            assertInstalled(map);
        } else {
            assertEquals(LINE + ResumingBody.ENCODED, notice());
            assertInstalled();
            assertEquals(1, gets("/files/encoded.zip").size());
        }
    }

    /** A body ended by the stall rule goes on where it stopped too. */
    @Test
    void aStalledBodyGoesOnWhereItStopped() throws Exception {
        Zips.MapZip map = mapOfSize(256 << 10);
        byte[] zip = map.zip();
        Reply reply = resumable(zip);
        // The first answer sends a third of the archive, then next to nothing.
        reply.stallAt = zip.length / 3;
        publish(map, "/files/stall.zip", reply);
        client.stallRule(WINDOW_MILLIS, WINDOW_BYTES);
        start();
        client.act("open");
        client.act("install");
        assertEquals(DONE, notice());
        assertInstalled(map);
        assertEquals(2, gets("/files/stall.zip").size());
    }

    // ---- A body that trickles: the stall rule, on a shortened window ----------------------------

    /** The stall window of these tests, and the bytes it asks for: 32 KiB per 30 s, scaled. */
    private static final long WINDOW_MILLIS = 3000;
    private static final long WINDOW_BYTES = 32768 * WINDOW_MILLIS / 30000;

    @Test
    void aTricklingDownloadTimesOutAndTheNextActionIsServed() throws Exception {
        Zips.MapZip map = mapOfSize(64 << 10);
        publish(map, "/files/trickle.zip", Reply.bytes(200, map.zip()).rate(100));
        client.stallRule(WINDOW_MILLIS, WINDOW_BYTES);
        start();
        client.act("open");
        long started = System.nanoTime();
        client.send("install", "");
        client.send("leader", "");
        client.settle();
        double seconds = (System.nanoTime() - started) / 1e9;

        assertEquals(LINE + "Read timed out", notice());
        assertTrue(seconds >= WINDOW_MILLIS / 1000.0, "failed before a window ended: " + seconds);
        assertTrue(seconds < 60, "took " + seconds + " s");
        assertFalse(client.takeInstall());
        assertInstalled();
        assertEquals("Easy · результаты игроков\nПока нет результатов", client.text(2),
                "the action queued behind the download");
    }

    @Test
    void aSlowSteadyDownloadStillInstalls() throws Exception {
        Zips.MapZip map = mapOfSize(30 << 10);
        byte[] zip = map.zip();
        publish(map, "/files/slow.zip", Reply.bytes(200, zip).rate(4096));
        client.stallRule(WINDOW_MILLIS, WINDOW_BYTES);
        start();
        client.act("open");
        long started = System.nanoTime();
        client.act("install");
        double seconds = (System.nanoTime() - started) / 1e9;

        assertEquals(DONE, notice());
        assertInstalled(map);
        assertTrue(seconds > 2 * WINDOW_MILLIS / 1000.0,
                "the download should span two windows: " + zip.length + " bytes in " + seconds + " s");
    }

    @Test
    void twoInstallsBeforeATakeAreReportedOnce() throws Exception {
        Zips.MapZip first = new Zips.MapZip();
        Zips.MapZip second = new Zips.MapZip();
        second.put(Zips.stored("extra.png", Zips.utf8("different map")));
        second.sets.get(1).add("Expert.dat");
        publish(first, "/files/first.zip");
        publish(second, "/files/second.zip");
        openAndInstall();
        client.act("next");
        client.act("install");

        assertInstalled(first, second);
        assertTrue(client.takeInstall());
        assertFalse(client.takeInstall());
    }

    @Test
    void anInstalledMapIsNotDownloadedAgain() throws Exception {
        Zips.MapZip map = new Zips.MapZip();
        publish(map, "/files/one.zip");
        openAndInstall();
        assertTrue(client.takeInstall());

        client.act("install");

        assertEquals("Карта уже установлена", notice());
        assertFalse(client.takeInstall());
        assertEquals(List.of("GET /files/one.zip"), downloads());
        assertInstalled(map);
    }

    @Test
    void emptyCatalogueChangesNothing() throws Exception {
        start();
        client.act("open");
        String[] before = {client.text(0), client.text(1), client.text(2), client.text(3)};
        int requests = service.requests().size();

        client.act("install");

        assertArrayEquals(
            before, new String[] {client.text(0), client.text(1), client.text(2), client.text(3)});
        assertEquals(requests, service.requests().size());
        assertFalse(client.takeInstall());
        assertFalse(Files.exists(songs));
    }

    /** Changes of the download that fail it, each with the notice shown after it. */
    static Stream<Arguments> failures() {
        return Stream.of(
            Arguments.of(Named.<Consumer<Reply>>of("declared length one byte over the limit",
                             r -> r.declaredLength = LIMIT + 1),
                LINE + TOO_BIG),
            Arguments.of(Named.<Consumer<Reply>>of("redirect to the archive",
                             r -> {
                                 r.status = 302;
                                 r.header("Location", "/files/one.zip");
                             }),
                LINE + "Сервис вернул HTTP 302"),
            Arguments.of(Named.<Consumer<Reply>>of("server error", r -> r.status = 503),
                LINE + "Сервис вернул HTTP 503"),
            Arguments.of(Named.<Consumer<Reply>>of("body cut short", r -> r.cutAfter = 200), null),
            Arguments.of(Named.<Consumer<Reply>>of("chunked body cut short",
                             r -> {
                                 r.chunked = true;
                                 r.cutAfter = 300;
                             }),
                null),
            Arguments.of(
                Named.<Consumer<Reply>>of("connection dropped", r -> r.drop = true), null));
    }

    @ParameterizedTest
    @MethodSource("failures")
    void failedDownloadsInstallNothing(Consumer<Reply> change, String expected) throws Exception {
        Zips.MapZip map = new Zips.MapZip();
        Reply reply = Reply.bytes(200, map.zip());
        change.accept(reply);
        publish(map, "/files/two.zip", reply);
        synchronized (service.archives) {
            service.archives.put("/files/one.zip", Reply.bytes(200, map.zip()));
        }
        openAndInstall();

        if (expected != null) {
            assertEquals(expected, notice());
        } else {
            assertTrue(notice().startsWith(LINE), notice());
        }
        assertFalse(client.takeInstall());
        assertInstalled();
        // The platform may retry a dropped request once; a redirect is never followed.
        assertFalse(downloads().isEmpty());
        assertTrue(
            downloads().stream().allMatch("GET /files/two.zip" ::equals), downloads()::toString);
    }

    @Test
    void declaredLengthOfExactlyTheLimitPassesTheGuard() throws Exception {
        Zips.MapZip map = new Zips.MapZip();
        byte[] zip = map.zip();
        Reply reply = Reply.bytes(200, zip);
        // Declares the full limit but sends only the archive: the reader stops at its central
        // directory and never waits for the rest.
        reply.declaredLength = LIMIT;
        publish(map, "/files/one.zip", reply);
        openAndInstall();
        assertEquals(DONE, notice());
        assertInstalled(map);
    }

    @Test
    void chunkedArchiveWithoutDeclaredLengthInstalls() throws Exception {
        Zips.MapZip map = new Zips.MapZip();
        Reply reply = Reply.bytes(200, map.zip());
        reply.chunked = true;
        publish(map, "/files/one.zip", reply);
        openAndInstall();
        assertEquals(DONE, notice());
        assertInstalled(map);
    }

    /** A valid map whose stored song makes the archive just over the download limit. */
    private static byte[] oversizedArchive(Zips.MapZip map) {
        List<Zips.Entry> entries = new ArrayList<>(map.entries());
        entries.add(Zips.zeros("long.ogg", MapArchive.COMPRESSED_LIMIT).asStored());
        return Zips.zip(entries);
    }

    @Test
    void chunkedBodyOverTheLimitIsStoppedByCounting() throws Exception {
        Zips.MapZip map = new Zips.MapZip();
        byte[] zip = oversizedArchive(map);
        assertTrue(zip.length > LIMIT);
        Reply reply = Reply.bytes(200, zip);
        reply.chunked = true;
        publish(map, "/files/big.zip", reply);
        openAndInstall();
        assertEquals(LINE + TOO_BIG, notice());
        assertFalse(client.takeInstall());
        assertInstalled();
    }

    /** Level records that cannot be installed: the failure is shown and nothing is installed. */
    static Stream<Arguments> badRecords() {
        return Stream.of(
            Arguments.of(Named.<Consumer<JSONObject>>of("absolute address",
                             r -> put(r, "downloadUrl", "https://quilora.test/files/one.zip")),
                LINE + "Недопустимый адрес", 0),
            Arguments.of(Named.<Consumer<JSONObject>>of("address of another host",
                             r -> put(r, "downloadUrl", "//evil.test/files/one.zip")),
                LINE + "Недопустимый адрес", 0),
            Arguments.of(Named.<Consumer<JSONObject>>of("backslash in the address",
                             r -> put(r, "downloadUrl", "/files\\one.zip")),
                LINE + "Недопустимый адрес", 0),
            Arguments.of(Named.<Consumer<JSONObject>>of("no address", r -> r.remove("downloadUrl")),
                null, 0),
            Arguments.of(Named.<Consumer<JSONObject>>of("no hash", r -> r.remove("hash")), null, 0),
            Arguments.of(Named.<Consumer<JSONObject>>of("hash of another map",
                             r -> put(r, "hash", "0123456789abcdef0123456789abcdef01234567")),
                LINE + "Хеш карты не совпадает", 1),
            Arguments.of(Named.<Consumer<JSONObject>>of(
                             "hash that is no hash", r -> put(r, "hash", "../../evil")),
                FAILED + "Некорректный хеш карты", 0));
    }

    private static void put(JSONObject record, String key, String value) {
        try {
            record.put(key, value);
        } catch (org.json.JSONException e) {
            throw new IllegalStateException(e);
        }
    }

    @ParameterizedTest
    @MethodSource("badRecords")
    void badRecordsFailWithTheirNotice(Consumer<JSONObject> change, String expected, int requests)
        throws Exception {
        Zips.MapZip map = new Zips.MapZip();
        change.accept(publish(map, "/files/one.zip"));
        openAndInstall();
        if (expected != null) {
            assertEquals(expected, notice());
        } else {
            assertTrue(
                notice().startsWith(FAILED) && notice().length() > FAILED.length(), notice());
        }
        assertEquals(requests, downloads().size());
        assertFalse(client.takeInstall());
        assertInstalled();
    }

    // ---- The counting guard, on its own: 96 MiB need not cross the network for its edges. ----

    /** {@code size} zero bytes, produced as they are read. */
    private static InputStream zeros(long size) {
        return new InputStream() {
            long left = size;

            @Override
            public int read() {
                if (left == 0) {
                    return -1;
                }
                left--;
                return 0;
            }

            @Override
            public int read(byte[] b, int off, int len) {
                if (left == 0) {
                    return -1;
                }
                int n = (int) Math.min(len, left);
                Arrays.fill(b, off, off + n, (byte) 0);
                left -= n;
                return n;
            }
        };
    }

    @Test
    void countingPassesExactlyTheLimit() throws IOException {
        BodyStreams.LimitedStream in = Download.counted(zeros(LIMIT));
        byte[] buffer = new byte[1 << 20];
        long total = 0;
        for (int n; (n = in.read(buffer, 0, buffer.length)) != -1;) {
            total += n;
        }
        assertEquals(LIMIT, total);
        assertEquals(LIMIT, in.bytes);
        assertEquals(-1, in.read());
        assertEquals(LIMIT, in.bytes);
    }

    @Test
    void countingFailsTheReadThatCrossesTheLimit() throws IOException {
        BodyStreams.LimitedStream in = Download.counted(zeros(LIMIT + 100));
        byte[] buffer = new byte[1 << 20];
        long[] delivered = {0};
        IOException e = assertThrows(IOException.class, () -> {
            for (int n; (n = in.read(buffer, 0, buffer.length)) != -1;) {
                delivered[0] += n;
            }
        });
        assertEquals(TOO_BIG, e.getMessage());
        assertEquals(LIMIT, delivered[0], "the bytes of the crossing read are not delivered");
    }

    @Test
    void countingSingleBytesFailsOnTheFirstByteOver() throws IOException {
        BodyStreams.LimitedStream in = Download.counted(zeros(LIMIT + 1));
        byte[] buffer = new byte[1 << 20];
        long left = LIMIT - 1;
        while (left > 0) {
            left -= in.read(buffer, 0, (int) Math.min(buffer.length, left));
        }
        assertEquals(0, in.read());
        assertEquals(LIMIT, in.bytes);
        IOException e = assertThrows(IOException.class, in::read);
        assertEquals(TOO_BIG, e.getMessage());
    }

    @Test
    void countingPassesEndAndEmptyReadsUnchanged() throws IOException {
        BodyStreams.LimitedStream in =
            Download.counted(new ByteArrayInputStream(new byte[] {7, 8, 9}));
        assertEquals(0, in.read(new byte[4], 0, 0));
        assertEquals(7, in.read());
        assertEquals(2, in.read(new byte[4], 0, 4));
        assertEquals(-1, in.read(new byte[4], 0, 4));
        assertEquals(-1, in.read());
        assertEquals(3, in.bytes);
    }
}

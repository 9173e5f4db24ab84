package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import java.io.IOException;
import java.util.List;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The client's log: each failure shown on the status line, once, and nothing secret. */
class ClientLogTest extends Scenario {
    private int before;

    @BeforeEach
    void mark() {
        before = LogRecords.all().size();
    }

    private List<LogRecord> written() {
        List<LogRecord> all = LogRecords.all();
        return all.subList(before, all.size());
    }

    @Test
    void aFailureOnTheStatusLineIsWrittenOnceWithItsStackTrace() throws Exception {
        service.once("GET", "/api/levels", Reply.status(503));
        start();
        client.act("open");
        assertEquals("Сервис вернул HTTP 503", notice());
        List<LogRecord> records = written();
        assertEquals(1, records.size(), records.toString());
        LogRecord record = records.get(0);
        assertEquals(Level.WARNING, record.getLevel());
        assertEquals("QuiloraRuvud", record.getLoggerName());
        assertNull(record.getThrown(), "the log holds the scrubbed text, not the failure");
        String text = LogRecords.text(record);
        assertTrue(text.contains("dev.velmorrow.quilora.ApiError: Сервис вернул HTTP 503"), text);
        assertTrue(text.contains("at dev.velmorrow.quilora.Exchange.request"), text);
    }

    @Test
    void theNormalPathsAndTheFailuresLinkingHandlesItselfWriteNothing() throws Exception {
        service.catalogue.add(new JSONObject()
                                  .put("id", 1)
                                  .put("title", "T")
                                  .put("hash", "0123456789abcdef0123456789abcdef01234567"));
        start();
        client.act("open");
        client.act("next");
        client.act("link");
        // The first poll finds the service unreachable: linking says so and polls again.
        service.once("POST", "/api/game/token", Reply.dropped());
        client.advance(5);
        assertEquals("Ожидаем подтверждение, повторяем соединение…", notice());
        assertTrue(service.device.confirm(linkingCode(), "Ann"));
        client.advance(5);
        assertEquals("Игрок · Ann\nАккаунт связан", client.text(0));
        client.act("logout");
        assertEquals(List.of(), written());
    }

    /**
     * An answer cut short in the middle of the account's token: the notice and the log say what
     * is wrong and where, and hold nothing of the answer.
     */
    @Test
    void aDamagedAnswerShowsNoneOfItsText() throws Exception {
        String token = "SECRET-TOKEN-456";
        LogRecords.secret(token);
        start();
        client.act("link");
        service.once("POST", "/api/game/token",
            Reply.json("{\"status\":\"linked\",\"accessToken\":\"" + token + "\",\"username\""));
        client.advance(5);
        assertTrue(
            notice().matches(FAILED + "Expected ':' after a name at character \\d+"), notice());
        assertEquals(1, written().size());
        assertNull(LogRecords.leaked(LogRecords.text(written().get(0))));
        assertFalse(client.text(0).contains(token));
    }

    /**
     * A failure whose message, cause and suppressed failure quote the account's token and the
     * linking's codes: the notice and the log show the whole chain without any of them.
     */
    @Test
    void aFailureQuotingTheSecretsIsShownAndLoggedWithoutThem() throws Exception {
        String token = "SECRET-TOKEN-4711";
        LogRecords.secret(token);
        storeSession("{\"accessToken\":\"" + token + "\",\"username\":\"Ann\"}");
        start();
        client.act("link");
        assertEquals("Аккаунт уже связан", notice());
        client.runUnit(() -> {
            IOException cause = new IOException("header value: Bearer " + token + " refused");
            IOException failure = new IOException("sent " + token + " twice", cause);
            failure.addSuppressed(new IllegalStateException("closing " + token));
            throw failure;
        });
        assertEquals(FAILED + "sent [hidden] twice", notice());
        List<LogRecord> records = written();
        assertEquals(1, records.size(), records.toString());
        String text = LogRecords.text(records.get(0));
        assertFalse(text.contains(token), text);
        assertTrue(
            text.contains("Caused by: java.io.IOException: header value: Bearer [hidden]"), text);
        assertTrue(
            text.contains("Suppressed: java.lang.IllegalStateException: closing [hidden]"), text);
        assertTrue(text.contains("\tat dev.velmorrow.quilora."), "stack frames kept: " + text);
    }

    /**
     * An install failing on the download thread with a message that quotes the token (the JSON
     * reader's words about a value of the wrong type in Info.dat quote the value): the download
     * line and the log show it hidden.
     */
    @Test
    void anInstallFailureQuotingTheTokenIsShownAndLoggedWithoutIt() throws Exception {
        String token = "SECRET-TOKEN-0815";
        LogRecords.secret(token);
        storeSession("{\"accessToken\":\"" + token + "\",\"username\":\"Ann\"}");
        Zips.MapZip map = new Zips.MapZip();
        map.info = Zips.utf8(
            "{\"_songFilename\":\"song.ogg\",\"_difficultyBeatmapSets\":[\"" + token + "\"]}");
        service.accounts.add(token, "Ann");
        service.catalogue.add(
            new JSONObject()
                .put("id", 1)
                .put("title", "Song")
                .put("artist", "Band")
                .put("hash", map.hash())
                .put("downloadUrl", "/files/song.zip")
                .put("difficulties", new JSONArray().put(new JSONObject().put("name", "Easy"))));
        synchronized (service.archives) {
            service.archives.put("/files/song.zip", Reply.bytes(200, map.zip()));
        }
        start();
        client.act("open");
        client.act("install");
        long end = System.nanoTime() + 60_000_000_000L;
        while (!client.text(0).contains("«Song»: ")) {
            assertTrue(System.nanoTime() < end, "no outcome within 60 s: " + client.text(0));
            Thread.sleep(2);
        }
        String line = client.text(0);
        assertTrue(line.startsWith("Игрок · Ann"), line);
        assertFalse(line.contains(token), line);
        assertTrue(line.contains("«Song»: ") && line.contains("[hidden]"), line);
        List<LogRecord> records = written();
        assertEquals(1, records.size(), records.toString());
        String text = LogRecords.text(records.get(0));
        assertFalse(text.contains(token), text);
        assertTrue(text.contains("[hidden]"), text);
    }

    /** The scrub itself: what is hidden and what is left as it is. */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|',
        value = {"exact value       | token ABCDEFGH-1 here         | token [hidden] here",
            "short value kept  | code ABC1 stays               | code ABC1 stays",
            "after Bearer      | Authorization: Bearer x y z   | Authorization: Bearer [hidden]",
            "longer first      | ABCDEFGH-1-LONG and ABCDEFGH-1 | [hidden] and [hidden]",
            "nothing secret    | Read timed out                | Read timed out"})
    void
    theScrubHidesSecretsOfEightOrMoreAndWhatFollowsBearer(
        String name, String text, String expected) {
        assertEquals(
            expected, Failures.scrub(text, List.of("ABCDEFGH-1", "ABC1", "ABCDEFGH-1-LONG", "")));
    }

    /** "Bearer " hides the rest of its line only: the lines after it stay readable. */
    @Test
    void bearerHidesToTheEndOfItsLine() {
        assertEquals("a Bearer [hidden]\nnext line",
            Failures.scrub("a Bearer SECRET\nnext line", List.of()));
    }
}

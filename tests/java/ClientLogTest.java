package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import java.util.List;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import org.json.JSONObject;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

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
        assertEquals("dev.velmorrow.quilora.ApiError", record.getThrown().getClass().getName());
        String text = LogRecords.text(record);
        assertTrue(text.contains("Сервис вернул HTTP 503"), text);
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
}

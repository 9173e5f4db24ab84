package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.Request;
import java.io.IOException;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;
import org.json.JSONException;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Requests in a row share one connection, counted at the stand-in by the client end of each
 * request's connection; an answer that fails does not spoil the requests after it.
 */
class ConnectionReuseTest extends Scenario {
    static final String HASH_A = "aa".repeat(20);
    static final String HASH_B = "bb".repeat(20);

    @Test
    void requestsInARowShareOneConnection() throws Exception {
        service.always("GET", "/ok", Reply.json("{\"n\":1}"));
        service.always("POST", "/post", Reply.json("{\"n\":2}"));
        for (int i = 0; i < 3; i++) {
            assertEquals(1, Exchange.json("/ok", null, "").getInt("n"));
            assertEquals(2, Exchange.json("/post", Json.object("i", i), "t").getInt("n"));
        }
        assertEquals(6, service.requests().size());
        assertEquals(1, service.connections());
    }

    @Test
    void theServiceClientsActionsShareOneConnection() throws Exception {
        service.catalogue.add(level(1, HASH_A));
        service.catalogue.add(level(2, HASH_B));
        service.accounts.add("t", "Ann");
        storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\",\"queue\":["
            + "{\"hash\":\"" + HASH_A + "\",\"difficulty\":\"Expert\",\"score\":10},"
            + "{\"hash\":\"" + HASH_B + "\",\"difficulty\":\"Expert\",\"score\":20}]}");
        start();
        client.act("open");
        client.act("leader");
        client.act("refresh");
        // account check, first page, two lookups and uploads, leaderboard, page again
        assertEquals(8, service.requests().size(), service.requests().toString());
        assertEquals(2, service.requests("POST", "/api/game/scores").size());
        assertEquals(1, service.connections());
    }

    private static JSONObject level(int id, String hash) throws Exception {
        return new JSONObject()
            .put("id", id)
            .put("title", "T" + id)
            .put("hash", hash)
            .put("downloadUrl", "/files/" + id + ".zip");
    }

    static Stream<Arguments> failures() {
        Reply cut = Reply.json("{\"a\":\""
            + "x".repeat(50_000) + "\"}");
        cut.cutAfter = 1000;
        return Stream.of(Arguments.of("failed status", Reply.json(500, "{\"error\":\"x\"}"),
                             ApiError.class, false),
            Arguments.of(
                "redirect", Reply.status(302).header("Location", "/ok"), ApiError.class, false),
            Arguments.of("cut body", cut, IOException.class, false),
            Arguments.of(
                "over-limit body", Reply.json(padded(2_097_153)), IOException.class, false),
            Arguments.of("dropped connection", Reply.dropped(), IOException.class, false),
            // Read to its end before it failed to parse: its connection goes on.
            Arguments.of("malformed answer", Reply.json("{\"a\":"), JSONException.class, true));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void aFailedAnswerDoesNotBreakTheNextRequests(String name, Reply failing,
        Class<? extends Exception> kind, boolean keepsConnection) throws Exception {
        service.always("GET", "/ok", Reply.json("{\"n\":1}"));
        service.always("POST", "/post", Reply.json("{\"n\":2}"));
        assertEquals(1, Exchange.json("/ok", null, "").getInt("n"));
        service.once("GET", "/fail", failing);
        assertThrows(kind, () -> Exchange.json("/fail", null, ""));
        assertEquals(2, Exchange.json("/post", Json.object("k", "v"), "t").getInt("n"),
            "the request after the failure gets its own answer");
        assertEquals(1, Exchange.json("/ok", null, "").getInt("n"));

        // A GET that fails on a connection already used may be sent once more on a new one by
        // the HTTP stack (a dropped connection looks like one the server closed while idle).
        List<String> seen = service.requests().stream().map(Request::toString).toList();
        int n = seen.size();
        assertTrue(n == 4 || n == 5 && name.equals("dropped connection"), seen.toString());
        assertEquals(Arrays.asList("GET /ok", "GET /fail"), seen.subList(0, 2));
        assertEquals(Arrays.asList("GET /fail", "POST /post", "GET /ok"), seen.subList(n - 3, n));
        List<Request> sent = service.requests();
        assertEquals(1, peers(sent.subList(n - 2, n)).size(),
            "the requests after the failure share one connection");
        if (keepsConnection) {
            assertEquals(1, peers(sent).size(), "an answer read to its end keeps the connection");
        }
    }

    private static Set<String> peers(List<Request> requests) {
        Set<String> peers = new HashSet<>();
        for (Request request : requests) {
            assertTrue(request.peer != null && !request.peer.isEmpty());
            peers.add(request.peer);
        }
        return peers;
    }

    /** A JSON object of exactly {@code size} bytes. */
    private static String padded(int size) {
        String head = "{\"k\":\"x\",\"p\":\"";
        char[] fill = new char[size - head.length() - 2];
        Arrays.fill(fill, 'p');
        return head + new String(fill) + "\"}";
    }
}

package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.Request;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Device linking, the account check of "open", and sign-out. */
class LinkingTest extends Scenario {
    private static final String WAITING = "Откройте ссылку на Quest или введите код на телефоне.";

    private List<Request> tokenRequests() {
        return service.requests("POST", "/api/game/token");
    }

    private String code() {
        return linkingCode();
    }

    @Test
    void linkShowsTheCodeAndPollsUntilConfirmed() throws Exception {
        storeSession("{\"queue\":[{\"hash\":\"x\"}],\"other\":1}");
        start();
        client.act("link");
        Request device = service.requests().get(0);
        assertEquals("/api/game/device", device.path);
        assertEquals("{}", device.text());
        assertNull(device.header("Authorization"));
        String code = code();
        assertEquals("Аккаунт не связан\n" + code + "   ·   quilora.test/connect/\n" + WAITING,
            client.text(0));
        assertEquals("https://quilora.test/connect/?code=" + code, client.text(3));

        client.advance(4);
        assertTrue(tokenRequests().isEmpty(), "nothing before the interval");
        client.advance(1);
        assertEquals(1, tokenRequests().size());
        assertTrue(tokenRequests().get(0).text().matches("\\{\"deviceCode\":\"dev-[0-9a-f]+\"}"));
        assertEquals(WAITING, notice(), "not yet confirmed: notice unchanged");

        assertTrue(service.device.confirm(code, "Ann"));
        client.advance(5);
        assertEquals("Игрок · Ann\nАккаунт связан", client.text(0));
        assertEquals("", client.text(3));
        String stored = storedSession();
        assertTrue(stored.matches("\\{\"accessToken\":\"tok-[^\"]+\",\"username\":\"Ann\","
                       + "\"epoch\":\"[0-9a-f]{16}\",\"lastResult\":0}"),
            "the confirmation replaces the whole session: " + stored);
        client.advance(60);
        assertEquals(2, tokenRequests().size(), "polling ends with the confirmation");
    }

    @ParameterizedTest
    @CsvSource({"-1, -1, 5, 600", "1, 0, 5, 0", "120, 3600, 30, 900", "7, 20, 7, 20",
        "5, 9000000000000000000, 5, 900"})
    void
    intervalAndDeadlineAreClamped(
        int interval, long expiresIn, int expectedInterval, long expectedLife) {
        service.device.interval = interval;
        service.device.expiresIn = expiresIn;
        start();
        client.act("link");
        long elapsed = 0;
        int polls = 0;
        while (!notice().equals("Срок кода истёк. Запросите новый.")) {
            client.advance(expectedInterval - 1);
            assertEquals(polls, tokenRequests().size(), "no step before the interval ends");
            client.advance(1);
            elapsed += expectedInterval;
            if (elapsed <= expectedLife) {
                polls++;
            }
            assertEquals(polls, tokenRequests().size(), "after " + elapsed + " s");
            assertTrue(elapsed <= expectedLife + expectedInterval, "expired too late");
        }
        assertTrue(elapsed > expectedLife, "expired too early");
        assertEquals("", client.text(3));
        assertEquals("Аккаунт не связан\nСрок кода истёк. Запросите новый.", client.text(0));
    }

    @Test
    void anExpiryFarBelowZeroExpiresAtOnce() {
        service.once("POST", "/api/game/device",
            Reply.json("{\"deviceCode\":\"d\",\"userCode\":\"U\","
                + "\"verificationUri\":\"https://quilora.test/connect/?code=U\","
                + "\"expiresIn\":-9000000000000000000}"));
        start();
        client.act("link");
        client.advance(5);
        assertEquals("Срок кода истёк. Запросите новый.", notice());
        assertTrue(tokenRequests().isEmpty());
    }

    @Test
    void otherActionsRunBetweenPollingSteps() throws Exception {
        start();
        client.act("link");
        assertEquals(1, client.waiting(), "one delayed step waits");
        client.act("refresh");
        assertEquals(1, service.requests("GET", "/api/levels").size());
        assertTrue(tokenRequests().isEmpty(), "the step is not yet due");
    }

    @ParameterizedTest
    @ValueSource(ints = {400, 403, 410})
    void deadCodesEndTheLinking(int status) {
        start();
        client.act("link");
        service.once("POST", "/api/game/token", Reply.json(status, "{}"));
        client.advance(5);
        assertEquals("Аккаунт не связан\nКод истёк или отклонён", client.text(0));
        client.advance(60);
        assertEquals(1, tokenRequests().size());
        client.act("link");
        assertEquals(2, service.requests("POST", "/api/game/device").size(), "link works again");
    }

    @ParameterizedTest
    @ValueSource(ints = {429, 500, 401, 404})
    void otherStatusesKeepPollingWithTheNoticeUnchanged(int status) {
        start();
        client.act("link");
        service.once("POST", "/api/game/token", Reply.json(status, "{}"));
        client.advance(5);
        assertEquals(WAITING, notice());
        client.advance(5);
        assertEquals(2, tokenRequests().size());
    }

    @Test
    void connectionFailuresKeepPollingWithTheRetryNotice() {
        start();
        client.act("link");
        service.once("POST", "/api/game/token", Reply.dropped());
        client.advance(5);
        assertEquals("Ожидаем подтверждение, повторяем соединение…", notice());
        service.device.confirmAfterPolls = 1;
        client.advance(5);
        assertEquals("Аккаунт связан", notice());
    }

    @Test
    void statusIsCaseSensitive() {
        start();
        client.act("link");
        service.once("POST", "/api/game/token",
            Reply.json("{\"status\":\"Linked\",\"accessToken\":\"t\",\"username\":\"u\"}"));
        client.advance(5);
        assertEquals("Аккаунт не связан\n" + code() + "   ·   quilora.test/connect/\n" + WAITING,
            client.text(0));
        client.advance(5);
        assertEquals(2, tokenRequests().size());
    }

    /** Confirmed answers that cannot be kept, with the failure's message where it is ours. */
    static Stream<Arguments> malformedTokenAnswers() {
        String linked = "{\"status\":\"linked\",";
        return Stream.of(Arguments.of("no token", linked + "\"username\":\"u\"}", null),
            Arguments.of("null token", linked + "\"accessToken\":null,\"username\":\"u\"}", null),
            Arguments.of(
                "array token", linked + "\"accessToken\":[\"t\"],\"username\":\"u\"}", null),
            Arguments.of("object token", linked + "\"accessToken\":{},\"username\":\"u\"}", null),
            Arguments.of("number token", linked + "\"accessToken\":42,\"username\":\"u\"}", null),
            Arguments.of("empty token", linked + "\"accessToken\":\"\",\"username\":\"u\"}",
                Linking.BAD_TOKEN),
            // A header cannot carry these: every request would fail, quoting the token.
            Arguments.of("token with a line break",
                linked + "\"accessToken\":\"" + INJECTED + "\",\"username\":\"u\"}",
                Linking.BAD_TOKEN),
            Arguments.of("token with a tab",
                linked + "\"accessToken\":\"SECRET\\tTOKEN-4711\",\"username\":\"u\"}",
                Linking.BAD_TOKEN),
            Arguments.of("token outside ASCII",
                linked + "\"accessToken\":\"SECRET-ТОКЕН-4711\",\"username\":\"u\"}",
                Linking.BAD_TOKEN),
            Arguments.of("number name", linked + "\"accessToken\":\"t\",\"username\":7}", null),
            // Linked, yet shown as unlinked: the account line depends on the name.
            Arguments.of(
                "empty name", linked + "\"accessToken\":\"t\",\"username\":\"\"}", Linking.NO_NAME),
            // The session would reach the size that the next start no longer reads.
            Arguments.of("token too long",
                linked + "\"accessToken\":\""
                    + "t".repeat(65510) + "\",\"username\":\"u\"}",
                null),
            Arguments.of("name too long",
                linked + "\"accessToken\":\"t\",\"username\":\""
                    + "я".repeat(32760) + "\"}",
                null),
            // Too deep for the JSON reader: it fails with a stack overflow.
            Arguments.of("nested 60000 deep", "[".repeat(60000) + "]".repeat(60000), null));
    }

    /** A token with a line break and a header after it, as JSON text. */
    static final String INJECTED = "SECRET-TOKEN-4711\\r\\nX-Injected: 1";

    @ParameterizedTest(name = "{0}")
    @MethodSource("malformedTokenAnswers")
    void aMalformedTokenAnswerEndsTheLinkingAndClearsTheCode(
        String name, String answer, String message) throws Exception {
        LogRecords.secret("SECRET-TOKEN-4711");
        LogRecords.secret("TOKEN-4711");
        storeSession("{}");
        start();
        client.act("link");
        service.once("POST", "/api/game/token", Reply.json(answer));
        client.advance(5);
        if (message != null) {
            assertEquals(FAILED + message, notice());
        } else {
            assertTrue(notice().startsWith(FAILED), notice());
        }
        assertEquals("{}", storedSession(), "nothing stored");
        assertEquals("Аккаунт не связан", client.text(0).split("\n")[0]);
        assertEquals(2, client.text(0).split("\n").length, "no code line any more");
        assertEquals("", client.text(3));
        client.advance(60);
        assertEquals(1, tokenRequests().size(), "no further step");
        client.act("link");
        assertEquals(2, service.requests("POST", "/api/game/device").size(), "link works again");
    }

    @Test
    void linkWhileLinkingOrLinked() throws Exception {
        start();
        client.act("link");
        String before = client.text(0);
        client.act("link");
        assertEquals(before, client.text(0));
        assertEquals(1, service.requests("POST", "/api/game/device").size());
        service.device.confirmAfterPolls = 1;
        client.advance(5);
        client.act("link");
        assertEquals("Игрок · Ann\nАккаунт уже связан", client.text(0));
        assertEquals(1, service.requests("POST", "/api/game/device").size());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|',
        value = {"{\"userCode\":\"A\",\"verificationUri\":\"https://quilora.test/c\"}|''",
            "{\"deviceCode\":\"d\",\"userCode\":\"A\"}|''",
            "{\"deviceCode\":\"d\",\"verificationUri\":\"https://quilora.test/c\"}|https://quilora.test/c"})
    void
    incompleteDeviceAnswersStartNoPolling(String answer, String slot3) {
        start();
        service.once("POST", "/api/game/device", Reply.json(answer));
        client.act("link");
        assertTrue(notice().startsWith(FAILED), notice());
        assertEquals(slot3, client.text(3), "assignments before the missing member stay");
        assertEquals(0, client.waiting());
    }

    @Test
    void aForeignConfirmationAddressIsRefused() {
        start();
        service.once("POST", "/api/game/device",
            Reply.json(
                "{\"deviceCode\":\"d\",\"userCode\":\"A\",\"verificationUri\":\"https://evil.test/c\"}"));
        client.act("link");
        assertEquals("Аккаунт не связан\n" + FAILED + "Некорректная ссылка входа", client.text(0));
        assertEquals("", client.text(3));
        client.act("link");
        assertEquals(2, service.requests("POST", "/api/game/device").size());
    }

    @Test
    void oldPollingStepsDoNotCountAgainstTheActionGuard() throws Exception {
        start();
        for (int i = 0; i < 17; i++) {
            client.act("link");
            client.act("logout");
        }
        client.act("link");
        assertEquals(1, client.waiting(), "only the live linking's step waits");
        client.act("refresh");
        assertEquals(1, service.requests("GET", "/api/levels").size(), "the action is served");
    }

    @Test
    void logoutDuringLinkingSendsNothingAndStopsPolling() throws Exception {
        start();
        client.act("link");
        client.act("logout");
        assertEquals("Аккаунт не связан\nАккаунт отвязан", client.text(0));
        assertSignedOut();
        client.advance(30);
        assertTrue(tokenRequests().isEmpty());
        assertTrue(service.requests("POST", "/api/game/logout").isEmpty());
    }

    @Test
    void logoutWhileLinkedSignsOutLocallyThenAtTheService() throws Exception {
        storeSession("{\"accessToken\":\"t1\",\"username\":\"Ann\",\"queue\":[]}");
        service.accounts.add("t1", "Ann");
        start();
        client.act("logout");
        assertEquals("Аккаунт не связан\nАккаунт отвязан", client.text(0));
        assertSignedOut();
        Request logout = service.requests("POST", "/api/game/logout").get(0);
        assertEquals("Bearer t1", logout.header("Authorization"));
        assertEquals("{}", logout.text());
        assertNull(service.accounts.user("t1"));
    }

    /**
     * A session stored with a token that no header can carry (kept by an earlier build) is read
     * as unlinked: nothing is sent with it, and linking works.
     */
    @Test
    void aStoredTokenThatNoHeaderCanCarryReadsAsUnlinked() throws Exception {
        LogRecords.secret("SECRET-TOKEN-4711");
        storeSession("{\"accessToken\":\"" + INJECTED + "\",\"username\":\"Ann\"}");
        start();
        client.act("open");
        assertEquals("Аккаунт не связан", client.text(0));
        assertTrue(service.requests("GET", "/api/game/me").isEmpty());
        client.finish("a".repeat(40), "Easy", 1);
        client.settle();
        assertTrue(service.requests("POST", "/api/game/scores").isEmpty());
        linkAs("Bob");
        assertEquals("Игрок · Bob\nАккаунт связан", client.text(0));
    }

    @Test
    void logoutOfflineStillSignsOut() throws Exception {
        storeSession("{\"accessToken\":\"t1\",\"username\":\"Ann\"}");
        start();
        service.once("POST", "/api/game/logout", Reply.dropped());
        client.act("logout");
        assertEquals(
            "Аккаунт не связан\nВы вышли на Quest. При необходимости отзовите доступ на сайте.",
            client.text(0));
        assertSignedOut();
    }

    @Test
    void openSignsOutOnAnUnauthorizedTokenAndStillLoadsTheCatalogue() throws Exception {
        storeSession("{\"accessToken\":\"old\",\"username\":\"Ann\",\"queue\":[]}");
        start();
        client.act("open");
        assertEquals("Bearer old", service.requests().get(0).header("Authorization"));
        assertEquals("/api/game/me", service.requests().get(0).path);
        assertEquals("Аккаунт не связан\nВойдите снова", client.text(0));
        assertSignedOut();
        assertEquals(1, service.requests("GET", "/api/levels").size());
    }

    @Test
    void openStopsWhenTheAccountCheckFailsOtherwise() throws Exception {
        storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\",\"queue\":[{\"hash\":\""
            + "a".repeat(40) + "\",\"difficulty\":\"Easy\",\"score\":1}]}");
        start();
        service.once("GET", "/api/game/me", Reply.status(500));
        client.act("open");
        assertEquals("Игрок · Ann\nСервис вернул HTTP 500", client.text(0));
        assertEquals(
            1, service.requests().size(), "neither the catalogue nor the queue is touched");
        service.accounts.add("t", "Ann");
        client.act("open");
        assertEquals("Игрок · Ann", client.text(0).split("\n")[0]);
        assertTrue(service.requests("GET", "/api/levels").size() == 1);
    }
}

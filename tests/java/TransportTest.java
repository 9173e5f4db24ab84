package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.Request;
import dev.velmorrow.quilora.standin.StandIn;
import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.net.SocketTimeoutException;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.json.JSONException;
import org.json.JSONObject;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Requests, answers and failure kinds against the real HTTPS stand-in. */
class TransportTest {
    private StandIn service;

    @BeforeEach
    void start() throws Exception {
        service = StandIn.start();
    }

    @AfterEach
    void stop() {
        service.close();
    }

    @ParameterizedTest
    @ValueSource(strings = {"api/levels", "", "//evil.test/x", "/api\\levels", "/a/b\\"})
    void pathsOffTheOriginAreRefusedBeforeAnyRequest(String path) {
        IOException e = assertThrows(IOException.class, () -> Exchange.json(path, null, ""));
        assertEquals("Недопустимый адрес", e.getMessage());
        assertTrue(service.requests().isEmpty());
    }

    /** A header value the request cannot carry fails as I/O, quoting nothing of it. */
    @ParameterizedTest
    @ValueSource(strings = {"SECRET-TOKEN-4711\r\nX-Injected: 1", "SECRET-TOKEN\u00004711",
                     "SECRET-ТОКЕН-4711", "SECRET-TOKEN-4711\u007f"})
    void
    aTokenNoHeaderCanCarryFailsAsIoWithAFixedText(String token) {
        IOException e = assertThrows(IOException.class, () -> Exchange.json("/x", null, token));
        assertEquals(Exchange.BAD_HEADER, e.getMessage());
        assertNull(e.getCause());
        assertTrue(service.requests().isEmpty());
    }

    @Test
    void getCarriesTheClientHeadersAndNoBody() throws Exception {
        service.once("GET", "/x", Reply.json("{\"a\":1}"));
        assertEquals(1, Exchange.json("/x", null, "").getInt("a"));
        Request sent = service.requests().get(0);
        assertEquals("GET", sent.method);
        assertEquals("QuiloraRuvud-Quest/0.1", sent.header("User-Agent"));
        assertNull(sent.header("Authorization"), "an empty token sends no Authorization");
        assertNull(sent.header("Content-Type"));
        assertEquals(0, sent.body.length);
    }

    @Test
    void postSendsCompactJsonWithTheBearerToken() throws Exception {
        service.always("POST", "/p", Reply.json("{}"));
        Exchange.json("/p", Json.object(), "tok en");
        Exchange.json("/p", Json.object("b", "ё", "a", 2, "b", "x"), "t");
        Request empty = service.requests().get(0);
        assertEquals("POST", empty.method);
        assertEquals("{}", empty.text());
        assertEquals("application/json", empty.header("Content-Type"));
        assertEquals("Bearer tok en", empty.header("Authorization"));
        assertEquals("{\"b\":\"x\",\"a\":2}", service.requests().get(1).text(),
            "pairs keep their order; a repeated key replaces the value");
    }

    @Test
    void redirectsAreErrorsAndAreNotFollowed() {
        service.once("GET", "/moved", Reply.status(302).header("Location", "/target"));
        ApiError e = assertThrows(ApiError.class, () -> Exchange.json("/moved", null, ""));
        assertEquals(302, e.code);
        assertEquals("Сервис вернул HTTP 302", e.getMessage());
        assertEquals(1, service.requests().size(), "the target is never visited");
    }

    @Test
    void apiErrorIsAnIoFailureAndDataFailuresAreNot() {
        service.once("GET", "/e", Reply.json(500, "{}"));
        assertInstanceOf(
            IOException.class, assertThrows(ApiError.class, () -> Exchange.json("/e", null, "")));
        service.once("GET", "/nobody", Reply.status(204));
        assertThrows(JSONException.class,
            () -> Exchange.json("/nobody", null, ""), "204 without a body is a data failure");
        service.once("GET", "/array", Reply.json("[1,2]"));
        assertThrows(JSONException.class, () -> Exchange.json("/array", null, ""));
        service.once("GET", "/bad", Reply.json("{\"a\":"));
        assertThrows(JSONException.class, () -> Exchange.json("/bad", null, ""));
    }

    @Test
    void answersUpToTwoMebibytesAreRead() throws Exception {
        int limit = 2_097_152;
        service.once("GET", "/big", Reply.json(padded(limit)));
        assertEquals("x", Exchange.json("/big", null, "").getString("k"));
        service.once("GET", "/big", Reply.json(padded(limit + 1)));
        IOException e = assertThrows(IOException.class, () -> Exchange.json("/big", null, ""));
        assertEquals("Архив превышает ограничение размера", e.getMessage());
    }

    /** A JSON object of exactly {@code size} bytes. */
    private static String padded(int size) {
        String head = "{\"k\":\"x\",\"p\":\"";
        char[] fill = new char[size - head.length() - 2];
        Arrays.fill(fill, 'p');
        return head + new String(fill) + "\"}";
    }

    @Test
    void malformedUtf8BecomesReplacementCharacters() throws Exception {
        byte[] body = "{\"n\":\"a?b\"}".getBytes(StandardCharsets.UTF_8);
        body[7] = (byte) 0xC3; // a lead byte without its continuation
        service.once("GET", "/u",
            Reply.bytes(200, body).header("Content-Type", "application/json; charset=ISO-8859-1"));
        assertEquals("a\uFFFDb", Exchange.json("/u", null, "").getString("n"));
    }

    @Test
    void droppedConnectionsAreIoFailuresButNotApiErrors() {
        service.once("GET", "/drop", Reply.dropped());
        IOException e = assertThrows(IOException.class, () -> Exchange.json("/drop", null, ""));
        assertTrue(!(e instanceof ApiError), e.toString());
    }

    // ---- The stall rule, on a window of 1 s that asks for 1092 bytes (32 KiB per 30 s) ---------

    /**
     * A JSON answer of {@code size} bytes that sends {@code burst} bytes at once and the rest
     * {@code piece} bytes every {@code gapMillis} milliseconds.
     */
    private static Reply paced(int size, int burst, int piece, long gapMillis) {
        byte[] body = padded(size).getBytes(StandardCharsets.UTF_8);
        Reply reply = Reply.status(200).rate(1_000_000);
        reply.length = body.length;
        reply.stream = () -> new InputStream() {
            int sent;

            @Override
            public int read() {
                throw new UnsupportedOperationException();
            }

            @Override
            public int read(byte[] buffer, int offset, int length) throws IOException {
                if (sent == body.length) {
                    return -1;
                }
                if (sent >= burst) {
                    try {
                        Thread.sleep(gapMillis);
                    } catch (InterruptedException e) {
                        throw new InterruptedIOException();
                    }
                }
                int n = Math.min(body.length - sent, sent < burst ? burst - sent : piece);
                n = Math.min(n, length);
                System.arraycopy(body, sent, buffer, offset, n);
                sent += n;
                return n;
            }
        };
        return reply;
    }

    /** Runs {@code call} under the shortened stall rule; returns the seconds it took. */
    private static double underShortRule(Executable call) throws Throwable {
        long started = System.nanoTime();
        BodyStreams.stallWindowNanos = 1_000_000_000L;
        BodyStreams.stallBytes = 32768 / 30;
        try {
            call.execute();
        } finally {
            BodyStreams.stallWindowNanos = BodyStreams.STALL_WINDOW_NANOS;
            BodyStreams.stallBytes = BodyStreams.STALL_BYTES;
        }
        return (System.nanoTime() - started) / 1e9;
    }

    /**
     * Answers that keep arriving too slowly fail as a read time-out does, in the first window
     * that falls short, also after a window that was fast enough.
     */
    @ParameterizedTest(name = "{0} byte(s) at once, then one every {1} ms: times out after {2} s")
    @CsvSource({"0, 10, 1", "1500, 50, 2"})
    void answersThatTrickleTimeOut(int burst, long gapMillis, int windows) throws Throwable {
        service.once("GET", "/slow", paced(4000, burst, 1, gapMillis));
        double seconds = underShortRule(() -> {
            SocketTimeoutException e =
                assertThrows(SocketTimeoutException.class, () -> Exchange.json("/slow", null, ""));
            assertEquals("Read timed out", e.getMessage());
        });
        assertTrue(seconds >= windows && seconds < windows + 5, seconds + " s");
    }

    @Test
    void anAnswerThatKeepsPaceIsReadAcrossWindows() throws Throwable {
        // 2000 bytes a second for two seconds: every window gets its 1092 bytes.
        service.once("GET", "/steady", paced(4000, 0, 200, 100));
        double seconds = underShortRule(
            () -> assertEquals("x", Exchange.json("/steady", null, "").getString("k")));
        assertTrue(seconds > 1, "the answer should span two windows: " + seconds + " s");
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|',
        value = {"a b&c|a+b%26c", "ё|%D1%91", ".-*_|.-*_", "~!'()|%7E%21%27%28%29", "''|''",
            "a/b?c=d|a%2Fb%3Fc%3Dd", "😀|%F0%9F%98%80"})
    void
    encIsFormEncodingOfUtf8(String text, String expected) {
        assertEquals(expected, Addresses.formEncode(text));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|',
        value = {"https://quilora.test/connect/?code=AB-CD|https://quilora.test/connect/?code=AB-CD",
            "HTTPS://QUILORA.TEST/c|HTTPS://QUILORA.TEST/c",
            "https://quilora.test/связь?к=д#ф|https://quilora.test/%D1%81%D0%B2%D1%8F%D0%B7%D1%8C?%D0%BA=%D0%B4#%D1%84",
            "https://quilora.test|https://quilora.test"})
    void
    verifiedUriAcceptsTheOriginsHost(String text, String expected) throws Exception {
        assertEquals(expected, Addresses.verifiedUri(text));
    }

    @ParameterizedTest
    @ValueSource(
        strings = {"https://quilora.test:443/c", "https://quilora.test:8443/c",
            "https://user@quilora.test/c", "https://@quilora.test/c", "http://quilora.test/c",
            "https://evil.test/c", "https://xquilora.test/c", "https://quilora.test.evil/c",
            "/connect/", "quilora.test/c", "ftp://quilora.test/c", "https://quilora.test:/c"})
    void
    verifiedUriRefusesEverythingElse(String text) {
        IOException e = assertThrows(IOException.class, () -> Addresses.verifiedUri(text));
        assertEquals("Некорректная ссылка входа", e.getMessage());
    }

    @Test
    void unparsableAddressesAreDataFailures() {
        assertThrows(
            URISyntaxException.class, () -> Addresses.verifiedUri("https://quilora.test/a b"));
    }

    @Test
    void keysKeepTheirOrderWhenWritten() throws Exception {
        JSONObject entry = Json.object("hash", "h", "difficulty", "Easy", "score", 5);
        assertEquals("{\"hash\":\"h\",\"difficulty\":\"Easy\",\"score\":5}", entry.toString());
    }
}

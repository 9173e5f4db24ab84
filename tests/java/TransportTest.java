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
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.json.JSONException;
import org.json.JSONObject;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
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
        IOException e = assertThrows(IOException.class, () -> Transport.json(path, null, ""));
        assertEquals("Недопустимый адрес", e.getMessage());
        assertTrue(service.requests().isEmpty());
    }

    @Test
    void getCarriesTheClientHeadersAndNoBody() throws Exception {
        service.once("GET", "/x", Reply.json("{\"a\":1}"));
        assertEquals(1, Transport.json("/x", null, "").getInt("a"));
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
        Transport.json("/p", Transport.jsonObject(), "tok en");
        Transport.json("/p", Transport.jsonObject("b", "ё", "a", 2, "b", "x"), "t");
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
        ApiError e = assertThrows(ApiError.class, () -> Transport.json("/moved", null, ""));
        assertEquals(302, e.code);
        assertEquals("Сервис вернул HTTP 302", e.getMessage());
        assertEquals(1, service.requests().size(), "the target is never visited");
    }

    @Test
    void apiErrorIsAnIoFailureAndDataFailuresAreNot() {
        service.once("GET", "/e", Reply.json(500, "{}"));
        assertInstanceOf(IOException.class, assertThrows(ApiError.class, () -> Transport.json("/e", null, "")));
        service.once("GET", "/nobody", Reply.status(204));
        assertThrows(JSONException.class, () -> Transport.json("/nobody", null, ""),
                "204 without a body is a data failure");
        service.once("GET", "/array", Reply.json("[1,2]"));
        assertThrows(JSONException.class, () -> Transport.json("/array", null, ""));
        service.once("GET", "/bad", Reply.json("{\"a\":"));
        assertThrows(JSONException.class, () -> Transport.json("/bad", null, ""));
    }

    @Test
    void answersUpToTwoMebibytesAreRead() throws Exception {
        int limit = 2_097_152;
        service.once("GET", "/big", Reply.json(padded(limit)));
        assertEquals("x", Transport.json("/big", null, "").getString("k"));
        service.once("GET", "/big", Reply.json(padded(limit + 1)));
        IOException e = assertThrows(IOException.class, () -> Transport.json("/big", null, ""));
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
        service.once("GET", "/u", Reply.bytes(200, body).header("Content-Type", "application/json; charset=ISO-8859-1"));
        assertEquals("a\uFFFDb", Transport.json("/u", null, "").getString("n"));
    }

    @Test
    void droppedConnectionsAreIoFailuresButNotApiErrors() {
        service.once("GET", "/drop", Reply.dropped());
        IOException e = assertThrows(IOException.class, () -> Transport.json("/drop", null, ""));
        assertTrue(!(e instanceof ApiError), e.toString());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {"a b&c|a+b%26c", "ё|%D1%91", ".-*_|.-*_", "~!'()|%7E%21%27%28%29",
            "''|''", "a/b?c=d|a%2Fb%3Fc%3Dd", "😀|%F0%9F%98%80"})
    void encIsFormEncodingOfUtf8(String text, String expected) {
        assertEquals(expected, Transport.formEncode(text));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
            "https://quilora.test/connect/?code=AB-CD|https://quilora.test/connect/?code=AB-CD",
            "HTTPS://QUILORA.TEST/c|HTTPS://QUILORA.TEST/c",
            "https://quilora.test/связь?к=д#ф|https://quilora.test/%D1%81%D0%B2%D1%8F%D0%B7%D1%8C?%D0%BA=%D0%B4#%D1%84",
            "https://quilora.test|https://quilora.test"})
    void verifiedUriAcceptsTheOriginsHost(String text, String expected) throws Exception {
        assertEquals(expected, Transport.verifiedUri(text));
    }

    @ParameterizedTest
    @ValueSource(strings = {"https://quilora.test:443/c", "https://quilora.test:8443/c",
            "https://user@quilora.test/c", "https://@quilora.test/c", "http://quilora.test/c",
            "https://evil.test/c", "https://xquilora.test/c", "https://quilora.test.evil/c",
            "/connect/", "quilora.test/c", "ftp://quilora.test/c", "https://quilora.test:/c"})
    void verifiedUriRefusesEverythingElse(String text) {
        IOException e = assertThrows(IOException.class, () -> Transport.verifiedUri(text));
        assertEquals("Некорректная ссылка входа", e.getMessage());
    }

    @Test
    void unparsableAddressesAreDataFailures() {
        assertThrows(URISyntaxException.class, () -> Transport.verifiedUri("https://quilora.test/a b"));
    }

    @Test
    void keysKeepTheirOrderWhenWritten() throws Exception {
        JSONObject entry = Transport.jsonObject("hash", "h", "difficulty", "Easy", "score", 5);
        assertEquals("{\"hash\":\"h\",\"difficulty\":\"Easy\",\"score\":5}", entry.toString());
    }
}

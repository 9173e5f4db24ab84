package dev.velmorrow.quilora;

import java.io.ByteArrayOutputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import javax.net.ssl.HttpsURLConnection;
import javax.net.ssl.SSLSocketFactory;
import org.json.JSONException;
import org.json.JSONObject;

/** HTTPS exchanges with the service origin. */
final class Exchange {
    /** The client's name and its version's major and minor. */
    static final String USER_AGENT = "QuiloraRuvud-Quest/" + BuildConfig.VERSION_MAJOR_MINOR;
    static final int CONNECT_TIMEOUT = 10_000;
    static final int READ_TIMEOUT = 30_000;
    static final long JSON_LIMIT = 2_097_152L;
    static final String BAD_PATH = "Недопустимый адрес";
    /** A header value that a request cannot carry; the value itself is never quoted. */
    static final String BAD_HEADER = "Недопустимый заголовок запроса";

    private Exchange() {}

    /**
     * Sends one request to the origin, with the further {@code headers} (name, value, ...), and
     * returns the open connection of a 2xx answer; the caller reads it and disconnects. Any other
     * status disconnects and raises {@link ApiError}.
     */
    static HttpURLConnection request(String path, JSONObject body, String token, String... headers)
        throws IOException {
        return request(null, path, body, token, headers);
    }

    /**
     * {@link #request} over the connections of {@code sockets} (null: the platform's default).
     * The platform's HTTP client keeps its idle connections to the origin by socket factory as
     * well, so requests made through a factory of their own neither take nor are given the
     * idle connections of the other requests.
     */
    static HttpURLConnection request(SSLSocketFactory sockets, String path, JSONObject body,
        String token, String... headers) throws IOException {
        if (!path.startsWith("/") || path.startsWith("//") || path.indexOf('\\') >= 0) {
            throw new IOException(BAD_PATH);
        }
        HttpURLConnection connection =
            (HttpURLConnection) new URL(BuildConfig.ORIGIN + path).openConnection();
        boolean ok = false;
        try {
            if (sockets != null && connection instanceof HttpsURLConnection) {
                ((HttpsURLConnection) connection).setSSLSocketFactory(sockets);
            }
            connection.setConnectTimeout(CONNECT_TIMEOUT);
            connection.setReadTimeout(READ_TIMEOUT);
            connection.setInstanceFollowRedirects(false);
            connection.setUseCaches(false);
            connection.setRequestProperty("User-Agent", USER_AGENT);
            if (!token.isEmpty()) {
                header(connection, "Authorization", "Bearer " + token);
            }
            for (int i = 0; i + 1 < headers.length; i += 2) {
                header(connection, headers[i], headers[i + 1]);
            }
            if (body != null) {
                byte[] bytes = body.toString().getBytes(StandardCharsets.UTF_8);
                connection.setRequestMethod("POST");
                connection.setRequestProperty("Content-Type", "application/json");
                connection.setDoOutput(true);
                connection.setFixedLengthStreamingMode(bytes.length);
                try (OutputStream out = connection.getOutputStream()) {
                    out.write(bytes);
                }
            } else {
                connection.setRequestMethod("GET");
            }
            int status = connection.getResponseCode();
            if (status < 200 || status >= 300) {
                throw new ApiError(status);
            }
            ok = true;
            return connection;
        } finally {
            if (!ok) {
                connection.disconnect();
            }
        }
    }

    /**
     * Whether a request header can carry {@code value}: printable ASCII only. The platform's
     * client refuses anything else, quoting the value in its message.
     */
    static boolean headerSafe(String value) {
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            if (c < 0x20 || c > 0x7e) {
                return false;
            }
        }
        return true;
    }

    private static void header(HttpURLConnection connection, String name, String value)
        throws IOException {
        if (!headerSafe(name) || !headerSafe(value)) {
            throw new IOException(BAD_HEADER);
        }
        try {
            connection.setRequestProperty(name, value);
        } catch (IllegalArgumentException e) {
            throw new IOException(BAD_HEADER);
        }
    }

    /**
     * {@link #request}, then the whole answer (at most 2 MiB) parsed as one JSON object. An answer
     * read to its end is released by closing its body, which hands the connection back for the
     * next request (a {@code disconnect()} then may close that idle connection); any other answer
     * is torn down with {@code disconnect()}.
     */
    static JSONObject json(String path, JSONObject body, String token)
        throws IOException, JSONException {
        HttpURLConnection connection = request(path, body, token);
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        boolean released = false;
        try {
            InputStream in = body(connection);
            long read = BodyStreams.copy(in, bytes, JSON_LIMIT);
            // The stream also ends quietly when the connection closes before the declared length:
            // that answer was cut off on the way, an I/O failure and no end of the body.
            long declared = connection.getContentLengthLong();
            if (declared >= 0 && read < declared) {
                throw new EOFException();
            }
            in.close();
            released = true;
        } finally {
            if (!released) {
                connection.disconnect();
            }
        }
        return Json.parseObject(new String(bytes.toByteArray(), StandardCharsets.UTF_8));
    }

    /** The body of an answer that {@link #request} returned, read under the stall rule. */
    static InputStream body(HttpURLConnection connection) throws IOException {
        return new BodyStreams.StallGuard(
            connection.getInputStream(), BodyStreams.stallWindowNanos, BodyStreams.stallBytes);
    }
}

package dev.velmorrow.quilora;

import java.io.ByteArrayOutputStream;
import java.io.EOFException;
import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UnsupportedEncodingException;
import java.net.HttpURLConnection;
import java.net.SocketTimeoutException;
import java.net.URI;
import java.net.URISyntaxException;
import java.net.URL;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import org.json.JSONException;
import org.json.JSONObject;

/** HTTPS exchanges with the service origin. */
final class Transport {
    static final String USER_AGENT = "QuiloraRuvud-Quest/0.1";
    static final int CONNECT_TIMEOUT = 10_000;
    static final int READ_TIMEOUT = 30_000;
    static final long JSON_LIMIT = 2_097_152L;
    static final String BAD_PATH = "Недопустимый адрес";
    static final String BAD_LINK = "Некорректная ссылка входа";
    /** What a body fails with when it passes the size limit of a copy. */
    static final String TOO_LARGE = "Архив превышает ограничение размера";
    private static final int COPY_BUFFER = 32768;
    /**
     * A body must deliver at least {@link #STALL_BYTES} in each window of this length, counted
     * from its first read, or it fails as a read time-out does: the socket's own time-out trips
     * only when nothing arrives for its whole length, and a body that trickles a few bytes at a
     * time would hold the one worker for as long as the service keeps it up.
     */
    static final long STALL_WINDOW_NANOS = 30_000_000_000L;
    static final long STALL_BYTES = 32768;
    /** The stall rule in force; tests shorten the window (scaling the bytes with it). */
    static volatile long stallWindowNanos = STALL_WINDOW_NANOS;
    static volatile long stallBytes = STALL_BYTES;

    private Transport() {}

    /**
     * Sends one request to the origin, with the further {@code headers} (name, value, ...), and
     * returns the open connection of a 2xx answer; the caller reads it and disconnects. Any other
     * status disconnects and raises {@link ApiError}.
     */
    static HttpURLConnection request(String path, JSONObject body, String token, String... headers)
            throws IOException {
        if (!path.startsWith("/") || path.startsWith("//") || path.indexOf('\\') >= 0) {
            throw new IOException(BAD_PATH);
        }
        HttpURLConnection connection =
                (HttpURLConnection) new URL(Bridge.ORIGIN + path).openConnection();
        boolean ok = false;
        try {
            connection.setConnectTimeout(CONNECT_TIMEOUT);
            connection.setReadTimeout(READ_TIMEOUT);
            connection.setInstanceFollowRedirects(false);
            connection.setUseCaches(false);
            connection.setRequestProperty("User-Agent", USER_AGENT);
            if (!token.isEmpty()) {
                connection.setRequestProperty("Authorization", "Bearer " + token);
            }
            for (int i = 0; i + 1 < headers.length; i += 2) {
                connection.setRequestProperty(headers[i], headers[i + 1]);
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
            long read = copy(in, bytes, JSON_LIMIT);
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
        return parseObject(new String(bytes.toByteArray(), StandardCharsets.UTF_8));
    }

    /**
     * {@code text} parsed as one JSON object. A failure's message says what is wrong and where,
     * never what the text holds: the reader puts the text it parsed into its messages, and the
     * status line and the log show them (a session or an answer carries the account's token).
     */
    static JSONObject parseObject(String text) throws JSONException {
        try {
            return new JSONObject(text);
        } catch (JSONException e) {
            // No cause: its message is the one that shows the text.
            throw new JSONException(withoutText(e.getMessage()));
        }
    }

    /** A message of the JSON reader with the parsed text, and any value quoted from it, taken out. */
    static String withoutText(String message) {
        if (message == null) {
            return "Malformed JSON";
        }
        int at = message.indexOf(" at character ");
        if (at >= 0) {
            int end = at + " at character ".length();
            while (end < message.length() && Character.isDigit(message.charAt(end))) {
                end++;
            }
            String what = message.substring(0, at);
            if (what.startsWith("Expected ':' after ")) {
                what = "Expected ':' after a name";
            } else if (!what.matches("[A-Za-z ]+")) {
                what = "Malformed JSON";
            }
            return what + message.substring(at, end);
        }
        int type = message.lastIndexOf(" of type ");
        if (message.startsWith("Value ") && type >= 0) {
            return "Value" + message.substring(type);
        }
        return "Malformed JSON";
    }

    /** The body of an answer that {@link #request} returned, read under the stall rule. */
    static InputStream body(HttpURLConnection connection) throws IOException {
        return new StallGuard(connection.getInputStream(), stallWindowNanos, stallBytes);
    }

    /**
     * The stall rule over a body: time runs in consecutive windows from the first read, and a
     * read that returns after a window ended in which fewer than {@code least} bytes arrived
     * fails with the socket's own time-out ("Read timed out"). The end of the body ends the rule.
     */
    static final class StallGuard extends WatchedStream {
        private final long window;
        private final long least;
        private boolean started;
        private long windowStart;
        private long windowBytes;

        StallGuard(InputStream in, long window, long least) {
            super(in);
            this.window = window;
            this.least = least;
        }

        @Override
        void reading() {
            if (!started) {
                started = true;
                windowStart = System.nanoTime();
            }
        }

        /** Counts {@code n} bytes that arrived now, after judging the windows that have ended. */
        @Override
        void delivered(int n) throws SocketTimeoutException {
            long now = System.nanoTime();
            while (now - windowStart >= window) {
                if (windowBytes < least) {
                    throw new SocketTimeoutException("Read timed out");
                }
                windowStart += window;
                windowBytes = 0;
            }
            windowBytes += n;
        }
    }

    /** A strict text lookup: the member must be present and be a JSON string. */
    static String text(JSONObject object, String key) throws JSONException {
        Object value = object.get(key);
        if (!(value instanceof String)) {
            throw new JSONException("Value at " + key + " is not a string");
        }
        return (String) value;
    }

    /**
     * A strict integer lookup: the member must be a JSON number without a fractional part, within
     * {@code min} and {@code max}. Texts holding digits are not numbers here.
     */
    static long integer(JSONObject object, String key, long min, long max) throws JSONException {
        Object value = object.get(key);
        boolean integral = value instanceof Integer || value instanceof Long
                || value instanceof Number && ((Number) value).doubleValue() == Math.rint(
                        ((Number) value).doubleValue());
        if (!integral || ((Number) value).doubleValue() < min
                || ((Number) value).doubleValue() > max) {
            throw new JSONException("Value at " + key + " is not an integer in range");
        }
        return ((Number) value).longValue();
    }

    /**
     * Copies {@code in} to {@code out} until its end and returns the byte count. Fails with
     * {@link #TOO_LARGE} as soon as more than {@code limit} bytes have arrived, before writing
     * the block that crossed it.
     */
    static long copy(InputStream in, OutputStream out, long limit) throws IOException {
        LimitedStream counted = new LimitedStream(in, limit, TOO_LARGE);
        byte[] buffer = new byte[COPY_BUFFER];
        for (int n; (n = counted.read(buffer)) != -1;) {
            out.write(buffer, 0, n);
        }
        return counted.bytes;
    }

    /**
     * Counts the bytes read through it and fails with {@code message} on the read that takes the
     * count past {@code limit}; the bytes of that read are not delivered.
     */
    static final class LimitedStream extends WatchedStream {
        final long limit;
        final String message;
        long bytes;

        LimitedStream(InputStream in, long limit, String message) {
            super(in);
            this.limit = limit;
            this.message = message;
        }

        @Override
        void delivered(int n) throws IOException {
            bytes += n;
            if (bytes > limit) {
                throw new IOException(message);
            }
        }
    }

    /**
     * A stream that shows each read to its subclass: {@link #reading} before the read, and
     * {@link #delivered} with the number of bytes it returns, which a failure there withholds.
     * The end of the stream and empty reads pass unchanged.
     */
    abstract static class WatchedStream extends FilterInputStream {
        WatchedStream(InputStream in) {
            super(in);
        }

        /** Called before each read. */
        void reading() {}

        /** Called after a read that returns {@code n > 0} bytes, before they are returned. */
        abstract void delivered(int n) throws IOException;

        @Override
        public int read() throws IOException {
            reading();
            int value = super.read();
            if (value != -1) {
                delivered(1);
            }
            return value;
        }

        @Override
        public int read(byte[] buffer, int offset, int length) throws IOException {
            reading();
            int n = super.read(buffer, offset, length);
            if (n > 0) {
                delivered(n);
            }
            return n;
        }
    }

    /** A JSON object with the given key/value pairs, in their order. */
    static JSONObject jsonObject(Object... pairs) {
        JSONObject object = new JSONObject();
        try {
            for (int i = 0; i + 1 < pairs.length; i += 2) {
                object.put((String) pairs[i], pairs[i + 1]);
            }
        } catch (JSONException e) {
            throw new IllegalArgumentException(e);
        }
        return object;
    }

    /** Form-URL encoding of the UTF-8 bytes of {@code text}. */
    static String formEncode(String text) {
        try {
            return URLEncoder.encode(text, "UTF-8");
        } catch (UnsupportedEncodingException e) {
            throw new AssertionError(e);
        }
    }

    /**
     * Accepts an address handed out by the service only when it is https on the origin's own host,
     * with no port and no user information; returns its ASCII form.
     */
    static String verifiedUri(String text) throws IOException, URISyntaxException {
        URI uri;
        try {
            uri = new URI(text);
        } catch (URISyntaxException e) {
            // The address carries the linking's code: the message keeps what and where, not it.
            throw new URISyntaxException("", e.getReason(), e.getIndex());
        }
        String authority = uri.getRawAuthority();
        boolean accepted = "https".equalsIgnoreCase(uri.getScheme())
                && authority != null
                && authority.equalsIgnoreCase(Bridge.HOST)
                && Bridge.HOST.equalsIgnoreCase(uri.getHost())
                && uri.getPort() == -1
                && uri.getRawUserInfo() == null;
        if (!accepted) {
            throw new IOException(BAD_LINK);
        }
        return uri.toASCIIString();
    }
}

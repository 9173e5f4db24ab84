package dev.velmorrow.quilora.standin;

import com.sun.net.httpserver.HttpExchange;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Deque;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.concurrent.ConcurrentLinkedDeque;
import java.util.concurrent.atomic.AtomicInteger;

/** One scripted answer of the stand-in service. Every field may be changed before use. */
public final class Reply {
    /** Supplies a body as a stream, for bodies too large to hold in memory. */
    public interface Body {
        InputStream open() throws IOException;
    }

    public int status = 200;
    public byte[] body = new byte[0];
    /** When set, replaces {@link #body}; {@link #length} should then say how long it is. */
    public Body stream;
    public long length = -1;
    public final Map<String, String> headers = new LinkedHashMap<>();
    /** Content-Length to declare instead of the body's real length (null: the real length). */
    public Long declaredLength;
    /** Send the body chunked, with no declared length. */
    public boolean chunked;
    /** Wait this long before answering. */
    public long delayMillis;
    /** Close the connection without answering. */
    public boolean drop;
    /** Send only this many body bytes, then close the connection (-1: the whole body). */
    public long cutAfter = -1;
    /**
     * Send the body at this steady rate, in small pieces ten times a second, each flushed at once
     * (0: as fast as the connection takes it).
     */
    public long bytesPerSecond;
    /**
     * Answer a request for "Range: bytes=N-" with 206 and the body from N, when its If-Range (if
     * any) is the ETag or Last-Modified of {@link #headers}; otherwise, or when false, the whole
     * body.
     */
    public boolean ranges;
    /**
     * Where successive answers end, as offsets into the whole body, one taken per answer: the
     * connection is closed there, after the answer declared its full length.
     */
    public final Deque<Long> cuts = new ConcurrentLinkedDeque<>();
    /**
     * The offset of the whole body from which the first answer sends one byte a second, keeping
     * its connection open: a body that stalls (-1: none).
     */
    public long stallAt = -1;
    /**
     * The ETag that every answer after the first carries (null: the same as the first's), as a
     * service that changed the file between them but serves ranges judged by the old one would.
     */
    public volatile String laterEtag;
    /** Headers that every answer after the first carries besides {@link #headers}. */
    public final Map<String, String> laterHeaders = new LinkedHashMap<>();
    private final AtomicInteger answers = new AtomicInteger();

    public static Reply status(int status) {
        Reply reply = new Reply();
        reply.status = status;
        return reply;
    }

    public static Reply json(int status, String json) {
        Reply reply = bytes(status, json.getBytes(StandardCharsets.UTF_8));
        reply.headers.put("Content-Type", "application/json; charset=utf-8");
        return reply;
    }

    public static Reply json(String json) {
        return json(200, json);
    }

    public static Reply bytes(int status, byte[] body) {
        Reply reply = status(status);
        reply.body = body;
        return reply;
    }

    public static Reply dropped() {
        Reply reply = new Reply();
        reply.drop = true;
        return reply;
    }

    public Reply header(String name, String value) {
        headers.put(name, value);
        return this;
    }

    public Reply delay(long millis) {
        delayMillis = millis;
        return this;
    }

    public Reply rate(long bytesPerSecond) {
        this.bytesPerSecond = bytesPerSecond;
        return this;
    }

    /**
     * Writes this answer to {@code exchange}: after its delay, with its headers and declared
     * length, and cut short or dropped as set. A cut or drop ends in an IOException, which
     * closes the connection. The body goes at {@link #bytesPerSecond}, or at {@code atMost}
     * bytes a second when that is set and slower.
     */
    void writeTo(HttpExchange exchange, long atMost) throws IOException {
        long rate = atMost > 0 && (bytesPerSecond <= 0 || atMost < bytesPerSecond) ? atMost
                                                                                   : bytesPerSecond;
        try {
            if (delayMillis > 0) {
                try {
                    Thread.sleep(delayMillis);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            if (drop) {
                throw new IOException("connection dropped on purpose");
            }
            headers.forEach(exchange.getResponseHeaders()::set);
            boolean first = answers.getAndIncrement() == 0;
            if (!first && laterEtag != null) {
                exchange.getResponseHeaders().set("ETag", laterEtag);
            }
            if (!first) {
                laterHeaders.forEach(exchange.getResponseHeaders()::set);
            }
            long real = stream != null ? length : body.length;
            long from = rangeStart(exchange, real);
            int status = this.status;
            if (from > 0) {
                status = 206;
                exchange.getResponseHeaders().set(
                    "Content-Range", "bytes " + from + "-" + (real - 1) + "/" + real);
                real -= from;
            }
            Long nextCut = cuts.poll();
            long cutAfter = nextCut != null ? Math.max(0, nextCut - from) : this.cutAfter;
            long declared;
            if (chunked) {
                declared = 0;
            } else if (declaredLength != null) {
                declared = declaredLength;
            } else {
                declared = real == 0 ? -1 : real;
            }
            if (status == 204 || status == 304) {
                declared = -1;
            }
            exchange.sendResponseHeaders(status, declared);
            if (declared == -1) {
                return;
            }
            long limit = cutAfter >= 0 ? cutAfter : Long.MAX_VALUE;
            if (!chunked && declaredLength != null) {
                limit = Math.min(limit, declaredLength);
            }
            OutputStream out = exchange.getResponseBody();
            long sent = 0;
            try (InputStream in = stream != null ? stream.open() : new ByteArrayInputStream(body)) {
                for (long skipped = 0; skipped < from;) {
                    long n = in.skip(from - skipped);
                    if (n <= 0) {
                        throw new IOException("the body is shorter than its range");
                    }
                    skipped += n;
                }
                byte[] buffer = new byte[65536];
                int piece = rate > 0 ? (int) Math.max(1, Math.min(buffer.length, rate / 10))
                                     : buffer.length;
                long started = System.nanoTime();
                long stall = first && stallAt >= 0 ? stallAt - from : Long.MAX_VALUE;
                for (int n; sent < limit
                     && (n = in.read(buffer, 0,
                             (int) Math.min(
                                 sent < stall ? Math.min(piece, stall - sent) : 1, limit - sent)))
                         > 0;) {
                    out.write(buffer, 0, n);
                    sent += n;
                    if (sent > stall) {
                        out.flush();
                        sleep(1000);
                    } else if (rate > 0) {
                        out.flush();
                        pace(started, sent, rate);
                    }
                }
            }
            boolean cut =
                cutAfter >= 0 || (!chunked && declaredLength != null && sent < declaredLength);
            if (cut) {
                out.flush();
                throw new IOException("body cut short on purpose");
            }
            out.close();
        } finally {
            exchange.close();
        }
    }

    /**
     * Where a range answer starts: N of a request for "Range: bytes=N-" when ranges are answered,
     * N lies inside the body and the request's If-Range, if any, is a validator of {@link
     * #headers}; else 0, the whole body.
     */
    private long rangeStart(HttpExchange exchange, long real) {
        String range = exchange.getRequestHeaders().getFirst("Range");
        if (!ranges || status != 200 || range == null || !range.matches("bytes=[0-9]{1,18}-")) {
            return 0;
        }
        String ifRange = exchange.getRequestHeaders().getFirst("If-Range");
        if (ifRange != null && !ifRange.equals(headers.get("ETag"))
            && !ifRange.equals(headers.get("Last-Modified"))) {
            return 0;
        }
        long from = Long.parseLong(range.substring("bytes=".length(), range.length() - 1));
        return from < real ? from : 0;
    }

    private static void sleep(long millis) throws IOException {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("stopped while stalling", e);
        }
    }

    /** Waits until {@code sent} bytes are due at {@code rate}, counted from {@code started}. */
    private static void pace(long started, long sent, long rate) throws IOException {
        long due = started + sent * 1_000_000_000L / rate;
        for (long wait; (wait = due - System.nanoTime()) > 0;) {
            try {
                Thread.sleep(wait / 1_000_000L, (int) (wait % 1_000_000L));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IOException("stopped while sending slowly", e);
            }
        }
    }
}

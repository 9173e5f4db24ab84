package dev.velmorrow.quilora.standin;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;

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
}

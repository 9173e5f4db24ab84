package dev.velmorrow.quilora.standin;

import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.Map;
import org.json.JSONObject;

/** A request as the stand-in service received it. */
public final class Request {
    public final String method;
    /** The raw path, with its query. */
    public final String path;
    /** Header names in lower case; the first value of each. */
    public final Map<String, String> headers;
    public final byte[] body;
    /**
     * The client end of the connection that carried the request (address and port): requests
     * with the same peer came over one connection.
     */
    public final String peer;

    Request(String method, String path, Map<String, String> headers, byte[] body, String peer) {
        this.method = method;
        this.path = path;
        this.headers = Collections.unmodifiableMap(headers);
        this.body = body;
        this.peer = peer;
    }

    public String header(String name) {
        return headers.get(name.toLowerCase(java.util.Locale.ROOT));
    }

    public String text() {
        return new String(body, StandardCharsets.UTF_8);
    }

    /** The path without its query. */
    public String route() {
        int q = path.indexOf('?');
        return q < 0 ? path : path.substring(0, q);
    }

    /** The bearer token sent, or null. */
    public String token() {
        String authorization = header("authorization");
        return authorization != null && authorization.startsWith("Bearer ")
            ? authorization.substring("Bearer ".length())
            : null;
    }

    JSONObject toJson() {
        JSONObject object = new JSONObject();
        try {
            object.put("method", method);
            object.put("path", path);
            object.put("headers", new JSONObject(headers));
            object.put("body", text());
        } catch (org.json.JSONException e) {
            throw new IllegalStateException(e);
        }
        return object;
    }

    @Override
    public String toString() {
        return method + " " + path;
    }
}

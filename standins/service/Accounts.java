package dev.velmorrow.quilora.standin;

import java.util.HashMap;
import java.util.Map;
import java.util.function.BiConsumer;

/** Bearer tokens and the accounts they belong to. */
public final class Accounts {
    private final Map<String, String> tokens = new HashMap<>();
    /** The token each account was given last. */
    private final Map<String, String> last = new HashMap<>();
    private int next;
    /**
     * When set, an account linked again gets the token it was given last (accepted again if it
     * was revoked), as a service that keeps one token per account and device does.
     */
    public volatile boolean reissue;
    /** Told of every token handed out by linking: the account, then the token (null: off). */
    public volatile BiConsumer<String, String> onIssue;

    /** Accepts {@code token} as a signed-in device of {@code username}. */
    public synchronized void add(String token, String username) {
        StandIn.issued(token);
        tokens.put(token, username);
        last.put(username, token);
    }

    synchronized String issue(String username) {
        String token = reissue ? last.get(username) : null;
        if (token == null) {
            token = "tok-" + (++next) + "-" + Long.toHexString(System.nanoTime());
        }
        StandIn.issued(token);
        tokens.put(token, username);
        last.put(username, token);
        BiConsumer<String, String> listener = onIssue;
        if (listener != null) {
            listener.accept(username, token);
        }
        return token;
    }

    public synchronized String user(String token) {
        return token == null ? null : tokens.get(token);
    }

    public synchronized boolean revoke(String token) {
        return token != null && tokens.remove(token) != null;
    }
}

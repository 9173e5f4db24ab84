package dev.velmorrow.quilora.standin;

import java.util.HashMap;
import java.util.Map;

/** Bearer tokens and the accounts they belong to. */
public final class Accounts {
    private final Map<String, String> tokens = new HashMap<>();
    private int next;

    /** Accepts {@code token} as a signed-in device of {@code username}. */
    public synchronized void add(String token, String username) {
        StandIn.issued(token);
        tokens.put(token, username);
    }

    synchronized String issue(String username) {
        String token = "tok-" + (++next) + "-" + Long.toHexString(System.nanoTime());
        StandIn.issued(token);
        tokens.put(token, username);
        return token;
    }

    public synchronized String user(String token) {
        return token == null ? null : tokens.get(token);
    }

    public synchronized boolean revoke(String token) {
        return token != null && tokens.remove(token) != null;
    }
}

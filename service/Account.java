package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.file.Path;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.List;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The account: the stored session (load, save, replace), the account check and sign-out. It alone
 * replaces the session; the score queue changes the queue inside it.
 *
 * <p>Besides the account's members, the session carries two of the results log's: "epoch", drawn
 * anew at every change of account (linking, sign-out, a refused token) and stamped by
 * {@code finish} on every result, and "lastResult", the number of the last result the session
 * reflects (taken into its queue, or settled). A session without an epoch (one an earlier build
 * stored, or none) has epoch 0, which is never drawn.
 */
final class Account {
    static final String EPOCH = "epoch";
    static final String LAST_RESULT = "lastResult";

    private final Status status;
    private final ResultLog log;
    private final SecureRandom random = new SecureRandom();
    /** The stored session's file (null: none, when no files folder was given). */
    private final SessionFile store;
    private JSONObject session = new JSONObject();
    /** What start-up read: the bytes (null: none), and the failure that kept it from reading. */
    private byte[] stored;
    private Exception loadFailure;
    private boolean legacy;

    /** The account whose session is kept in {@code privateDir} (null: nowhere). */
    Account(Status status, ResultLog log, Path privateDir) {
        this.status = status;
        this.log = log;
        this.store = privateDir == null ? null : new SessionFile(privateDir);
    }

    // ---- The session ------------------------------------------------------------------------

    /**
     * Start-up, before any result arrives: the stored session is read into memory. A session that
     * cannot be read leaves the account unlinked under an epoch of its own, and its failure is
     * raised by {@link #loaded}.
     */
    void load() {
        long epoch;
        try {
            try {
                stored = store.read();
            } catch (IOException e) {
                // Tried once more: a session read as none would unlink the player.
                stored = store.read();
            }
            session = stored == null ? new JSONObject() : SessionFile.parse(stored);
            Long storedEpoch = ResultLine.parseEpoch(session.opt(EPOCH));
            legacy = storedEpoch == null;
            epoch = legacy ? 0 : storedEpoch;
        } catch (IOException | JSONException | RuntimeException | StackOverflowError e) {
            loadFailure = e instanceof Exception ? (Exception) e : new IOException(e);
            stored = null;
            session = new JSONObject();
            epoch = draw(0);
        }
        try {
            session.put(EPOCH, ResultLine.epochText(epoch)).put(LAST_RESULT, lastResult());
        } catch (JSONException e) {
            throw new IllegalStateException(e);
        }
    }

    /** Start-up's failure to read the stored session, raised once the results are settled. */
    void loaded() throws Exception {
        Exception failure = loadFailure;
        loadFailure = null;
        if (failure != null) {
            throw failure;
        }
    }

    /** The bytes start-up read (null: none). */
    byte[] stored() {
        return stored;
    }

    /** Whether the stored session is of an earlier build (no epoch). */
    boolean legacy() {
        return legacy;
    }

    /** The session in memory; the score queue changes its "queue" member in place. */
    JSONObject session() {
        return session;
    }

    /** The epoch of the account in the session. */
    long epoch() {
        Long epoch = ResultLine.parseEpoch(session.opt(EPOCH));
        return epoch == null ? 0 : epoch;
    }

    /** The number of the last result the session reflects. */
    long lastResult() {
        return Math.max(0, session.optLong(LAST_RESULT, 0));
    }

    /** The session reflects the results up to {@code number}. */
    void reflect(long number) throws JSONException {
        if (number > lastResult()) {
            session.put(LAST_RESULT, number);
        }
    }

    /**
     * The linked account's token ("" when none is linked). A stored token that a request header
     * cannot carry links nothing: with it every request would fail before it is sent.
     */
    String token() {
        String token = session.optString("accessToken");
        return Exchange.headerSafe(token) ? token : "";
    }

    /** The linked account's name ("" when none is linked). */
    String username() {
        return token().isEmpty() ? "" : session.optString("username");
    }

    /** What no failure may show or log: the account's token. */
    List<String> secrets() {
        return Arrays.asList(session.optString("accessToken"));
    }

    /**
     * Writes the session to storage. The results log learns what the stored session reflects; no
     * failure of the log fails the save.
     */
    void save() throws IOException {
        boolean known = store.save(session);
        log.saved(lastResult(), known);
    }

    /**
     * The session becomes {@code next}, another account's or none: a new epoch is drawn, and
     * every result played under the one before is settled.
     */
    void replace(JSONObject next) throws JSONException {
        long epoch = draw(epoch());
        long settled = log.epoch(epoch);
        long reflected = Math.max(lastResult(), settled);
        session = next.put(EPOCH, ResultLine.epochText(epoch)).put(LAST_RESULT, reflected);
    }

    /** A new epoch: random, never 0 and never {@code before}. */
    private long draw(long before) {
        long epoch;
        do {
            epoch = random.nextLong();
        } while (epoch == 0 || epoch == before);
        return epoch;
    }

    /**
     * The service no longer accepts the session's token: the player is signed out here too. The
     * session is emptied (queued results go with it) and saved, and the status asks to sign in.
     */
    void signOut() throws IOException, JSONException {
        replace(new JSONObject());
        save();
        status.set("Войдите снова");
    }

    /** First step of "open": a token the service no longer accepts signs the player out. */
    void checkAccount() throws Exception {
        String token = token();
        if (token.isEmpty()) {
            return;
        }
        try {
            Exchange.json("/api/game/me", null, token);
        } catch (ApiError e) {
            if (e.code != 401) {
                throw e;
            }
            signOut();
        }
    }

    /**
     * The "logout" action, once linking is called off: local sign-out first, then the service's.
     */
    void logout() throws Exception {
        String token = token();
        replace(new JSONObject());
        save();
        status.show("Аккаунт отвязан");
        if (!token.isEmpty()) {
            try {
                Exchange.json("/api/game/logout", Json.object(), token);
            } catch (IOException e) {
                status.set("Вы вышли на Quest. При необходимости отзовите доступ на сайте.");
            }
        }
    }
}

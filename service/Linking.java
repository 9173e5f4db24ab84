package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The account: the stored session, device linking, the account check and sign-out. It alone
 * replaces the session; the score queue changes the queue inside it.
 */
final class Linking {
    static final int MIN_INTERVAL = 5;
    static final int MAX_INTERVAL = 30;
    static final long MAX_EXPIRY = 900;
    /** A confirmed linking whose token a request header cannot carry. */
    static final String BAD_TOKEN = "Сервис прислал недопустимый ключ доступа";
    /** A confirmed linking without the account's name. */
    static final String NO_NAME = "Сервис не прислал имя аккаунта";

    /** Told when the session is replaced by another account's, or by none. */
    interface AccountChange {
        void accountChanged();
    }

    private final Worker io;
    private final Status status;
    private final SessionFile.Journal journal;
    private final AccountChange change;
    private SessionFile store;
    private JSONObject session = new JSONObject();
    /** The user code of the linking under way ("" when none). */
    private String loginCode = "";
    /** The device code of the linking under way ("" when none); a secret. */
    private String deviceCode = "";
    /** The verified confirmation address of the linking under way. */
    private String signingUri = "";
    /** Linking generation: a polling step of an older one does nothing. */
    private int pairing;

    Linking(Worker io, Status status, SessionFile.Journal journal, AccountChange change) {
        this.io = io;
        this.status = status;
        this.journal = journal;
        this.change = change;
    }

    // ---- The session ------------------------------------------------------------------------

    /** Start-up: the session is kept in {@code privateDir}. */
    void at(Path privateDir) {
        store = new SessionFile(privateDir, journal);
    }

    /**
     * Start-up: replaces the session with the stored one, if there is a readable stored file, and
     * returns the bytes read (null when none were).
     */
    byte[] load() throws IOException, JSONException {
        byte[] stored = store.read();
        if (stored != null) {
            session = SessionFile.parse(stored);
        }
        return stored;
    }

    /** The session in memory; the score queue changes its "queue" member in place. */
    JSONObject session() {
        return session;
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

    /** What no failure may show or log: the account's token and the linking's codes. */
    List<String> secrets() {
        return Arrays.asList(session.optString("accessToken"), deviceCode, loginCode);
    }

    String loginCode() {
        return loginCode;
    }

    String signingUri() {
        return signingUri;
    }

    /** Writes the session to storage. */
    void save() throws IOException {
        store.save(session);
    }

    private void replace(JSONObject next) {
        change.accountChanged();
        session = next;
    }

    /**
     * The service no longer accepts the session's token: the player is signed out here too. The
     * session is emptied (queued results go with it) and saved, and the status asks to sign in.
     */
    void signOut() throws IOException {
        replace(new JSONObject());
        save();
        status.set("Войдите снова");
    }

    // ---- Linking ----------------------------------------------------------------------------

    /** The work of the "link" action: asks for a device code and starts polling. */
    void link() throws Exception {
        if (!token().isEmpty()) {
            status.set("Аккаунт уже связан");
            return;
        }
        if (!loginCode.isEmpty()) {
            return;
        }
        JSONObject answer = Exchange.json("/api/game/device", Json.object(), "");
        String deviceCode = answer.getString("deviceCode");
        signingUri = Addresses.verifiedUri(answer.getString("verificationUri"));
        loginCode = answer.getString("userCode");
        this.deviceCode = deviceCode;
        status.set("Откройте ссылку на Quest или введите код на телефоне.");
        int generation = newGeneration();
        // Read as long so that a huge value is capped rather than cut to its low 32 bits.
        int interval = (int) Math.max(
            MIN_INTERVAL, Math.min(MAX_INTERVAL, answer.optLong("interval", MIN_INTERVAL)));
        // A value far below zero must not overflow the deadline: like 0, it expires at once.
        long expiresIn = Math.max(0, Math.min(MAX_EXPIRY, answer.optLong("expiresIn", 600)));
        long deadline = io.now() + expiresIn * 1_000_000_000L;
        poll(deviceCode, generation, interval, deadline);
    }

    /** Queues one polling step, due {@code interval} seconds from now. */
    private void poll(String deviceCode, int generation, int interval, long deadline) {
        io.submit(new Step(deviceCode, generation, interval, deadline), interval * 1000L);
    }

    /** One polling step, bound to its linking's values. */
    private final class Step implements Work {
        final String deviceCode;
        final int generation;
        final int interval;
        final long deadline;

        Step(String deviceCode, int generation, int interval, long deadline) {
            this.deviceCode = deviceCode;
            this.generation = generation;
            this.interval = interval;
            this.deadline = deadline;
        }

        @Override
        public void execute() throws Exception {
            step(deviceCode, generation, interval, deadline);
        }
    }

    /**
     * Starts a new linking generation. Steps of older ones would do nothing when due; they are
     * taken out of the queue now, so that they do not count against the action guard.
     */
    private int newGeneration() {
        int generation = ++pairing;
        io.drop(work -> work instanceof Step && ((Step) work).generation != generation);
        return generation;
    }

    private void step(String deviceCode, int generation, int interval, long deadline)
        throws Exception {
        if (generation != pairing) {
            return;
        }
        if (io.now() - deadline > 0) {
            clearCode();
            status.set("Срок кода истёк. Запросите новый.");
            return;
        }
        try {
            JSONObject answer =
                Exchange.json("/api/game/token", Json.object("deviceCode", deviceCode), "");
            if ("linked".equals(answer.optString("status"))) {
                JSONObject linked = Json.object("accessToken", Json.string(answer, "accessToken"),
                    "username", Json.string(answer, "username"));
                // Every request would carry the token in a header; and the account line and every
                // "linked" test read the name: a session without it would be linked and unlinked
                // at once. Neither notice quotes the answer.
                String token = linked.getString("accessToken");
                if (token.isEmpty() || !Exchange.headerSafe(token)) {
                    throw new JSONException(BAD_TOKEN);
                }
                if (linked.getString("username").isEmpty()) {
                    throw new JSONException(NO_NAME);
                }
                // A session the next start would not read would unlink the player then.
                if (!SessionFile.storable(linked)) {
                    throw new JSONException("The account answer is too large to keep");
                }
                replace(linked);
                clearCode();
                save();
                status.set("Аккаунт связан");
                return;
            }
        } catch (ApiError e) {
            if (e.code == 410 || e.code == 400 || e.code == 403) {
                clearCode();
                status.set("Код истёк или отклонён");
                return;
            }
        } catch (IOException e) {
            status.set("Ожидаем подтверждение, повторяем соединение…");
        } catch (JSONException | RuntimeException | Error e) {
            // A malformed answer (or one too deep to parse) ends this linking; clear the code so
            // that "link" works again.
            clearCode();
            throw e;
        }
        poll(deviceCode, generation, interval, deadline);
    }

    private void clearCode() {
        signingUri = "";
        loginCode = "";
        deviceCode = "";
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

    /** The "logout" action: local sign-out first, then the service's. */
    void logout() throws Exception {
        newGeneration();
        clearCode();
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

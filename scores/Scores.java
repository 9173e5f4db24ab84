package dev.velmorrow.quilora;

import java.nio.file.Path;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/** The persisted score queue, the log of results not yet queued, and their submission. */
final class Scores {
    static final int QUEUE_LIMIT = 64;

    private final Worker io;
    private final Status status;
    /** The results accepted by {@code finish}, kept on disk until the session holds them. */
    final ResultLog log;
    /** The account, whose session holds the queue. */
    private final Linking account;

    Scores(Worker io, Status status, ResultLog log, Linking account) {
        this.io = io;
        this.status = status;
        this.log = log;
        this.account = account;
    }

    /** The log lives in the private folder; set before any result arrives. */
    void at(Path privateDir) {
        log.at(privateDir);
    }

    /**
     * {@code finish}: the result is appended to the results log before this returns, and the unit
     * that records it is queued on the worker in log order. Never refused.
     */
    void finish(String hash, String difficulty, int score) {
        log.append(hash, difficulty, score, io, entry -> () -> record(entry));
    }

    /**
     * The unit that {@code finish} queues: append the result to the session's queue, save, flush.
     */
    private void record(ResultLog.Entry entry) throws Exception {
        if (!log.take(entry)) {
            return;
        }
        if (!enqueue(entry.hash, entry.difficulty, entry.score)) {
            log.drop(entry);
            return;
        }
        account.save();
        flush();
    }

    /**
     * Start-up, after the session was loaded from {@code stored}: queues the results that an
     * earlier run accepted but did not get into the stored session, in the order they came.
     */
    void recover(byte[] stored) throws Exception {
        boolean changed = false;
        for (ResultLog.Entry entry : log.recover(stored)) {
            if (log.take(entry) && enqueue(entry.hash, entry.difficulty, entry.score)) {
                changed = true;
            } else {
                log.drop(entry);
            }
        }
        if (changed) {
            account.save();
        } else {
            log.unchanged();
            log.compact();
        }
    }

    /** The queueing rules: appends the result to the session's queue unless it is dropped. */
    private boolean enqueue(String hash, String difficulty, int score) throws JSONException {
        if (account.token().isEmpty()) {
            return false;
        }
        if (difficulty == null || !MapArchive.isSongHash(hash)) {
            return false;
        }
        JSONObject session = account.session();
        JSONArray queue = session.optJSONArray("queue");
        if (queue == null) {
            queue = new JSONArray();
            session.put("queue", queue);
        }
        if (queue.length() >= QUEUE_LIMIT) {
            queue.remove(0);
        }
        queue.put(Json.object("hash", hash, "difficulty", difficulty, "score", score));
        return true;
    }

    /** Sends the queue oldest first, one entry at a time, while the service takes them. */
    void flush() throws Exception {
        String token = account.token();
        JSONArray queue = account.session().optJSONArray("queue");
        if (token.isEmpty() || queue == null) {
            return;
        }
        while (queue.length() > 0) {
            Object head = queue.opt(0);
            if (sendable(head)) {
                JSONObject entry = (JSONObject) head;
                try {
                    Exchange.json(
                        "/api/game/levels/" + Addresses.formEncode(entry.getString("hash")), null,
                        "");
                    JSONObject answer = Exchange.json("/api/game/scores", entry, token);
                    long rank = Json.integer(answer, "rank", Long.MIN_VALUE, Long.MAX_VALUE);
                    long score = Json.integer(answer, "score", Long.MIN_VALUE, Long.MAX_VALUE);
                    status.set("Ваш результат · #" + rank + " · " + score);
                } catch (ApiError e) {
                    if (e.code == 401) {
                        account.signOut();
                        return;
                    }
                    if (e.code != 400 && e.code != 404 && e.code != 409 && e.code != 422) {
                        throw e;
                    }
                }
            }
            queue.remove(0);
            account.save();
        }
    }

    /**
     * Whether a stored entry can be sent at all. An entry that is not an object with a text hash
     * (a damaged session file) would block the queue for good; it is dropped instead.
     */
    private static boolean sendable(Object head) {
        return head instanceof JSONObject && ((JSONObject) head).opt("hash") instanceof String;
    }
}

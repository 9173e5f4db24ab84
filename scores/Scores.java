package dev.velmorrow.quilora;

import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/** The persisted score queue and its submission. */
final class Scores {
    static final int QUEUE_LIMIT = 64;

    private Scores() {}

    /**
     * {@code finish}: the result is appended to the results log before this returns, and the unit
     * that records it is queued on the worker in log order. Never refused.
     */
    static void finish(Bridge b, String hash, String difficulty, int score) {
        b.resultLog.append(hash, difficulty, score, b.io, entry -> () -> record(b, entry));
    }

    /** The unit that {@code finish} queues: append the result to the session's queue, save, flush. */
    private static void record(Bridge b, ResultLog.Entry entry) throws Exception {
        if (!b.resultLog.take(entry)) {
            return;
        }
        if (!enqueue(b, entry.hash, entry.difficulty, entry.score)) {
            b.resultLog.drop(entry);
            return;
        }
        Session.save(b);
        flush(b);
    }

    /**
     * Start-up, after the session was loaded from {@code stored}: queues the results that an
     * earlier run accepted but did not get into the stored session, in the order they came.
     */
    static void recover(Bridge b, byte[] stored) throws Exception {
        boolean changed = false;
        for (ResultLog.Entry entry : b.resultLog.recover(stored)) {
            if (b.resultLog.take(entry)
                    && enqueue(b, entry.hash, entry.difficulty, entry.score)) {
                changed = true;
            } else {
                b.resultLog.drop(entry);
            }
        }
        if (changed) {
            Session.save(b);
        } else {
            b.resultLog.unchanged();
            b.resultLog.compact();
        }
    }

    /** The queueing rules: appends the result to the session's queue unless it is dropped. */
    private static boolean enqueue(Bridge b, String hash, String difficulty, int score)
            throws JSONException {
        if (b.session.optString("accessToken").isEmpty()) {
            return false;
        }
        if (difficulty == null || !MapArchive.isSongHash(hash)) {
            return false;
        }
        JSONArray queue = b.session.optJSONArray("queue");
        if (queue == null) {
            queue = new JSONArray();
            b.session.put("queue", queue);
        }
        if (queue.length() >= QUEUE_LIMIT) {
            queue.remove(0);
        }
        queue.put(Transport.jsonObject("hash", hash, "difficulty", difficulty, "score", score));
        return true;
    }

    /** Sends the queue oldest first, one entry at a time, while the service takes them. */
    static void flush(Bridge b) throws Exception {
        String token = b.session.optString("accessToken");
        JSONArray queue = b.session.optJSONArray("queue");
        if (token.isEmpty() || queue == null) {
            return;
        }
        while (queue.length() > 0) {
            Object head = queue.opt(0);
            if (sendable(head)) {
                JSONObject entry = (JSONObject) head;
                try {
                    Transport.json("/api/game/levels/" + Transport.formEncode(entry.getString("hash")),
                            null, "");
                    JSONObject answer = Transport.json("/api/game/scores", entry, token);
                    long rank = Transport.integer(answer, "rank", Long.MIN_VALUE, Long.MAX_VALUE);
                    long score = Transport.integer(answer, "score", Long.MIN_VALUE, Long.MAX_VALUE);
                    b.notice = "Ваш результат · #" + rank + " · " + score;
                } catch (ApiError e) {
                    if (e.code == 401) {
                        Session.signOut(b);
                        return;
                    }
                    if (e.code != 400 && e.code != 404 && e.code != 409 && e.code != 422) {
                        throw e;
                    }
                }
            }
            queue.remove(0);
            Session.save(b);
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

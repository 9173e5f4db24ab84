package dev.velmorrow.quilora;

import java.util.Collections;
import java.util.List;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/** The persisted score queue, the log of results not yet reflected by it, and their submission. */
final class Scores {
    static final int QUEUE_LIMIT = 64;

    private final Worker io;
    private final Status status;
    /**
     * The results accepted by {@code finish}, kept on disk until the stored session reflects them.
     */
    final ResultLog log;
    /** The account, whose session holds the queue. */
    private final Account account;

    Scores(Worker io, Status status, ResultLog log, Account account) {
        this.io = io;
        this.status = status;
        this.log = log;
        this.account = account;
    }

    /** What start-up found for the worker to settle: an earlier build's results, then the log's. */
    static final class Left {
        final List<ResultLine> legacy;
        final List<ResultLine> lines;
        /** The number the stored session reflected. */
        final long reflected;

        Left(List<ResultLine> legacy, List<ResultLine> lines, long reflected) {
            this.legacy = legacy;
            this.lines = lines;
            this.reflected = reflected;
        }
    }

    /**
     * Start-up, before any {@code finish} is served and once the account has loaded the stored
     * session: opens the log and returns what earlier runs left.
     */
    Left open() {
        long reflected = account.lastResult();
        List<ResultLine> lines = log.open(reflected, account.epoch());
        List<ResultLine> legacy =
            account.legacy() ? log.legacy(account.stored()) : Collections.<ResultLine>emptyList();
        return new Left(legacy, lines, reflected);
    }

    /**
     * {@code finish}: the result is numbered, stamped with the account's epoch and appended to the
     * results log before this returns, and the unit that records it is queued on the worker in
     * number order. Never refused.
     */
    void finish(String hash, String difficulty, int score) {
        log.append(hash, difficulty, score, io, result -> () -> record(result));
    }

    /**
     * The unit that {@code finish} queues: append the result to the session's queue, save, flush.
     * A result played under another account than the session's (an epoch before the last change)
     * is settled.
     */
    private void record(ResultLine result) throws Exception {
        try {
            if (result.number <= account.lastResult()) {
                return;
            }
            boolean queued = result.epoch == account.epoch() && enqueue(result);
            account.reflect(result.number);
            if (queued) {
                account.save();
                flush();
            }
        } finally {
            log.upkeep();
        }
    }

    /**
     * Start-up, on the worker before any result of this run: queues, in the order they came, the
     * results that earlier runs left and the stored session does not reflect, those played under
     * its epoch; the others are settled. {@code known}: the stored session is on storage.
     */
    void recover(Left left, boolean known) throws Exception {
        boolean changed = false;
        for (ResultLine result : left.legacy) {
            changed |= enqueue(result);
        }
        for (ResultLine result : left.lines) {
            if (result.number > account.lastResult()) {
                changed |= result.epoch == account.epoch() && enqueue(result);
                account.reflect(result.number);
            }
        }
        if (changed) {
            account.save();
        } else {
            log.saved(left.reflected, known);
        }
        log.dropLegacy();
    }

    /** The queueing rules: appends the result to the session's queue unless it is dropped. */
    private boolean enqueue(ResultLine result) throws JSONException {
        String hash = result.hash;
        String difficulty = result.difficulty;
        int score = result.score;
        if (account.token().isEmpty()) {
            return false;
        }
        if (difficulty == null || !SongHash.valid(hash)) {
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

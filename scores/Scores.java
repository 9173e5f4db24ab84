package dev.velmorrow.quilora;

import java.util.regex.Pattern;
import org.json.JSONArray;
import org.json.JSONObject;

/** The persisted score queue and its submission. */
final class Scores {
    static final int QUEUE_LIMIT = 64;
    private static final Pattern HASH = Pattern.compile("[0-9a-fA-F]{40}");

    private Scores() {}

    /** The unit that {@code finish} queues: append the result, save, flush. */
    static void record(Bridge b, String hash, String difficulty, int score) throws Exception {
        if (b.session.optString("accessToken").isEmpty()) {
            return;
        }
        if (hash == null || difficulty == null || !HASH.matcher(hash).matches()) {
            return;
        }
        JSONArray queue = b.session.optJSONArray("queue");
        if (queue == null) {
            queue = new JSONArray();
            b.session.put("queue", queue);
        }
        if (queue.length() >= QUEUE_LIMIT) {
            queue.remove(0);
        }
        queue.put(Transport.obj("hash", hash, "difficulty", difficulty, "score", score));
        Session.save(b);
        flush(b);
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
                    Transport.json("/api/game/levels/" + Transport.enc(entry.getString("hash")),
                            null, "");
                    JSONObject answer = Transport.json("/api/game/scores", entry, token);
                    long rank = answer.getLong("rank");
                    long score = answer.getLong("score");
                    b.notice = "Ваш результат · #" + rank + " · " + score;
                } catch (ApiError e) {
                    if (e.code == 401) {
                        b.session = new JSONObject();
                        Session.save(b);
                        b.notice = "Войдите снова";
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

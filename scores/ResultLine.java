package dev.velmorrow.quilora;

import java.nio.charset.StandardCharsets;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * One line of the results log: a result that {@code finish} accepted.
 *
 * <pre>
 * | member       | type                       | meaning                                          |
 * |--------------|----------------------------|--------------------------------------------------|
 * | "n"          | integer, 1 and up          | the result's number, given by finish in order;   |
 * |              |                            | never reused, across runs and files              |
 * | "epoch"      | text, 16 hex digits        | the account epoch the result was played under    |
 * | "hash"       | text                       | the map's hash, as the game handed it over       |
 * | "difficulty" | text                       | the difficulty's name, as handed over            |
 * | "score"      | integer (32-bit)           | the score                                        |
 * </pre>
 *
 * Each line is a line feed followed by one compact JSON object with the members in that order.
 * The line feed comes first, so a line cut short by a crash never swallows the next one; such a
 * line does not parse and is skipped. A result whose hash or difficulty is missing (null) has no
 * line.
 */
final class ResultLine {
    final long number;
    final long epoch;
    final String hash;
    final String difficulty;
    final int score;

    ResultLine(long number, long epoch, String hash, String difficulty, int score) {
        this.number = number;
        this.epoch = epoch;
        this.hash = hash;
        this.difficulty = difficulty;
        this.score = score;
    }

    /** The epoch as it is written: 16 lower-case hexadecimal digits. */
    static String epochText(long epoch) {
        String digits = Long.toHexString(epoch);
        return "0000000000000000".substring(digits.length()) + digits;
    }

    /** The epoch that {@code text} writes, or null when it is not one. */
    static Long parseEpoch(Object text) {
        if (!(text instanceof String) || !((String) text).matches("[0-9a-f]{16}")) {
            return null;
        }
        return Long.parseUnsignedLong((String) text, 16);
    }

    /** The line's bytes, with its leading line feed; null when a value is missing. */
    byte[] bytes() {
        if (hash == null || difficulty == null) {
            return null;
        }
        // Put together by hand: building a JSON object costs the game thread more.
        return ("\n{\"n\":" + number + ",\"epoch\":\"" + epochText(epoch) + "\",\"hash\":"
            + quote(hash) + ",\"difficulty\":" + quote(difficulty) + ",\"score\":" + score + "}")
            .getBytes(StandardCharsets.UTF_8);
    }

    /**
     * Writes the line into {@code out} from its start, as {@link #bytes} gives it; returns its
     * length, or -1 when it does not fit or a value needs more than plain ASCII (the caller then
     * takes {@link #bytes}). The usual line goes this way, without a String in between.
     */
    int encode(byte[] out) {
        if (hash == null || difficulty == null) {
            return -1;
        }
        int at = put(out, 0, "\n{\"n\":");
        at = put(out, at, Long.toString(number));
        at = put(out, at, ",\"epoch\":\"");
        at = put(out, at, epochText(epoch));
        at = put(out, at, "\",\"hash\":\"");
        at = plain(out, at, hash);
        at = put(out, at, "\",\"difficulty\":\"");
        at = plain(out, at, difficulty);
        at = put(out, at, "\",\"score\":");
        at = put(out, at, Integer.toString(score));
        return put(out, at, "}");
    }

    /** Copies ASCII {@code text} into {@code out} at {@code at}; -1 when it does not fit. */
    private static int put(byte[] out, int at, String text) {
        if (at < 0 || at + text.length() > out.length) {
            return -1;
        }
        for (int i = 0; i < text.length(); i++) {
            out[at + i] = (byte) text.charAt(i);
        }
        return at + text.length();
    }

    /** {@link #put} for a value that a JSON string holds as it is, else -1. */
    private static int plain(byte[] out, int at, String value) {
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
                return -1;
            }
        }
        return put(out, at, value);
    }

    /** A JSON string literal; plain printable ASCII, the usual case, needs no escaping. */
    private static String quote(String value) {
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
                return JSONObject.quote(value);
            }
        }
        return '"' + value + '"';
    }

    /** The result that one line's text holds, or null for a damaged or foreign line. */
    static ResultLine parse(String text) {
        try {
            JSONObject value = new JSONObject(text);
            Long epoch = parseEpoch(value.opt("epoch"));
            Object number = value.opt("n");
            Object hash = value.opt("hash");
            Object difficulty = value.opt("difficulty");
            Object score = value.opt("score");
            if (epoch == null || !(number instanceof Number) || !(hash instanceof String)
                || !(difficulty instanceof String) || !(score instanceof Integer)) {
                return null;
            }
            long n = ((Number) number).longValue();
            return n < 1
                ? null
                : new ResultLine(n, epoch, (String) hash, (String) difficulty, (Integer) score);
        } catch (JSONException e) {
            return null;
        }
    }
}

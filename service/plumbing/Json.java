package dev.velmorrow.quilora;

import org.json.JSONException;
import org.json.JSONObject;

/** Strict JSON reads and compact JSON objects. */
final class Json {
    private Json() {}

    /**
     * {@code source} parsed as one JSON object. A failure's message says what is wrong and where,
     * never what the text holds: the reader puts the text it parsed into its messages, and the
     * status line and the log show them (a session or an answer carries the account's token).
     */
    static JSONObject parseObject(String source) throws JSONException {
        try {
            return new JSONObject(source);
        } catch (JSONException e) {
            // No cause: its message is the one that shows the text.
            throw new JSONException(withoutSource(e.getMessage()));
        }
    }

    /**
     * A message of the JSON reader with the parsed text, and any value quoted from it, taken out.
     */
    static String withoutSource(String message) {
        if (message == null) {
            return "Malformed JSON";
        }
        int at = message.indexOf(" at character ");
        if (at >= 0) {
            int end = at + " at character ".length();
            while (end < message.length() && Character.isDigit(message.charAt(end))) {
                end++;
            }
            String what = message.substring(0, at);
            if (what.startsWith("Expected ':' after ")) {
                what = "Expected ':' after a name";
            } else if (!what.matches("[A-Za-z ]+")) {
                what = "Malformed JSON";
            }
            return what + message.substring(at, end);
        }
        int type = message.lastIndexOf(" of type ");
        if (message.startsWith("Value ") && type >= 0) {
            return "Value" + message.substring(type);
        }
        return "Malformed JSON";
    }

    /** A strict string lookup: the member must be present and be a JSON string. */
    static String string(JSONObject object, String key) throws JSONException {
        Object value = object.get(key);
        if (!(value instanceof String)) {
            throw new JSONException("Value at " + key + " is not a string");
        }
        return (String) value;
    }

    /**
     * A strict integer lookup: the member must be a JSON number without a fractional part, within
     * {@code min} and {@code max}. Texts holding digits are not numbers here.
     */
    static long integer(JSONObject object, String key, long min, long max) throws JSONException {
        Object value = object.get(key);
        boolean integral = value instanceof Integer || value instanceof Long
            || value instanceof Number
                && ((Number) value).doubleValue() == Math.rint(((Number) value).doubleValue());
        if (!integral || ((Number) value).doubleValue() < min
            || ((Number) value).doubleValue() > max) {
            throw new JSONException("Value at " + key + " is not an integer in range");
        }
        return ((Number) value).longValue();
    }

    /** A JSON object with the given key/value pairs, in their order. */
    static JSONObject object(Object... pairs) {
        JSONObject object = new JSONObject();
        try {
            for (int i = 0; i + 1 < pairs.length; i += 2) {
                object.put((String) pairs[i], pairs[i + 1]);
            }
        } catch (JSONException e) {
            throw new IllegalArgumentException(e);
        }
        return object;
    }
}

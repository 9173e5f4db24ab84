package dev.velmorrow.quilora.standin;

import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/** Keeps a JSON array of level records, newest first. */
public final class Catalogue {
    private final List<JSONObject> levels = new ArrayList<>();
    /** Reported instead of the real count when not negative. */
    public volatile int totalOverride = -1;

    public synchronized void add(JSONObject level) {
        levels.add(level);
    }

    public synchronized int size() {
        return levels.size();
    }

    public synchronized JSONObject get(int i) {
        return levels.get(i);
    }

    synchronized JSONObject page(String q, int offset, int limit) throws JSONException {
        String needle = q.trim().toLowerCase(Locale.ROOT);
        List<JSONObject> matching = new ArrayList<>();
        for (JSONObject level : levels) {
            if (needle.isEmpty()
                || level.optString("title").toLowerCase(Locale.ROOT).contains(needle)
                || level.optString("artist").toLowerCase(Locale.ROOT).contains(needle)) {
                matching.add(level);
            }
        }
        JSONArray page = new JSONArray();
        for (int i = Math.max(0, offset); i < Math.min(matching.size(), offset + limit); i++) {
            page.put(matching.get(i));
        }
        return new JSONObject()
            .put("levels", page)
            .put("total", totalOverride >= 0 ? totalOverride : matching.size());
    }

    synchronized JSONObject byHash(String hash) {
        for (JSONObject level : levels) {
            if (level.optString("hash").equalsIgnoreCase(hash)) {
                return level;
            }
        }
        return null;
    }
}

package dev.velmorrow.quilora.standin;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/** Leaderboards by level id and difficulty; best score per player. */
public final class Boards {
    private final Map<String, List<JSONObject>> rows = new HashMap<>();

    /** Sets the rows of a board as they are to be answered. */
    public synchronized void put(String id, String difficulty, JSONArray scores)
        throws JSONException {
        List<JSONObject> list = new ArrayList<>();
        for (int i = 0; i < scores.length(); i++) {
            list.add(scores.getJSONObject(i));
        }
        rows.put(id + "\n" + difficulty, list);
    }

    synchronized JSONObject board(String id, String difficulty) throws JSONException {
        JSONArray scores = new JSONArray();
        for (JSONObject row : rows.getOrDefault(id + "\n" + difficulty, List.of())) {
            scores.put(row);
        }
        return new JSONObject().put("scores", scores);
    }

    synchronized JSONObject submit(String id, String difficulty, String user, int score)
        throws JSONException {
        List<JSONObject> list =
            rows.computeIfAbsent(id + "\n" + difficulty, k -> new ArrayList<>());
        JSONObject mine = null;
        for (JSONObject row : list) {
            if (row.optString("username").equals(user)) {
                mine = row;
            }
        }
        if (mine == null) {
            mine = new JSONObject()
                       .put("rank", 0)
                       .put("username", user)
                       .put("score", score)
                       .put("accuracy", 100.0);
            list.add(mine);
        } else if (mine.getInt("score") < score) {
            mine.put("score", score);
        }
        list.sort((a, b) -> Integer.compare(b.optInt("score"), a.optInt("score")));
        for (int i = 0; i < list.size(); i++) {
            list.get(i).put("rank", i + 1);
        }
        return new JSONObject().put("rank", mine.getInt("rank")).put("score", score);
    }
}

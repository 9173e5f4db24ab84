package dev.velmorrow.quilora;

import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/** Catalogue paging, the search text and the selection of a map and a difficulty. */
final class Catalogue {
    /** Catalogue page size. */
    static final int SIZE = 16;

    /** Told whenever the selected map or difficulty changes. */
    private final Runnable selectionChanged;
    /** The level records of the current page. */
    private JSONArray page = new JSONArray();
    /** Catalogue offset of the first record in {@link #page}. */
    private int pageStart;
    /** Position of the selected level within {@link #page}. */
    private int index;
    /** Number of levels the service reports for the current query. */
    private int total;
    /** Position of the selected difficulty in the selected level's difficulties. */
    private int difficulty;
    /** The search text, trimmed. */
    private String query = "";

    Catalogue(Runnable selectionChanged) {
        this.selectionChanged = selectionChanged;
    }

    JSONArray page() {
        return page;
    }

    String query() {
        return query;
    }

    /** Whether no page has been loaded (or the last one was empty). */
    boolean empty() {
        return page.length() == 0;
    }

    /** The "search" action: the new search text, and its first page. */
    void search(String searchText) throws Exception {
        query = searchText.trim();
        levels(0, 0);
    }

    /** Loads the page starting at {@code offset} and selects {@code at} in it, clamped. */
    void levels(int offset, int at) throws Exception {
        JSONObject answer = Exchange.json("/api/levels?sort=newest&limit=" + SIZE
                + "&offset=" + offset + "&q=" + Addresses.formEncode(query),
            null, "");
        JSONArray levels = answer.getJSONArray("levels");
        int reported = (int) Json.integer(answer, "total", Integer.MIN_VALUE, Integer.MAX_VALUE);
        page = levels;
        pageStart = offset;
        total = reported;
        index = Math.max(0, Math.min(levels.length() - 1, at));
        resetDifficulty();
    }

    /** Moves the selection by {@code delta} catalogue positions, loading another page if needed. */
    void move(int delta) throws Exception {
        long target = (long) pageStart + index + delta;
        if (target < 0 || target >= total) {
            return;
        }
        if (target >= pageStart && target < (long) pageStart + page.length()) {
            index = (int) (target - pageStart);
            resetDifficulty();
            return;
        }
        levels((int) (target / SIZE) * SIZE, (int) (target % SIZE));
    }

    /** The "diff" action: the selected level's next difficulty, if it has any. */
    void nextDifficulty() {
        JSONArray list = diffs();
        if (list != null && list.length() > 0) {
            difficulty = (difficulty + 1) % list.length();
            selectionChanged.run();
        }
    }

    private void resetDifficulty() {
        difficulty = 0;
        selectionChanged.run();
    }

    /** The selected level record, or null. */
    JSONObject map() {
        Object level = page.opt(index);
        return level instanceof JSONObject ? (JSONObject) level : null;
    }

    /** The service's id of the selected level, or null when none is selected. */
    String mapId() throws JSONException {
        JSONObject level = map();
        return level == null ? null : level.getString("id");
    }

    /** The selected record's difficulties, or null. */
    JSONArray diffs() {
        JSONObject level = map();
        return level == null ? null : level.optJSONArray("difficulties");
    }

    /** The selected difficulty's name, or "". */
    String difficultyName() {
        JSONArray list = diffs();
        Object entry = list == null ? null : list.opt(difficulty);
        return entry instanceof JSONObject ? ((JSONObject) entry).optString("name") : "";
    }

    /**
     * The selected-map text: its place, difficulty, {@code mark} when not empty, title and
     * artist; or what an empty page means.
     */
    String selectedText(String mark) {
        JSONObject level = map();
        if (level == null) {
            return query.isEmpty() ? "В каталоге пока нет карт" : "По запросу нет карт";
        }
        return (pageStart + index + 1) + " / " + total + "   ·   " + difficultyName()
            + (mark.isEmpty() ? "" : "   ·   " + mark) + "\n" + level.optString("title") + " — "
            + level.optString("artist");
    }
}

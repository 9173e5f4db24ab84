package dev.velmorrow.quilora;

import org.json.JSONArray;
import org.json.JSONObject;

/** Catalogue paging and selection. */
final class Catalogue {
    private Catalogue() {}

    /** Loads the page starting at {@code offset} and selects {@code index} in it, clamped. */
    static void levels(Bridge b, int offset, int index) throws Exception {
        JSONObject answer = Transport.json("/api/levels?sort=newest&limit=" + Bridge.SIZE
                        + "&offset=" + offset + "&q=" + Transport.formEncode(b.query),
                null, "");
        JSONArray levels = answer.getJSONArray("levels");
        int total = (int) Transport.integer(answer, "total", Integer.MIN_VALUE, Integer.MAX_VALUE);
        b.page = levels;
        b.pageStart = offset;
        b.total = total;
        b.index = Math.max(0, Math.min(levels.length() - 1, index));
        b.difficulty = 0;
        b.board = "";
    }

    /** Moves the selection by {@code delta} catalogue positions, loading another page if needed. */
    static void move(Bridge b, int delta) throws Exception {
        long target = (long) b.pageStart + b.index + delta;
        if (target < 0 || target >= b.total) {
            return;
        }
        if (target >= b.pageStart && target < (long) b.pageStart + b.page.length()) {
            b.index = (int) (target - b.pageStart);
            b.difficulty = 0;
            b.board = "";
            return;
        }
        levels(b, (int) (target / Bridge.SIZE) * Bridge.SIZE, (int) (target % Bridge.SIZE));
    }
}

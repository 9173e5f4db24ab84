package dev.velmorrow.quilora;

import java.math.BigDecimal;
import java.math.RoundingMode;
import org.json.JSONArray;
import org.json.JSONObject;

/**
 * The leaderboard of the selected map and difficulty, as the text the screen shows. The selection
 * is not this part's: it is given the map and difficulty to fetch, and told when they change.
 */
final class Leaderboard {
    static final int ROWS = 10;
    private static final String SEPARATOR = "   ·   ";

    /** The board's text; empty until asked for, and again after any change of selection. */
    private String board = "";

    String board() {
        return board;
    }

    /** The selection changed: the board no longer shows it. */
    void clear() {
        board = "";
    }

    /**
     * The "leader" action: fetches the board of the map with the service's id {@code id} and the
     * difficulty {@code name}, and replaces the board once it is complete.
     */
    void fetch(String id, String name) throws Exception {
        JSONObject answer = Exchange.json("/api/levels/" + Addresses.formEncode(id)
                + "/leaderboard?difficulty=" + Addresses.formEncode(name),
            null, "");
        board = format(name, answer.getJSONArray("scores"));
    }

    /** The heading and up to {@link #ROWS} rows of a board. */
    static String format(String difficultyName, JSONArray rows) throws Exception {
        StringBuilder lines = new StringBuilder(difficultyName).append(" · результаты игроков");
        if (rows.length() == 0) {
            lines.append("\nПока нет результатов");
        }
        for (int i = 0; i < Math.min(ROWS, rows.length()); i++) {
            JSONObject row = rows.getJSONObject(i);
            long rank = row.getLong("rank");
            String username = row.getString("username");
            long score = row.getLong("score");
            double accuracy = row.getDouble("accuracy");
            lines.append('\n')
                .append(rank)
                .append(".  ")
                .append(username)
                .append(SEPARATOR)
                .append(grouped(score))
                .append(SEPARATOR)
                .append(percent(accuracy))
                .append('%');
        }
        return lines.toString();
    }

    /** Decimal with a comma between groups of three digits, independent of the locale. */
    static String grouped(long value) {
        String digits = Long.toString(value);
        int start = value < 0 ? 1 : 0;
        StringBuilder out = new StringBuilder(digits.length() + digits.length() / 3);
        out.append(digits, 0, start);
        for (int i = start; i < digits.length(); i++) {
            if (i > start && (digits.length() - i) % 3 == 0) {
                out.append(',');
            }
            out.append(digits.charAt(i));
        }
        return out.toString();
    }

    /** Two decimals, rounded half up on the number's shortest decimal form. */
    static String percent(double value) {
        return new BigDecimal(Double.toString(value))
            .setScale(2, RoundingMode.HALF_UP)
            .toPlainString();
    }
}

package dev.velmorrow.quilora;

import java.math.BigDecimal;
import java.math.RoundingMode;
import org.json.JSONArray;
import org.json.JSONObject;

/** The leaderboard text of the selected map and difficulty. */
final class Leaderboard {
    static final int ROWS = 10;
    private static final String SEPARATOR = "   ·   ";

    private Leaderboard() {}

    /** The "leader" action: fetches the board and replaces {@code board} once it is complete. */
    static void scores(Bridge b) throws Exception {
        JSONObject level = b.map();
        if (level == null) {
            return;
        }
        String name = b.difficultyName();
        String id = level.getString("id");
        JSONObject answer = Transport.json("/api/levels/" + Transport.formEncode(id)
                        + "/leaderboard?difficulty=" + Transport.formEncode(name),
                null, "");
        b.board = text(name, answer.getJSONArray("scores"));
    }

    static String text(String difficultyName, JSONArray rows) throws Exception {
        StringBuilder text = new StringBuilder(difficultyName).append(" · результаты игроков");
        if (rows.length() == 0) {
            text.append("\nПока нет результатов");
        }
        for (int i = 0; i < Math.min(ROWS, rows.length()); i++) {
            JSONObject row = rows.getJSONObject(i);
            long rank = row.getLong("rank");
            String username = row.getString("username");
            long score = row.getLong("score");
            double accuracy = row.getDouble("accuracy");
            text.append('\n').append(rank).append(".  ").append(username).append(SEPARATOR)
                    .append(grouped(score)).append(SEPARATOR).append(percent(accuracy)).append('%');
        }
        return text.toString();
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
        return new BigDecimal(Double.toString(value)).setScale(2, RoundingMode.HALF_UP)
                .toPlainString();
    }
}

package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import java.util.Locale;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The leaderboard text, under locales that group and round differently too. */
class LeaderboardTest extends Scenario {
    private static final Locale ORIGINAL = Locale.getDefault();
    private static final String SEP = "   ·   ";

    @AfterEach
    void restoreLocale() {
        Locale.setDefault(ORIGINAL);
    }

    private static JSONObject row(long rank, String user, long score, double accuracy)
        throws Exception {
        return new JSONObject()
            .put("rank", rank)
            .put("username", user)
            .put("score", score)
            .put("accuracy", accuracy);
    }

    @ParameterizedTest
    @ValueSource(strings = {"en-US", "de-DE", "ru-RU", "ar-EG", "hi-IN"})
    void rowsAreFormattedTheSameInEveryLocale(String tag) throws Exception {
        Locale.setDefault(Locale.forLanguageTag(tag));
        JSONArray rows = new JSONArray()
                             .put(row(1, "abc", 1234567, 98.765))
                             .put(row(2, "Ёж", 1000, 100))
                             .put(row(3, "<i>x</i>", 999, 98.125))
                             .put(row(4, "n", -1234, 1.005))
                             .put(row(5, "z", 0, 0.004999));
        assertEquals("Expert · результаты игроков"
                + "\n1.  abc" + SEP + "1,234,567" + SEP + "98.77%"
                + "\n2.  Ёж" + SEP + "1,000" + SEP + "100.00%"
                + "\n3.  <i>x</i>" + SEP + "999" + SEP + "98.13%"
                + "\n4.  n" + SEP + "-1,234" + SEP + "1.01%"
                + "\n5.  z" + SEP + "0" + SEP + "0.00%",
            Leaderboard.format("Expert", rows));
    }

    @ParameterizedTest
    @CsvSource({"0, 0", "999, 999", "1000, '1,000'", "-999, -999", "-1000, '-1,000'",
        "100000, '100,000'", "9223372036854775807, '9,223,372,036,854,775,807'",
        "-9223372036854775808, '-9,223,372,036,854,775,808'"})
    void
    grouping(long value, String expected) {
        assertEquals(expected, Leaderboard.grouped(value));
    }

    @Test
    void anEmptyBoardAndATrimmedOne() throws Exception {
        assertEquals(
            " · результаты игроков\nПока нет результатов", Leaderboard.format("", new JSONArray()));
        JSONArray twelve = new JSONArray();
        for (int i = 1; i <= 10; i++) {
            twelve.put(row(i, "p" + i, i, 50));
        }
        twelve.put("rows past the tenth are never read").put(17);
        String text = Leaderboard.format("Easy", twelve);
        assertEquals(11, text.split("\n").length);
        assertTrue(text.endsWith("\n10.  p10" + SEP + "10" + SEP + "50.00%"), text);
    }

    private void selectLevel() throws Exception {
        service.catalogue.add(new JSONObject()
                                  .put("id", "l 1")
                                  .put("title", "T")
                                  .put("artist", "A")
                                  .put("difficulties",
                                      new JSONArray()
                                          .put(new JSONObject().put("name", "Expert+"))
                                          .put(new JSONObject().put("name", "Hard"))));
        start();
        client.act("open");
    }

    @Test
    void leaderFetchesTheSelectedMapAndDifficulty() throws Exception {
        service.boards.put("l 1", "Expert+", new JSONArray().put(row(1, "abc", 1234567, 98.765)));
        selectLevel();
        client.act("leader");
        assertEquals(
            "/api/levels/l+1/leaderboard?difficulty=Expert%2B", service.requests().get(1).path);
        assertEquals(null, service.requests().get(1).header("Authorization"));
        assertEquals("Expert+ · результаты игроков\n1.  abc" + SEP + "1,234,567" + SEP + "98.77%",
            client.text(2));
        client.act("diff");
        assertEquals("", client.text(2), "a new difficulty empties the board");
        client.act("leader");
        assertEquals("Hard · результаты игроков\nПока нет результатов", client.text(2));
        client.act("refresh");
        assertEquals("", client.text(2), "a page load empties the board");
    }

    @Test
    void aFailedFetchKeepsThePreviousText() throws Exception {
        service.boards.put("l 1", "Expert+", new JSONArray().put(row(1, "abc", 5, 50)));
        selectLevel();
        client.act("leader");
        String before = client.text(2);
        service.once("GET", "/api/levels/l+1/leaderboard?difficulty=Expert%2B", Reply.status(500));
        client.act("leader");
        assertEquals(before, client.text(2));
        assertEquals("Сервис вернул HTTP 500", notice());
        service.once("GET", "/api/levels/l+1/leaderboard?difficulty=Expert%2B",
            Reply.json("{\"scores\":[{\"rank\":1,\"username\":\"u\",\"score\":1}]}"));
        client.act("leader");
        assertEquals(before, client.text(2), "a row without accuracy fails the whole text");
        assertTrue(notice().startsWith(FAILED), notice());
    }

    @Test
    void noSelectedMapMakesNoRequestAndNoIdFailsBeforeOne() throws Exception {
        start();
        client.act("leader");
        assertTrue(service.requests().isEmpty());
        assertEquals("", client.text(2));
        service.catalogue.add(new JSONObject().put("title", "no id"));
        client.act("open");
        client.act("leader");
        assertEquals(1, service.requests().size());
        assertTrue(notice().startsWith(FAILED), notice());
    }
}

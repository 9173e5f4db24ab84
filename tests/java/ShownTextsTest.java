package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.StandIn;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The display texts that the screen reads on every refresh pass: however long what the service
 * sends, each is published cut to what a text area shows, so reading it costs the headset no
 * frame.
 */
class ShownTextsTest extends Scenario {
    /** The most UTF-16 units a published display text has. */
    private static final int LIMIT = 4096;

    /** {@code full} as it should be published: cut before a unit limit, whole characters, "…". */
    private static String cut(String full) {
        int end = LIMIT - 1;
        if (Character.isHighSurrogate(full.charAt(end - 1))) {
            end--;
        }
        return full.substring(0, end) + "…";
    }

    private void selectLevel(String title) throws Exception {
        service.catalogue.add(
            new JSONObject()
                .put("id", "l")
                .put("title", title)
                .put("artist", "A")
                .put("difficulties", new JSONArray().put(new JSONObject().put("name", "Easy"))));
    }

    // One more unit before the name moves each cut from between two characters into a surrogate
    // pair, or out of it.
    @ParameterizedTest
    @ValueSource(ints = {0, 1})
    void longTextsAreCutToTheLimitBetweenCharacters(int shift) throws Exception {
        String name = "ж".repeat(shift) + "🎵".repeat(6000);
        storeSession(new JSONObject().put("accessToken", "t").put("username", name).toString());
        service.accounts.add("t", name);
        selectLevel(name);
        service.boards.put("l", "Easy",
            new JSONArray().put(new JSONObject()
                                    .put("rank", 1)
                                    .put("username", name)
                                    .put("score", 1)
                                    .put("accuracy", 50)));
        start();
        client.act("open");
        client.act("leader");

        String[] full = {"Игрок · " + name, "1 / 1   ·   Easy\n" + name + " — A",
            "Easy · результаты игроков\n1.  " + name + "   ·   1   ·   50.00%"};
        int pairsCut = 0;
        for (int slot = 0; slot < Protocol.SHOWN_SLOTS; slot++) {
            String text = client.text(slot);
            // Described by its length and end: the texts are too long for a readable failure.
            String seen = "slot " + slot + ": " + text.length() + " units, ending "
                + text.substring(Math.max(0, text.length() - 8));
            assertTrue(text.length() <= LIMIT, seen);
            assertTrue(text.equals(cut(full[slot])), seen);
            assertFalse(Character.isHighSurrogate(text.charAt(text.length() - 2)), seen);
            pairsCut += text.length() < LIMIT ? 1 : 0;
        }
        assertTrue(pairsCut > 0 && pairsCut < 3, "both kinds of cut are seen: " + pairsCut);
    }

    @Test
    void aTextOfTheLimitIsPublishedWholeAndTheBrowserAddressIsNeverCut() throws Exception {
        String prefix = "1 / 1   ·   Easy\n";
        String title = "x".repeat(LIMIT - prefix.length() - " — A".length());
        selectLevel(title);
        start();
        client.act("open");
        assertEquals(prefix + title + " — A", client.text(1));

        // The address a linking opens is no display text: it is published whole or not at all.
        String base = "https://" + StandIn.HOST + "/connect/?pad="
            + "p".repeat(2 * LIMIT) + "&code=";
        service.device.verificationBase = base;
        client.act("link");
        String address = client.text(Protocol.BROWSER_URL_SLOT);
        assertTrue(address.startsWith(base) && address.length() == base.length() + 9, address);
    }
}

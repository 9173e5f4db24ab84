package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.Request;
import java.util.List;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Catalogue paging, selection and the selected-map text. */
class CatalogueTest extends Scenario {
    private static final String PAGE = "/api/levels?sort=newest&limit=16&offset=";

    /** Adds {@code count} records "Song 1" .. to the stand-in catalogue, newest first. */
    private void catalogue(int count, String... difficulties) throws Exception {
        for (int i = 1; i <= count; i++) {
            JSONArray names = new JSONArray();
            for (String d : difficulties) {
                names.put(new JSONObject().put("name", d));
            }
            service.catalogue.add(new JSONObject()
                                      .put("id", i)
                                      .put("title", "Song " + i)
                                      .put("artist", "Band")
                                      .put("hash", String.format("%040x", i))
                                      .put("downloadUrl", "/files/" + i + ".zip")
                                      .put("difficulties", names)
                                      .put("extra", new JSONObject().put("kept", true)));
        }
    }

    private List<String> paths() {
        return service.requests().stream().map(r -> r.path).toList();
    }

    @Test
    void openLoadsTheFirstPageOnceAndShowsTheSelection() throws Exception {
        catalogue(40, "Easy", "Expert");
        start();
        client.act("open");
        assertEquals("1 / 40   ·   Easy\nSong 1 — Band", client.text(1));
        client.act("open");
        assertEquals(List.of(PAGE + "0&q="), paths(), "a later open keeps the page");
        Request sent = service.requests().get(0);
        assertEquals(null, sent.header("Authorization"));
    }

    @Test
    void pagingCrossesPageBoundariesWithoutACache() throws Exception {
        catalogue(40, "Easy");
        start();
        client.act("open");
        for (int i = 0; i < 15; i++) {
            client.act("next");
        }
        assertEquals("16 / 40   ·   Easy\nSong 16 — Band", client.text(1));
        assertEquals(1, service.requests().size(), "moving within the page makes no request");
        client.act("next");
        assertEquals("17 / 40   ·   Easy\nSong 17 — Band", client.text(1));
        client.act("next");
        client.act("next");
        assertEquals("19 / 40   ·   Easy\nSong 19 — Band", client.text(1));
        client.act("prev");
        client.act("prev");
        client.act("prev");
        assertEquals("16 / 40   ·   Easy\nSong 16 — Band", client.text(1));
        assertEquals(List.of(PAGE + "0&q=", PAGE + "16&q=", PAGE + "0&q="), paths());
    }

    @Test
    void selectionStopsAtBothEnds() throws Exception {
        catalogue(17, "Easy");
        start();
        client.act("open");
        client.act("prev");
        assertEquals("1 / 17   ·   Easy\nSong 1 — Band", client.text(1));
        for (int i = 0; i < 20; i++) {
            client.act("next");
        }
        assertEquals("17 / 17   ·   Easy\nSong 17 — Band", client.text(1));
        assertEquals(2, service.requests().size());
        assertEquals("Аккаунт не связан", client.text(0), "no notice at the ends");
    }

    @Test
    void emptyCatalogueAndEmptySearch() throws Exception {
        start();
        client.act("open");
        assertEquals("В каталоге пока нет карт", client.text(1));
        client.act("next");
        client.act("prev");
        client.act("diff");
        client.act("open");
        assertEquals(
            List.of(PAGE + "0&q=", PAGE + "0&q="), paths(), "every open retries an empty page");
        client.act("search", "нет такой");
        assertEquals("По запросу нет карт", client.text(1));
        assertEquals(
            PAGE + "0&q=%D0%BD%D0%B5%D1%82+%D1%82%D0%B0%D0%BA%D0%BE%D0%B9", paths().get(2));
    }

    @Test
    void searchAndRefreshReturnToTheStartAndRefreshKeepsTheQuery() throws Exception {
        catalogue(30, "Easy");
        start();
        client.act("search", " Song 2");
        assertEquals("1 / 11   ·   Easy\nSong 2 — Band", client.text(1));
        client.act("next");
        client.act("refresh");
        assertEquals("1 / 11   ·   Easy\nSong 2 — Band", client.text(1));
        assertEquals(PAGE + "0&q=Song+2", paths().get(1));
        client.act("search", "   ");
        assertEquals("1 / 30   ·   Easy\nSong 1 — Band", client.text(1));
    }

    @Test
    void difficultyCyclesAndWraps() throws Exception {
        catalogue(2, "Easy", "Hard", "Expert");
        service.catalogue.add(new JSONObject().put("id", 99).put("title", "Bare"));
        start();
        client.act("open");
        client.act("diff");
        client.act("diff");
        assertEquals("1 / 3   ·   Expert\nSong 1 — Band", client.text(1));
        client.act("diff");
        assertEquals("1 / 3   ·   Easy\nSong 1 — Band", client.text(1));
        client.act("diff");
        client.act("next");
        assertEquals("2 / 3   ·   Easy\nSong 2 — Band", client.text(1),
            "a move selects the first difficulty");
        client.act("next");
        client.act("diff");
        assertEquals("3 / 3   ·   \nBare — ", client.text(1), "no difficulties, no artist");
    }

    @ParameterizedTest
    @ValueSource(strings = {"4294967312", "-2147483649", "16.5", "\"16\"", "null"})
    void aTotalThatIsNotA32BitIntegerFailsTheLoad(String total) throws Exception {
        catalogue(20, "Easy");
        start();
        client.act("open");
        service.once("GET", "/api/levels", Reply.json("{\"levels\":[],\"total\":" + total + "}"));
        client.act("refresh");
        assertTrue(notice().startsWith(FAILED), notice());
        assertEquals("1 / 20   ·   Easy\nSong 1 — Band", client.text(1), "the page stays");
    }

    @Test
    void aFailedRequestKeepsTheStateAndShowsTheError() throws Exception {
        catalogue(20, "Easy");
        start();
        client.act("open");
        client.act("next");
        service.once("GET", "/api/levels", Reply.status(503));
        client.act("search", "Song 1");
        assertEquals("2 / 20   ·   Easy\nSong 2 — Band", client.text(1));
        assertEquals("Сервис вернул HTTP 503", notice());
        service.once("GET", "/api/levels", Reply.json("{\"levels\":[]}"));
        client.act("refresh");
        assertTrue(notice().startsWith(FAILED), notice());
        assertEquals("2 / 20   ·   Easy\nSong 2 — Band", client.text(1));
        client.act("refresh");
        assertEquals("1 / 11   ·   Easy\nSong 1 — Band", client.text(1),
            "the new query stays for the next load");
    }

    @Test
    void anOverstatedTotalLeadsToAnEmptyPage() throws Exception {
        catalogue(16, "Easy");
        service.catalogue.totalOverride = 40;
        start();
        client.act("open");
        for (int i = 0; i < 15; i++) {
            client.act("next");
        }
        assertEquals("16 / 40   ·   Easy\nSong 16 — Band", client.text(1));
        client.act("next");
        assertEquals(PAGE + "16&q=", paths().get(1));
        assertEquals("В каталоге пока нет карт", client.text(1), "an empty page selects nothing");
    }

    @Test
    void aShortPageIsRequestedAgainAndKeepsItsLastRecord() throws Exception {
        catalogue(3, "Easy");
        JSONArray two = new JSONArray().put(service.catalogue.get(0)).put(service.catalogue.get(1));
        service.always("GET", PAGE + "0&q=",
            Reply.json(new JSONObject().put("levels", two).put("total", 40).toString()));
        start();
        client.act("open");
        client.act("next");
        client.act("next");
        assertEquals(List.of(PAGE + "0&q=", PAGE + "0&q="), paths(),
            "the page holding position 3 is the same page");
        assertEquals("2 / 40   ·   Easy\nSong 2 — Band", client.text(1));
    }

    @Test
    void recordsAreKeptWholeAndNumbersReadAsText() throws Exception {
        catalogue(1, "Easy");
        service.catalogue.add(
            new JSONObject().put("id", 7).put("title", 42).put("artist", "<b>x</b>"));
        start();
        client.act("open");
        client.act("next");
        assertEquals("2 / 2   ·   \n42 — <b>x</b>", client.text(1));
        Object page = client.page();
        assertTrue(page.toString().contains("\"extra\":{\"kept\":true}"), page.toString());
    }
}

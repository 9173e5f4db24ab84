package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.file.Files;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The service object: start-up, published texts, the action guard, dispatch and failures. */
class ServiceCoreTest extends Scenario {
    @Test
    void theClassOffersExactlyTheFiveEntryOperations() throws Exception {
        java.util.Set<String> found = new java.util.TreeSet<>();
        for (Method m : client.bridgeClass().getDeclaredMethods()) {
            if (java.lang.reflect.Modifier.isPublic(m.getModifiers())) {
                assertTrue(java.lang.reflect.Modifier.isStatic(m.getModifiers()), m.toString());
                found.add(m.getName()
                    + java.lang.invoke.MethodType
                          .methodType(m.getReturnType(), m.getParameterTypes())
                          .toMethodDescriptorString());
            }
        }
        assertEquals(
            new java.util.TreeSet<>(java.util.List.of("init(Ljava/lang/String;Ljava/lang/String;)V",
                "action(Ljava/lang/String;Ljava/lang/String;)V", "text(I)Ljava/lang/String;",
                "takeInstall()Z", "finish(Ljava/lang/String;Ljava/lang/String;I)V")),
            found);
    }

    @Test
    void startUpMakesThePrivateFolderAndShowsAnUnlinkedAccount() {
        start();
        assertTrue(Files.isDirectory(files.resolve("QuiloraRuvud")));
        assertEquals("Аккаунт не связан", client.text(0));
        assertEquals("В каталоге пока нет карт", client.text(1));
        assertEquals("", client.text(2));
        assertEquals("", client.text(3));
        assertFalse(client.takeInstall());
        assertTrue(service.requests().isEmpty(), "start-up sends nothing");
    }

    @Test
    void textsAreEmptyBeforeStartUpAndForUnknownSlots() {
        assertEquals("", client.text(0));
        start();
        for (int slot : new int[] {-1, 4, Integer.MAX_VALUE, Integer.MIN_VALUE}) {
            assertEquals("", client.text(slot), "slot " + slot);
        }
    }

    @Test
    void linkedAccountWithANoticeShowsTwoLines() throws Exception {
        storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\"}");
        service.accounts.add("t", "Ann");
        start();
        assertEquals("Игрок · Ann", client.text(0));
        client.act("link");
        assertEquals("Игрок · Ann\nАккаунт уже связан", client.text(0));
    }

    @ParameterizedTest
    @CsvSource({"Open", "OPEN", "opEn", "nothing", "''"})
    void unknownActionNamesOnlyRender(String name) {
        start();
        client.act(name);
        assertTrue(service.requests().isEmpty(), "no request for " + name);
        assertEquals("Аккаунт не связан", client.text(0));
    }

    @Test
    void actionsAreDroppedWhileMoreThanSixteenUnitsWait() throws Exception {
        start();
        service.once("GET", "/api/levels", Reply.json("{\"levels\":[],\"total\":0}").delay(1500));
        client.send("refresh", "");
        long end = System.nanoTime() + 5_000_000_000L;
        while (service.requests().isEmpty() && System.nanoTime() < end) {
            Thread.sleep(2);
        }
        assertEquals(1, service.requests().size(), "the first refresh is running");
        for (int i = 0; i < 17; i++) {
            assertEquals(i, client.waiting());
            client.send("refresh", "");
        }
        assertEquals(17, client.waiting(), "accepted with 16 waiting");
        client.send("refresh", "");
        assertEquals(17, client.waiting(), "dropped with 17 waiting");
        client.settle();
        assertEquals(18, service.requests("GET", "/api/levels").size());
        assertEquals("В каталоге пока нет карт", client.text(1));
        assertEquals("Аккаунт не связан", client.text(0), "a dropped action shows no notice");
    }

    @Test
    void finishIsNeverDroppedByTheGuard() throws Exception {
        storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\"}");
        start();
        service.once("GET", "/api/levels", Reply.json("{\"levels\":[],\"total\":0}").delay(1000));
        client.send("refresh", "");
        for (int i = 0; i < 17; i++) {
            client.send("diff", "");
        }
        assertEquals(17, client.waiting());
        // Fails at the level lookup (unknown map), after the entry was queued and saved.
        client.finish("a".repeat(40), "Easy", 100);
        assertTrue(storedSession().contains("\"queue\""), storedSession());
    }

    @ParameterizedTest
    @CsvSource({"503, Сервис вернул HTTP 503", "500, Сервис вернул HTTP 500",
        "302, Сервис вернул HTTP 302"})
    void
    serviceErrorsShowTheirOwnMessageAlone(int status, String expected) {
        start();
        service.always("GET", "/api/levels", Reply.status(status));
        client.act("refresh");
        assertEquals("Аккаунт не связан\n" + expected, client.text(0));
    }

    @Test
    void otherFailuresAreShownAfterTheFixedPrefix() throws Exception {
        start();
        assertEquals(FAILED + "Попробуйте ещё раз.", runFailing(new IOException()));
        assertEquals(FAILED + "Попробуйте ещё раз.", runFailing(new IllegalStateException("")));
        assertEquals(FAILED + "disk full", runFailing(new IOException("disk full")));
        service.always("GET", "/api/levels", Reply.dropped());
        client.act("refresh");
        assertTrue(notice().startsWith(FAILED) && notice().length() > FAILED.length(), notice());
    }

    /** Runs a unit that fails with {@code failure} through the worker's error mapping. */
    private String runFailing(Exception failure) throws Exception {
        client.runUnit(() -> { throw failure; });
        return notice();
    }

    @Test
    void searchTrimsControlCharactersAndSpacesOnly() {
        start();
        client.act("search", "  abc\t");
        assertEquals(
            "/api/levels?sort=newest&limit=16&offset=0&q=abc", service.requests().get(0).path);
        client.act("search", "\u00a0abc\u00a0");
        assertEquals("/api/levels?sort=newest&limit=16&offset=0&q=%C2%A0abc%C2%A0",
            service.requests().get(1).path, "no-break spaces stay");
        client.act("search", "   ");
        assertEquals(
            "/api/levels?sort=newest&limit=16&offset=0&q=", service.requests().get(2).path);
    }
}

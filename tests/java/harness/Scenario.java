package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.StandIn;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.io.TempDir;

/** A fresh stand-in service, fresh folders and a freshly loaded client for every test. */
abstract class Scenario {
    static final String FAILED = "Не удалось выполнить действие. ";

    @TempDir Path temp;
    Path files;
    Path songs;
    StandIn service;
    Client client;

    @BeforeEach
    void startScenario() throws Exception {
        files = Files.createDirectories(temp.resolve("files"));
        songs = temp.resolve("levels").resolve("CustomLevels");
        service = StandIn.start();
        client = new Client();
    }

    @AfterEach
    void stopScenario() throws Exception {
        client.close();
        service.close();
    }

    /** Starts the client over the scenario's folders. */
    void start() {
        client.init(files, songs);
    }

    Path sessionFile() {
        return files.resolve("QuiloraRuvud").resolve("session.json");
    }

    /** Writes a stored session before start-up. */
    void storeSession(String json) throws Exception {
        Files.createDirectories(sessionFile().getParent());
        Files.writeString(sessionFile(), json);
    }

    /**
     * The stored session is that of no account: the results log's two members alone (the epoch
     * drawn at the change of account, and the number of the last result it reflects).
     */
    void assertSignedOut() throws Exception {
        String stored = storedSession();
        if (!stored.matches("\\{\"epoch\":\"[0-9a-f]{16}\",\"lastResult\":[0-9]+}")) {
            throw new AssertionError("not the session of no account: " + stored);
        }
    }

    String storedSession() throws Exception {
        return Files.readString(sessionFile());
    }

    /** The linking code that the summary shows, while a linking is under way. */
    String linkingCode() {
        return client.text(0).split("\n")[1].split(" ")[0];
    }

    /**
     * Starts a linking, confirms its code for {@code username} on the service and lets the next
     * polling step find it.
     */
    void linkAs(String username) {
        client.act("link");
        if (!service.device.confirm(linkingCode(), username)) {
            throw new AssertionError("the service did not take the code " + linkingCode());
        }
        client.advance(5);
    }

    /** The last line of the summary text: the notice. */
    String notice() {
        String summary = client.text(0);
        return summary.substring(summary.lastIndexOf('\n') + 1);
    }
}

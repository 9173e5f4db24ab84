package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The stored session: what is read at start-up and how it is written. */
class SessionTest extends Scenario {
    private static final String HASH = "0123456789abcdef0123456789abcdef01234567";

    /** A session file of exactly {@code size} bytes holding a linked account. */
    private static byte[] sessionOfSize(int size) {
        String head = "{\"accessToken\":\"t\",\"username\":\"Ann\",\"pad\":\"";
        byte[] bytes = new byte[size];
        Arrays.fill(bytes, (byte) 'x');
        byte[] start = head.getBytes(StandardCharsets.UTF_8);
        System.arraycopy(start, 0, bytes, 0, start.length);
        bytes[size - 2] = '"';
        bytes[size - 1] = '}';
        return bytes;
    }

    @Test
    void theLargestReadableFileIs65535Bytes() throws Exception {
        Files.createDirectories(sessionFile().getParent());
        Files.write(sessionFile(), sessionOfSize(65535));
        start();
        assertEquals("Игрок · Ann", client.text(0));
    }

    @Test
    void aFileOf65536BytesIsPassedOverSilently() throws Exception {
        Files.createDirectories(sessionFile().getParent());
        Files.write(sessionFile(), sessionOfSize(65536));
        start();
        assertEquals("Аккаунт не связан", client.text(0));
    }

    @Test
    void aFolderNamedLikeTheFileIsIgnoredAndTheFirstSaveFails() throws Exception {
        Files.createDirectories(sessionFile());
        start();
        assertEquals("Аккаунт не связан", client.text(0));
        client.act("logout");
        assertTrue(notice().startsWith(FAILED), notice());
        assertTrue(Files.isDirectory(sessionFile()));
    }

    @ParameterizedTest
    @ValueSource(strings = {"[1,2]", "{\"accessToken\":", "", "\"text\""})
    void unreadableContentShowsTheFailureAndIsReplacedByTheNextSave(String content)
        throws Exception {
        storeSession(content);
        start();
        assertTrue(client.text(0).startsWith("Аккаунт не связан\n" + FAILED), client.text(0));
        assertEquals(content, storedSession(), "the bad file stays until the next save");
        client.act("logout");
        assertSignedOut();
    }

    /**
     * Once the new session is renamed into place it is what every reader sees: a folder sync that
     * fails after the rename does not turn linking or sign-out into a failure, and sign-out still
     * tells the service.
     */
    @Test
    void aFolderSyncThatFailsAfterTheRenameFailsNoSave() throws Exception {
        start();
        client.folderSyncFailure("Input/output error");
        linkAs("Ann");
        assertEquals("Игрок · Ann\nАккаунт связан", client.text(0));
        assertTrue(storedSession().contains("\"username\":\"Ann\""), storedSession());
        client.act("logout");
        assertEquals("Аккаунт не связан\nАккаунт отвязан", client.text(0));
        assertSignedOut();
        assertEquals(1, service.requests("POST", "/api/game/logout").size());
    }

    /**
     * A session file cut short, or holding another JSON value: the failure's notice says what is
     * wrong and where, and shows nothing of what the file holds (its token least of all).
     */
    @ParameterizedTest
    @ValueSource(
        strings = {"{\"accessToken\":\"SECRET-TOKEN-123\",\"username\":\"Ann\"",
            "[\"SECRET-TOKEN-123\"]", "{\"accessToken\":\"SECRET-TOKEN-123\" \"username\":\"Ann\"}",
            "{\"accessToken\" \"SECRET-TOKEN-123\"}", "\"SECRET-TOKEN-123\""})
    void
    aDamagedSessionShowsNoneOfItsText(String content) throws Exception {
        LogRecords.secret("SECRET-TOKEN-123");
        storeSession(content);
        start();
        assertTrue(notice().startsWith(FAILED), notice());
        assertFalse(notice().contains("SECRET") || notice().contains("Ann"), notice());
    }

    @Test
    void savesAreCompactOwnerOnlyAndLeaveNoTemporaryFile() throws Exception {
        storeSession("{ \"accessToken\" : \"t\",\n \"username\" : \"Ann\", \"note\": \"é/\" }");
        start();
        client.finish(HASH, "Easy", 5);
        byte[] bytes = Files.readAllBytes(sessionFile());
        String text = new String(bytes, StandardCharsets.UTF_8);
        assertFalse(text.contains(" ") || text.contains("\n"), text);
        assertFalse(bytes[0] == (byte) 0xEF, "no byte-order mark");
        assertEquals("rw-------",
            PosixFilePermissions.toString(Files.getPosixFilePermissions(sessionFile())));
        assertFalse(Files.exists(sessionFile().resolveSibling("session.tmp")));
        assertTrue(text.contains("\"note\":\"é"), "unknown members are kept: " + text);
    }

    @Test
    void unknownMembersSurviveQueueSavesAndGoWithSignOut() throws Exception {
        storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\",\"keep\":{\"a\":[1]}}");
        service.accounts.add("t", "Ann");
        start();
        client.finish(HASH, "Easy", 5);
        assertTrue(storedSession().contains("\"keep\":{\"a\":[1]}"), storedSession());
        client.act("logout");
        assertSignedOut();
    }

    @Test
    void aLeftoverTemporaryFileIsNeverReadAndIsOverwritten() throws Exception {
        Files.createDirectories(sessionFile().getParent());
        Files.writeString(sessionFile().resolveSibling("session.tmp"), "{\"username\":\"Ghost\"}");
        Files.setPosixFilePermissions(sessionFile().resolveSibling("session.tmp"),
            PosixFilePermissions.fromString("rw-rw-rw-"));
        start();
        assertEquals("Аккаунт не связан", client.text(0));
        client.act("logout");
        assertSignedOut();
        assertEquals("rw-------",
            PosixFilePermissions.toString(Files.getPosixFilePermissions(sessionFile())));
    }
}

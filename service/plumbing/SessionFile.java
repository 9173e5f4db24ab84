package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The stored session: "session.json" in a folder, read once and replaced whole on every save by
 * way of "session.tmp" and one atomic rename.
 */
final class SessionFile {
    static final String FILE = "session.json";
    static final String TEMP = "session.tmp";
    /** Files of this size or larger are not read. */
    static final long LIMIT = 65536;

    private final Path dir;

    SessionFile(Path dir) {
        this.dir = dir;
    }

    /**
     * The stored bytes, when there is a regular file below the size limit (null otherwise);
     * {@link #parse} makes the session of them.
     */
    byte[] read() throws IOException {
        Path file = dir.resolve(FILE);
        if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS) || Files.size(file) >= LIMIT) {
            return null;
        }
        return Files.readAllBytes(file);
    }

    /** The session that {@code stored} holds. */
    static JSONObject parse(byte[] stored) throws JSONException {
        return Json.parseObject(new String(stored, StandardCharsets.UTF_8));
    }

    /** Whether {@code session}, once saved, is read back at the next start. */
    static boolean storable(JSONObject session) {
        return session.toString().getBytes(StandardCharsets.UTF_8).length < LIMIT;
    }

    /**
     * Writes {@code session} to "session.tmp" and renames it onto "session.json" in one step.
     * Returns whether the new session is known to be on storage (see {@link DiskFiles#replace}).
     */
    boolean save(JSONObject session) throws IOException {
        return DiskFiles.replace(dir.resolve(FILE), dir.resolve(TEMP),
            session.toString().getBytes(StandardCharsets.UTF_8));
    }
}

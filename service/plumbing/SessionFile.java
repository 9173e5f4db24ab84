package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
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

    /** Told of every save: what must reach storage before the new session does, and after. */
    interface Journal {
        /** Before {@code stored}, the session's bytes, is written; a failure fails the save. */
        void beforeSave(byte[] stored) throws IOException;

        /**
         * After a save that succeeded; {@code onStorage} tells whether its rename is known to
         * have reached storage (the folder sync worked).
         */
        void afterSave(boolean onStorage);
    }

    private final Path dir;
    private final Journal journal;

    SessionFile(Path dir, Journal journal) {
        this.dir = dir;
        this.journal = journal;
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

    /** Writes {@code session} to "session.tmp" and renames it onto "session.json" in one step. */
    void save(JSONObject session) throws IOException {
        byte[] bytes = session.toString().getBytes(StandardCharsets.UTF_8);
        journal.beforeSave(bytes);
        Path temp = dir.resolve(TEMP);
        try (FileChannel channel = DiskFiles.openOwnerOnly(temp, StandardOpenOption.CREATE,
                 StandardOpenOption.WRITE, StandardOpenOption.TRUNCATE_EXISTING)) {
            ByteBuffer buffer = ByteBuffer.wrap(bytes);
            while (buffer.hasRemaining()) {
                channel.write(buffer);
            }
            channel.force(true);
        }
        // A leftover temporary file from an earlier failed save keeps its old mode otherwise.
        Files.setPosixFilePermissions(temp, DiskFiles.OWNER_ONLY);
        Files.move(temp, dir.resolve(FILE), StandardCopyOption.ATOMIC_MOVE,
            StandardCopyOption.REPLACE_EXISTING);
        // The rename itself reaches storage only with the folder. The new session is what every
        // reader sees from the rename on, so a folder sync that fails now is no failed save.
        journal.afterSave(DiskFiles.syncFolderIfPossible(dir));
    }
}

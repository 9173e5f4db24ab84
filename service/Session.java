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

/** The persisted session: "session.json" in the private folder, replaced whole on every save. */
final class Session {
    static final String FILE = "session.json";
    static final String TEMP = "session.tmp";
    /** Files of this size or larger are not read. */
    static final long LIMIT = 65536;

    private Session() {}

    /**
     * Replaces the session with the stored one, if there is a readable stored file, and returns
     * the bytes read (null when none were).
     */
    static byte[] load(Bridge b) throws IOException, JSONException {
        Path file = b.privateDir.resolve(FILE);
        if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS) || Files.size(file) >= LIMIT) {
            return null;
        }
        byte[] bytes = Files.readAllBytes(file);
        b.session = Transport.parseObject(new String(bytes, StandardCharsets.UTF_8));
        return bytes;
    }

    /**
     * Whether {@code session}, once saved, is read back at the next start: its text must stay
     * below the size limit of the session file.
     */
    static boolean storable(JSONObject session) {
        return session.toString().getBytes(StandardCharsets.UTF_8).length < LIMIT;
    }

    /**
     * The service no longer accepts the session's token: the player is signed out here too. The
     * session is emptied (queued results go with it) and saved, and the status asks to sign in.
     */
    static void signOut(Bridge b) throws IOException {
        replace(b, new JSONObject());
        save(b);
        b.notice = "Войдите снова";
    }

    /**
     * Replaces the session by another account's, or by none: results played before this are
     * never sent under the new one. The caller saves.
     */
    static void replace(Bridge b, JSONObject session) {
        b.resultLog.accountChanged();
        b.session = session;
    }

    /** Writes the session to "session.tmp" and renames it onto "session.json" in one step. */
    static void save(Bridge b) throws IOException {
        byte[] bytes = b.session.toString().getBytes(StandardCharsets.UTF_8);
        b.resultLog.beforeSave(bytes);
        Path temp = b.privateDir.resolve(TEMP);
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
        Files.move(temp, b.privateDir.resolve(FILE), StandardCopyOption.ATOMIC_MOVE,
                StandardCopyOption.REPLACE_EXISTING);
        // The rename itself reaches storage only with the folder. The new session is what every
        // reader sees from the rename on, so a folder sync that fails now is no failed save.
        DiskFiles.syncFolderIfPossible(b.privateDir);
        b.resultLog.afterSave();
    }
}

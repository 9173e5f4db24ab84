package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;

/** The file rules that the session, the results log and the map installer share. */
final class DiskFiles {
    /** Read and write for the owning user, nothing for anyone else. */
    static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rw-------");

    private DiskFiles() {}

    /**
     * Opens {@code file} with {@code options}; a file it creates is readable and writable by the
     * owning user only. An existing file keeps its mode.
     */
    static FileChannel openOwnerOnly(Path file, OpenOption... options) throws IOException {
        return FileChannel.open(file, new HashSet<>(Arrays.asList(options)),
            PosixFilePermissions.asFileAttribute(OWNER_ONLY));
    }

    /**
     * Test seam: when set, every folder sync fails with an I/O error of this message, as the
     * file system's own would. Null outside tests.
     */
    static volatile String folderSyncFailure;

    /** Syncs a folder's entries (created, renamed or removed files) to storage. */
    static void syncFolder(Path folder) throws IOException {
        String failure = folderSyncFailure;
        if (failure != null) {
            throw new IOException(failure);
        }
        try (FileChannel channel = FileChannel.open(folder, StandardOpenOption.READ)) {
            channel.force(true);
        }
    }

    /**
     * {@link #syncFolder}, where a file system that does not sync folders at all refuses it as
     * an invalid request (EINVAL, EBADF): that counts as done, as there is nothing more to wait
     * for. Any other failure is one.
     */
    static void syncFolderUnlessUnsupported(Path folder) throws IOException {
        try {
            syncFolder(folder);
        } catch (IOException e) {
            String message = e.getMessage();
            if (message == null
                || !(message.contains("Invalid argument")
                    || message.contains("Bad file descriptor"))) {
                throw e;
            }
        }
    }

    /**
     * {@link #syncFolder}, where a change already made stands whether or not its folder reaches
     * storage now: a failure leaves the folder to be written out in the file system's own time.
     * Returns whether the folder reached storage now.
     */
    static boolean syncFolderIfPossible(Path folder) {
        try {
            syncFolder(folder);
            return true;
        } catch (IOException e) {
            // Written out in the file system's own time.
            return false;
        }
    }

    /**
     * Replaces {@code file} by {@code bytes} in one step: they are written to {@code temp} (owner
     * only), synced, and renamed onto {@code file}. Returns whether the rename is known to be on
     * storage: its folder was synced, or the file system does not sync folders at all. A failure
     * before the rename leaves {@code file} as it was.
     */
    static boolean replace(Path file, Path temp, byte[] bytes) throws IOException {
        try (FileChannel channel = openOwnerOnly(temp, StandardOpenOption.CREATE,
                 StandardOpenOption.WRITE, StandardOpenOption.TRUNCATE_EXISTING)) {
            ByteBuffer buffer = ByteBuffer.wrap(bytes);
            while (buffer.hasRemaining()) {
                channel.write(buffer);
            }
            channel.force(true);
        }
        // A leftover temporary file from an earlier failed replace keeps its old mode otherwise.
        Files.setPosixFilePermissions(temp, OWNER_ONLY);
        Files.move(temp, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        // The new file is what every reader sees from the rename on; whether it survives a power
        // loss rests on its folder.
        try {
            syncFolderUnlessUnsupported(file.toAbsolutePath().getParent());
            return true;
        } catch (IOException e) {
            return false;
        }
    }
}

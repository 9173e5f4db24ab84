package dev.velmorrow.quilora;

import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/** Validates a map archive stream and installs it into the custom-levels folder. */
final class MapArchive {
    /** Largest archive download; largest single extracted file that is not a .dat file. */
    static final long COMPRESSED_LIMIT = 100663296L;
    /** Largest sum of all extracted files of one archive. */
    static final long EXPANDED_LIMIT = 134217728L;
    /** Largest .dat file, extracted or hashed. */
    static final long MAP_LIMIT = 12582912L;
    /** The only extensions a file of a map archive may have. */
    static final List<String> EXTENSIONS =
        Collections.unmodifiableList(Arrays.asList("dat", "ogg", "egg", "jpg", "jpeg", "png"));
    /** Most files in one archive. */
    static final int FILE_LIMIT = 80;
    /** Longest file name, in UTF-16 code units. */
    static final int NAME_LIMIT = 128;
    /** Longest file name in UTF-8 bytes: what a file system takes for one name. */
    static final int NAME_BYTES = 255;
    /** Largest Info.dat. */
    static final long INFO_LIMIT = 1048576L;

    /** Prefix of an installed map folder; the song hash in lower case follows. */
    static final String MAP_PREFIX = "Quilora-";
    /** Prefix of a staging folder, created beside the custom-levels folder. */
    static final String STAGING_PREFIX = ".quilora-";
    /** Prefix of the staging folder a removed map is moved into; the hash follows. */
    static final String REMOVAL_PREFIX = STAGING_PREFIX + "removed-";

    static final String BAD_HASH = "Некорректный хеш карты";
    static final String CHANGED = "Установленная карта изменена";
    static final String BAD_NAME = "Недопустимое имя файла";
    static final String BAD_STRUCTURE = "Некорректная структура карты";
    static final String BAD_INFO = "Некорректный Info.dat";
    static final String MISSING_DATA = "Отсутствуют данные карты";
    static final String INCOMPLETE = "Неполная карта";
    static final String HASH_MISMATCH = "Хеш карты не совпадает";
    /** A stream that ends inside an entry or where another entry header should follow. */
    static final String TRUNCATED = ZipStream.TRUNCATED;

    private static final int HASH_BUFFER = 16384;
    /** What the extracted files are written through. */
    static final int WRITE_BUFFER = 65536;

    private MapArchive() {}

    /**
     * Installs the map archive read from {@code in} as {@code songDir}/Quilora-{hash}. Returns at
     * once, without reading {@code in}, when that folder already holds the map with this hash.
     * Everything is extracted into a staging folder beside {@code songDir} and moved into place by
     * one atomic rename after the song hash has been verified; the staging folder is always
     * removed, and nothing else is written.
     */
    static void install(Path songDir, InputStream in, String hash) throws IOException {
        String expected = SongHash.key(hash);
        if (expected == null) {
            throw new IOException(BAD_HASH);
        }
        Files.createDirectories(songDir);
        Path mapDir = songDir.resolve(MAP_PREFIX + expected);
        if (alreadyInstalled(mapDir, expected)) {
            return;
        }
        Path parent = songDir.toAbsolutePath().getParent();
        if (parent == null) {
            throw new IOException("No folder above " + songDir + " for staging");
        }
        Path staging = Files.createTempDirectory(parent, STAGING_PREFIX);
        Throwable failure = null;
        try {
            extract(staging, in);
            if (!songHash(staging).equals(expected)) {
                throw new IOException(HASH_MISMATCH);
            }
            // Nothing else installs maps, but the player may have put a folder there meanwhile;
            // a rename onto an empty folder would silently replace it.
            if (alreadyInstalled(mapDir, expected)) {
                return;
            }
            DiskFiles.syncFolderUnlessUnsupported(staging);
            Files.move(staging, mapDir, StandardCopyOption.ATOMIC_MOVE);
            // The rename makes the map complete and in place: a folder sync that fails after it
            // is no failed install.
            DiskFiles.syncFolderIfPossible(songDir);
        } catch (IOException | RuntimeException | Error e) {
            failure = e;
            throw e;
        } finally {
            removeStaging(staging, failure);
        }
    }

    /**
     * Removes the installed map {@code songDir}/Quilora-{hash} ({@code hash} in lower case): one
     * rename moves it whole out of the custom-levels folder into a staging folder of its own
     * beside it, and only then is it deleted. A kill at any point leaves the map whole in place
     * or gone, with at most the staging folder left for the start-up sweep.
     */
    static void remove(Path songDir, String hash) throws IOException {
        Path mapDir = songDir.resolve(MAP_PREFIX + hash);
        Path parent = songDir.toAbsolutePath().getParent();
        if (parent == null) {
            throw new IOException("No folder above " + songDir + " for staging");
        }
        Path staging = parent.resolve(REMOVAL_PREFIX + hash);
        if (Files.exists(staging, LinkOption.NOFOLLOW_LINKS)) {
            removeTree(staging);
        }
        Files.move(mapDir, staging, StandardCopyOption.ATOMIC_MOVE);
        // The map is gone once the custom-levels folder says so on storage; until then a power
        // loss brings it back whole.
        DiskFiles.syncFolderIfPossible(songDir);
        removeTree(staging);
        DiskFiles.syncFolderIfPossible(parent);
    }

    /**
     * Removes the staging folders that an install or a removal cut short by the end of the
     * process left beside {@code songDir}: folders whose name starts with ".quilora-", with what
     * they hold. Nothing else there is touched, links included. Run at start-up only, before any
     * install or removal can have a staging folder of its own. Best effort: what cannot be
     * removed now is tried again at the next start.
     */
    static void sweep(Path songDir) {
        Path parent = songDir.toAbsolutePath().getParent();
        if (parent == null || !Files.isDirectory(parent)) {
            return;
        }
        try (DirectoryStream<Path> found = Files.newDirectoryStream(parent, STAGING_PREFIX + "*")) {
            for (Path staging : found) {
                if (Files.isDirectory(staging, LinkOption.NOFOLLOW_LINKS)) {
                    try {
                        removeTree(staging);
                    } catch (IOException e) {
                        // Left for the next sweep.
                    }
                }
            }
        } catch (IOException | RuntimeException e) {
            // Left for the next sweep.
        }
    }

    /** Removes {@code dir} with everything in it; links are removed, not followed. */
    private static void removeTree(Path dir) throws IOException {
        Files.walkFileTree(dir, new SimpleFileVisitor<Path>() {
            @Override
            public FileVisitResult visitFile(Path file, BasicFileAttributes attrs)
                throws IOException {
                Files.deleteIfExists(file);
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult postVisitDirectory(Path folder, IOException e)
                throws IOException {
                Files.deleteIfExists(folder);
                return FileVisitResult.CONTINUE;
            }
        });
    }

    /**
     * The song hash of the map in {@code dir}: SHA-1 over Info.dat and then every difficulty file
     * in Info.dat order, as 40 lower-case hexadecimal digits.
     */
    static String songHash(Path dir) throws IOException {
        Path info = dir.resolve("Info.dat");
        if (!Files.isRegularFile(info)) {
            info = dir.resolve("info.dat");
        }
        if (!Files.isRegularFile(info) || Files.size(info) > INFO_LIMIT) {
            throw new IOException(BAD_INFO);
        }
        byte[] bytes = Files.readAllBytes(info);
        if (bytes.length > INFO_LIMIT) {
            throw new IOException(BAD_INFO);
        }
        MessageDigest digest = Digests.sha1();
        digest.update(bytes);
        try {
            JSONObject map = Json.parseObject(new String(bytes, StandardCharsets.UTF_8));
            JSONArray sets = map.getJSONArray("_difficultyBeatmapSets");
            for (int i = 0; i < sets.length(); i++) {
                JSONArray beatmaps = sets.getJSONObject(i).getJSONArray("_difficultyBeatmaps");
                for (int j = 0; j < beatmaps.length(); j++) {
                    JSONObject beatmap = beatmaps.getJSONObject(j);
                    digestFile(dir, Json.string(beatmap, "_beatmapFilename"), digest);
                }
            }
            for (String key : new String[] {"_songFilename", "_coverImageFilename"}) {
                if (!Files.isRegularFile(dir.resolve(leaf(Json.string(map, key))))) {
                    throw new IOException(INCOMPLETE);
                }
            }
        } catch (JSONException e) {
            // The installer fails only with I/O errors; the reader's own words are kept.
            throw new IOException(e.getMessage(), e);
        }
        return Digests.hex(digest.digest());
    }

    /**
     * Returns {@code name} unchanged when it is a plain file name, else fails. A plain name is at
     * most {@link #NAME_LIMIT} UTF-16 units and, in UTF-8, at most {@link #NAME_BYTES} bytes (a
     * name with a lone surrogate has no UTF-8 form and is refused).
     */
    static String leaf(String name) throws IOException {
        if (name == null || name.isEmpty() || name.length() > NAME_LIMIT || name.startsWith(".")) {
            throw new IOException(BAD_NAME);
        }
        int bytes = 0;
        for (int i = 0; i < name.length(); i++) {
            char c = name.charAt(i);
            if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) {
                throw new IOException(BAD_NAME);
            }
            if (c < 0x80) {
                bytes += 1;
            } else if (c < 0x800) {
                bytes += 2;
            } else if (!Character.isSurrogate(c)) {
                bytes += 3;
            } else if (Character.isHighSurrogate(c) && i + 1 < name.length()
                && Character.isLowSurrogate(name.charAt(i + 1))) {
                bytes += 4;
                i++;
            } else {
                throw new IOException(BAD_NAME);
            }
        }
        if (bytes > NAME_BYTES) {
            throw new IOException(BAD_NAME);
        }
        return name;
    }

    /**
     * The text after the last "." of {@code name}, in lower case whatever the device's language;
     * the whole name when it holds no ".".
     */
    static String ext(String name) {
        return name.substring(name.lastIndexOf('.') + 1).toLowerCase(Locale.ROOT);
    }

    /** Feeds the bytes of the difficulty file {@code dir}/{@code name} into {@code digest}. */
    static void digestFile(Path dir, String name, MessageDigest digest) throws IOException {
        Path file = dir.resolve(leaf(name));
        if (!Files.isRegularFile(file) || Files.size(file) > MAP_LIMIT) {
            throw new IOException(MISSING_DATA);
        }
        byte[] buffer = new byte[HASH_BUFFER];
        long total = 0;
        try (InputStream in = Files.newInputStream(file)) {
            for (int n; (n = in.read(buffer)) != -1;) {
                total += n;
                if (total > MAP_LIMIT) {
                    // Grew after the size check: hash no more than the cap.
                    throw new IOException(MISSING_DATA);
                }
                digest.update(buffer, 0, n);
            }
        }
    }

    /** Extracts every entry of the archive into {@code staging}, checking names and sizes. */
    private static void extract(Path staging, InputStream in) throws IOException {
        try {
            extractEntries(staging, in);
        } catch (EOFException e) {
            // The reader names every cut it finds; a bare end from the stream beneath is one too.
            if (e.getMessage() != null) {
                throw e;
            }
            EOFException cut = new EOFException(TRUNCATED);
            cut.initCause(e);
            throw cut;
        }
    }

    private static void extractEntries(Path staging, InputStream in) throws IOException {
        Set<String> seen = new HashSet<>();
        long total = 0;
        FileOutput out = new FileOutput();
        try (ZipStream zip = new ZipStream(in)) {
            for (ZipStream.Entry entry; (entry = zip.next()) != null;) {
                // Checked before any file is made: a name the file system would refuse fails here.
                String name = leaf(entry.name);
                String ext = ext(name);
                if (!EXTENSIONS.contains(ext) || !seen.add(name.toLowerCase(Locale.ROOT))
                    || seen.size() > FILE_LIMIT) {
                    throw new IOException(BAD_STRUCTURE);
                }
                long cap = ext.equals("dat") ? MAP_LIMIT : COMPRESSED_LIMIT;
                long limit = Math.min(EXPANDED_LIMIT - total, cap);
                try (FileChannel file = FileChannel.open(staging.resolve(name),
                         StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
                    out.start(file);
                    total += BodyStreams.copy(zip, out, limit);
                    out.flush();
                    // On storage before the rename makes the map visible: a power loss must not
                    // leave an installed map with empty files.
                    file.force(true);
                }
            }
        }
    }

    /**
     * Writes one file after another through one buffer of {@link #WRITE_BUFFER} bytes: however
     * small the reads that fill it (a stored entry can come a few bytes at a time), each file gets
     * few large writes. {@link #flush} hands the buffered bytes to the file; it is not closed.
     */
    private static final class FileOutput extends OutputStream {
        private final ByteBuffer buffer = ByteBuffer.allocateDirect(WRITE_BUFFER);
        private FileChannel file;

        /** Writes to {@code next} from now on; whatever was buffered for the last file is gone. */
        void start(FileChannel next) {
            file = next;
            buffer.clear();
        }

        @Override
        public void write(int b) throws IOException {
            if (!buffer.hasRemaining()) {
                flush();
            }
            buffer.put((byte) b);
        }

        @Override
        public void write(byte[] b, int off, int len) throws IOException {
            while (len > 0) {
                if (!buffer.hasRemaining()) {
                    flush();
                }
                int n = Math.min(len, buffer.remaining());
                buffer.put(b, off, n);
                off += n;
                len -= n;
            }
        }

        @Override
        public void flush() throws IOException {
            buffer.flip();
            while (buffer.hasRemaining()) {
                file.write(buffer);
            }
            buffer.clear();
        }
    }

    /**
     * True when {@code mapDir} holds the map with song hash {@code expected}; fails when something
     * else is there. The folder itself is only read.
     */
    private static boolean alreadyInstalled(Path mapDir, String expected) throws IOException {
        if (!Files.exists(mapDir, LinkOption.NOFOLLOW_LINKS)) {
            return false;
        }
        if (!songHash(mapDir).equals(expected)) {
            throw new IOException(CHANGED);
        }
        return true;
    }

    private static void removeStaging(Path staging, Throwable failure) throws IOException {
        if (!Files.exists(staging, LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        try {
            removeTree(staging);
        } catch (IOException e) {
            if (failure == null) {
                throw e;
            }
            failure.addSuppressed(e);
        }
    }
}

package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.function.Consumer;
import java.util.function.Function;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The log of the results that {@code finish} has accepted, kept until the stored session is
 * known to reflect them.
 *
 * <p>{@code finish} appends each result ({@link ResultLine}: its number and the account epoch it
 * was played under) to the current log file before it returns, so a result survives the process
 * being killed while the worker is busy elsewhere; a thread of its own ({@link GroupSync}) then
 * brings the file to storage. The stored session says which results it reflects: the number of
 * the last one, and the epoch of its account. At the next start the lines past that number whose
 * epoch is the stored session's are queued, in order; the others are dropped. A save of the
 * session therefore never writes to the log, and no failure of the log fails a save.
 *
 * <p>The log is a series of files "results-N.log", N no greater than the first number in the
 * file. Only {@code finish} appends, under {@link #appendLock}, which no other thread holds across
 * file I/O: the worker opens a new file and then swaps the one reference under that lock. Files
 * whose results are all reflected by a save known to be on storage are deleted; a file beyond
 * the newest {@link #READ_LIMIT} bytes of the log is deleted too (start-up would not read it,
 * and the queue keeps only the newest 64 results).
 */
final class ResultLog {
    static final String PREFIX = "results-";
    static final String SUFFIX = ".log";
    /** The log of an earlier build: read once at start-up, then removed. */
    static final String LEGACY = "results.log";
    /** The worker starts a new file once the current one is this large. */
    static final long ROTATE_SIZE = 16384;
    /** The most of the log that start-up reads (the newest files); older files are deleted. */
    static final long READ_LIMIT = 1 << 20;
    /**
     * How far numbers jump past a log file that could not be read (or listed) at start-up: more
     * results than it can hold, so that no number of this run is one of its.
     */
    static final long UNSEEN_GAP = 1L << 32;
    /** The sync thread gathers the writes of this many milliseconds into one sync. */
    static final long SYNC_DELAY_MILLIS = 20;

    /** The file being appended to: its channel, name and size. Replaced whole by a rotation. */
    private static final class Current {
        final FileChannel channel;
        final Path file;
        final long first;

        Current(FileChannel channel, Path file, long first) {
            this.channel = channel;
            this.file = file;
            this.first = first;
        }
    }

    private final Object appendLock = new Object();
    private final GroupSync sync;

    // Under appendLock; held there only by appends and by reference swaps.
    private Current current;
    private long size;
    /** The last number given out. */
    private long last;
    /** The epoch of the account in the session; results are stamped with it. */
    private long epoch;
    /** An append failed: the worker starts a new file. */
    private boolean failed;
    /** Where the usual line is put together. */
    private final byte[] scratch = new byte[256];
    /** The units of the results appended since the last hand-over, in number order. */
    private List<Work> pending = new ArrayList<>();
    /** Where the units go (set by the first append). */
    private Worker io;

    /** The folder of the log's files. */
    private final Path dir;

    // Worker only (and start-up, before the worker has anything of this log).
    /** Files no longer appended to, by first number, with their last number. */
    private final TreeMap<Long, Long> closed = new TreeMap<>();
    /** The highest number reflected by a save known to be on storage. */
    private long onStorage;

    /**
     * Test seam: a write that would take a file of the log past this many bytes fails as a write
     * past the process's file-size limit does.
     */
    volatile long writeLimit = Long.MAX_VALUE;

    /**
     * A log of files in {@code dir} (null: none, and results are kept by the session alone).
     * {@code syncCheckpoint}: the sync thread's test seam (null outside tests), see
     * {@link GroupSync}.
     */
    ResultLog(Path dir, Consumer<String> syncCheckpoint) {
        this.dir = dir;
        sync =
            new GroupSync("QuiloraRuvud-sync", SYNC_DELAY_MILLIS, this::handOver, syncCheckpoint);
    }

    /** Whether everything appended has reached storage (for tests and benchmarks). */
    boolean synced() {
        return sync.synced();
    }

    // ---- Appends (finish, on the game's thread) ---------------------------------------------

    /**
     * Numbers and stamps one result and appends its line. The unit that {@code unit} makes for it
     * reaches the worker once the sync thread's next round has brought the line to storage (or
     * found it failed), in number order; so {@code finish} neither waits for storage nor wakes the
     * worker. Never fails: without a log the result still reaches the worker, and the session
     * keeps it from its next save on.
     */
    void append(
        String hash, String difficulty, int score, Worker io, Function<ResultLine, Work> unit) {
        FileChannel written = null;
        synchronized (appendLock) {
            this.io = io;
            ResultLine result = new ResultLine(++last, epoch, hash, difficulty, score);
            Current file = current;
            if (file != null && hash != null && difficulty != null) {
                try {
                    int length = result.encode(scratch);
                    ByteBuffer buffer = length >= 0 ? ByteBuffer.wrap(scratch, 0, length)
                                                    : ByteBuffer.wrap(result.bytes());
                    if (size + buffer.remaining() > writeLimit) {
                        throw new IOException("File too large");
                    }
                    while (buffer.hasRemaining()) {
                        size += file.channel.write(buffer);
                    }
                    written = file.channel;
                } catch (IOException | RuntimeException e) {
                    failed = true;
                }
            }
            pending.add(unit.apply(result));
        }
        sync.written(written);
    }

    /** After a round of the sync thread: the units of the results it covered go to the worker. */
    private void handOver() {
        synchronized (appendLock) {
            // Queued under the lock, so that the worker gets them in number order.
            for (Work work : pending) {
                io.submit(work, 0);
            }
            pending.clear();
        }
    }

    /** Whether every result appended so far has been handed to the worker. */
    boolean handedOver() {
        synchronized (appendLock) {
            return pending.isEmpty();
        }
    }

    // ---- The account's epoch (worker) ---------------------------------------------------------

    /**
     * Results from now on are played under {@code next}: returns the last number given out under
     * the epoch before, all of which the new session settles.
     */
    long epoch(long next) {
        synchronized (appendLock) {
            epoch = next;
            return last;
        }
    }

    // ---- Start-up ---------------------------------------------------------------------------

    /**
     * Start-up, before any {@code finish} is served: the stored session reflects the results up
     * to {@code reflected} and was played under {@code storedEpoch}. Reads what earlier runs left
     * and returns the lines past {@code reflected}, in order (every epoch: the worker settles the
     * others); numbers go on above both. Opens a new file for this run's results. Never fails: a
     * log that cannot be read gives nothing, one that cannot be opened leaves the results to the
     * session alone.
     */
    List<ResultLine> open(long reflected, long storedEpoch) {
        TreeMap<Long, Path> files = files();
        if (files == null) {
            files = new TreeMap<>();
            // Files that could not be listed keep their lines for a later start; numbers go on
            // far above anything they can hold, so that none is taken twice.
            synchronized (appendLock) {
                last = Math.max(last, reflected + UNSEEN_GAP);
            }
        }
        List<ResultLine> left = new ArrayList<>();
        long highest = reflected;
        long read = 0;
        // Newest first, as far as the read limit; numbers rise from file to file.
        for (Map.Entry<Long, Path> file : files.descendingMap().entrySet()) {
            List<ResultLine> lines;
            try {
                if (read >= READ_LIMIT) {
                    Files.deleteIfExists(file.getValue());
                    continue;
                }
                lines = readTwice(file.getValue(), READ_LIMIT - read);
                read += Files.size(file.getValue());
            } catch (IOException | RuntimeException e) {
                // Unreadable now; kept for a later start, its numbers left far behind.
                highest = Math.max(highest, file.getKey() + UNSEEN_GAP);
                continue;
            }
            long lastHere = file.getKey() - 1;
            for (ResultLine line : lines) {
                lastHere = Math.max(lastHere, line.number);
                if (line.number > reflected) {
                    left.add(line);
                }
            }
            highest = Math.max(highest, lastHere);
            closed.put(file.getKey(), lastHere);
        }
        Collections.sort(left, (a, b) -> Long.compare(a.number, b.number));
        // Numbers go on above every file's name too, so that no new file takes an old one's
        // name (one that could not be read keeps its lines for a later start).
        if (!files.isEmpty()) {
            highest = Math.max(highest, files.lastKey());
        }
        synchronized (appendLock) {
            last = Math.max(last, highest);
            epoch = storedEpoch;
        }
        rotate();
        return left;
    }

    /**
     * The log's files in the folder, by the number in their names; a listing that fails is tried
     * once more, and after that taken as no files.
     */
    private TreeMap<Long, Path> files() {
        TreeMap<Long, Path> files = list();
        return files != null ? files : list();
    }

    private TreeMap<Long, Path> list() {
        TreeMap<Long, Path> files = new TreeMap<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(dir, PREFIX + "*" + SUFFIX)) {
            for (Path entry : entries) {
                String name = entry.getFileName().toString();
                String digits = name.substring(PREFIX.length(), name.length() - SUFFIX.length());
                if (digits.matches("[0-9]{1,18}")) {
                    files.put(Long.parseLong(digits), entry);
                }
            }
        } catch (NoSuchFileException e) {
            // No folder yet: nothing was left.
        } catch (IOException | RuntimeException e) {
            return null;
        }
        return files;
    }

    /** {@link #read}, tried once more when it fails. */
    private static List<ResultLine> readTwice(Path file, long limit) throws IOException {
        try {
            return read(file, limit);
        } catch (IOException e) {
            return read(file, limit);
        }
    }

    /** The results in {@code file}, of its last {@code limit} bytes at most. */
    private static List<ResultLine> read(Path file, long limit) throws IOException {
        List<ResultLine> lines = new ArrayList<>();
        try (FileChannel in = FileChannel.open(file, StandardOpenOption.READ)) {
            long length = in.size();
            long start = Math.max(0, length - limit);
            ByteBuffer bytes = ByteBuffer.allocate((int) (length - start));
            while (bytes.hasRemaining() && in.read(bytes, start + bytes.position()) >= 0) {
                // Read to the end of what was there at the start.
            }
            byte[] array = bytes.array();
            int from = 0;
            for (int i = 0; i <= bytes.position(); i++) {
                if (i == bytes.position() || array[i] == '\n') {
                    if (i > from) {
                        ResultLine line = ResultLine.parse(
                            new String(array, from, i - from, StandardCharsets.UTF_8));
                        if (line != null) {
                            lines.add(line);
                        }
                    }
                    from = i + 1;
                }
            }
        }
        return lines;
    }

    // ---- Upkeep (worker) --------------------------------------------------------------------

    /**
     * After a save that succeeded, reflecting the results up to {@code reflected}: files that the
     * stored session covers are deleted once it is known to be on storage, and the current file
     * is replaced once it is large or failed a write. Never fails.
     */
    void saved(long reflected, boolean known) {
        if (known) {
            onStorage = Math.max(onStorage, reflected);
        }
        upkeep();
    }

    /** Starts a new file when the current one is large or failed; deletes what is covered. */
    void upkeep() {
        boolean due;
        synchronized (appendLock) {
            due = current == null || failed || size >= ROTATE_SIZE;
        }
        if (due && dir != null) {
            rotate();
        }
        for (Iterator<Map.Entry<Long, Long>> it = closed.entrySet().iterator(); it.hasNext();) {
            Map.Entry<Long, Long> file = it.next();
            if (file.getValue() <= onStorage) {
                try {
                    Files.deleteIfExists(name(file.getKey()));
                    it.remove();
                } catch (IOException | RuntimeException e) {
                    // Tried again after the next save.
                }
            }
        }
        bound();
    }

    /** Deletes the oldest closed files beyond the newest {@link #READ_LIMIT} bytes of the log. */
    private void bound() {
        long kept;
        synchronized (appendLock) {
            kept = size;
        }
        for (Iterator<Map.Entry<Long, Long>> it = closed.descendingMap().entrySet().iterator();
             it.hasNext();) {
            Map.Entry<Long, Long> file = it.next();
            Path path = name(file.getKey());
            try {
                kept += Files.size(path);
                if (kept > READ_LIMIT) {
                    Files.deleteIfExists(path);
                    it.remove();
                }
            } catch (IOException | RuntimeException e) {
                // Gone already, or tried again later.
            }
        }
    }

    private Path name(long first) {
        return dir.resolve(PREFIX + first + SUFFIX);
    }

    /**
     * Opens a new file for the appends, named for the next number, brings its folder entry to
     * storage, and swaps it in; the file before it is synced and closed. When the new file cannot
     * be made, the appends go on where they were.
     */
    private void rotate() {
        long first;
        synchronized (appendLock) {
            first = last + 1;
        }
        Path file = name(first);
        FileChannel channel = null;
        try {
            Files.createDirectories(dir);
            channel = DiskFiles.openOwnerOnly(
                file, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        } catch (IOException | RuntimeException e) {
            if (channel != null) {
                close(channel);
                try {
                    Files.deleteIfExists(file);
                } catch (IOException ignored) {
                    // An empty file: start-up reads nothing of it.
                }
            }
            return;
        }
        // The file's entry reaches storage with its folder. Where that sync fails the file is used
        // all the same: a killed process keeps it, and a log without files would keep nothing.
        DiskFiles.syncFolderIfPossible(dir);
        Current before;
        long lastBefore;
        synchronized (appendLock) {
            before = current;
            lastBefore = last;
            current = new Current(channel, file, first);
            size = 0;
            failed = false;
        }
        if (before != null) {
            try {
                before.channel.force(false);
            } catch (IOException | RuntimeException e) {
                // Its lines stay in the page cache; the file is kept until a save covers them.
            }
            close(before.channel);
            closed.put(before.first, lastBefore);
        }
    }

    private static void close(FileChannel channel) {
        try {
            channel.close();
        } catch (IOException e) {
            // Already unusable.
        }
    }

    // ---- The log of an earlier build ----------------------------------------------------------

    /**
     * The results that an earlier build's log holds and its stored session ({@code stored}, the
     * bytes read) lacks, in order: that log marked, before each save, the offset up to which the
     * saved session held its results, with the session's SHA-1. The last mark whose SHA-1 is the
     * stored session's tells; without one, every result is taken. Only read while the stored
     * session is of that build (it has no epoch).
     */
    List<ResultLine> legacy(byte[] stored) {
        List<ResultLine> left = new ArrayList<>();
        Path file = dir.resolve(LEGACY);
        if (!Files.isRegularFile(file)) {
            return left;
        }
        try {
            long length = Files.size(file);
            long start = Math.max(0, length - READ_LIMIT);
            byte[] bytes = new byte[(int) (length - start)];
            try (FileChannel in = FileChannel.open(file, StandardOpenOption.READ)) {
                ByteBuffer buffer = ByteBuffer.wrap(bytes);
                while (buffer.hasRemaining() && in.read(buffer, start + buffer.position()) >= 0) {
                    // Read the whole tail.
                }
            }
            String sha1 = stored == null ? null : Digests.sha1Hex(stored);
            long upto = 0;
            List<Long> ends = new ArrayList<>();
            List<JSONObject> values = new ArrayList<>();
            int from = 0;
            for (int i = 0; i <= bytes.length; i++) {
                if (i == bytes.length || bytes[i] == '\n') {
                    if (i > from) {
                        try {
                            JSONObject value = new JSONObject(
                                new String(bytes, from, i - from, StandardCharsets.UTF_8));
                            if (value.has("upto") && value.optString("sha1").equals(sha1)) {
                                upto = value.optLong("upto");
                            }
                            values.add(value);
                            ends.add(start + i);
                        } catch (JSONException e) {
                            // A line cut short by a crash.
                        }
                    }
                    from = i + 1;
                }
            }
            for (int i = 0; i < values.size(); i++) {
                JSONObject value = values.get(i);
                Object hash = value.opt("hash");
                Object difficulty = value.opt("difficulty");
                if (ends.get(i) > upto && hash instanceof String) {
                    left.add(new ResultLine(0, 0, (String) hash,
                        difficulty instanceof String ? (String) difficulty : null,
                        value.optInt("score")));
                }
            }
        } catch (IOException | RuntimeException e) {
            // Unreadable: kept for a later start.
        }
        return left;
    }

    /** The earlier build's log is taken in: the stored session holds what it had to give. */
    void dropLegacy() {
        try {
            Files.deleteIfExists(dir.resolve(LEGACY));
        } catch (IOException e) {
            // Read again at the next start only while the stored session is of that build.
        }
    }
}

package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Iterator;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.LockSupport;
import java.util.function.Consumer;
import java.util.function.Function;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The log of the results that {@code finish} has accepted, kept until the stored session holds
 * them: the worker may not have queued them in the session yet.
 *
 * <p>{@code finish} appends each result to "results.log" in the private folder before it returns,
 * so a result survives the process being killed while the worker is busy elsewhere (a download,
 * the start-up unit). A thread of its own then syncs the file to storage; the game thread never
 * waits for that, nor for the worker.
 *
 * <p>Each line of the log is one JSON object: a result ({@code hash}, {@code difficulty},
 * {@code score}) or a save mark ({@code upto}, {@code sha1}). Every line starts with a line feed,
 * so a line cut short by a crash never swallows the next one. Before each save of the session the
 * worker appends a save mark: the log offset up to which every result has been taken into that
 * session, and the SHA-1 of the session text being saved. At the next start the last mark whose
 * SHA-1 equals that of "session.json" tells which results the stored session already holds; the
 * others are queued then, in log order. Once every result in the log is reflected by the stored
 * session and the log has grown past {@link #COMPACT_SIZE}, it is emptied.
 *
 * <p>A save never goes ahead without its mark on storage: where the mark cannot be written (the
 * log failed a write, or could not be opened), the log is first replaced by a new generation
 * that holds just the results the stored session may lack, with their mark, or removed when
 * even that fails. And a change of account settles every result logged before it, so that none
 * is ever sent under an account linked later.
 */
final class ResultLog implements SessionFile.Journal, Linking.AccountChange {
    static final String FILE = "results.log";
    /** A new generation of the log is written here and then renamed onto {@link #FILE}. */
    static final String TEMP = "results.tmp";
    /**
     * The log is emptied once it is this large and the session holds all of it. Emptying it after
     * every save would cost the game thread more: the truncation competes with its appends.
     */
    static final long COMPACT_SIZE = 16384;
    /** The most of an earlier run's log that is read at start-up. */
    static final long READ_LIMIT = 1 << 20;
    /** The sync thread gathers the writes of this many milliseconds into one sync. */
    static final long SYNC_DELAY_MILLIS = 20;

    /** One line of the log and the offset just past it. */
    static final class Line {
        final JSONObject value;
        final long end;

        Line(JSONObject value, long end) {
            this.value = value;
            this.end = end;
        }
    }

    /**
     * One result that {@code finish} accepted (or that start-up found left in the log), from then
     * until the stored session holds it or it is dropped.
     */
    static final class Entry {
        final String hash;
        final String difficulty;
        final int score;
        /** The result's line, with its leading line feed; null when a value is missing. */
        final byte[] line;
        /** Under lock: where the line ends in the log file (-1: it is not there). */
        long end = -1;
        /** Under lock: settled by a change of account before the worker took it. */
        boolean dropped;
        /** Under lock: the worker has taken it into the session. */
        boolean taken;

        Entry(String hash, String difficulty, int score, byte[] line) {
            this.hash = hash;
            this.difficulty = difficulty;
            this.score = score;
            this.line = line;
        }
    }

    private final Object lock = new Object();
    private final Thread syncer = new Thread(this::syncLoop, "QuiloraRuvud-sync");

    // Under lock.
    private Path dir;
    private FileChannel channel;
    /** Size of the log, as far as our own writes go. */
    private long size;
    /** End of the last result line in the log (0: no result). */
    private long lastResult;
    /** Size of the log when this process opened it: results before it are an earlier run's. */
    private long boundary = -1;
    private boolean created;
    /**
     * The results not yet held by the stored session, in log order: those the worker has not taken
     * yet, then those it took since the last save that succeeded.
     */
    private final List<Entry> entries = new ArrayList<>();
    /** End of the last result that the worker has taken into the session (or dropped). */
    private long consumed;
    /** Whether an earlier run's results are settled: taken in at start-up, or given up. */
    private boolean recovered;
    /** The next save must start a new generation of the log instead of marking this one. */
    private boolean mustRetire;

    // Worker only.
    /** Whether the stored session equals the one in memory as far as results go. */
    private boolean stored;

    private volatile boolean dirty;
    private volatile boolean syncing;
    /**
     * Taken by the writer that unparks the sync thread; given back by the thread just before it
     * parks until woken. While it is taken, writers leave the thread alone.
     */
    private final AtomicBoolean woken = new AtomicBoolean();
    /**
     * Test seam: told "park" just before the sync thread parks until it is woken, and "sync" just
     * before it clears {@code dirty} to sync. Null outside tests.
     */
    volatile Consumer<String> checkpoint;
    /**
     * Test seam: a write that would take a file of the log past this many bytes fails as a write
     * past the process's file-size limit does.
     */
    volatile long writeLimit = Long.MAX_VALUE;

    /** Sets the private folder; called by {@code init} before any result arrives. */
    void at(Path privateDir) {
        synchronized (lock) {
            dir = privateDir;
        }
    }

    /**
     * Writes one result to the log and, under the same lock so that units follow log order, queues
     * the unit that {@code unit} makes for it. Never fails: without a log the result still
     * reaches the worker, and the next save tries to write it into a new log.
     */
    void append(String hash, String difficulty, int score, Worker io, Function<Entry, Work> unit) {
        // The line is put together by hand: building a JSON object costs the game thread more.
        byte[] line = hash == null || difficulty == null
            ? null
            : ("\n{\"hash\":" + quote(hash) + ",\"difficulty\":" + quote(difficulty)
                + ",\"score\":" + score + "}")
                  .getBytes(StandardCharsets.UTF_8);
        Entry entry = new Entry(hash, difficulty, score, line);
        synchronized (lock) {
            entries.add(entry);
            try {
                if (line != null && open()) {
                    write(line);
                    entry.end = size;
                    lastResult = size;
                }
            } catch (IOException | RuntimeException e) {
                forget();
            }
            io.submit(unit.apply(entry), 0);
        }
        wakeSyncer();
    }

    private void wakeSyncer() {
        if (dirty && woken.compareAndSet(false, true)) {
            LockSupport.unpark(syncer);
        }
    }

    /** A JSON string literal; plain printable ASCII, the usual case, needs no escaping. */
    private static String quote(String value) {
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
                return JSONObject.quote(value);
            }
        }
        return '"' + value + '"';
    }

    /**
     * Start-up, once the session was loaded from {@code stored} (null: nothing was read): the
     * results that earlier runs accepted and did not get into that session, in the order they
     * came. The worker takes each in with {@link #take} or gives it up with {@link #drop}. An
     * unreadable log gives none.
     */
    List<Entry> recover(byte[] stored) {
        synchronized (lock) {
            List<Entry> left = new ArrayList<>();
            List<Line> lines = earlier();
            String sha1 = stored == null ? null : DiskFiles.sha1Hex(stored);
            long upto = 0;
            for (Line line : lines) {
                if (line.value.has("upto") && line.value.optString("sha1").equals(sha1)) {
                    upto = line.value.optLong("upto");
                }
            }
            for (Line line : lines) {
                JSONObject value = line.value;
                if (line.end > upto && value.has("hash")) {
                    Entry entry = new Entry(string(value, "hash"), string(value, "difficulty"),
                        value.optInt("score"), ("\n" + value).getBytes(StandardCharsets.UTF_8));
                    entry.end = line.end;
                    left.add(entry);
                }
            }
            // Before this run's own results, which follow the boundary.
            entries.addAll(0, left);
            // A log that could not be opened stays to be settled by the first save that opens
            // it: its results are then given up, as with a session that could not be read.
            if (boundary >= 0) {
                consumed = Math.max(consumed, boundary);
                recovered = true;
            }
            return left;
        }
    }

    private static String string(JSONObject object, String key) {
        Object value = object.opt(key);
        return value instanceof String ? (String) value : null;
    }

    /** The lines that earlier runs left, up to where this run's own results begin. */
    private List<Line> earlier() {
        List<Line> lines = new ArrayList<>();
        try {
            if (!open() || boundary <= 0) {
                return lines;
            }
            // Only the newest results can still be queued (the queue keeps 64), so a log grown
            // huge by damage is read from its last READ_LIMIT bytes.
            long start = Math.max(0, boundary - READ_LIMIT);
            ByteBuffer bytes = ByteBuffer.allocate((int) (boundary - start));
            try (FileChannel in = FileChannel.open(dir.resolve(FILE), StandardOpenOption.READ)) {
                while (bytes.hasRemaining() && in.read(bytes, start + bytes.position()) >= 0) {
                    // Read up to where this run's results begin.
                }
            }
            parse(bytes.array(), bytes.position(), start, lines);
        } catch (IOException | RuntimeException e) {
            forget();
        }
        return lines;
    }

    private static void parse(byte[] bytes, int length, long offset, List<Line> lines) {
        int start = 0;
        for (int i = 0; i <= length; i++) {
            if (i == length || bytes[i] == '\n') {
                if (i > start) {
                    try {
                        lines.add(new Line(new JSONObject(new String(
                                               bytes, start, i - start, StandardCharsets.UTF_8)),
                            offset + i));
                    } catch (JSONException e) {
                        // A line cut short by a crash or a power loss.
                    }
                }
                start = i + 1;
            }
        }
    }

    /**
     * The worker takes {@code entry} into the session. False when a change of account settled it
     * first: it was played under another account, or none.
     */
    boolean take(Entry entry) {
        synchronized (lock) {
            if (entry.dropped) {
                return false;
            }
            entry.taken = true;
            if (entry.end >= 0) {
                consumed = Math.max(consumed, entry.end);
            }
            return true;
        }
    }

    /** The worker took {@code entry} and dropped it (no account, a malformed value). */
    void drop(Entry entry) {
        synchronized (lock) {
            entry.dropped = true;
            entries.remove(entry);
        }
        compact();
    }

    /**
     * The session is being replaced by another account's, or by none: the results not yet taken
     * are settled (they were played under the account that leaves), and so is every result the
     * log holds now, whatever the session saved next says.
     */
    @Override
    public void accountChanged() {
        synchronized (lock) {
            for (Entry entry : entries) {
                entry.dropped = true;
            }
            entries.clear();
            try {
                if (open()) {
                    consumed = size;
                    recovered = true;
                }
            } catch (IOException | RuntimeException e) {
                forget();
                mustRetire = true;
            }
        }
    }

    /**
     * Before {@code sessionText} is saved as the session: records on storage which results it
     * holds.
     * Where that mark cannot be written or synced, the log is replaced by a new generation that
     * holds only the results the stored session may lack, so that a save never leaves results
     * it holds replayable. Fails only when the old log can neither be replaced nor removed.
     */
    @Override
    public void beforeSave(byte[] sessionText) throws IOException {
        stored = false;
        FileChannel marked = null;
        synchronized (lock) {
            if (dir == null) {
                return;
            }
            if (!mustRetire && !unwritten()) {
                try {
                    open();
                    if (!recovered) {
                        // Start-up did not get to the log: an earlier run's results belong to a
                        // session that could not be read, and go with it.
                        consumed = Math.max(consumed, boundary);
                        recovered = true;
                    }
                    if (lastResult == 0) {
                        return;
                    }
                    write(mark(consumed, sessionText));
                    marked = channel;
                } catch (IOException | RuntimeException e) {
                    forget();
                }
            }
            if (marked == null) {
                retire(sessionText);
                return;
            }
        }
        // The mark reaches storage before the session it describes can: after a power loss, a
        // stored session whose mark was lost makes every result in the log look unqueued, and
        // they would be queued and sent again. Outside the lock, so finish never waits for it.
        try {
            marked.force(false);
        } catch (IOException e) {
            synchronized (lock) {
                retire(sessionText);
            }
        }
    }

    /** Whether a result is held in memory alone, its line missing from the log. */
    private boolean unwritten() {
        for (Entry entry : entries) {
            if (entry.line != null && entry.end < 0) {
                return true;
            }
        }
        return false;
    }

    private static byte[] mark(long upto, byte[] sessionText) {
        return ("\n" + Json.object("upto", upto, "sha1", DiskFiles.sha1Hex(sessionText)))
            .getBytes(StandardCharsets.UTF_8);
    }

    /**
     * Under lock: replaces the log by a new generation holding the results the stored session
     * may lack, each in log order, and the mark of {@code sessionText} for those it holds; removes
     * the log when the new one cannot be written.
     */
    private void retire(byte[] sessionText) throws IOException {
        forget();
        mustRetire = false;
        Path file = dir.resolve(FILE);
        Path temp = dir.resolve(TEMP);
        List<Entry> kept = new ArrayList<>();
        for (Entry entry : entries) {
            if (entry.line != null) {
                kept.add(entry);
            }
        }
        long[] ends = new long[kept.size()];
        long length = 0;
        long upto = 0;
        try {
            try (FileChannel out = DiskFiles.openOwnerOnly(temp, StandardOpenOption.CREATE,
                     StandardOpenOption.WRITE, StandardOpenOption.TRUNCATE_EXISTING)) {
                for (int i = 0; i < kept.size(); i++) {
                    length = writeAt(out, length, kept.get(i).line);
                    ends[i] = length;
                    if (kept.get(i).taken) {
                        upto = length;
                    }
                }
                if (upto > 0) {
                    length = writeAt(out, length, mark(upto, sessionText));
                }
                out.force(false);
            }
            Files.setPosixFilePermissions(temp, DiskFiles.OWNER_ONLY);
            Files.move(
                temp, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } catch (IOException | RuntimeException e) {
            try {
                Files.deleteIfExists(temp);
            } catch (IOException ignored) {
                // A leftover is cut to nothing by the next generation.
            }
            // The results the session lacks keep no copy on storage now; the one thing left to
            // make sure of is that none it holds is queued again.
            Files.deleteIfExists(file);
            Arrays.fill(ends, -1);
            length = 0;
            upto = 0;
        }
        lastResult = 0;
        for (int i = 0; i < kept.size(); i++) {
            kept.get(i).end = ends[i];
            lastResult = Math.max(lastResult, ends[i]);
        }
        size = length;
        consumed = upto;
        recovered = true;
        // The new generation (or the removal) reaches storage before the session can.
        DiskFiles.syncFolderIfPossible(dir);
    }

    /**
     * Writes {@code bytes} to {@code out}, whose size is {@code position}; returns the new size.
     */
    private long writeAt(FileChannel out, long position, byte[] bytes) throws IOException {
        if (position + bytes.length > writeLimit) {
            throw new IOException("File too large");
        }
        ByteBuffer buffer = ByteBuffer.wrap(bytes);
        while (buffer.hasRemaining()) {
            position += out.write(buffer);
        }
        return position;
    }

    /**
     * After a save that succeeded: the stored session holds every result taken so far. Until its
     * rename is known to be on storage, the log keeps all it holds: a power loss may still bring
     * back the session before it.
     */
    @Override
    public void afterSave(boolean onStorage) {
        if (!onStorage) {
            return;
        }
        synchronized (lock) {
            for (Iterator<Entry> it = entries.iterator(); it.hasNext();) {
                if (it.next().taken) {
                    it.remove();
                }
            }
        }
        stored = true;
        compact();
    }

    /** The session in memory is the stored one (it was just loaded, or nothing changed it). */
    void unchanged() {
        stored = true;
    }

    /**
     * Empties the log once the stored session reflects every result in it. A result whose unit
     * dropped it leaves the session unchanged, so it counts as reflected too.
     */
    void compact() {
        synchronized (lock) {
            if (channel == null || !stored || !entries.isEmpty() || lastResult > consumed
                || size < COMPACT_SIZE) {
                return;
            }
            try {
                channel.truncate(0);
                size = 0;
                lastResult = 0;
                consumed = 0;
                dirty = true;
            } catch (IOException e) {
                forget();
                return;
            }
        }
        wakeSyncer();
    }

    // ---- Under lock -----------------------------------------------------------------------------

    private boolean open() throws IOException {
        if (channel != null) {
            return true;
        }
        if (dir == null) {
            return false;
        }
        Files.createDirectories(dir);
        Path file = dir.resolve(FILE);
        boolean existed = Files.exists(file);
        channel = DiskFiles.openOwnerOnly(
            file, StandardOpenOption.CREATE, StandardOpenOption.WRITE, StandardOpenOption.APPEND);
        size = channel.size();
        if (boundary < 0) {
            boundary = size;
        }
        lastResult = Math.max(lastResult, size);
        created |= !existed;
        if (!syncer.isAlive()) {
            syncer.setDaemon(true);
            syncer.start();
        }
        return true;
    }

    private void write(byte[] bytes) throws IOException {
        size = writeAt(channel, size, bytes);
        dirty = true;
    }

    /** After a failed write: the log is opened again (and its size read again) next time. */
    private void forget() {
        if (channel != null) {
            try {
                channel.close();
            } catch (IOException e) {
                // Already unusable.
            }
            channel = null;
        }
    }

    // ---- Sync thread ----------------------------------------------------------------------------

    /*
     * The sync thread must never park with nothing left to wake it while a write is unsynced.
     * Writers set dirty and then try to take woken (wakeSyncer); whoever takes it unparks the
     * thread. Before parking, the thread first gives woken back and only then reads dirty again.
     * So a write either sets dirty before that read (and the thread does not park), or after it,
     * when woken has been given back: its compare-and-set then succeeds, or another writer's did
     * after the give-back, and that one unparks the thread. Reading dirty first and giving woken
     * back afterwards would leave a gap: a write in between is not seen, and its wake-up fails
     * because woken is still taken. A wake-up that finds its write already synced costs one empty
     * round, nothing more.
     *
     * While the thread gathers writes (the short park below) woken stays taken, so the writes of
     * that moment do not unpark it again. The sync clears dirty before it forces the file: a write
     * during the force sets dirty again and gets a round of its own.
     */
    private void syncLoop() {
        while (true) {
            if (!dirty) {
                woken.set(false);
                if (!dirty) {
                    reach("park");
                    LockSupport.park(this);
                }
                continue;
            }
            LockSupport.parkNanos(SYNC_DELAY_MILLIS * 1_000_000L);
            reach("sync");
            syncing = true;
            dirty = false;
            FileChannel current;
            boolean createdNow;
            Path folder;
            synchronized (lock) {
                current = channel;
                createdNow = created;
                created = false;
                folder = dir;
            }
            try {
                if (current != null) {
                    current.force(false);
                }
                if (createdNow) {
                    DiskFiles.syncFolder(folder);
                }
            } catch (IOException | RuntimeException e) {
                // Closed by a failed write meanwhile, or the storage fails: the next write retries.
            } finally {
                syncing = false;
            }
        }
    }

    private void reach(String point) {
        Consumer<String> seam = checkpoint;
        if (seam != null) {
            seam.accept(point);
        }
    }

    /** Whether everything written has reached storage (for tests and benchmarks). */
    boolean synced() {
        return !dirty && !syncing;
    }
}

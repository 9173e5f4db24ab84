package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.Consumer;
import java.util.concurrent.locks.LockSupport;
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
 */
final class ResultLog {
    static final String FILE = "results.log";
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

    // Worker only.
    /** End of the last result that the worker has taken into the session (or dropped). */
    private long consumed;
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

    /** Sets the private folder; called by {@code init} before any result arrives. */
    void at(Path privateDir) {
        synchronized (lock) {
            dir = privateDir;
        }
    }

    /**
     * Writes one result to the log and, under the same lock so that units follow log order, queues
     * the unit that {@code unit} makes from the result's end offset (-1 when it could not be
     * written, or is dropped anyway for a missing value). Never fails: without a log the result
     * still reaches the worker.
     */
    void append(String hash, String difficulty, int score, Worker io, Unit unit) {
        // The line is put together by hand: building a JSON object costs the game thread more.
        byte[] line = hash == null || difficulty == null ? null
                : ("\n{\"hash\":" + quote(hash) + ",\"difficulty\":" + quote(difficulty)
                        + ",\"score\":" + score + "}").getBytes(StandardCharsets.UTF_8);
        synchronized (lock) {
            long end = -1;
            try {
                if (line != null && open()) {
                    write(line);
                    end = size;
                    lastResult = end;
                }
            } catch (IOException | RuntimeException e) {
                forget();
            }
            io.submit(unit.make(end), 0);
        }
        wakeSyncer();
    }

    private void wakeSyncer() {
        if (dirty && woken.compareAndSet(false, true)) {
            LockSupport.unpark(syncer);
        }
    }

    /** A JSON string literal; plain printable ASCII, the usual case, needs no escaping. */
    private static String quote(String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
                return JSONObject.quote(text);
            }
        }
        return '"' + text + '"';
    }

    /** Makes the worker's unit for one result. */
    interface Unit {
        Work make(long end);
    }

    /**
     * Start-up: opens the log and returns the lines that earlier runs left, up to where this run's
     * own results begin. An unreadable log gives no lines.
     */
    List<Line> earlier() {
        synchronized (lock) {
            List<Line> lines = new ArrayList<>();
            try {
                if (!open() || boundary <= 0) {
                    return lines;
                }
                // Only the newest results can still be queued (the queue keeps 64), so a log
                // grown huge by damage is read from its last READ_LIMIT bytes.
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
    }

    /** Where this run's results begin in the log (0 without a log). */
    long boundary() {
        synchronized (lock) {
            return Math.max(0, boundary);
        }
    }

    private static void parse(byte[] bytes, int length, long offset, List<Line> lines) {
        int start = 0;
        for (int i = 0; i <= length; i++) {
            if (i == length || bytes[i] == '\n') {
                if (i > start) {
                    try {
                        lines.add(new Line(new JSONObject(
                                new String(bytes, start, i - start, StandardCharsets.UTF_8)),
                                offset + i));
                    } catch (JSONException e) {
                        // A line cut short by a crash or a power loss.
                    }
                }
                start = i + 1;
            }
        }
    }

    /** The worker has taken the result that ends at {@code end} into the session, or dropped it. */
    void consumed(long end) {
        if (end >= 0) {
            consumed = Math.max(consumed, end);
        }
    }

    /**
     * Before the session text {@code text} is saved: records which results it holds, on storage.
     * Fails when the log holds results but the mark cannot be written or synced, since a save
     * without its mark would make those results look unqueued at the next start.
     */
    void beforeSave(byte[] text) throws IOException {
        stored = false;
        FileChannel marked;
        synchronized (lock) {
            if (channel == null || lastResult == 0) {
                return;
            }
            try {
                write(("\n" + Transport.jsonObject("upto", consumed, "sha1",
                        DiskFiles.sha1Hex(text))).getBytes(StandardCharsets.UTF_8));
            } catch (IOException | RuntimeException e) {
                forget();
                throw e;
            }
            marked = channel;
        }
        // The mark reaches storage before the session it describes can: after a power loss, a
        // stored session whose mark was lost makes every result in the log look unqueued, and
        // they would be queued and sent again. Outside the lock, so finish never waits for it.
        marked.force(false);
    }

    /** After a save that succeeded. */
    void afterSave() {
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
            if (channel == null || !stored || lastResult > consumed || size < COMPACT_SIZE) {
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
        channel = DiskFiles.openOwnerOnly(file, StandardOpenOption.CREATE, StandardOpenOption.WRITE,
                StandardOpenOption.APPEND);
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
        ByteBuffer buffer = ByteBuffer.wrap(bytes);
        while (buffer.hasRemaining()) {
            size += channel.write(buffer);
        }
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

package dev.velmorrow.quilora;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.LongSupplier;
import org.json.JSONObject;

/**
 * Map installs: the "install" action queues the selected map, and a thread of this part's own
 * downloads and installs the queued maps one at a time, in order, while the worker goes on
 * serving every other action. The queue, the map being installed and the download line are this
 * part's; the worker reads the line only as the immutable {@link Line} published here.
 */
final class Download {
    static final String TOO_BIG = "Архив слишком большой";
    static final String LOADING = "Загрузка карты…";
    static final String DONE = "Карта доступна в Solo → Custom Levels";
    static final String ALREADY_QUEUED = "Карта уже в очереди";
    static final String ALREADY_LOADING = "Карта уже загружается";
    static final String ALREADY_INSTALLED = "Карта уже установлена";
    static final String QUEUE_FULL = "Очередь загрузок заполнена";
    /** The amount received is shown at most this often. */
    static final long PROGRESS_NANOS = 250_000_000L;
    /** Maps waiting in the queue, not counting the one being installed. */
    static final int QUEUE_LIMIT = 16;
    /** How long an install's outcome stays on the line at least, once the next one has begun. */
    static final long OUTCOME_NANOS = 4_000_000_000L;
    private static final long MIB = 1 << 20;

    /** One queued map. */
    static final class Job {
        /** The song hash, in lower case. */
        final String hash;
        final String title;
        final String url;

        Job(String hash, String title, String url) {
            this.hash = hash;
            this.title = title;
            this.url = url;
        }
    }

    /**
     * What the download thread shows, published as one immutable value: the progress of the map
     * being installed (null: none), the outcome of the last install (null: none) and until when
     * it stays over the progress, the last failure of this run of the queue, and how many
     * installs have finished so far.
     */
    static final class Line {
        static final Line NONE = new Line(null, null, 0, null, 0);

        final String progress;
        final String outcome;
        final long outcomeUntil;
        final String failure;
        final long finished;

        Line(String progress, String outcome, long outcomeUntil, String failure, long finished) {
            this.progress = progress;
            this.outcome = outcome;
            this.outcomeUntil = outcomeUntil;
            this.failure = failure;
            this.finished = finished;
        }

        /**
         * The download line at {@code now}: the last outcome while it is due to stay or nothing
         * is downloading, else the progress, and below it the run's last failure if any.
         */
        String text(long now) {
            if (outcome != null && (progress == null || outcomeUntil - now > 0)) {
                return outcome;
            }
            if (progress == null) {
                return "";
            }
            return failure == null ? progress : progress + "\n" + failure;
        }
    }

    /** The custom-levels folder: maps are installed into it. */
    private final Path songDir;
    private final Catalogue catalogue;
    private final Status status;
    /** Told whenever the line changes; runs on the thread that changed it. */
    private final Runnable changed;
    /** Monotonic time in nanoseconds (the tests' virtual clock). */
    private final LongSupplier clock;
    /** Raised by an install; taken on the game's thread. */
    private final AtomicBoolean installed = new AtomicBoolean();
    /** The secrets a failure must not show, published by the worker (an immutable list). */
    volatile List<String> secrets = Collections.emptyList();

    // Guarded by this object; held only for moments, never across file or network work.
    private final ArrayDeque<Job> queue = new ArrayDeque<>();
    private Job current;
    /** From taking a map to asking the worker to show its outcome. */
    private boolean busy;
    /** Installs begun and installed since the queue was last empty. */
    private int runBegun;
    private int runInstalled;
    private String runFailure;
    private String outcome;
    private long outcomeUntil;
    private long finished;
    private String amount = LOADING;

    private volatile Line line = Line.NONE;

    Download(
        Path songDir, Catalogue catalogue, Status status, Runnable changed, LongSupplier clock) {
        this.songDir = songDir;
        this.catalogue = catalogue;
        this.status = status;
        this.changed = changed;
        this.clock = clock;
    }

    /** Starts the download thread; called once, at start-up, after the staging sweep. */
    void begin() {
        Thread thread = new Thread(this::loop, "QuiloraRuvud-download");
        thread.setDaemon(true);
        thread.start();
    }

    /** Whether a map was installed since the previous call; each install is reported once. */
    boolean takeInstall() {
        return installed.getAndSet(false);
    }

    /** The line as last published. */
    Line line() {
        return line;
    }

    /** The folder an installed map with song hash {@code hash} (lower case) has. */
    Path mapDir(String hash) {
        return songDir.resolve(MapArchive.MAP_PREFIX + hash);
    }

    /** Whether the map with song hash {@code hash} (lower case) is in the custom-levels folder. */
    boolean isInstalled(String hash) {
        return Files.exists(mapDir(hash), LinkOption.NOFOLLOW_LINKS);
    }

    /** Whether {@code hash} (lower case) is being installed or waits in the queue. */
    synchronized boolean holds(String hash) {
        if (current != null && current.hash.equals(hash)) {
            return true;
        }
        for (Job job : queue) {
            if (job.hash.equals(hash)) {
                return true;
            }
        }
        return false;
    }

    /** Whether nothing is being installed or waiting. */
    synchronized boolean idle() {
        return !busy && queue.isEmpty();
    }

    /**
     * The "install" action, on the worker: queues the selected map, unless it is installed,
     * queued or being installed already, or the queue is full; the notice says which.
     */
    void install() throws Exception {
        JSONObject level = catalogue.map();
        if (level == null) {
            return;
        }
        String key = SongHash.key(level.getString("hash"));
        if (key == null) {
            throw new IOException(MapArchive.BAD_HASH);
        }
        if (isInstalled(key)) {
            status.set(ALREADY_INSTALLED);
            return;
        }
        String refusal =
            offer(new Job(key, level.optString("title"), level.getString("downloadUrl")));
        status.set(refusal == null ? "" : refusal);
        if (refusal == null) {
            changed.run();
        }
    }

    private synchronized String offer(Job job) {
        if (current != null && current.hash.equals(job.hash)) {
            return ALREADY_LOADING;
        }
        for (Job waiting : queue) {
            if (waiting.hash.equals(job.hash)) {
                return ALREADY_QUEUED;
            }
        }
        if (queue.size() >= QUEUE_LIMIT) {
            return QUEUE_FULL;
        }
        queue.add(job);
        publish();
        notifyAll();
        return null;
    }

    // ---- The download thread ----------------------------------------------------------------

    private void loop() {
        while (true) {
            Job job;
            try {
                job = next();
            } catch (InterruptedException e) {
                // Never stopped: keep serving.
                continue;
            }
            String result;
            boolean ok = false;
            try {
                fetch(job);
                ok = true;
                result = DONE;
            } catch (Exception | StackOverflowError | OutOfMemoryError e) {
                result = reason(e);
            }
            done(job, ok, result);
            changed.run();
            synchronized (this) {
                // Idle only once the worker has been asked to show the outcome.
                busy = false;
            }
        }
    }

    /** Waits for the next queued map and makes it the current one. */
    private synchronized Job next() throws InterruptedException {
        while (queue.isEmpty()) {
            wait();
        }
        current = queue.poll();
        busy = true;
        runBegun++;
        amount = LOADING;
        publish();
        return current;
    }

    /** What a failed install says on the line, after the title; the failure is logged. */
    private String reason(Throwable failure) {
        List<String> hidden = secrets;
        Failures.log(Bridge.LOG, "Map install failed", failure, hidden);
        String message = Failures.message(failure, hidden);
        return message.isEmpty() ? Bridge.TRY_AGAIN : message;
    }

    private synchronized void done(Job job, boolean ok, String result) {
        current = null;
        finished++;
        if (ok) {
            runInstalled++;
        }
        String said = quoted(job.title) + ": " + result;
        if (!ok) {
            runFailure = said;
        }
        if (queue.isEmpty()) {
            if (runBegun > 1) {
                said = runInstalled + " из " + runBegun + " установлены · "
                    + (runFailure != null ? runFailure : said);
            }
            runBegun = 0;
            runInstalled = 0;
            runFailure = null;
        }
        outcome = said;
        outcomeUntil = clock.getAsLong() + OUTCOME_NANOS;
        publish();
    }

    private void fetch(Job job) throws Exception {
        changed.run();
        // A broken download goes on where it stopped, into the same archive reader.
        try (ResumingBody in = ResumingBody.open(job.url)) {
            if (in.declared > MapArchive.COMPRESSED_LIMIT) {
                throw new IOException(TOO_BIG);
            }
            MapArchive.install(songDir, new Progress(this, counted(in), in.declared), job.hash);
            installed.set(true);
        }
    }

    private synchronized void progressed(String shown) {
        amount = shown;
        publish();
    }

    /** Publishes the line from this part's state; called with the lock held. */
    private void publish() {
        String progress = null;
        if (current != null) {
            StringBuilder text =
                new StringBuilder(quoted(current.title)).append(" · ").append(amount);
            if (!queue.isEmpty()) {
                text.append(" · ещё ").append(queue.size());
            }
            progress = text.toString();
        }
        line = new Line(progress, outcome, outcomeUntil, runFailure, finished);
    }

    private static String quoted(String title) {
        return "«" + title + "»";
    }

    /** Counts what the download delivers and fails once it passes the archive limit. */
    static BodyStreams.LimitedStream counted(InputStream in) {
        return new BodyStreams.LimitedStream(in, MapArchive.COMPRESSED_LIMIT, TOO_BIG);
    }

    /**
     * The amount shown while {@code bytes} of a download have arrived, out of {@code declared}
     * (-1: not declared): "Загрузка карты…", then from 0.1 MiB on the amount in MiB with one
     * decimal, rounded down, and the declared size when there is one.
     */
    static String progress(long bytes, long declared) {
        long tenths = bytes * 10 / MIB;
        if (tenths < 1) {
            return LOADING;
        }
        StringBuilder line = new StringBuilder(LOADING).append(' ').append(mib(tenths));
        if (declared > 0) {
            line.append(" из ").append(mib(declared * 10 / MIB));
        }
        return line.append(" МБ").toString();
    }

    private static String mib(long tenths) {
        return tenths / 10 + "," + tenths % 10;
    }

    /**
     * Passes the download through and publishes how much of it has arrived: from the reads
     * themselves, at most every {@link #PROGRESS_NANOS}, and only when the amount changes.
     */
    private static final class Progress extends BodyStreams.WatchedStream {
        private final Download download;
        private final BodyStreams.LimitedStream counted;
        private final long declared;
        private String shown = LOADING;
        /** When the amount was last published (the bare notice, just before the download). */
        private long shownAt = System.nanoTime();

        Progress(Download download, BodyStreams.LimitedStream counted, long declared) {
            super(counted);
            this.download = download;
            this.counted = counted;
            this.declared = declared;
        }

        @Override
        void delivered(int n) {
            long now = System.nanoTime();
            if (now - shownAt < PROGRESS_NANOS) {
                return;
            }
            String amount = progress(counted.bytes, declared);
            if (!amount.equals(shown)) {
                shown = amount;
                shownAt = now;
                download.progressed(amount);
                download.changed.run();
            }
        }
    }
}

package dev.velmorrow.quilora;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicBoolean;
import org.json.JSONObject;

/** The "install" action: downloads the selected map's archive and installs it. */
final class Download {
    static final String TOO_BIG = "Архив слишком большой";
    static final String LOADING = "Загрузка карты…";
    /** The amount received is shown at most this often. */
    static final long PROGRESS_NANOS = 250_000_000L;
    private static final long MIB = 1 << 20;

    private final Catalogue catalogue;
    private final Status status;
    /** The custom-levels folder, set at start-up. */
    private Path songDir;
    /** Raised by an install; taken on the game's thread. */
    private final AtomicBoolean installed = new AtomicBoolean();

    Download(Catalogue catalogue, Status status) {
        this.catalogue = catalogue;
        this.status = status;
    }

    /** Start-up: maps are installed into {@code songDir}. */
    void into(Path songDir) {
        this.songDir = songDir;
    }

    /** Whether a map was installed since the previous call; each install is reported once. */
    boolean takeInstall() {
        return installed.getAndSet(false);
    }

    void install() throws Exception {
        JSONObject level = catalogue.map();
        if (level == null) {
            return;
        }
        status.show(LOADING);
        // A broken download goes on where it stopped, into the same archive reader.
        try (ResumingBody in = ResumingBody.open(level.getString("downloadUrl"))) {
            if (in.declared > MapArchive.COMPRESSED_LIMIT) {
                throw new IOException(TOO_BIG);
            }
            MapArchive.install(
                songDir, new Progress(status, counted(in), in.declared), level.getString("hash"));
            installed.set(true);
            status.set("Карта доступна в Solo → Custom Levels");
        }
    }

    /** Counts what the download delivers and fails once it passes the archive limit. */
    static BodyStreams.LimitedStream counted(InputStream in) {
        return new BodyStreams.LimitedStream(in, MapArchive.COMPRESSED_LIMIT, TOO_BIG);
    }

    /**
     * The status line while {@code bytes} of a download have arrived, out of {@code declared}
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
     * Passes the download through and shows how much of it has arrived: from the reads
     * themselves, at most every {@link #PROGRESS_NANOS}, and only when the line changes.
     */
    private static final class Progress extends BodyStreams.WatchedStream {
        private final Status status;
        private final BodyStreams.LimitedStream counted;
        private final long declared;
        private String shown = LOADING;
        /** When the status line was last shown (the bare notice, just before the download). */
        private long shownAt = System.nanoTime();

        Progress(Status status, BodyStreams.LimitedStream counted, long declared) {
            super(counted);
            this.status = status;
            this.counted = counted;
            this.declared = declared;
        }

        @Override
        void delivered(int n) {
            long now = System.nanoTime();
            if (now - shownAt < PROGRESS_NANOS) {
                return;
            }
            String line = progress(counted.bytes, declared);
            if (!line.equals(shown)) {
                shown = line;
                shownAt = now;
                status.show(line);
            }
        }
    }
}

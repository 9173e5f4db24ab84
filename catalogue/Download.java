package dev.velmorrow.quilora;

import java.io.IOException;
import java.io.InputStream;
import org.json.JSONObject;

/** The "install" action: downloads the selected map's archive and installs it. */
final class Download {
    static final String TOO_BIG = "Архив слишком большой";
    static final String LOADING = "Загрузка карты…";
    /** The amount received is shown at most this often. */
    static final long PROGRESS_NANOS = 250_000_000L;
    private static final long MIB = 1 << 20;

    private Download() {}

    static void install(Bridge b) throws Exception {
        JSONObject level = b.map();
        if (level == null) {
            return;
        }
        b.notice = LOADING;
        b.render();
        // A broken download goes on where it stopped, into the same archive reader.
        try (ResumingBody in = ResumingBody.open(level.getString("downloadUrl"))) {
            if (in.declared > MapArchive.COMPRESSED_LIMIT) {
                throw new IOException(TOO_BIG);
            }
            MapArchive.install(b.songDir, new Progress(b, counted(in), in.declared),
                    level.getString("hash"));
            b.installed.set(true);
            b.notice = "Карта доступна в Solo → Custom Levels";
        }
    }

    /** Counts what the download delivers and fails once it passes the archive limit. */
    static Transport.LimitedStream counted(InputStream in) {
        return new Transport.LimitedStream(in, MapArchive.COMPRESSED_LIMIT, TOO_BIG);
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
        StringBuilder text = new StringBuilder(LOADING).append(' ').append(mib(tenths));
        if (declared > 0) {
            text.append(" из ").append(mib(declared * 10 / MIB));
        }
        return text.append(" МБ").toString();
    }

    private static String mib(long tenths) {
        return tenths / 10 + "," + tenths % 10;
    }

    /**
     * Passes the download through and shows how much of it has arrived: from the reads
     * themselves, at most every {@link #PROGRESS_NANOS}, and only when the text changes.
     */
    private static final class Progress extends Transport.WatchedStream {
        private final Bridge b;
        private final Transport.LimitedStream counted;
        private final long declared;
        private String shown = LOADING;
        /** When the status line was last rendered (the bare notice, just before the download). */
        private long shownAt = System.nanoTime();

        Progress(Bridge b, Transport.LimitedStream counted, long declared) {
            super(counted);
            this.b = b;
            this.counted = counted;
            this.declared = declared;
        }

        @Override
        void delivered(int n) {
            long now = System.nanoTime();
            if (now - shownAt < PROGRESS_NANOS) {
                return;
            }
            String text = progress(counted.bytes, declared);
            if (!text.equals(shown)) {
                shown = text;
                shownAt = now;
                b.notice = text;
                b.render();
            }
        }
    }
}

package dev.velmorrow.quilora;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.HttpURLConnection;
import org.json.JSONObject;

/** The "install" action: downloads the selected map's archive and installs it. */
final class Download {
    static final String TOO_BIG = "Архив слишком большой";

    private Download() {}

    static void install(Bridge b) throws Exception {
        JSONObject level = b.map();
        if (level == null) {
            return;
        }
        b.notice = "Загрузка карты…";
        b.render();
        HttpURLConnection connection = Transport.request(level.getString("downloadUrl"), null, "");
        try (InputStream in = connection.getInputStream()) {
            if (connection.getContentLengthLong() > MapArchive.COMPRESSED_LIMIT) {
                throw new IOException(TOO_BIG);
            }
            MapArchive.install(b.songDir, new CountingStream(in), level.getString("hash"));
            b.installed.set(true);
            b.notice = "Карта доступна в Solo → Custom Levels";
        } finally {
            connection.disconnect();
        }
    }

    /** Counts what the download delivers and fails once it passes the archive limit. */
    static final class CountingStream extends FilterInputStream {
        long bytes;

        CountingStream(InputStream in) {
            super(in);
        }

        @Override
        public int read() throws IOException {
            int value = super.read();
            if (value != -1) {
                check(1);
            }
            return value;
        }

        @Override
        public int read(byte[] buffer, int offset, int length) throws IOException {
            return check(super.read(buffer, offset, length));
        }

        int check(int n) throws IOException {
            if (n > 0) {
                bytes += n;
                if (bytes > MapArchive.COMPRESSED_LIMIT) {
                    throw new IOException(TOO_BIG);
                }
            }
            return n;
        }
    }
}

package dev.velmorrow.quilora;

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
            MapArchive.install(b.songDir, counted(in), level.getString("hash"));
            b.installed.set(true);
            b.notice = "Карта доступна в Solo → Custom Levels";
        } finally {
            connection.disconnect();
        }
    }

    /** Counts what the download delivers and fails once it passes the archive limit. */
    static Transport.LimitedStream counted(InputStream in) {
        return new Transport.LimitedStream(in, MapArchive.COMPRESSED_LIMIT, TOO_BIG);
    }
}

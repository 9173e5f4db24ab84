package dev.velmorrow.quilora;

import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.LongSupplier;
import org.json.JSONObject;

/**
 * The maps on the headset, on the worker: whether the selected map is installed, and the
 * "remove" action, which takes a second press for the same map within a few seconds.
 */
final class Shelf {
    /** Added to the selected-map text's first line when the selected map is installed. */
    static final String MARK = "установлена";
    static final String CONFIRM = "Нажмите «Удалить карту» ещё раз";
    static final String REMOVED = "Карта удалена";
    static final String NOT_INSTALLED = "Карта не установлена";
    static final String BUSY = "Карта в очереди загрузок";
    /** How long a first press waits for the second. */
    static final long CONFIRM_NANOS = 5_000_000_000L;

    private final Catalogue catalogue;
    private final Download download;
    private final Status status;
    private final LongSupplier clock;
    /** Whether the selected map was installed when last looked up. */
    private boolean marked;
    /** The map a first press of "remove" was for (null: none), and until when it counts. */
    private String armed;
    private long armedUntil;
    /** The installs finished when the mark was last looked up. */
    private long seenInstalls;

    /**
     * The folder names of the maps removed since the game's thread last took them, one a line;
     * published for that thread, which tells the song loader.
     */
    private final AtomicReference<String> removed = new AtomicReference<>("");
    private final AtomicBoolean changed = new AtomicBoolean();

    Shelf(Catalogue catalogue, Download download, Status status, LongSupplier clock) {
        this.catalogue = catalogue;
        this.download = download;
        this.status = status;
        this.clock = clock;
    }

    boolean marked() {
        return marked;
    }

    /** The selected map's hash in lower case, or null when there is none of a hash's form. */
    private String selectedHash() {
        JSONObject level = catalogue.map();
        return level == null ? null : SongHash.key(level.optString("hash", null));
    }

    /** Looks the selected map up in the custom-levels folder (one look at one name). */
    void lookUp() {
        String hash = selectedHash();
        marked = hash != null && download.isInstalled(hash);
    }

    /** A new selection: the mark is looked up again and a first press no longer counts. */
    void selectionChanged() {
        disarm();
        lookUp();
    }

    /** After the download thread finished an install: the mark is looked up again. */
    void installsFinished(long finished) {
        if (finished != seenInstalls) {
            seenInstalls = finished;
            lookUp();
        }
    }

    /** Any action but "remove": a first press no longer counts. */
    void disarm() {
        armed = null;
    }

    /**
     * The "remove" action: the selected map's folder "Quilora-" and its hash, and nothing else,
     * is removed on the second press for the same map within {@link #CONFIRM_NANOS}. A map that
     * is queued or being installed is not removed.
     */
    void remove() throws Exception {
        String hash = selectedHash();
        if (hash == null) {
            disarm();
            status.set(NOT_INSTALLED);
            return;
        }
        if (download.holds(hash)) {
            disarm();
            status.set(BUSY);
            return;
        }
        if (!Files.isDirectory(download.mapDir(hash), LinkOption.NOFOLLOW_LINKS)) {
            disarm();
            lookUp();
            status.set(NOT_INSTALLED);
            return;
        }
        long now = clock.getAsLong();
        if (!hash.equals(armed) || now - armedUntil > 0) {
            armed = hash;
            armedUntil = now + CONFIRM_NANOS;
            status.set(CONFIRM);
            return;
        }
        disarm();
        try {
            MapArchive.remove(download.mapDir(hash).getParent(), hash);
        } finally {
            lookUp();
            if (!marked) {
                String name = MapArchive.MAP_PREFIX + hash;
                removed.accumulateAndGet(
                    name, (was, add) -> was.isEmpty() ? add : was + "\n" + add);
                changed.set(true);
            }
        }
        status.set(REMOVED);
    }

    /** Whether a map was removed since the previous call. */
    boolean takeChange() {
        return changed.getAndSet(false);
    }

    /** The folder names removed since the previous call, one a line ("" for none). */
    String takeRemoved() {
        return removed.getAndSet("");
    }
}

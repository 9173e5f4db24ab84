package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.BiConsumer;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;
import java.util.function.IntSupplier;
import java.util.function.LongSupplier;
import java.util.function.Supplier;
import java.util.logging.Logger;

/**
 * The service client: one object for the whole process, made by {@code init}. The native side
 * reaches it only through the five static entry operations. This class builds the client's parts,
 * each with the folders and settings it needs, queues their work on the one worker {@link #io},
 * dispatches the actions to them and composes the screen's texts; each part keeps its own state.
 */
public final class Bridge {
    /** The mod's private folder, inside the files folder given to {@code init}. */
    static final String PRIVATE_FOLDER = "QuiloraRuvud";
    /** Actions are dropped while more units than this are waiting. */
    static final int WAITING_LIMIT = 16;

    /**
     * The most UTF-16 units of a published display text: more than a text area shows, and little
     * enough that the screen's reads of every text on every refresh pass cost the game no frame.
     */
    static final int SHOWN_LIMIT = 4096;

    static final String FAILED = "Не удалось выполнить действие. ";
    static final String TRY_AGAIN = "Попробуйте ещё раз.";

    /**
     * Where the failures that reach the status line are written, for a player's bug report. On
     * the headset its records reach Android's log under this name as the tag.
     */
    static final Logger LOG = Logger.getLogger("QuiloraRuvud");

    /**
     * The client, published by {@code init} once its parts are built and the stored session and
     * the results log are read; null before. The native side calls {@code init} first, and once:
     * before it, the other entry operations do nothing and give the empty result.
     */
    private static volatile Bridge self;
    /** The clock that the client made by {@code init} runs on (the tests' virtual one). */
    private static volatile LongSupplier clock = System::nanoTime;
    /** The results log's sync-thread seam for the client made by {@code init}; null: none. */
    private static volatile Consumer<String> syncCheckpoint;

    final Worker io;
    final Status status = new Status(this::render);
    final Catalogue catalogue = new Catalogue(this::selectionChanged);
    final Leaderboard leaderboard = new Leaderboard();
    final Download download;
    final Shelf shelf;
    /** The score queue's log; the account tells it what each save reflects, and each new epoch. */
    private final ResultLog resultLog;
    final Account account;
    final Linking linking;
    final Scores scores;

    // Published to the caller's thread; written by render alone.
    volatile String summary = "";
    volatile String selected = "";
    volatile String standings = "";
    volatile String browserUrl = "";

    /** Whether a redraw asked for by the download thread waits on the worker. */
    private final AtomicBoolean redrawQueued = new AtomicBoolean();
    /** The end of the outcome for which a redraw is queued. */
    private final AtomicLong outcomeRedraw = new AtomicLong();
    /** The secrets last published to the download thread (the worker's copy). */
    private List<String> publishedSecrets = Collections.emptyList();

    /**
     * The parts, each given its folder at construction: {@code privateDir} (null: none) holds the
     * stored session and the results log, {@code songDir} is the custom-levels folder.
     */
    private Bridge(
        Path privateDir, Path songDir, LongSupplier clock, Consumer<String> syncCheckpoint) {
        io = new Worker(this::run, "QuiloraRuvud-io", clock);
        download = new Download(songDir, catalogue, status, this::downloadChanged, clock);
        shelf = new Shelf(catalogue, download, status, io::now);
        resultLog = new ResultLog(privateDir, syncCheckpoint);
        account = new Account(status, resultLog, privateDir);
        linking = new Linking(io, status, account);
        scores = new Scores(io, status, resultLog, account);
    }

    private void selectionChanged() {
        leaderboard.clear();
        shelf.selectionChanged();
    }

    /**
     * The download thread changed its line: the worker redraws once for any number of such
     * changes, and looks the selected map up again after an install finished.
     */
    private void downloadChanged() {
        if (redrawQueued.compareAndSet(false, true)) {
            io.submit(() -> {
                redrawQueued.set(false);
                shelf.installsFinished(download.line().finished);
            }, 0);
        }
        // An outcome shown over the next map's progress: a redraw when its time is up.
        Download.Line line = download.line();
        if (line.progress != null && line.outcome != null
            && outcomeRedraw.getAndSet(line.outcomeUntil) != line.outcomeUntil) {
            long left = (line.outcomeUntil - io.now()) / 1_000_000L;
            io.submit(() -> {}, Math.max(0, left) + 1);
        }
    }

    /**
     * What the tests drive the client through. They load it in a class loader of their own, so
     * they reach it through this one method and java.* types only. "clock" (a LongSupplier of
     * nanoseconds) and "syncCheckpoint" (the results log's sync-thread seam) set what the client
     * that {@code init} makes next is built with; the others reach the client that {@code init}
     * made: "quiet", "wake" and "waiting" are the worker's, "run" runs a unit through
     * {@link #run}, "page" gives the current catalogue page, "synced" tells whether the log has
     * reached storage, "resultLogLimit" fails the log's writes past a size (bytes). Any time,
     * "folderSyncFailure" fails every folder sync with a message (null: none), and "stallRule"
     * sets the transport's stall window (milliseconds) and the bytes a body must deliver in it.
     */
    static Map<String, Object> testSeam() {
        Map<String, Object> seam = new HashMap<>();
        seam.put("clock", (Consumer<LongSupplier>) next -> clock = next);
        // Quiet: every result handed to the worker, the download queue empty and the worker
        // idle (the download thread's last redraw included).
        seam.put("quiet",
            (BooleanSupplier) ()
                -> self.scores.log.handedOver() && self.download.idle() && self.io.quiet());
        // The worker alone quiet, whatever the download thread is doing.
        seam.put(
            "workerQuiet", (BooleanSupplier) () -> self.scores.log.handedOver() && self.io.quiet());
        seam.put("wake", (Runnable) () -> self.io.wake());
        seam.put("waiting", (IntSupplier) () -> self.io.waiting());
        seam.put("run", (Consumer<Callable<?>>) unit -> self.run(unit::call));
        seam.put("page", (Supplier<Object>) () -> self.catalogue.page());
        seam.put("syncCheckpoint", (Consumer<Consumer<String>>) point -> syncCheckpoint = point);
        seam.put("synced", (BooleanSupplier) () -> self.scores.log.synced());
        seam.put("resultLogLimit", (Consumer<Long>) bytes -> self.scores.log.writeLimit = bytes);
        seam.put("folderSyncFailure",
            (Consumer<String>) message -> DiskFiles.folderSyncFailure = message);
        seam.put("stallRule", (BiConsumer<Long, Long>) (windowMillis, bytes) -> {
            BodyStreams.stallWindowNanos = windowMillis * 1_000_000L;
            BodyStreams.stallBytes = bytes;
        });
        return seam;
    }

    // ---- Entry operations -------------------------------------------------------------------

    /**
     * Makes the client over the mod's files folder {@code filesDir} (its private folder inside)
     * and the custom-levels folder {@code songDir}; reads the stored session and opens the results
     * log, so that every result from now on is numbered and stamped with the stored account's
     * epoch; publishes the client, and queues the start-up unit, which settles what earlier runs
     * left.
     */
    public static void init(String filesDir, String songDir) {
        Path privateDir = filesDir == null ? null : Paths.get(filesDir, PRIVATE_FOLDER);
        Path songs = Paths.get(songDir);
        Bridge bridge = new Bridge(privateDir, songs, clock, syncCheckpoint);
        Scores.Left left = null;
        if (privateDir != null) {
            try {
                Files.createDirectories(privateDir);
            } catch (IOException | RuntimeException e) {
                // Reading finds nothing then; the log tries again at its upkeep.
            }
            // The private folder is an entry of the files folder: until that is synced, a power
            // loss can take the folder away, with the session and the results log in it.
            DiskFiles.syncFolderIfPossible(privateDir.toAbsolutePath().getParent());
            bridge.account.load();
            left = bridge.scores.open();
        }
        self = bridge;
        Scores.Left found = left;
        bridge.io.submit(() -> bridge.start(privateDir, songs, found), 0);
    }

    /** Queues the dispatch of one action, unless too many units are waiting already. */
    public static void action(String name, String arg) {
        Bridge bridge = self;
        if (bridge == null || bridge.io.waiting() > WAITING_LIMIT) {
            return;
        }
        String argument = arg == null ? "" : arg;
        bridge.io.submit(() -> bridge.dispatch(name, argument), 0);
    }

    /** One of the published display texts. */
    public static String text(int slot) {
        Bridge bridge = self;
        if (bridge == null) {
            return "";
        }
        switch (slot) {
            case Protocol.SUMMARY_SLOT:
                return bridge.summary;
            case Protocol.SELECTED_SLOT:
                return bridge.selected;
            case Protocol.STANDINGS_SLOT:
                return bridge.standings;
            case Protocol.BROWSER_URL_SLOT:
                return bridge.browserUrl;
            case Protocol.REMOVED_SLOT:
                return bridge.shelf.takeRemoved();
            default:
                return "";
        }
    }

    /**
     * Whether a map was installed or removed since the previous call; each change is reported
     * once. After a true answer the screen reads the removed maps' folders from the text slot
     * {@link Protocol#REMOVED_SLOT}, which hands each over once.
     */
    public static boolean takeInstall() {
        Bridge bridge = self;
        return bridge != null && (bridge.download.takeInstall() | bridge.shelf.takeChange());
    }

    /**
     * Queues a finished solo result for the score queue. Never refused. The result is on disk
     * when this returns, so it survives the game ending before the worker gets to it.
     */
    public static void finish(String hash, String difficulty, int score) {
        Bridge bridge = self;
        if (bridge != null) {
            bridge.scores.finish(hash, difficulty, score);
        }
    }

    // ---- Worker side ------------------------------------------------------------------------

    private void start(Path privateDir, Path songDir, Scores.Left left) throws Exception {
        try {
            if (left != null) {
                // The stored session is on storage once its folder is: only then may the log
                // files it covers go.
                boolean known = true;
                try {
                    DiskFiles.syncFolderUnlessUnsupported(privateDir);
                } catch (IOException e) {
                    known = false;
                }
                scores.recover(left, known);
            }
        } finally {
            // Before the download thread exists: no install or removal has a staging folder yet.
            MapArchive.sweep(songDir);
            download.begin();
            shelf.lookUp();
            render();
        }
        account.loaded();
    }

    private void dispatch(String name, String arg) throws Exception {
        if (name == null) {
            return;
        }
        if (!Protocol.REMOVE.equals(name)) {
            shelf.disarm();
        }
        switch (name) {
            case Protocol.OPEN:
                account.checkAccount();
                if (catalogue.empty()) {
                    catalogue.levels(0, 0);
                }
                scores.flush();
                break;
            case Protocol.SEARCH:
                catalogue.search(arg);
                break;
            case Protocol.REFRESH:
                catalogue.levels(0, 0);
                scores.flush();
                break;
            case Protocol.PREVIOUS:
                catalogue.move(-1);
                break;
            case Protocol.NEXT:
                catalogue.move(1);
                break;
            case Protocol.DIFFICULTY:
                catalogue.nextDifficulty();
                break;
            case Protocol.LEADERBOARD:
                String id = catalogue.mapId();
                if (id != null) {
                    leaderboard.fetch(id, catalogue.difficultyName());
                }
                break;
            case Protocol.INSTALL:
                download.install();
                break;
            case Protocol.LINK:
                linking.link();
                break;
            case Protocol.LOGOUT:
                linking.cancel();
                account.logout();
                break;
            case Protocol.REMOVE:
                shelf.remove();
                break;
            default:
                break;
        }
    }

    /**
     * Runs one unit; any failure becomes the status line and one warning in the log with its
     * whole chain, both without the account's secrets. Always renders afterwards.
     */
    void run(Work work) {
        try {
            work.execute();
        } catch (Exception | StackOverflowError | OutOfMemoryError e) {
            report(e);
        } finally {
            render();
        }
    }

    private List<String> secrets() {
        List<String> secrets = new ArrayList<>(account.secrets());
        secrets.addAll(linking.secrets());
        return secrets;
    }

    /** Hands the download thread the secrets its failures must not show, as an immutable list. */
    private void publishSecrets() {
        List<String> secrets = secrets();
        if (!secrets.equals(publishedSecrets)) {
            publishedSecrets = Collections.unmodifiableList(secrets);
            download.secrets = publishedSecrets;
        }
    }

    /** Shows {@code failure} on the status line and logs it, scrubbed of every secret. */
    void report(Throwable failure) {
        List<String> secrets = secrets();
        if (failure instanceof ApiError) {
            status.set(Failures.message(failure, secrets));
        } else {
            String message = Failures.message(failure, secrets);
            status.set(FAILED + (message.isEmpty() ? TRY_AGAIN : message));
        }
        Failures.log(LOG, "Service unit failed", failure, secrets);
    }

    /**
     * Recomposes and publishes the four display texts. The three that text areas show are cut to
     * {@link #SHOWN_LIMIT}; the browser address is published whole, as an address cut short
     * would lead elsewhere (the screen reads it only when its button is pressed).
     */
    void render() {
        publishSecrets();
        String username = account.username();
        StringBuilder lines = new StringBuilder();
        lines.append(username.isEmpty() ? "Аккаунт не связан" : "Игрок · " + username);
        String downloading = download.line().text(io.now());
        if (!downloading.isEmpty()) {
            lines.append('\n').append(downloading);
        }
        String loginCode = linking.loginCode();
        if (!loginCode.isEmpty()) {
            lines.append('\n')
                .append(loginCode)
                .append("   ·   ")
                .append(Addresses.HOST)
                .append(Protocol.CONNECT_PAGE);
        }
        String notice = status.notice();
        if (!notice.isEmpty()) {
            lines.append('\n').append(notice);
        }
        summary = shown(lines.toString());
        browserUrl = linking.signingUri();
        selected = shown(catalogue.selectedText(shelf.marked() ? Shelf.MARK : ""));
        standings = shown(leaderboard.board());
    }

    /**
     * {@code text}, or when it is longer than {@link #SHOWN_LIMIT}, its start and "…" within that
     * limit, cut between two characters (never inside a surrogate pair).
     */
    private static String shown(String text) {
        if (text.length() <= SHOWN_LIMIT) {
            return text;
        }
        int end = SHOWN_LIMIT - 1;
        if (Character.isHighSurrogate(text.charAt(end - 1))) {
            end--;
        }
        return text.substring(0, end) + "…";
    }
}

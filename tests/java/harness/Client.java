package dev.velmorrow.quilora;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.Map;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.BiConsumer;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;
import java.util.function.IntSupplier;
import java.util.function.LongSupplier;
import java.util.function.Supplier;

/**
 * A freshly loaded service client, reached the way the native side reaches it: its own class
 * loader over the built JAR, the five static entry operations, the published texts. The worker
 * runs on a virtual clock that the test moves, so delayed units need no real waiting.
 */
final class Client implements AutoCloseable {
    static final Path JAR = Path.of(System.getProperty("quilora.service.jar"));
    static final Path JSON = Path.of(System.getProperty("quilora.android.json.jar"));

    private final URLClassLoader loader;
    private final Method init;
    private final Method action;
    private final Method text;
    private final Method takeInstall;
    private final Method finish;
    private final BooleanSupplier quiet;
    private final BooleanSupplier workerQuiet;
    private final Runnable wake;
    private final IntSupplier waiting;
    private final Consumer<Callable<?>> run;
    private final Supplier<Object> page;
    private final Consumer<Consumer<String>> syncCheckpoint;
    private final BooleanSupplier synced;
    private final BiConsumer<Long, Long> stallRule;
    private final Consumer<Long> resultLogLimit;
    private final Consumer<String> folderSyncFailure;
    private final Class<?> bridge;
    private final AtomicLong nanos = new AtomicLong(1_000_000_000_000L);

    @SuppressWarnings("unchecked")
    Client() throws Exception {
        loader = new URLClassLoader(new URL[] {JAR.toUri().toURL(), JSON.toUri().toURL()},
            ClassLoader.getPlatformClassLoader());
        bridge = Class.forName("dev.velmorrow.quilora.Bridge", true, loader);
        init = bridge.getMethod("init", String.class, String.class);
        action = bridge.getMethod("action", String.class, String.class);
        text = bridge.getMethod("text", int.class);
        takeInstall = bridge.getMethod("takeInstall");
        finish = bridge.getMethod("finish", String.class, String.class, int.class);
        // The client's one test seam, found by name once, here; everything else it offers is
        // of java.* types, which both class loaders share.
        Method seamMethod = bridge.getDeclaredMethod("testSeam");
        seamMethod.setAccessible(true);
        Map<String, Object> seam = (Map<String, Object>) seamMethod.invoke(null);
        ((Consumer<LongSupplier>) seam.get("clock")).accept(nanos::get);
        quiet = (BooleanSupplier) seam.get("quiet");
        workerQuiet = (BooleanSupplier) seam.get("workerQuiet");
        wake = (Runnable) seam.get("wake");
        waiting = (IntSupplier) seam.get("waiting");
        run = (Consumer<Callable<?>>) seam.get("run");
        page = (Supplier<Object>) seam.get("page");
        syncCheckpoint = (Consumer<Consumer<String>>) seam.get("syncCheckpoint");
        synced = (BooleanSupplier) seam.get("synced");
        stallRule = (BiConsumer<Long, Long>) seam.get("stallRule");
        resultLogLimit = (Consumer<Long>) seam.get("resultLogLimit");
        folderSyncFailure = (Consumer<String>) seam.get("folderSyncFailure");
        for (Object entry : new Object[] {quiet, workerQuiet, wake, waiting, run, page,
                 syncCheckpoint, synced, stallRule, resultLogLimit, folderSyncFailure}) {
            if (entry == null) {
                throw new AssertionError("the client's test seam lacks an entry: " + seam.keySet());
            }
        }
    }

    private Object call(Method method, Object... args) {
        try {
            return method.invoke(null, args);
        } catch (InvocationTargetException e) {
            throw new AssertionError("entry operation threw", e.getCause());
        } catch (IllegalAccessException e) {
            throw new AssertionError(e);
        }
    }

    Class<?> bridgeClass() {
        return bridge;
    }

    void init(Path files, Path songs) {
        call(init, files.toString(), songs.toString());
        settle();
    }

    /** Sends an action and waits until the worker has nothing due. */
    void act(String name, String arg) {
        send(name, arg);
        settle();
    }

    void act(String name) {
        act(name, "");
    }

    /** Sends an action without waiting. */
    void send(String name, String arg) {
        call(action, name, arg);
    }

    String text(int slot) {
        return (String) call(text, slot);
    }

    boolean takeInstall() {
        return (Boolean) call(takeInstall);
    }

    void finish(String hash, String difficulty, int score) {
        call(finish, hash, difficulty, score);
        settle();
    }

    /** Hands a result to {@code finish} without waiting for the worker. */
    void sendFinish(String hash, String difficulty, int score) {
        call(finish, hash, difficulty, score);
    }

    int waiting() {
        return waiting.getAsInt();
    }

    /**
     * Waits until no unit runs and none is due on the virtual clock, and no map is being
     * installed or waits to be.
     */
    void settle() {
        settle(quiet);
    }

    /** Waits until the worker has nothing due, whatever the download thread is doing. */
    void settleWorker() {
        settle(workerQuiet);
    }

    /** Sends an action and waits for the worker alone. */
    void actNow(String name) {
        send(name, "");
        settleWorker();
    }

    private void settle(BooleanSupplier quiet) {
        long end = System.nanoTime() + 60_000_000_000L;
        while (!quiet.getAsBoolean()) {
            if (System.nanoTime() > end) {
                throw new AssertionError("the worker did not settle within 60 s");
            }
            try {
                Thread.sleep(2);
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
        }
    }

    /** Moves the virtual clock forward and lets every unit that became due run. */
    void advance(long seconds) {
        nanos.addAndGet(seconds * 1_000_000_000L);
        wake.run();
        settle();
    }

    /** {@link #advance}, waiting for the worker alone. */
    void advanceWorker(long seconds) {
        nanos.addAndGet(seconds * 1_000_000_000L);
        wake.run();
        settleWorker();
    }

    /** Runs {@code unit} on the calling thread through the client's failure handling. */
    void runUnit(Callable<?> unit) {
        run.accept(unit);
    }

    /** The current catalogue page, read after {@link #settle}. */
    Object page() {
        return page.get();
    }

    /**
     * Sets the results log's sync-thread seam: told "park" before the thread parks until woken,
     * "sync" before it clears the dirty flag to sync (null: none).
     */
    void syncCheckpoint(Consumer<String> checkpoint) {
        syncCheckpoint.accept(checkpoint);
    }

    /**
     * Sets the transport's stall rule: a body must deliver {@code bytes} in every window of
     * {@code windowMillis} milliseconds.
     */
    void stallRule(long windowMillis, long bytes) {
        stallRule.accept(windowMillis, bytes);
    }

    /**
     * Makes every write that would take a file of the results log past {@code bytes} fail, as a
     * write past the process's file-size limit does ("File too large").
     */
    void resultLogLimit(long bytes) {
        resultLogLimit.accept(bytes);
    }

    /** Makes every folder sync fail with an I/O error of {@code message} (null: none fails). */
    void folderSyncFailure(String message) {
        folderSyncFailure.accept(message);
    }

    /** Whether everything the results log holds has reached storage. */
    boolean synced() {
        return synced.getAsBoolean();
    }

    @Override
    public void close() throws java.io.IOException {
        loader.close();
    }
}

package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.LockSupport;
import java.util.function.Consumer;

/**
 * A thread of its own that brings a file's appends to storage, a group of them at a time, so
 * that the writer never waits for storage. The writer reports each write with {@link #written};
 * the thread gathers the writes of a short moment, syncs the file once, and then runs the
 * writer's {@code afterRound} (which hands on what the round covered).
 */
final class GroupSync {
    private final Thread thread;
    private final long delayNanos;
    private final Runnable afterRound;
    /** The file last written to; synced by the next round. */
    private volatile FileChannel target;
    private volatile boolean dirty;
    private volatile boolean syncing;
    /**
     * Taken by the writer that unparks the thread; given back by the thread just before it parks
     * until woken. While it is taken, writers leave the thread alone.
     */
    private final AtomicBoolean woken = new AtomicBoolean();
    /**
     * Test seam: told "park" just before the thread parks until it is woken, and "sync" just
     * before it clears the dirty flag to sync. Null outside tests.
     */
    private final Consumer<String> checkpoint;

    GroupSync(String name, long delayMillis, Runnable afterRound, Consumer<String> checkpoint) {
        delayNanos = delayMillis * 1_000_000L;
        this.afterRound = afterRound;
        this.checkpoint = checkpoint;
        thread = new Thread(this::loop, name);
        thread.setDaemon(true);
        thread.start();
    }

    /**
     * {@code channel} was just written to: it reaches storage at the next round. Null: nothing was
     * written, but a round (and its {@code afterRound}) is due all the same.
     */
    void written(FileChannel channel) {
        if (channel != null) {
            target = channel;
        }
        dirty = true;
        if (woken.compareAndSet(false, true)) {
            LockSupport.unpark(thread);
        }
    }

    /** Whether everything written has reached storage (for tests and benchmarks). */
    boolean synced() {
        return !dirty && !syncing;
    }

    /*
     * The thread must never park with nothing left to wake it while a write is unsynced. Writers
     * set dirty and then try to take woken; whoever takes it unparks the thread. Before parking,
     * the thread first gives woken back and only then reads dirty again. So a write either sets
     * dirty before that read (and the thread does not park), or after it, when woken has been
     * given back: its compare-and-set then succeeds, or another writer's did after the give-back,
     * and that one unparks the thread. Reading dirty first and giving woken back afterwards would
     * leave a gap: a write in between is not seen, and its wake-up fails because woken is still
     * taken. A wake-up that finds its write already synced costs one empty round, nothing more.
     *
     * While the thread gathers writes (the short park below) woken stays taken, so the writes of
     * that moment do not unpark it again. The round clears dirty before it forces the file: a
     * write during the force sets dirty again and gets a round of its own.
     */
    private void loop() {
        while (true) {
            if (!dirty) {
                woken.set(false);
                if (!dirty) {
                    reach("park");
                    LockSupport.park(this);
                }
                continue;
            }
            LockSupport.parkNanos(delayNanos);
            reach("sync");
            syncing = true;
            dirty = false;
            try {
                FileChannel channel = target;
                if (channel != null) {
                    channel.force(false);
                }
            } catch (IOException | RuntimeException e) {
                // Closed when its file was replaced (whoever replaced it synced it), or the
                // storage fails: the next write tries again.
            }
            try {
                afterRound.run();
            } catch (RuntimeException e) {
                // The writer's affair; the thread must go on.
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
}

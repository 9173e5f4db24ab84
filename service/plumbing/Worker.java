package dev.velmorrow.quilora;

import java.util.PriorityQueue;
import java.util.function.Consumer;
import java.util.function.LongSupplier;
import java.util.function.Predicate;

/**
 * The service's single worker thread. Units run one at a time in order of due time, and in
 * queueing order among equal due times. A unit queued with no delay is due at once.
 */
final class Worker {
    /** Monotonic time in nanoseconds (a virtual one in tests, on which delayed units run). */
    private final LongSupplier clock;

    private static final class Entry implements Comparable<Entry> {
        final long due;
        final long order;
        final Work work;

        Entry(long due, long order, Work work) {
            this.due = due;
            this.order = order;
            this.work = work;
        }

        @Override
        public int compareTo(Entry other) {
            if (due != other.due) {
                return due - other.due < 0 ? -1 : 1;
            }
            return Long.compare(order, other.order);
        }
    }

    private final PriorityQueue<Entry> queue = new PriorityQueue<>();
    /** Runs one unit; failures are its affair. */
    private final Consumer<Work> runner;
    private long order;
    private boolean running;

    Worker(Consumer<Work> runner, String name, LongSupplier clock) {
        this.runner = runner;
        this.clock = clock;
        Thread thread = new Thread(this::loop, name);
        thread.setDaemon(true);
        thread.start();
    }

    long now() {
        return clock.getAsLong();
    }

    /** Queues a unit due after {@code delayMillis} milliseconds (0: at once). */
    void submit(Work work, long delayMillis) {
        long due = now() + delayMillis * 1_000_000L;
        synchronized (this) {
            queue.add(new Entry(due, order++, work));
            notifyAll();
        }
    }

    /** Takes the waiting units that {@code stale} picks out of the queue. */
    synchronized void drop(Predicate<Work> stale) {
        queue.removeIf(entry -> stale.test(entry.work));
    }

    /** Units waiting in the queue, immediate and delayed, not counting the one running. */
    synchronized int waiting() {
        return queue.size();
    }

    /** Makes the worker look at the clock again (after a virtual clock moved). */
    synchronized void wake() {
        notifyAll();
    }

    /** True when no unit runs and none is due now. */
    synchronized boolean quiet() {
        Entry head = queue.peek();
        return !running && (head == null || head.due - now() > 0);
    }

    private void loop() {
        while (true) {
            Entry next;
            try {
                next = take();
            } catch (InterruptedException e) {
                // Never stopped: keep serving.
                continue;
            }
            try {
                runner.accept(next.work);
            } catch (Throwable t) {
                // The runner deals with failures; an Error that still comes here must not end
                // the only worker.
            } finally {
                synchronized (this) {
                    running = false;
                    notifyAll();
                }
            }
        }
    }

    private synchronized Entry take() throws InterruptedException {
        while (true) {
            Entry head = queue.peek();
            if (head == null) {
                wait();
                continue;
            }
            long wait = head.due - now();
            if (wait <= 0) {
                running = true;
                return queue.poll();
            }
            long millis = Math.max(1, Math.min(wait / 1_000_000L, 1000));
            wait(millis);
        }
    }
}

package dev.velmorrow.quilora;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.SocketTimeoutException;

/** Streams that watch what a body delivers: the stall rule, a size limit, the bounded copy. */
final class BodyStreams {
    /** What a body fails with when it passes the size limit of a copy. */
    static final String TOO_LARGE = "Архив превышает ограничение размера";
    private static final int COPY_BUFFER = 32768;
    /**
     * A body must deliver at least {@link #STALL_BYTES} in each window of this length, counted
     * from its first read, or it fails as a read time-out does: the socket's own time-out trips
     * only when nothing arrives for its whole length, and a body that trickles a few bytes at a
     * time would hold the one worker for as long as the service keeps it up.
     */
    static final long STALL_WINDOW_NANOS = 30_000_000_000L;
    static final long STALL_BYTES = 32768;
    /** The stall rule in force; tests shorten the window (scaling the bytes with it). */
    static volatile long stallWindowNanos = STALL_WINDOW_NANOS;
    static volatile long stallBytes = STALL_BYTES;

    private BodyStreams() {}

    /**
     * Copies {@code in} to {@code out} until its end and returns the byte count. Fails with
     * {@link #TOO_LARGE} as soon as more than {@code limit} bytes have arrived, before writing
     * the block that crossed it.
     */
    static long copy(InputStream in, OutputStream out, long limit) throws IOException {
        LimitedStream counted = new LimitedStream(in, limit, TOO_LARGE);
        byte[] buffer = new byte[COPY_BUFFER];
        for (int n; (n = counted.read(buffer)) != -1;) {
            out.write(buffer, 0, n);
        }
        return counted.bytes;
    }

    /**
     * The stall rule over a body: time runs in consecutive windows from the first read, and a
     * read that returns after a window ended in which fewer than {@code least} bytes arrived
     * fails with the socket's own time-out ("Read timed out"). The end of the body ends the rule.
     */
    static final class StallGuard extends WatchedStream {
        private final long window;
        private final long least;
        private boolean started;
        private long windowStart;
        private long windowBytes;

        StallGuard(InputStream in, long window, long least) {
            super(in);
            this.window = window;
            this.least = least;
        }

        @Override
        void reading() {
            if (!started) {
                started = true;
                windowStart = System.nanoTime();
            }
        }

        /** Counts {@code n} bytes that arrived now, after judging the windows that have ended. */
        @Override
        void delivered(int n) throws SocketTimeoutException {
            long now = System.nanoTime();
            while (now - windowStart >= window) {
                if (windowBytes < least) {
                    throw new SocketTimeoutException("Read timed out");
                }
                windowStart += window;
                windowBytes = 0;
            }
            windowBytes += n;
        }
    }

    /**
     * Counts the bytes read through it and fails with {@code message} on the read that takes the
     * count past {@code limit}; the bytes of that read are not delivered.
     */
    static final class LimitedStream extends WatchedStream {
        final long limit;
        final String message;
        long bytes;

        LimitedStream(InputStream in, long limit, String message) {
            super(in);
            this.limit = limit;
            this.message = message;
        }

        @Override
        void delivered(int n) throws IOException {
            bytes += n;
            if (bytes > limit) {
                throw new IOException(message);
            }
        }
    }

    /**
     * A stream that shows each read to its subclass: {@link #reading} before the read, and
     * {@link #delivered} with the number of bytes it returns, which a failure there withholds.
     * The end of the stream and empty reads pass unchanged.
     */
    abstract static class WatchedStream extends FilterInputStream {
        WatchedStream(InputStream in) {
            super(in);
        }

        /** Called before each read. */
        void reading() {}

        /** Called after a read that returns {@code n > 0} bytes, before they are returned. */
        abstract void delivered(int n) throws IOException;

        @Override
        public int read() throws IOException {
            reading();
            int value = super.read();
            if (value != -1) {
                delivered(1);
            }
            return value;
        }

        @Override
        public int read(byte[] buffer, int offset, int length) throws IOException {
            reading();
            int n = super.read(buffer, offset, length);
            if (n > 0) {
                delivered(n);
            }
            return n;
        }
    }
}

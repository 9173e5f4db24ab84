package dev.velmorrow.quilora.bench;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.util.Arrays;
import java.util.Set;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.LockSupport;

/**
 * A TCP relay on loopback that makes a far link out of a near one: every chunk that one side
 * sends reaches the other half a round trip later, the server-to-client direction can be held to
 * a rate, and a new connection pays one round trip for its TCP handshake (its first bytes leave
 * the client a round trip after the accept). It counts the connections it accepts and those that
 * carried client bytes since {@link #mark()}.
 *
 * <p>Every thread is a daemon and every loop ends when its socket closes; {@link #close()} closes
 * them all.
 */
final class LatencyProxy implements AutoCloseable {
    private static final int CHUNK = 16 * 1024;

    private final ServerSocket listener;
    private final InetSocketAddress upstream;
    private final long oneWayNanos;
    private final long bytesPerSecond;
    private final AtomicInteger accepted = new AtomicInteger();
    private final Set<Integer> used = ConcurrentHashMap.newKeySet();
    private final Set<Socket> open = ConcurrentHashMap.newKeySet();
    private volatile boolean closed;
    /**
     * Whether the connections share the server-to-client rate, as the connections of one
     * headset share its one Wi-Fi link (false: each is held to the rate on its own).
     */
    volatile boolean sharedRate;
    /** When the shared link is free to carry the next chunk; guarded by this proxy. */
    private long sharedFree;

    /**
     * Listens on {@code listen} and relays each connection to {@code upstream}.
     *
     * @param roundTripMillis the round trip that the link adds
     * @param bytesPerSecond the rate of the server-to-client direction, 0 for no limit
     */
    LatencyProxy(InetSocketAddress listen, InetSocketAddress upstream, long roundTripMillis,
        long bytesPerSecond) throws IOException {
        this.upstream = upstream;
        this.oneWayNanos = TimeUnit.MILLISECONDS.toNanos(roundTripMillis) / 2;
        this.bytesPerSecond = bytesPerSecond;
        listener = new ServerSocket();
        listener.setReuseAddress(true);
        listener.bind(listen, 64);
        listener.setSoTimeout(200);
        Thread thread = new Thread(this::accept, "proxy-accept");
        thread.setDaemon(true);
        thread.start();
    }

    /** Connections accepted since the start. */
    int accepted() {
        return accepted.get();
    }

    /** Starts a new count of the connections that carry requests. */
    void mark() {
        used.clear();
    }

    /** Connections that carried client bytes since the last {@link #mark()}. */
    int usedSinceMark() {
        return used.size();
    }

    /** Closes every relayed connection, as a server does with idle ones. */
    void dropAll() {
        for (Socket socket : open) {
            quietly(socket);
        }
    }

    @Override
    public void close() {
        closed = true;
        quietly(listener);
        dropAll();
    }

    private void accept() {
        while (!closed) {
            Socket client;
            try {
                client = listener.accept();
            } catch (SocketTimeoutException e) {
                continue;
            } catch (IOException e) {
                return;
            }
            long acceptedAt = System.nanoTime();
            int id = accepted.incrementAndGet();
            Socket server = new Socket();
            try {
                server.connect(upstream, 5000);
                client.setTcpNoDelay(true);
                server.setTcpNoDelay(true);
            } catch (IOException e) {
                quietly(client);
                quietly(server);
                continue;
            }
            Pair pair = new Pair(client, server);
            // The client's first bytes could leave only after the handshake's round trip.
            new Direction(id, pair, client, server, acceptedAt + 2 * oneWayNanos, 0, true).start();
            new Direction(id, pair, server, client, acceptedAt, bytesPerSecond, false).start();
        }
    }

    /** The two sockets of one relayed connection, closed together once both directions end. */
    private final class Pair {
        final Socket client;
        final Socket server;
        final AtomicInteger ended = new AtomicInteger();

        Pair(Socket client, Socket server) {
            this.client = client;
            this.server = server;
            open.add(client);
            open.add(server);
        }

        /** One direction ended; {@code cleanly} when its end of stream was passed on. */
        void ended(boolean cleanly) {
            if (!cleanly || ended.incrementAndGet() == 2) {
                quietly(client);
                quietly(server);
                open.remove(client);
                open.remove(server);
            }
        }
    }

    private static void quietly(AutoCloseable closeable) {
        try {
            closeable.close();
        } catch (Exception e) {
            // already closed
        }
    }

    /** A chunk in flight: its bytes (null at the end of the stream) and when it arrives. */
    private static final class Chunk {
        final byte[] bytes;
        final long arrives;

        Chunk(byte[] bytes, long arrives) {
            this.bytes = bytes;
            this.arrives = arrives;
        }
    }

    /**
     * One direction of one connection: a reader that stamps chunks, a writer that delivers them.
     */
    private final class Direction {
        final int id;
        final Pair pair;
        final Socket from;
        final Socket to;
        final long rate;
        final boolean fromClient;
        final BlockingQueue<Chunk> inFlight;
        /** When the link is free to carry the next chunk. */
        long linkFree;

        Direction(int id, Pair pair, Socket from, Socket to, long linkFree, long rate,
            boolean fromClient) {
            this.id = id;
            this.pair = pair;
            this.from = from;
            this.to = to;
            this.linkFree = linkFree;
            this.rate = rate;
            this.fromClient = fromClient;
            // Room for what the link holds in one direction (its rate times the delay), at least
            // a few chunks: the reader waits beyond that, as a sender waits for its window.
            long window = rate == 0 ? 256 : rate * oneWayNanos / 1_000_000_000L / CHUNK + 4;
            inFlight = new ArrayBlockingQueue<>((int) Math.max(8, Math.min(window, 1024)));
        }

        void start() {
            Thread reader = new Thread(this::read, "proxy-read-" + id);
            Thread writer = new Thread(this::write, "proxy-write-" + id);
            reader.setDaemon(true);
            writer.setDaemon(true);
            reader.start();
            writer.start();
        }

        private void read() {
            byte[] buffer = new byte[CHUNK];
            try {
                InputStream in = from.getInputStream();
                for (int n; (n = in.read(buffer)) > 0;) {
                    if (fromClient) {
                        used.add(id);
                    }
                    if (!enqueue(new Chunk(Arrays.copyOf(buffer, n), stamp(n)))) {
                        return;
                    }
                }
            } catch (IOException | InterruptedException e) {
                // the connection ended or was reset: the writer passes the end on
            }
            try {
                enqueue(new Chunk(null, stamp(0)));
            } catch (InterruptedException e) {
                pair.ended(false);
            }
        }

        /** Waits for room in flight; false once the connection was closed meanwhile. */
        private boolean enqueue(Chunk chunk) throws InterruptedException {
            while (!inFlight.offer(chunk, 100, TimeUnit.MILLISECONDS)) {
                if (to.isClosed()) {
                    return false;
                }
            }
            return true;
        }

        /** The arrival time of {@code n} bytes read now. */
        private long stamp(int n) {
            if (rate != 0 && sharedRate) {
                // In the order the chunks were read, whichever connection they belong to.
                synchronized (LatencyProxy.this) {
                    long start = Math.max(System.nanoTime(), sharedFree);
                    sharedFree = start + n * 1_000_000_000L / rate;
                    return sharedFree + oneWayNanos;
                }
            }
            long start = Math.max(System.nanoTime(), linkFree);
            linkFree = start + (rate == 0 ? 0 : n * 1_000_000_000L / rate);
            return linkFree + oneWayNanos;
        }

        private void write() {
            boolean cleanly = false;
            try {
                OutputStream out = to.getOutputStream();
                while (true) {
                    Chunk chunk = inFlight.take();
                    for (long wait; (wait = chunk.arrives - System.nanoTime()) > 0;) {
                        LockSupport.parkNanos(wait);
                    }
                    if (chunk.bytes == null) {
                        to.shutdownOutput();
                        cleanly = true;
                        return;
                    }
                    out.write(chunk.bytes);
                    out.flush();
                }
            } catch (IOException | InterruptedException e) {
                // the other side is gone: both sockets close
            } finally {
                pair.ended(cleanly);
            }
        }
    }
}

package dev.velmorrow.quilora.standin;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import com.sun.net.httpserver.HttpsServer;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintWriter;
import java.net.InetSocketAddress;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Deque;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.function.Function;

/**
 * A stand-in for the map service: a real HTTPS server that records every request and answers
 * it with a scripted answer when one is set for its path (one-shot or standing), else with the
 * failure set for the whole API, else from the service's endpoints ({@link Routes}).
 */
public final class StandIn implements AutoCloseable {
    public static final String HOST = "quilora.test";

    private final Routes routes = new Routes();
    public final Catalogue catalogue = routes.catalogue;
    public final Accounts accounts = routes.accounts;
    public final DeviceFlow device = routes.device;
    public final Boards boards = routes.boards;
    /** Archive bodies by download path. */
    public final Map<String, Reply> archives = routes.archives;
    /** Answers every request to the service's API with this failure while set (null: off). */
    public volatile Function<Request, Reply> failure;
    /** Delays every answer to the service's API by this much (0: off). */
    public volatile long slowMillis;
    /**
     * Sends the body of every answer to an archive's download path at this rate at most, in bytes
     * a second (0: off); the API is not slowed by it.
     */
    public volatile long archiveBytesPerSecond;
    /** Told one line per answered request, for a readable log (null: off). */
    public volatile java.util.function.Consumer<String> trace;

    private final HttpServer server;
    private final HttpServer plain;
    private final ExecutorService executor = Executors.newCachedThreadPool(r -> {
        Thread thread = new Thread(r, "stand-in");
        thread.setDaemon(true);
        return thread;
    });
    private final List<Request> requests = new ArrayList<>();
    private final Map<String, Deque<Reply>> once = new HashMap<>();
    private final Map<String, Reply> always = new HashMap<>();
    private volatile PrintWriter log;

    private StandIn(HttpServer server, HttpServer plain) {
        this.server = server;
        this.plain = plain;
        server.createContext("/", this::handle);
        server.setExecutor(executor);
        if (plain != null) {
            plain.createContext("/", this::handle);
            plain.setExecutor(executor);
        }
    }

    /** Starts on the address that the test JVM's properties name, port 443. */
    /**
     * Every token and code that a stand-in of this JVM handed out or was given (6 characters on).
     */
    private static final Set<String> SECRETS = ConcurrentHashMap.newKeySet();

    static void issued(String secret) {
        // Shorter ones ("t") stand for a token in a test without being one.
        if (secret.length() >= 6) {
            SECRETS.add(secret);
        }
    }

    /** The tokens and codes handed out so far, for checks that none shows where it must not. */
    public static Set<String> secretsIssued() {
        return Collections.unmodifiableSet(SECRETS);
    }

    public static StandIn start() throws Exception {
        return start(System.getProperty("quilora.standin.address"), 443,
            Path.of(System.getProperty("quilora.standin.keystore")),
            System.getProperty("quilora.standin.password"), -1);
    }

    /**
     * Starts HTTPS on {@code address:port} with the key in {@code keystore}, and, when
     * {@code httpPort} is not negative, plain HTTP on that port of the same address.
     */
    public static StandIn start(
        String address, int port, Path keystore, String password, int httpPort) throws Exception {
        // The JDK's server writes an answer's head and body apart; with Nagle's algorithm on,
        // the body then waits for the client's delayed acknowledgement (about 40 ms an answer),
        // a delay of this server that no real service has. Read once, before the first server.
        if (System.getProperty("sun.net.httpserver.nodelay") == null) {
            System.setProperty("sun.net.httpserver.nodelay", "true");
        }
        HttpsServer https = Tls.server(address, port, keystore, password);
        HttpServer http =
            httpPort >= 0 ? HttpServer.create(new InetSocketAddress(address, httpPort), 64) : null;
        StandIn standIn = new StandIn(https, http);
        https.start();
        if (http != null) {
            http.start();
        }
        return standIn;
    }

    public InetSocketAddress address() {
        return server.getAddress();
    }

    /** The plain HTTP port, or -1. */
    public int plainPort() {
        return plain == null ? -1 : plain.getAddress().getPort();
    }

    /** Appends every request to {@code out} as one JSON object per line. */
    public void logTo(PrintWriter out) {
        log = out;
    }

    @Override
    public void close() {
        server.stop(0);
        if (plain != null) {
            plain.stop(0);
        }
        executor.shutdownNow();
    }

    // ---- Scripting and recording -------------------------------------------------------------

    /** The next request for {@code method path} (path with or without query) gets {@code reply}. */
    public synchronized void once(String method, String path, Reply reply) {
        once.computeIfAbsent(method + " " + path, k -> new ArrayDeque<>()).add(reply);
    }

    /** Every request for {@code method path} gets {@code reply} until cleared. */
    public synchronized void always(String method, String path, Reply reply) {
        always.put(method + " " + path, reply);
    }

    public synchronized void clearScripts() {
        once.clear();
        always.clear();
    }

    public synchronized List<Request> requests() {
        return new ArrayList<>(requests);
    }

    /** Recorded requests whose method matches and whose path starts with {@code prefix}. */
    public synchronized List<Request> requests(String method, String prefix) {
        List<Request> found = new ArrayList<>();
        for (Request request : requests) {
            if (request.method.equals(method) && request.path.startsWith(prefix)) {
                found.add(request);
            }
        }
        return found;
    }

    /** How many connections carried the recorded requests. */
    public synchronized int connections() {
        Set<String> peers = new HashSet<>();
        for (Request request : requests) {
            peers.add(request.peer);
        }
        return peers.size();
    }

    public synchronized void clearRequests() {
        requests.clear();
    }

    private synchronized Reply scripted(Request request) {
        for (String key : new String[] {
                 request.method + " " + request.path, request.method + " " + request.route()}) {
            Deque<Reply> queue = once.get(key);
            if (queue != null && !queue.isEmpty()) {
                return queue.poll();
            }
            Reply standing = always.get(key);
            if (standing != null) {
                return standing;
            }
        }
        return null;
    }

    // ---- Serving -----------------------------------------------------------------------------

    private void handle(HttpExchange exchange) throws IOException {
        Map<String, String> headers = new LinkedHashMap<>();
        exchange.getRequestHeaders().forEach((name, values) -> {
            if (!values.isEmpty()) {
                headers.put(name.toLowerCase(Locale.ROOT), values.get(0));
            }
        });
        byte[] body;
        try (InputStream in = exchange.getRequestBody()) {
            body = in.readAllBytes();
        }
        Request request = new Request(exchange.getRequestMethod(),
            exchange.getRequestURI().getRawPath()
                + (exchange.getRequestURI().getRawQuery() == null
                        ? ""
                        : "?" + exchange.getRequestURI().getRawQuery()),
            headers, body, String.valueOf(exchange.getRemoteAddress()));
        synchronized (this) {
            requests.add(request);
        }
        PrintWriter out = log;
        if (out != null) {
            synchronized (out) {
                out.println(request.toJson());
                out.flush();
            }
        }
        Reply reply = scripted(request);
        if (reply == null) {
            Function<Request, Reply> failing = failure;
            if (failing != null && request.route().startsWith("/api/")) {
                reply = failing.apply(request);
            }
        }
        if (reply == null) {
            try {
                reply = routes.answer(request);
            } catch (Exception e) {
                reply = Reply.json(400, "{\"error\":\"bad request\"}");
            }
        }
        long started = System.nanoTime();
        if (slowMillis > 0 && request.route().startsWith("/api/")) {
            try {
                Thread.sleep(slowMillis);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        long rate = archiveBytesPerSecond;
        try {
            reply.writeTo(exchange, rate > 0 && routes.isArchive(request) ? rate : 0);
        } finally {
            java.util.function.Consumer<String> tracing = trace;
            if (tracing != null) {
                tracing.accept(String.format("%s %s -> %s (%d ms)", request.method, request.path,
                    reply.drop ? "dropped" : String.valueOf(reply.status),
                    (System.nanoTime() - started) / 1_000_000));
            }
        }
    }
}

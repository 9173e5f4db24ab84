package dev.velmorrow.quilora.standin;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import com.sun.net.httpserver.HttpsConfigurator;
import com.sun.net.httpserver.HttpsServer;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintWriter;
import java.net.InetSocketAddress;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.security.KeyStore;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.function.Function;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * A stand-in for the map service: a real HTTPS server answering the service's endpoints from
 * in-memory models (catalogue, accounts, device linking, scores, archives). Every request is
 * recorded; any path can be scripted with one-shot or standing answers that take precedence.
 */
public final class StandIn implements AutoCloseable {
    public static final String HOST = "quilora.test";

    public final Catalogue catalogue = new Catalogue();
    public final Accounts accounts = new Accounts();
    public final DeviceFlow device = new DeviceFlow(accounts);
    public final Boards boards = new Boards();
    /** Archive bodies by download path. */
    public final Map<String, Reply> archives = new HashMap<>();
    /** Answers every request to the service's API with this failure while set (null: off). */
    public volatile Function<Request, Reply> failure;
    /** Delays every answer to the service's API by this much (0: off). */
    public volatile long slowMillis;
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
    public static StandIn start() throws Exception {
        return start(System.getProperty("quilora.standin.address"), 443,
                Path.of(System.getProperty("quilora.standin.keystore")),
                System.getProperty("quilora.standin.password"), -1);
    }

    /**
     * Starts HTTPS on {@code address:port} with the key in {@code keystore}, and, when
     * {@code httpPort} is not negative, plain HTTP on that port of the same address.
     */
    public static StandIn start(String address, int port, Path keystore, String password,
            int httpPort) throws Exception {
        KeyStore keys = KeyStore.getInstance("PKCS12");
        try (InputStream in = new FileInputStream(keystore.toFile())) {
            keys.load(in, password.toCharArray());
        }
        KeyManagerFactory factory =
                KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
        factory.init(keys, password.toCharArray());
        SSLContext context = SSLContext.getInstance("TLS");
        context.init(factory.getKeyManagers(), null, null);
        HttpsServer https = HttpsServer.create(new InetSocketAddress(address, port), 64);
        https.setHttpsConfigurator(new HttpsConfigurator(context));
        HttpServer http = httpPort >= 0
                ? HttpServer.create(new InetSocketAddress(address, httpPort), 64)
                : null;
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
        for (String key : new String[] {request.method + " " + request.path,
                     request.method + " " + request.route()}) {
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
                reply = route(request);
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
        try {
            send(exchange, reply);
        } finally {
            java.util.function.Consumer<String> tracing = trace;
            if (tracing != null) {
                tracing.accept(String.format("%s %s -> %s (%d ms)", request.method, request.path,
                        reply.drop ? "dropped" : String.valueOf(reply.status),
                        (System.nanoTime() - started) / 1_000_000));
            }
        }
    }

    /**
     * Switches the failure mode of the service's API: "off", "slow" (answers after 4 s), "500",
     * "401", or "drop" (connections closed without an answer). Returns false for other names.
     */
    public boolean failureMode(String mode) {
        switch (mode) {
            case "off":
                failure = null;
                slowMillis = 0;
                return true;
            case "slow":
                failure = null;
                slowMillis = 4000;
                return true;
            case "500":
            case "401":
                int status = Integer.parseInt(mode);
                failure = r -> Reply.json(status, "{\"error\":\"failure mode\"}");
                slowMillis = 0;
                return true;
            case "drop":
                failure = r -> Reply.dropped();
                slowMillis = 0;
                return true;
            default:
                return false;
        }
    }

    private static void send(HttpExchange exchange, Reply reply) throws IOException {
        try {
            if (reply.delayMillis > 0) {
                try {
                    Thread.sleep(reply.delayMillis);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            if (reply.drop) {
                throw new IOException("connection dropped on purpose");
            }
            reply.headers.forEach(exchange.getResponseHeaders()::set);
            long real = reply.stream != null ? reply.length : reply.body.length;
            long declared;
            if (reply.chunked) {
                declared = 0;
            } else if (reply.declaredLength != null) {
                declared = reply.declaredLength;
            } else {
                declared = real == 0 ? -1 : real;
            }
            if (reply.status == 204 || reply.status == 304) {
                declared = -1;
            }
            exchange.sendResponseHeaders(reply.status, declared);
            if (declared == -1) {
                return;
            }
            long limit = reply.cutAfter >= 0 ? reply.cutAfter : Long.MAX_VALUE;
            if (!reply.chunked && reply.declaredLength != null) {
                limit = Math.min(limit, reply.declaredLength);
            }
            OutputStream out = exchange.getResponseBody();
            long sent = 0;
            try (InputStream in = reply.stream != null
                            ? reply.stream.open()
                            : new java.io.ByteArrayInputStream(reply.body)) {
                byte[] buffer = new byte[65536];
                for (int n; sent < limit && (n = in.read(buffer, 0,
                                      (int) Math.min(buffer.length, limit - sent))) > 0;) {
                    out.write(buffer, 0, n);
                    sent += n;
                }
            }
            boolean cut = reply.cutAfter >= 0
                    || (!reply.chunked && reply.declaredLength != null && sent < reply.declaredLength);
            if (cut) {
                out.flush();
                throw new IOException("body cut short on purpose");
            }
            out.close();
        } finally {
            exchange.close();
        }
    }

    private Reply route(Request request) throws Exception {
        String route = request.route();
        Map<String, String> query = query(request.path);
        String method = request.method;
        if (method.equals("GET") && route.equals("/api/levels")) {
            return Reply.json(catalogue.page(query.getOrDefault("q", ""),
                    Integer.parseInt(query.getOrDefault("offset", "0")),
                    Integer.parseInt(query.getOrDefault("limit", "16"))).toString());
        }
        if (method.equals("GET") && route.startsWith("/api/levels/")
                && route.endsWith("/leaderboard")) {
            String id = decode(route.substring("/api/levels/".length(),
                    route.length() - "/leaderboard".length()));
            return Reply.json(boards.board(id, query.getOrDefault("difficulty", "")).toString());
        }
        if (method.equals("GET") && route.startsWith("/api/game/levels/")) {
            JSONObject level = catalogue.byHash(decode(route.substring("/api/game/levels/".length())));
            return level == null ? Reply.json(404, "{\"error\":\"unknown level\"}")
                                 : Reply.json(new JSONObject().put("id", level.get("id"))
                                                      .put("hash", level.get("hash")).toString());
        }
        if (method.equals("POST") && route.equals("/api/game/scores")) {
            String user = accounts.user(request.token());
            if (user == null) {
                return Reply.json(401, "{\"error\":\"unauthorized\"}");
            }
            JSONObject entry = new JSONObject(request.text());
            JSONObject level = catalogue.byHash(entry.getString("hash"));
            if (level == null) {
                return Reply.json(404, "{\"error\":\"unknown level\"}");
            }
            return Reply.json(boards.submit(level.get("id").toString(), entry.getString("difficulty"),
                    user, entry.getInt("score")).toString());
        }
        if (method.equals("POST") && route.equals("/api/game/device")) {
            return device.start();
        }
        if (method.equals("POST") && route.equals("/api/game/token")) {
            return device.token(new JSONObject(request.text()).optString("deviceCode"));
        }
        if (method.equals("GET") && route.equals("/api/game/me")) {
            String user = accounts.user(request.token());
            return user == null ? Reply.json(401, "{\"error\":\"unauthorized\"}")
                                : Reply.json(new JSONObject().put("username", user).toString());
        }
        if (method.equals("POST") && route.equals("/api/game/logout")) {
            return accounts.revoke(request.token()) ? Reply.json("{}")
                                                    : Reply.json(401, "{\"error\":\"unauthorized\"}");
        }
        if (route.equals("/connect/") || route.equals("/connect")) {
            return device.page(method, query, request);
        }
        Reply archive;
        synchronized (archives) {
            archive = archives.get(route);
        }
        if (method.equals("GET") && archive != null) {
            return archive;
        }
        return Reply.json(404, "{\"error\":\"not found\"}");
    }

    static Map<String, String> query(String path) {
        Map<String, String> values = new HashMap<>();
        int q = path.indexOf('?');
        if (q < 0) {
            return values;
        }
        return form(path.substring(q + 1));
    }

    static Map<String, String> form(String text) {
        Map<String, String> values = new HashMap<>();
        for (String pair : text.split("&")) {
            if (pair.isEmpty()) {
                continue;
            }
            int eq = pair.indexOf('=');
            String key = eq < 0 ? pair : pair.substring(0, eq);
            values.put(decode(key), eq < 0 ? "" : decode(pair.substring(eq + 1)));
        }
        return values;
    }

    static String decode(String text) {
        return URLDecoder.decode(text, StandardCharsets.UTF_8);
    }

    /** Keeps a JSON array of level records, newest first. */
    public static final class Catalogue {
        private final List<JSONObject> levels = new ArrayList<>();
        /** Reported instead of the real count when not negative. */
        public volatile int totalOverride = -1;

        public synchronized void add(JSONObject level) {
            levels.add(level);
        }

        public synchronized int size() {
            return levels.size();
        }

        public synchronized JSONObject get(int i) {
            return levels.get(i);
        }

        synchronized JSONObject page(String q, int offset, int limit) throws JSONException {
            String needle = q.trim().toLowerCase(Locale.ROOT);
            List<JSONObject> matching = new ArrayList<>();
            for (JSONObject level : levels) {
                if (needle.isEmpty()
                        || level.optString("title").toLowerCase(Locale.ROOT).contains(needle)
                        || level.optString("artist").toLowerCase(Locale.ROOT).contains(needle)) {
                    matching.add(level);
                }
            }
            JSONArray page = new JSONArray();
            for (int i = Math.max(0, offset); i < Math.min(matching.size(), offset + limit); i++) {
                page.put(matching.get(i));
            }
            return new JSONObject().put("levels", page)
                    .put("total", totalOverride >= 0 ? totalOverride : matching.size());
        }

        synchronized JSONObject byHash(String hash) {
            for (JSONObject level : levels) {
                if (level.optString("hash").equalsIgnoreCase(hash)) {
                    return level;
                }
            }
            return null;
        }
    }

    /** Bearer tokens and the accounts they belong to. */
    public static final class Accounts {
        private final Map<String, String> tokens = new HashMap<>();
        private int next;

        /** Accepts {@code token} as a signed-in device of {@code username}. */
        public synchronized void add(String token, String username) {
            tokens.put(token, username);
        }

        synchronized String issue(String username) {
            String token = "tok-" + (++next) + "-" + Long.toHexString(System.nanoTime());
            tokens.put(token, username);
            return token;
        }

        public synchronized String user(String token) {
            return token == null ? null : tokens.get(token);
        }

        public synchronized boolean revoke(String token) {
            return token != null && tokens.remove(token) != null;
        }
    }

    /** Leaderboards by level id and difficulty; best score per player. */
    public static final class Boards {
        private final Map<String, List<JSONObject>> rows = new HashMap<>();

        /** Sets the rows of a board as they are to be answered. */
        public synchronized void put(String id, String difficulty, JSONArray scores)
                throws JSONException {
            List<JSONObject> list = new ArrayList<>();
            for (int i = 0; i < scores.length(); i++) {
                list.add(scores.getJSONObject(i));
            }
            rows.put(id + "\n" + difficulty, list);
        }

        synchronized JSONObject board(String id, String difficulty) throws JSONException {
            JSONArray scores = new JSONArray();
            for (JSONObject row : rows.getOrDefault(id + "\n" + difficulty, List.of())) {
                scores.put(row);
            }
            return new JSONObject().put("scores", scores);
        }

        synchronized JSONObject submit(String id, String difficulty, String user, int score)
                throws JSONException {
            List<JSONObject> list = rows.computeIfAbsent(id + "\n" + difficulty, k -> new ArrayList<>());
            JSONObject mine = null;
            for (JSONObject row : list) {
                if (row.optString("username").equals(user)) {
                    mine = row;
                }
            }
            if (mine == null) {
                mine = new JSONObject().put("rank", 0).put("username", user).put("score", score)
                               .put("accuracy", 100.0);
                list.add(mine);
            } else if (mine.getInt("score") < score) {
                mine.put("score", score);
            }
            list.sort((a, b) -> Integer.compare(b.optInt("score"), a.optInt("score")));
            for (int i = 0; i < list.size(); i++) {
                list.get(i).put("rank", i + 1);
            }
            return new JSONObject().put("rank", mine.getInt("rank")).put("score", score);
        }
    }
}

package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.StandIn;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.stream.Stream;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * Starts a fresh client on a crash state and checks what it must have kept: every acknowledged
 * result queued or sent, once, in order; no partial or unverified map folder visible; no staging
 * folder left after the start; "session.json" readable or absent; an acknowledged link still
 * there; and the client serving an action.
 */
final class PowerCutReplay implements AutoCloseable {
    static final String FAILED = "Не удалось выполнить действие. ";

    /** What the recorded workload used: account, maps and scores. */
    record Summary(String token, String mapHash, Map<String, byte[]> mapFiles, String stallHash,
        List<Integer> scores) {
        static Summary parse(String json) throws JSONException {
            JSONObject summary = new JSONObject(json);
            JSONObject map = summary.getJSONObject("map");
            Map<String, byte[]> files = new TreeMap<>();
            JSONObject list = map.getJSONObject("files");
            for (String name : list.keySet()) {
                files.put(name, Base64.getDecoder().decode(list.getString(name)));
            }
            List<Integer> scores = new ArrayList<>();
            JSONArray array = summary.getJSONArray("scores");
            for (int i = 0; i < array.length(); i++) {
                scores.add(array.getInt(i));
            }
            return new Summary(summary.getString("token"), map.getString("hash"), files,
                summary.getString("stall"), scores);
        }
    }

    /**
     * What the client had acknowledged by a cut, from the workload's marks: results handed to
     * {@code finish} (called, returned), results it has had its chance to store (acked), uploads
     * the service received (sent) and those then taken off the stored queue (settled), the link,
     * the installed maps.
     */
    record Expect(List<Integer> called, Set<Integer> returned, Set<Integer> acked,
        Set<Integer> sent, Set<Integer> settled, boolean linked, Set<String> installed,
        Set<String> removing, Set<String> removed) {
        static Expect of(List<String> marks) {
            List<Integer> called = new ArrayList<>();
            Set<Integer> returned = new HashSet<>();
            Set<Integer> acked = new HashSet<>();
            Set<Integer> sent = new HashSet<>();
            Set<Integer> settled = new HashSet<>();
            Set<String> installed = new HashSet<>();
            Set<String> removing = new HashSet<>();
            Set<String> removed = new HashSet<>();
            boolean linked = false;
            for (String mark : marks) {
                String value = mark.substring(mark.indexOf('-') + 1);
                if (mark.startsWith("call-")) {
                    called.add(Integer.parseInt(value));
                } else if (mark.startsWith("returned-")) {
                    returned.add(Integer.parseInt(value));
                } else if (mark.startsWith("acked-")) {
                    acked.add(Integer.parseInt(value));
                } else if (mark.startsWith("sent-")) {
                    sent.add(Integer.parseInt(value));
                } else if (mark.equals("settled")) {
                    settled.addAll(sent);
                } else if (mark.equals("linked")) {
                    linked = true;
                } else if (mark.startsWith("installed-")) {
                    installed.add(value);
                } else if (mark.startsWith("removing-")) {
                    removing.add(value);
                } else if (mark.startsWith("removed-")) {
                    removed.add(value);
                } else {
                    throw new IllegalArgumentException("unknown mark " + mark);
                }
            }
            return new Expect(
                called, returned, acked, sent, settled, linked, installed, removing, removed);
        }
    }

    /** A crash state to replay, with what the client had acknowledged by its cut. */
    record Candidate(CrashStates.State state, Expect expect, boolean killed) {}

    /**
     * The distinct crash states at {@code cuts}, at most {@code bound} a cut: states that leave the
     * same files with the same acknowledgements are replayed once.
     */
    static List<Candidate> candidates(CrashStates model, List<Integer> cuts, int bound) {
        List<Candidate> found = new ArrayList<>();
        Set<List<Object>> seen = new HashSet<>();
        for (int cut : cuts) {
            Expect expect = Expect.of(model.marksBy(cut));
            for (CrashStates.State state : model.states(cut, bound)) {
                Candidate candidate = candidate(state, expect);
                if (seen.add(List.of(model.fingerprint(state), expect, candidate.killed()))) {
                    found.add(candidate);
                }
            }
        }
        return found;
    }

    /** One crash state of {@code model} to replay. */
    static Candidate candidate(CrashStates model, CrashStates.State state) {
        return candidate(state, Expect.of(model.marksBy(state.cut())));
    }

    private static Candidate candidate(CrashStates.State state, Expect expect) {
        return new Candidate(state, expect, state.what().equals(CrashStates.KEPT));
    }

    private final Summary summary;
    private final Path work;
    private final StandIn service;
    private int unstoredLost;

    /** A stand-in service that knows the recorded account and maps and takes no upload. */
    PowerCutReplay(Summary summary, Path work) throws Exception {
        this.summary = summary;
        this.work = work;
        service = StandIn.start();
        service.accounts.add(summary.token(), "Ann");
        service.catalogue.add(
            PowerCutWorkload.record(1, "Small", summary.mapHash(), "/files/small.zip"));
        service.catalogue.add(
            PowerCutWorkload.record(2, "Stall", summary.stallHash(), "/files/stall.zip"));
        service.always("POST", "/api/game/scores", Reply.status(503));
    }

    @Override
    public void close() {
        service.close();
    }

    /**
     * Lays {@code tree} out in a fresh folder, starts a fresh client on it, lets it come up and
     * serve "open", and returns what it broke (nothing: every check holds). {@code killed}: the
     * state keeps everything written, as a killed process leaves it; then every result whose
     * {@code finish} returned must be there too.
     */
    List<String> check(Map<String, byte[]> tree, Expect expect, boolean killed) throws Exception {
        List<String> problems = new ArrayList<>();
        Path dir = work.resolve("state");
        PowerCutTrace.deleteTree(dir);
        Files.createDirectories(dir);
        CrashStates.layOut(tree, dir);
        Path files = dir.resolve("files");
        Path levels = dir.resolve("levels");
        Path songs = levels.resolve("CustomLevels");
        Path sessionFile = files.resolve("QuiloraRuvud").resolve(SessionFile.FILE);
        if (Files.exists(sessionFile) && session(sessionFile) == null) {
            problems.add("session.json half-written: "
                + new String(Files.readAllBytes(sessionFile), StandardCharsets.UTF_8));
        }
        service.clearRequests();
        try (Client client = new Client()) {
            client.init(files, songs);
            if (client.text(0).contains(FAILED)) {
                problems.add("start failed: " + client.text(0));
            }
            JSONObject session =
                Files.exists(sessionFile) ? session(sessionFile) : new JSONObject();
            if (session == null) {
                problems.add("session.json half-written: unreadable after the start");
                session = new JSONObject();
            }
            if (expect.linked() && !summary.token().equals(session.optString("accessToken"))) {
                problems.add("link lost: " + session);
            }
            checkQueue(session, expect, killed, problems);
            checkMaps(levels, songs, expect, problems);
            client.act("open");
            if (!client.text(1).startsWith("1 / 2")) {
                problems.add("action not served: " + client.text(0) + " / " + client.text(1));
            }
        }
        return problems;
    }

    private static JSONObject session(Path file) throws IOException {
        try {
            return new JSONObject(Files.readString(file));
        } catch (JSONException e) {
            return null;
        }
    }

    private void checkQueue(
        JSONObject session, Expect expect, boolean killed, List<String> problems) {
        List<Integer> queued = new ArrayList<>();
        JSONArray queue = session.optJSONArray("queue");
        for (int i = 0; queue != null && i < queue.length(); i++) {
            JSONObject entry = queue.optJSONObject(i);
            if (entry == null || !summary.mapHash().equals(entry.optString("hash"))
                || !PowerCutWorkload.DIFFICULTY.equals(entry.optString("difficulty"))) {
                problems.add("queued what no finish made: " + queue.opt(i));
                continue;
            }
            queued.add(entry.optInt("score"));
        }
        int last = -1;
        boolean disordered = false;
        boolean unstored = false;
        for (int score : queued) {
            int at = summary.scores().indexOf(score);
            if (!expect.called().contains(score)) {
                problems.add("queued what no finish made: " + score);
            } else if (at <= last && !disordered) {
                problems.add("queued twice or out of order: " + queued);
                disordered = true;
            }
            last = Math.max(last, at);
            if (expect.settled().contains(score)) {
                problems.add("queued again after the service took it: " + score + " in " + queued);
            }
        }
        for (int score : expect.called()) {
            boolean gone = !queued.contains(score) && !expect.sent().contains(score);
            if (gone && expect.acked().contains(score)) {
                problems.add("acknowledged result lost: " + score + ", queued " + queued + ", sent "
                    + expect.sent());
            } else if (gone && killed && expect.returned().contains(score)) {
                problems.add(
                    "returned result lost with everything kept: " + score + ", queued " + queued);
            } else if (gone && expect.returned().contains(score)) {
                unstored = true;
            }
        }
        if (unstored) {
            unstoredLost++;
        }
    }

    /**
     * States in which a result was lost that {@code finish} had returned but the client had not
     * yet had its chance to store: {@code finish} does not wait for storage, so a power cut right
     * after it may take the result. Counted, not a failure.
     */
    int unstoredLost() {
        return unstoredLost;
    }

    private void checkMaps(Path levels, Path songs, Expect expect, List<String> problems)
        throws IOException {
        for (String name : list(levels)) {
            if (!name.equals("CustomLevels")) {
                problems.add("staging folder left: " + name);
            }
        }
        String installedName = MapArchive.MAP_PREFIX + summary.mapHash();
        for (String name : list(songs)) {
            if (!name.equals(installedName)) {
                problems.add("unknown map folder: " + name);
                continue;
            }
            Path map = songs.resolve(name);
            List<String> found = list(map);
            if (!found.equals(new ArrayList<>(summary.mapFiles().keySet()))) {
                problems.add("partial or unverified map: " + name + " holds " + found);
                continue;
            }
            for (Map.Entry<String, byte[]> file : summary.mapFiles().entrySet()) {
                Path path = map.resolve(file.getKey());
                if (!Files.isRegularFile(path, LinkOption.NOFOLLOW_LINKS)
                    || !Arrays.equals(file.getValue(), Files.readAllBytes(path))) {
                    problems.add(
                        "partial or unverified map: " + name + ", " + file.getKey() + " differs");
                }
            }
        }
        for (String hash : expect.installed()) {
            boolean there = Files.isDirectory(songs.resolve(MapArchive.MAP_PREFIX + hash));
            // From the second press of its removal the map may be whole or gone.
            if (!there && !expect.removing().contains(hash)) {
                problems.add("installed map lost: " + hash);
            }
            if (there && expect.removed().contains(hash)) {
                problems.add("removed map back: " + hash);
            }
        }
    }

    /** The names in a folder, sorted; none when it is missing. */
    private static List<String> list(Path folder) throws IOException {
        List<String> names = new ArrayList<>();
        if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
            return names;
        }
        try (Stream<Path> s = Files.list(folder)) {
            s.forEach(p -> names.add(p.getFileName().toString()));
        }
        names.sort(null);
        return names;
    }
}

package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.Reply;
import dev.velmorrow.quilora.standin.StandIn;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.json.JSONArray;
import org.json.JSONObject;

/**
 * Runs {@link FinishChild} in a JVM of its own and kills it with SIGKILL right after its last
 * {@code finish} call has returned (plus an optional delay). Used by the kill test and by the
 * larger kill-point run under bench/.
 */
final class KillRun {
    /** The settings that make the child reach the stand-in service, copied from this JVM. */
    private static final String[] PASSED = {"jdk.net.hosts.file", "javax.net.ssl.trustStore",
        "javax.net.ssl.trustStorePassword", "javax.net.ssl.trustStoreType"};

    static final String HASH = "0123456789abcdef0123456789abcdef01234567";
    static final String URL = "/files/stall.zip";

    private KillRun() {}

    /** A download that sends the start of an archive and then nothing, for as long as it runs. */
    static Reply stalledArchive() {
        return stalledArchive(new CountDownLatch(1), new CountDownLatch(1));
    }

    /**
     * A download that sends the start of an archive, counts {@code stalled} down, and then sends
     * nothing until {@code release} (20 s at the most), when it fails.
     */
    static Reply stalledArchive(CountDownLatch stalled, CountDownLatch release) {
        Reply reply = Reply.status(200);
        reply.length = 1 << 20;
        reply.stream = () -> new InputStream() {
            private final byte[] head = {'P', 'K', 3, 4};
            private int sent;

            @Override
            public int read() throws IOException {
                if (sent < head.length) {
                    return head[sent++];
                }
                stalled.countDown();
                try {
                    release.await(20, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                throw new IOException("stalled download ended");
            }
        };
        return reply;
    }

    /**
     * A linked account, a catalogue whose only map stalls when downloaded, and a service that
     * takes no upload (503): every result stays queued.
     */
    static void stage(StandIn service, Path files) throws Exception {
        Path session = files.resolve("QuiloraRuvud").resolve("session.json");
        Files.createDirectories(session.getParent());
        Files.writeString(session, "{\"accessToken\":\"t\",\"username\":\"Ann\"}");
        service.accounts.add("t", "Ann");
        service.catalogue.add(
            new JSONObject()
                .put("id", 1)
                .put("title", "Stall")
                .put("hash", HASH)
                .put("downloadUrl", URL)
                .put("difficulties", new JSONArray().put(new JSONObject().put("name", "Expert"))));
        synchronized (service.archives) {
            service.archives.put(URL, stalledArchive());
        }
        service.always("POST", "/api/game/scores", Reply.status(503));
    }

    /** The scores in the stored queue, in order. */
    static List<Integer> queuedScores(Path files) throws Exception {
        List<Integer> scores = new ArrayList<>();
        JSONArray queue =
            new JSONObject(Files.readString(files.resolve("QuiloraRuvud").resolve("session.json")))
                .optJSONArray("queue");
        for (int i = 0; queue != null && i < queue.length(); i++) {
            scores.add(queue.getJSONObject(i).getInt("score"));
        }
        return scores;
    }

    /**
     * The command that runs {@code main} in a JVM of its own, with the client, Android's org.json,
     * the classes {@code others} come from, and this JVM's settings for reaching the stand-in
     * service; the arguments follow.
     */
    static List<String> javaCommand(Class<?> main, Class<?>... others) throws Exception {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        command.add("-Xshare:auto");
        command.add("-XX:TieredStopAtLevel=1");
        for (String name : PASSED) {
            String value = System.getProperty(name);
            if (value != null) {
                command.add("-D" + name + "=" + value);
            }
        }
        List<Class<?>> types = new ArrayList<>(List.of(others));
        types.add(0, main);
        List<String> path = new ArrayList<>();
        for (Class<?> type : types) {
            path.add(Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI())
                         .toString());
        }
        path.add(Client.JAR.toString());
        path.add(Client.JSON.toString());
        command.add("-cp");
        command.add(String.join(File.pathSeparator, path));
        command.add(main.getName());
        return command;
    }

    /**
     * Starts the child, waits until it reports {@code count} returned results, waits
     * {@code delayMicros} more, kills it and returns the scores it reported, in order.
     */
    static List<Integer> run(Path files, Path songs, String mode, String hash, int first, int count,
        long gapMillis, long delayMicros) throws Exception {
        List<String> command = javaCommand(FinishChild.class);
        for (Object arg : new Object[] {files, songs, mode, hash, first, count, gapMillis}) {
            command.add(String.valueOf(arg));
        }
        Process child =
            new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        List<Integer> returned = new ArrayList<>();
        BufferedReader out = new BufferedReader(
            new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8));
        try {
            for (String line; returned.size() < count && (line = out.readLine()) != null;) {
                if (line.startsWith("returned ")) {
                    returned.add(Integer.parseInt(line.substring("returned ".length())));
                }
            }
            if (returned.size() < count) {
                throw new IllegalStateException("the child ended early (exit " + child.waitFor()
                    + ") after " + returned.size() + " results");
            }
            if (delayMicros > 0) {
                TimeUnit.MICROSECONDS.sleep(delayMicros);
            }
        } finally {
            child.destroyForcibly();
            child.waitFor();
            out.close();
        }
        return returned;
    }
}

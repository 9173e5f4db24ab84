package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertEquals;

import dev.velmorrow.quilora.standin.Reply;
import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A result whose {@code finish} call has returned survives the client process being killed with
 * SIGKILL at once, whatever the worker was doing: a fresh client on the same folders holds every
 * such result in its queue, once, in the order of the calls.
 */
class FinishKillTest extends Scenario {
    static final String HASH = "0123456789abcdef0123456789abcdef01234567";
    static final String URL = "/files/stall.zip";

    /** A download that sends the start of an archive and then nothing, for as long as it runs. */
    static Reply stalledArchive() {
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
                try {
                    Thread.sleep(120_000);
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
    static void stage(Scenario s) throws Exception {
        s.storeSession("{\"accessToken\":\"t\",\"username\":\"Ann\"}");
        s.service.accounts.add("t", "Ann");
        s.service.catalogue.add(new JSONObject().put("id", 1).put("title", "Stall").put("hash", HASH)
                .put("downloadUrl", URL)
                .put("difficulties", new JSONArray().put(new JSONObject().put("name", "Expert"))));
        synchronized (s.service.archives) {
            s.service.archives.put(URL, stalledArchive());
        }
        s.service.always("POST", "/api/game/scores", Reply.status(503));
    }

    /** The scores in the stored queue, in order. */
    static List<Integer> queuedScores(Scenario s) throws Exception {
        List<Integer> scores = new ArrayList<>();
        JSONArray queue = new JSONObject(s.storedSession()).optJSONArray("queue");
        for (int i = 0; queue != null && i < queue.length(); i++) {
            scores.add(queue.getJSONObject(i).getInt("score"));
        }
        return scores;
    }

    static Stream<Arguments> killPoints() {
        return Stream.of(
                Arguments.of("idle", 1, 0L, 0L),
                Arguments.of("idle", 4, 25L, 2_000L),
                Arguments.of("startup", 1, 0L, 0L),
                Arguments.of("startup", 6, 0L, 0L),
                Arguments.of("startup", 3, 2L, 5_000L),
                Arguments.of("stalled", 1, 0L, 0L),
                Arguments.of("stalled", 5, 25L, 300L));
    }

    @ParameterizedTest(name = "{0}: {1} results {2} ms apart, killed {3} µs after the last")
    @MethodSource("killPoints")
    void everyReturnedResultIsQueuedOnceInOrder(String mode, int count, long gapMillis,
            long delayMicros) throws Exception {
        stage(this);
        List<Integer> returned =
                KillRun.run(files, songs, mode, HASH, 100, count, gapMillis, delayMicros);
        start();
        assertEquals(returned, queuedScores(this));
        // Nothing is queued twice by a later start either.
        client.close();
        client = new Client();
        start();
        assertEquals(returned, queuedScores(this));
    }
}

package dev.velmorrow.quilora;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.List;
import org.json.JSONObject;

/**
 * One client process of the file-fault sweep ({@link FileFaultSweep}): runs the service client
 * on the given folders, normally on the {@link FailingDisk}, and carries out the steps that the
 * parent sends on standard input, one a line: "STEP VERB [ARG]". After each it prints what the
 * disk reported and then {@code {"event":"done","step":STEP,"user":NAME}}, NAME being the account
 * the screen shows ("" when none), one JSON object a line.
 *
 * <p>Verbs: "init"; "act NAME" (an action, then the worker is let finish); "link" (the link
 * action and the poll that follows it, the device code confirming itself); "finish SCORE" (a
 * result); "behind SCORE" (a result while a download stalls on the download thread, which the
 * worker takes at once as well); "send NAME" (an action that is not waited for); "settle" (the
 * download thread's work included). Every step ends once the worker (for "init", "link" and
 * "settle" the download thread too) and the results log's sync thread are quiet (see
 * {@link #quiet}).
 *
 * <pre>SweepChild FILES SONGS</pre>
 */
public final class SweepChild {
    /** What a step waits for before it ends. */
    static final String WORKER_ONLY = "worker";
    static final String EVERYTHING = "everything";
    static final String NOTHING = "nothing";

    static final String HASH = KillRun.HASH;
    static final String DIFFICULTY = "Expert";
    static final long QUIET_MILLIS = 30;
    static final long LONG_QUIET_MILLIS = 200;
    private static final String PLAYER = "Игрок · ";
    /** The client's threads are named with this, its worker {@link #WORKER}. */
    private static final String THREADS = "QuiloraRuvud";
    private static final String WORKER = "QuiloraRuvud-io";

    private SweepChild() {}

    public static void main(String[] args) throws Exception {
        Path files = Path.of(args[0]);
        Path songs = Path.of(args[1]);
        FailingDisk disk = FailingDisk.installed();
        BufferedReader in =
            new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        try (Client client = new Client()) {
            for (String line; (line = in.readLine()) != null;) {
                String[] words = line.trim().split(" ", 3);
                int step = Integer.parseInt(words[0]);
                String verb = words[1];
                String arg = words.length > 2 ? words[2] : "";
                if (disk != null) {
                    disk.step(step);
                }
                // What the step waits for: the worker alone, everything (the download thread
                // included), or nothing.
                String wait = WORKER_ONLY;
                switch (verb) {
                    case "init":
                        client.init(files, songs);
                        wait = EVERYTHING;
                        break;
                    case "act":
                        client.send(arg, "");
                        break;
                    case "link":
                        client.act("link");
                        client.advance(5);
                        wait = EVERYTHING;
                        break;
                    case "finish":
                    case "behind":
                        print(new JSONObject()
                                  .put("event", "finish")
                                  .put("score", Integer.parseInt(arg))
                                  .put("time", System.nanoTime()));
                        client.sendFinish(HASH, DIFFICULTY, Integer.parseInt(arg));
                        break;
                    case "send":
                        client.send(arg, "");
                        wait = NOTHING;
                        break;
                    case "settle":
                        wait = EVERYTHING;
                        break;
                    default:
                        throw new IllegalArgumentException(line);
                }
                quiet(client, disk, wait);
                if (disk != null) {
                    report(disk.drain());
                }
                print(new JSONObject()
                          .put("event", "done")
                          .put("step", step)
                          .put("user", user(client.text(0)))
                          .put("time", System.nanoTime()));
            }
        }
        System.exit(0);
    }

    /** The account that the summary text shows ("" when none). */
    static String user(String summary) {
        String first = summary.split("\n", 2)[0];
        return first.startsWith(PLAYER) ? first.substring(PLAYER.length()) : "";
    }

    /**
     * Waits until the worker, or everything ({@code wait}), is quiet and no file operation happened
     * for
     * {@link #QUIET_MILLIS}, once the client's other threads are idle: the results log synced,
     * or its sync thread parked until woken (a save's write to the log wakes no sync); where
     * neither shows, for {@link #LONG_QUIET_MILLIS}.
     */
    private static void quiet(Client client, FailingDisk disk, String wait)
        throws InterruptedException {
        long end = System.nanoTime() + 60_000_000_000L;
        while (System.nanoTime() < end) {
            if (wait.equals(EVERYTHING)) {
                client.settle();
            } else if (wait.equals(WORKER_ONLY)) {
                client.settleWorker();
            }
            long idle = disk == null ? Long.MAX_VALUE : System.nanoTime() - disk.lastOperation();
            long needed = client.synced() || helpersIdle() ? QUIET_MILLIS : LONG_QUIET_MILLIS;
            if (idle >= needed * 1_000_000L) {
                return;
            }
            Thread.sleep(Math.max(1, Math.min(QUIET_MILLIS, needed - idle / 1_000_000L)));
        }
        throw new IllegalStateException("the client did not become quiet within 60 s");
    }

    /**
     * Whether the client has threads besides its worker and each waits with no time-out (parked
     * until another thread wakes it).
     */
    private static boolean helpersIdle() {
        boolean any = false;
        for (Thread thread : Thread.getAllStackTraces().keySet()) {
            String name = thread.getName();
            if (name.startsWith(THREADS) && !name.equals(WORKER)) {
                any = true;
                if (thread.getState() != Thread.State.WAITING) {
                    return false;
                }
            }
        }
        return any;
    }

    private static void report(List<String> events) {
        synchronized (System.out) {
            for (String event : events) {
                System.out.println(event);
            }
            System.out.flush();
        }
    }

    private static void print(JSONObject event) {
        report(List.of(event.toString()));
    }
}

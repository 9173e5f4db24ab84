package dev.velmorrow.quilora;

/**
 * A client process for kill tests: starts the service client on the given folders, brings the
 * worker into the asked state, then hands results to {@code finish} and reports each one on
 * standard output as soon as the call has returned. It then waits to be killed.
 *
 * <pre>FinishChild FILES SONGS MODE HASH FIRST COUNT GAP_MS</pre>
 *
 * MODE: "idle" (after the start-up unit), "startup" (right after {@code init}), "stalled" (while
 * the worker hangs in the download of the selected map). The scores are FIRST, FIRST+1, ...
 */
public final class FinishChild {
    static final String LOADING = "Загрузка карты…";

    private FinishChild() {}

    public static void main(String[] args) throws Exception {
        String mode = args[2];
        String hash = args[3];
        int first = Integer.parseInt(args[4]);
        int count = Integer.parseInt(args[5]);
        long gap = Long.parseLong(args[6]);
        Bridge.init(args[0], args[1]);
        switch (mode) {
            case "startup":
                break;
            case "idle":
                waitFor(() -> !Bridge.text(0).isEmpty());
                break;
            case "stalled":
                Bridge.action("open", "");
                waitFor(() -> !Bridge.text(1).startsWith("В каталоге"));
                Bridge.action("install", "");
                waitFor(() -> Bridge.text(0).endsWith(LOADING));
                break;
            default:
                throw new IllegalArgumentException(mode);
        }
        System.out.println("started");
        System.out.flush();
        for (int i = 0; i < count; i++) {
            Bridge.finish(hash, "Expert", first + i);
            System.out.println("returned " + (first + i));
            System.out.flush();
            if (gap > 0 && i + 1 < count) {
                Thread.sleep(gap);
            }
        }
        Thread.sleep(600_000);
    }

    interface Condition {
        boolean holds();
    }

    private static void waitFor(Condition condition) throws InterruptedException {
        long end = System.nanoTime() + 60_000_000_000L;
        while (!condition.holds()) {
            if (System.nanoTime() > end) {
                throw new IllegalStateException("timed out: " + Bridge.text(0));
            }
            Thread.sleep(1);
        }
    }
}

package dev.velmorrow.quilora.standin;

import java.io.FileOutputStream;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;

/** Runs the stand-in service as a process until it is ended. */
public final class Main {
    private Main() {}

    /** The request log's time of day, always with its seconds ("18:33:00", not "18:33"). */
    static final java.time.format.DateTimeFormatter CLOCK =
        java.time.format.DateTimeFormatter.ofPattern("HH:mm:ss");

    private static void usage(String problem) {
        System.err.println("stand-in: " + problem);
        System.err.println("usage: --address A --keystore FILE --password P [--port 443]"
            + " [--http-port N] [--log FILE] [--demo [COUNT]] [--account TOKEN=NAME]..."
            + " [--confirm-after N] [--fail off|slow|500|401|drop|slow-download] [--quiet]"
            + " [--commands (read commands from standard input, stop at its end)]");
        System.exit(2);
    }

    public static void main(String[] args) throws Exception {
        String address = null;
        String keystore = null;
        String password = null;
        String logFile = null;
        int port = 443;
        int httpPort = -1;
        int demo = 0;
        int confirmAfter = -1;
        String fail = "off";
        boolean quiet = false;
        boolean commands = false;
        java.util.List<String> accounts = new java.util.ArrayList<>();
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            boolean hasValue = i + 1 < args.length && !args[i + 1].startsWith("--");
            switch (arg) {
                case "--address":
                    address = hasValue ? args[++i] : null;
                    break;
                case "--keystore":
                    keystore = hasValue ? args[++i] : null;
                    break;
                case "--password":
                    password = hasValue ? args[++i] : null;
                    break;
                case "--port":
                    port = Integer.parseInt(args[++i]);
                    break;
                case "--http-port":
                    httpPort = Integer.parseInt(args[++i]);
                    break;
                case "--log":
                    logFile = args[++i];
                    break;
                case "--demo":
                    demo = hasValue ? Integer.parseInt(args[++i]) : 36;
                    break;
                case "--account":
                    accounts.add(args[++i]);
                    break;
                case "--confirm-after":
                    confirmAfter = Integer.parseInt(args[++i]);
                    break;
                case "--fail":
                    fail = hasValue ? args[++i] : "";
                    break;
                case "--quiet":
                    quiet = true;
                    break;
                case "--commands":
                    commands = true;
                    break;
                default:
                    usage("unknown argument " + arg);
            }
        }
        if (address == null || keystore == null || password == null) {
            usage("--address, --keystore and --password are required");
        }
        StandIn standIn;
        try {
            standIn = StandIn.start(address, port, Path.of(keystore), password, httpPort);
        } catch (java.net.BindException e) {
            System.err.println("stand-in: cannot listen on " + address + ":" + port + " ("
                + e.getMessage() + "); is another server using it?");
            System.exit(3);
            return;
        }
        try {
            for (String account : accounts) {
                int eq = account.indexOf('=');
                if (eq <= 0) {
                    usage("--account takes TOKEN=NAME");
                }
                standIn.accounts.add(account.substring(0, eq), account.substring(eq + 1));
            }
            standIn.device.confirmAfterPolls = confirmAfter;
            if (!failureMode(standIn, fail)) {
                usage("--fail takes off, slow, 500, 401, drop or slow-download");
            }
            if (!quiet) {
                standIn.trace = line
                    -> {synchronized (System.out){
                        System.out.println(CLOCK.format(java.time.LocalTime.now()) + " " + line);
                System.out.flush();
            }
        };
    }
    if (demo > 0) {
        DemoMaps.fill(standIn, demo);
    }
    if (logFile != null) {
        standIn.logTo(new PrintWriter(
            new OutputStreamWriter(new FileOutputStream(logFile, true), StandardCharsets.UTF_8)));
    }
}
catch (Exception | Error e) {
    // The server already listens: stop it, or the process would linger.
    standIn.close();
    System.err.println("stand-in: could not start: " + e);
    System.exit(4);
}
System.out.println("ready https://" + StandIn.HOST + " on " + address + ":" + port
    + (httpPort >= 0
            ? " (connect page: http://" + address + ":" + standIn.plainPort() + "/connect/)"
            : ""));
System.out.flush();
if (commands) {
    commands(standIn);
} else {
    Thread.currentThread().join();
}
}

/**
 * Reads commands from standard input until it ends, then stops: "fail MODE" switches the
 * failure mode, "confirm CODE NAME" confirms a linking code as the connect page would.
 */
private static void commands(StandIn standIn) throws Exception {
    java.io.BufferedReader in = new java.io.BufferedReader(
        new java.io.InputStreamReader(System.in, StandardCharsets.UTF_8));
    for (String line; (line = in.readLine()) != null;) {
        String[] words = line.trim().split("\\s+", 3);
        String answer;
        if (words.length == 2 && words[0].equals("fail")) {
            answer = failureMode(standIn, words[1]) ? "failure mode " + words[1]
                                                    : "unknown failure mode";
        } else if (words.length >= 2 && words[0].equals("confirm")) {
            answer = standIn.device.confirm(words[1], words.length > 2 ? words[2] : "Player")
                ? "confirmed " + words[1]
                : "no live code " + words[1];
        } else if (words[0].isEmpty()) {
            continue;
        } else {
            answer = "commands: fail off|slow|500|401|drop|slow-download, confirm CODE [NAME]";
        }
        synchronized (System.out) {
            System.out.println(answer);
            System.out.flush();
        }
    }
    standIn.close();
}

/** How fast a map's archive comes in the "slow-download" mode, in bytes a second. */
static final long SLOW_DOWNLOAD_RATE = 200;

/**
 * Switches the failure mode of the service: "off", "slow" (the API answers after 4 s), "500",
 * "401", "drop" (the API's connections closed without an answer), or "slow-download" (the API
 * answers at once, maps' archives come at {@link #SLOW_DOWNLOAD_RATE}). Returns false for other
 * names.
 */
static boolean failureMode(StandIn standIn, String mode) {
    java.util.function.Function<Request, Reply> failure = null;
    long slowMillis = 0;
    long archiveRate = 0;
    switch (mode) {
        case "off":
            break;
        case "slow":
            slowMillis = 4000;
            break;
        case "500":
        case "401": {
            int status = Integer.parseInt(mode);
            failure = r -> Reply.json(status, "{\"error\":\"failure mode\"}");
            break;
        }
        case "drop":
            failure = r -> Reply.dropped();
            break;
        case "slow-download":
            archiveRate = SLOW_DOWNLOAD_RATE;
            break;
        default:
            return false;
    }
    standIn.failure = failure;
    standIn.slowMillis = slowMillis;
    standIn.archiveBytesPerSecond = archiveRate;
    return true;
}
}

package dev.velmorrow.quilora;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Runs {@link FinishChild} in a JVM of its own and kills it with SIGKILL right after its last
 * {@code finish} call has returned (plus an optional delay). Used by the kill test and by the
 * larger kill-point run under bench/.
 */
final class KillRun {
    /** The settings that make the child reach the stand-in service, copied from this JVM. */
    private static final String[] PASSED = {"jdk.net.hosts.file", "javax.net.ssl.trustStore",
        "javax.net.ssl.trustStorePassword", "javax.net.ssl.trustStoreType"};

    private KillRun() {}

    /**
     * Starts the child, waits until it reports {@code count} returned results, waits
     * {@code delayMicros} more, kills it and returns the scores it reported, in order.
     */
    static List<Integer> run(Path files, Path songs, String mode, String hash, int first, int count,
            long gapMillis, long delayMicros) throws Exception {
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
        command.add("-cp");
        command.add(String.join(File.pathSeparator,
                Path.of(FinishChild.class.getProtectionDomain().getCodeSource().getLocation().toURI())
                        .toString(),
                Client.JAR.toString(), Client.JSON.toString()));
        command.add(FinishChild.class.getName());
        for (Object arg : new Object[] {files, songs, mode, hash, first, count, gapMillis}) {
            command.add(String.valueOf(arg));
        }
        Process child = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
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
                throw new IllegalStateException("the child ended early (exit "
                        + child.waitFor() + ") after " + returned.size() + " results");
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

package dev.velmorrow.quilora;

import java.io.PrintWriter;
import java.io.StringWriter;
import java.util.ArrayList;
import java.util.Collection;
import java.util.List;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The one rule by which a failure reaches the screen or the log: no secret goes with it. Every
 * text made here has the secrets it was given (those of 8 characters or more) replaced, and
 * whatever follows "Bearer " up to the end of its line.
 */
final class Failures {
    /** What stands in for a secret. */
    static final String HIDDEN = "[hidden]";
    /** Shorter values are not secrets of ours; replacing them would garble the text. */
    static final int SECRET_MIN = 8;
    private static final String BEARER = "Bearer ";

    private Failures() {}

    /** {@code text} with every secret in {@code secrets} hidden. */
    static String scrub(String text, Collection<String> secrets) {
        if (text == null) {
            return null;
        }
        List<String> longestFirst = new ArrayList<>();
        for (String secret : secrets) {
            if (secret != null && secret.length() >= SECRET_MIN) {
                longestFirst.add(secret);
            }
        }
        // A secret that holds another is replaced whole.
        longestFirst.sort((a, b) -> b.length() - a.length());
        String scrubbed = text;
        for (String secret : longestFirst) {
            scrubbed = scrubbed.replace(secret, HIDDEN);
        }
        return hideBearer(scrubbed);
    }

    private static String hideBearer(String text) {
        StringBuilder out = new StringBuilder(text.length());
        int from = 0;
        while (true) {
            int at = text.indexOf(BEARER, from);
            if (at < 0) {
                return out.append(text, from, text.length()).toString();
            }
            int valueStart = at + BEARER.length();
            int lineEnd = text.indexOf('\n', valueStart);
            int end = lineEnd < 0 ? text.length() : lineEnd;
            out.append(text, from, valueStart).append(HIDDEN);
            from = end;
        }
    }

    /**
     * The whole chain of {@code failure} as one text (its message, causes, suppressed failures
     * and stack frames), scrubbed.
     */
    static String describe(Throwable failure, Collection<String> secrets) {
        StringWriter text = new StringWriter();
        try (PrintWriter out = new PrintWriter(text)) {
            failure.printStackTrace(out);
        } catch (RuntimeException e) {
            // A failure whose own text cannot be made: its kind is still worth the line.
            return failure.getClass().getName();
        }
        return scrub(text.toString(), secrets);
    }

    /** The failure's own message, scrubbed ("" when it has none). */
    static String message(Throwable failure, Collection<String> secrets) {
        String message = failure.getMessage();
        return message == null ? "" : scrub(message, secrets);
    }

    /** Writes {@code failure} to {@code log} as one scrubbed text, never the failure itself. */
    static void log(Logger log, String what, Throwable failure, Collection<String> secrets) {
        log.log(Level.WARNING, what + ": " + describe(failure, secrets));
    }
}

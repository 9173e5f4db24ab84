package dev.velmorrow.quilora;

import dev.velmorrow.quilora.standin.StandIn;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.regex.Pattern;
import org.junit.jupiter.api.extension.AfterAllCallback;
import org.junit.jupiter.api.extension.BeforeAllCallback;
import org.junit.jupiter.api.extension.ExtensionContext;

/**
 * Collects every record that the client writes to its log while a test class runs, and fails the
 * class when one holds a token or a code that the tests used: those the stand-in service handed
 * out, those a test named with {@link #secret}, or text of the stand-in's own forms. Registered
 * for every test class of the suite.
 */
public final class LogRecords implements BeforeAllCallback, AfterAllCallback {
    /** Tokens and codes of the stand-in's own forms, whichever JVM handed them out. */
    static final Pattern ISSUED_FORMS =
        Pattern.compile("tok-[0-9]+-[0-9a-f]+|dev-[0-9a-f]{6,}|\\b[A-Z2-9]{4}-[A-Z2-9]{4}\\b");

    private static final Set<String> named = ConcurrentHashMap.newKeySet();
    private static final List<LogRecord> records = new ArrayList<>();
    /** Held here: the log manager keeps its loggers only weakly. */
    private static final Logger clientLog = Logger.getLogger("QuiloraRuvud");
    private static final Handler collector = new Handler() {
        @Override
        public void publish(LogRecord record) {
            synchronized (records) {
                records.add(record);
            }
        }

        @Override
        public void flush() {}

        @Override
        public void close() {}
    };

    static {
        collector.setLevel(Level.ALL);
        clientLog.addHandler(collector);
    }

    /** A token or code that no record may hold. */
    static void secret(String text) {
        named.add(text);
    }

    /** The records written so far, in order. */
    static List<LogRecord> all() {
        synchronized (records) {
            return new ArrayList<>(records);
        }
    }

    /** A record as a reader of the log sees it: its message, then what it carries thrown. */
    static String text(LogRecord record) {
        StringWriter out = new StringWriter();
        out.append(record.getLevel().getName())
            .append(' ')
            .append(record.getLoggerName())
            .append(": ")
            .append(String.valueOf(record.getMessage()))
            .append('\n');
        if (record.getThrown() != null) {
            record.getThrown().printStackTrace(new PrintWriter(out));
        }
        return out.toString();
    }

    /** The first secret that {@code text} holds, or null. */
    static String leaked(String text) {
        for (String secret : StandIn.secretsIssued()) {
            if (text.contains(secret)) {
                return secret;
            }
        }
        for (String secret : named) {
            if (text.contains(secret)) {
                return secret;
            }
        }
        java.util.regex.Matcher form = ISSUED_FORMS.matcher(text);
        return form.find() ? form.group() : null;
    }

    @Override
    public void beforeAll(ExtensionContext context) {
        synchronized (records) {
            records.clear();
        }
    }

    @Override
    public void afterAll(ExtensionContext context) {
        for (LogRecord record : all()) {
            String text = text(record);
            String secret = leaked(text);
            if (secret != null) {
                throw new AssertionError("the client's log holds \"" + secret + "\":\n" + text);
            }
        }
    }
}

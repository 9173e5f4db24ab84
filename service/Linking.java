package dev.velmorrow.quilora;

import java.io.IOException;
import java.util.Arrays;
import java.util.List;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * Device linking: a code from the service, shown for the player to confirm, and the polling
 * steps that wait for the confirmation and hand the linked account to {@link Account}.
 */
final class Linking {
    static final int MIN_INTERVAL = 5;
    static final int MAX_INTERVAL = 30;
    static final long MAX_EXPIRY = 900;
    /** A confirmed linking whose token a request header cannot carry. */
    static final String BAD_TOKEN = "Сервис прислал недопустимый ключ доступа";
    /** A confirmed linking without the account's name. */
    static final String NO_NAME = "Сервис не прислал имя аккаунта";

    private final Worker io;
    private final Status status;
    private final Account account;
    /** The user code of the linking under way ("" when none). */
    private String loginCode = "";
    /** The device code of the linking under way ("" when none); a secret. */
    private String deviceCode = "";
    /** The verified confirmation address of the linking under way. */
    private String signingUri = "";
    /** Linking generation: a polling step of an older one does nothing. */
    private int pairing;

    Linking(Worker io, Status status, Account account) {
        this.io = io;
        this.status = status;
        this.account = account;
    }

    String loginCode() {
        return loginCode;
    }

    String signingUri() {
        return signingUri;
    }

    /** What no failure may show or log: the linking's codes. */
    List<String> secrets() {
        return Arrays.asList(deviceCode, loginCode);
    }

    // ---- Linking ----------------------------------------------------------------------------

    /** The work of the "link" action: asks for a device code and starts polling. */
    void link() throws Exception {
        if (!account.token().isEmpty()) {
            status.set("Аккаунт уже связан");
            return;
        }
        if (!loginCode.isEmpty()) {
            return;
        }
        JSONObject answer = Exchange.json("/api/game/device", Json.object(), "");
        String deviceCode = answer.getString("deviceCode");
        signingUri = Addresses.verifiedUri(answer.getString("verificationUri"));
        loginCode = answer.getString("userCode");
        this.deviceCode = deviceCode;
        status.set("Откройте ссылку на Quest или введите код на телефоне.");
        int generation = newGeneration();
        // Read as long so that a huge value is capped rather than cut to its low 32 bits.
        int interval = (int) Math.max(
            MIN_INTERVAL, Math.min(MAX_INTERVAL, answer.optLong("interval", MIN_INTERVAL)));
        // A value far below zero must not overflow the deadline: like 0, it expires at once.
        long expiresIn = Math.max(0, Math.min(MAX_EXPIRY, answer.optLong("expiresIn", 600)));
        long deadline = io.now() + expiresIn * 1_000_000_000L;
        poll(deviceCode, generation, interval, deadline);
    }

    /** Queues one polling step, due {@code interval} seconds from now. */
    private void poll(String deviceCode, int generation, int interval, long deadline) {
        io.submit(new Step(deviceCode, generation, interval, deadline), interval * 1000L);
    }

    /** One polling step, bound to its linking's values. */
    private final class Step implements Work {
        final String deviceCode;
        final int generation;
        final int interval;
        final long deadline;

        Step(String deviceCode, int generation, int interval, long deadline) {
            this.deviceCode = deviceCode;
            this.generation = generation;
            this.interval = interval;
            this.deadline = deadline;
        }

        @Override
        public void execute() throws Exception {
            step(deviceCode, generation, interval, deadline);
        }
    }

    /**
     * Starts a new linking generation. Steps of older ones would do nothing when due; they are
     * taken out of the queue now, so that they do not count against the action guard.
     */
    private int newGeneration() {
        int generation = ++pairing;
        io.drop(work -> work instanceof Step && ((Step) work).generation != generation);
        return generation;
    }

    private void step(String deviceCode, int generation, int interval, long deadline)
        throws Exception {
        if (generation != pairing) {
            return;
        }
        if (io.now() - deadline > 0) {
            clearCode();
            status.set("Срок кода истёк. Запросите новый.");
            return;
        }
        try {
            JSONObject answer =
                Exchange.json("/api/game/token", Json.object("deviceCode", deviceCode), "");
            if ("linked".equals(answer.optString("status"))) {
                JSONObject linked = Json.object("accessToken", Json.string(answer, "accessToken"),
                    "username", Json.string(answer, "username"));
                // Every request would carry the token in a header; and the account line and every
                // "linked" test read the name: a session without it would be linked and unlinked
                // at once. Neither notice quotes the answer.
                String token = linked.getString("accessToken");
                if (token.isEmpty() || !Exchange.headerSafe(token)) {
                    throw new JSONException(BAD_TOKEN);
                }
                if (linked.getString("username").isEmpty()) {
                    throw new JSONException(NO_NAME);
                }
                // A session the next start would not read would unlink the player then.
                if (!SessionFile.storable(linked)) {
                    throw new JSONException("The account answer is too large to keep");
                }
                account.replace(linked);
                clearCode();
                account.save();
                status.set("Аккаунт связан");
                return;
            }
        } catch (ApiError e) {
            if (e.code == 410 || e.code == 400 || e.code == 403) {
                clearCode();
                status.set("Код истёк или отклонён");
                return;
            }
        } catch (IOException e) {
            status.set("Ожидаем подтверждение, повторяем соединение…");
        } catch (JSONException | RuntimeException | Error e) {
            // A malformed answer (or one too deep to parse) ends this linking; clear the code so
            // that "link" works again.
            clearCode();
            throw e;
        }
        poll(deviceCode, generation, interval, deadline);
    }

    private void clearCode() {
        signingUri = "";
        loginCode = "";
        deviceCode = "";
    }

    /** Calls off the linking under way, if any (sign-out). */
    void cancel() {
        newGeneration();
        clearCode();
    }
}

package dev.velmorrow.quilora;

import java.io.IOException;
import org.json.JSONException;
import org.json.JSONObject;

/** Device linking, the account check and sign-out. */
final class Linking {
    static final int MIN_INTERVAL = 5;
    static final int MAX_INTERVAL = 30;
    static final long MAX_EXPIRY = 900;

    private Linking() {}

    /** The work of the "link" action: asks for a device code and starts polling. */
    static void link(Bridge b) throws Exception {
        if (!b.session.optString("accessToken").isEmpty()) {
            b.notice = "Аккаунт уже связан";
            return;
        }
        if (!b.loginCode.isEmpty()) {
            return;
        }
        JSONObject answer = Transport.json("/api/game/device", Transport.jsonObject(), "");
        String deviceCode = answer.getString("deviceCode");
        b.signingUri = Transport.verifiedUri(answer.getString("verificationUri"));
        b.loginCode = answer.getString("userCode");
        b.notice = "Откройте ссылку на Quest или введите код на телефоне.";
        int generation = newGeneration(b);
        // Read as long so that a huge value is capped rather than cut to its low 32 bits.
        int interval = (int) Math.max(MIN_INTERVAL,
                Math.min(MAX_INTERVAL, answer.optLong("interval", MIN_INTERVAL)));
        // A value far below zero must not overflow the deadline: like 0, it expires at once.
        long expiresIn = Math.max(0, Math.min(MAX_EXPIRY, answer.optLong("expiresIn", 600)));
        long deadline = b.io.now() + expiresIn * 1_000_000_000L;
        poll(b, deviceCode, generation, interval, deadline);
    }

    /** Queues one polling step, due {@code interval} seconds from now. */
    static void poll(Bridge b, String deviceCode, int generation, int interval, long deadline) {
        b.io.submit(new Step(b, deviceCode, generation, interval, deadline), interval * 1000L);
    }

    /** One polling step, bound to its linking's values. */
    private static final class Step implements Work {
        final Bridge b;
        final String deviceCode;
        final int generation;
        final int interval;
        final long deadline;

        Step(Bridge b, String deviceCode, int generation, int interval, long deadline) {
            this.b = b;
            this.deviceCode = deviceCode;
            this.generation = generation;
            this.interval = interval;
            this.deadline = deadline;
        }

        @Override
        public void execute() throws Exception {
            step(b, deviceCode, generation, interval, deadline);
        }
    }

    /**
     * Starts a new linking generation. Steps of older ones would do nothing when due; they are
     * taken out of the queue now, so that they do not count against the action guard.
     */
    private static int newGeneration(Bridge b) {
        int generation = ++b.pairing;
        b.io.drop(work -> work instanceof Step && ((Step) work).generation != generation);
        return generation;
    }

    private static void step(Bridge b, String deviceCode, int generation, int interval,
            long deadline) throws Exception {
        if (generation != b.pairing) {
            return;
        }
        if (b.io.now() - deadline > 0) {
            clearCode(b);
            b.notice = "Срок кода истёк. Запросите новый.";
            return;
        }
        try {
            JSONObject answer =
                    Transport.json("/api/game/token", Transport.jsonObject("deviceCode", deviceCode), "");
            if ("linked".equals(answer.optString("status"))) {
                JSONObject session = Transport.jsonObject("accessToken",
                        Transport.text(answer, "accessToken"), "username",
                        Transport.text(answer, "username"));
                // The account line and every "linked" test read these two: a session without
                // either would be linked and unlinked at once.
                for (String key : new String[] {"accessToken", "username"}) {
                    if (session.getString(key).isEmpty()) {
                        throw new JSONException("Value at " + key + " is empty");
                    }
                }
                // A session the next start would not read would unlink the player then.
                if (!Session.storable(session)) {
                    throw new JSONException("The account answer is too large to keep");
                }
                Session.replace(b, session);
                clearCode(b);
                Session.save(b);
                b.notice = "Аккаунт связан";
                return;
            }
        } catch (ApiError e) {
            if (e.code == 410 || e.code == 400 || e.code == 403) {
                clearCode(b);
                b.notice = "Код истёк или отклонён";
                return;
            }
        } catch (IOException e) {
            b.notice = "Ожидаем подтверждение, повторяем соединение…";
        } catch (JSONException | RuntimeException | Error e) {
            // A malformed answer (or one too deep to parse) ends this linking; clear the code so
            // that "link" works again.
            clearCode(b);
            throw e;
        }
        poll(b, deviceCode, generation, interval, deadline);
    }

    private static void clearCode(Bridge b) {
        b.signingUri = "";
        b.loginCode = "";
    }

    /** First step of "open": a token the service no longer accepts signs the player out. */
    static void checkAccount(Bridge b) throws Exception {
        String token = b.session.optString("accessToken");
        if (token.isEmpty()) {
            return;
        }
        try {
            Transport.json("/api/game/me", null, token);
        } catch (ApiError e) {
            if (e.code != 401) {
                throw e;
            }
            Session.signOut(b);
        }
    }

    /** The "logout" action: local sign-out first, then the service's. */
    static void logout(Bridge b) throws Exception {
        newGeneration(b);
        clearCode(b);
        String token = b.session.optString("accessToken");
        Session.replace(b, new JSONObject());
        Session.save(b);
        b.notice = "Аккаунт отвязан";
        b.render();
        if (!token.isEmpty()) {
            try {
                Transport.json("/api/game/logout", Transport.jsonObject(), token);
            } catch (IOException e) {
                b.notice = "Вы вышли на Quest. При необходимости отзовите доступ на сайте.";
            }
        }
    }
}

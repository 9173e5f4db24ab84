package dev.velmorrow.quilora.standin;

import java.security.SecureRandom;
import java.util.HashMap;
import java.util.Map;
import org.json.JSONException;
import org.json.JSONObject;

/** Device-code linking: codes handed out, polled, confirmed on the connect page or dead. */
public final class DeviceFlow {
    private static final String LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

    /** Answered as {@code interval}/{@code expiresIn}; a negative value leaves the member out. */
    public volatile int interval = 5;
    public volatile long expiresIn = 600;
    /** Confirm a code by itself after this many token requests (-1: only on the connect page). */
    public volatile int confirmAfterPolls = -1;
    /** The account that a code confirmed by itself links to. */
    public volatile String autoUser = "Ann";
    /** Prefix of the confirmation address; the user code follows it. */
    public volatile String verificationBase = "https://" + StandIn.HOST + "/connect/?code=";

    private final Accounts accounts;
    private final SecureRandom random = new SecureRandom();
    private final Map<String, Pending> byDevice = new HashMap<>();

    private static final class Pending {
        final String userCode;
        int polls;
        String user;
        boolean dead;

        Pending(String userCode) {
            this.userCode = userCode;
        }
    }

    DeviceFlow(Accounts accounts) {
        this.accounts = accounts;
    }

    synchronized Reply start() throws JSONException {
        String deviceCode = "dev-" + Long.toHexString(random.nextLong());
        StringBuilder user = new StringBuilder();
        for (int i = 0; i < 8; i++) {
            user.append(LETTERS.charAt(random.nextInt(LETTERS.length())));
            if (i == 3) {
                user.append('-');
            }
        }
        String userCode = user.toString();
        StandIn.issued(deviceCode);
        StandIn.issued(userCode);
        byDevice.put(deviceCode, new Pending(userCode));
        JSONObject answer = new JSONObject()
                                .put("deviceCode", deviceCode)
                                .put("userCode", userCode)
                                .put("verificationUri", verificationBase + userCode);
        if (interval >= 0) {
            answer.put("interval", interval);
        }
        if (expiresIn >= 0) {
            answer.put("expiresIn", expiresIn);
        }
        return Reply.json(answer.toString());
    }

    synchronized Reply token(String deviceCode) throws JSONException {
        Pending pending = byDevice.get(deviceCode);
        if (pending == null) {
            return Reply.json(400, "{\"error\":\"unknown device code\"}");
        }
        if (pending.dead) {
            return Reply.json(410, "{\"error\":\"expired\"}");
        }
        pending.polls++;
        if (pending.user == null && confirmAfterPolls >= 0 && pending.polls >= confirmAfterPolls) {
            pending.user = autoUser;
        }
        if (pending.user == null) {
            return Reply.json("{\"status\":\"pending\"}");
        }
        pending.dead = true;
        return Reply.json(new JSONObject()
                              .put("status", "linked")
                              .put("accessToken", accounts.issue(pending.user))
                              .put("username", pending.user)
                              .toString());
    }

    /** Confirms the code that the player typed; false when no live code matches. */
    public synchronized boolean confirm(String userCode, String username) {
        for (Pending pending : byDevice.values()) {
            if (!pending.dead && pending.userCode.equalsIgnoreCase(userCode.trim())) {
                pending.user = username;
                return true;
            }
        }
        return false;
    }

    /** The connect page: a form to type the code and a name, and its answer. */
    Reply page(String method, Map<String, String> query, Request request) {
        String message = "";
        String code = query.getOrDefault("code", "");
        if (method.equals("POST")) {
            Map<String, String> form = Forms.form(request.text());
            code = form.getOrDefault("code", "");
            String name = form.getOrDefault("username", "").trim();
            if (name.isEmpty()) {
                name = "Player";
            }
            message = confirm(code, name)
                ? "Linked to " + escape(name) + ". You can return to the game."
                : "No such code, or it has expired.";
        }
        String html =
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Connect a headset</title>"
            + "</head><body><h1>Connect a headset</h1><p>" + message + "</p>"
            + "<form method=\"post\" action=\"/connect/\"><label>Code <input name=\"code\" value=\""
            + escape(code)
            + "\"></label> <label>Your name <input name=\"username\" value=\"Player\">"
            + "</label> <button type=\"submit\">Confirm</button></form></body></html>";
        Reply reply = Reply.bytes(200, html.getBytes(java.nio.charset.StandardCharsets.UTF_8));
        reply.headers.put("Content-Type", "text/html; charset=utf-8");
        return reply;
    }

    private static String escape(String text) {
        return text.replace("&", "&amp;")
            .replace("<", "&lt;")
            .replace(">", "&gt;")
            .replace("\"", "&quot;");
    }
}

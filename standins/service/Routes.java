package dev.velmorrow.quilora.standin;

import java.util.HashMap;
import java.util.Map;
import org.json.JSONObject;

/**
 * The service's endpoints answered from in-memory models: catalogue, accounts, device
 * linking, leaderboards and archives.
 */
final class Routes {
    final Catalogue catalogue = new Catalogue();
    final Accounts accounts = new Accounts();
    final DeviceFlow device = new DeviceFlow(accounts);
    final Boards boards = new Boards();
    /** Archive bodies by download path. */
    final Map<String, Reply> archives = new HashMap<>();

    /** Whether {@code request} asks for an archive's download path. */
    boolean isArchive(Request request) {
        synchronized (archives) {
            return request.method.equals("GET") && archives.containsKey(request.route());
        }
    }

    Reply answer(Request request) throws Exception {
        String route = request.route();
        Map<String, String> query = Forms.query(request.path);
        String method = request.method;
        if (method.equals("GET") && route.equals("/api/levels")) {
            return Reply.json(catalogue
                                  .page(query.getOrDefault("q", ""),
                                      Integer.parseInt(query.getOrDefault("offset", "0")),
                                      Integer.parseInt(query.getOrDefault("limit", "16")))
                                  .toString());
        }
        if (method.equals("GET") && route.startsWith("/api/levels/")
            && route.endsWith("/leaderboard")) {
            String id = Forms.decode(
                route.substring("/api/levels/".length(), route.length() - "/leaderboard".length()));
            return Reply.json(boards.board(id, query.getOrDefault("difficulty", "")).toString());
        }
        if (method.equals("GET") && route.startsWith("/api/game/levels/")) {
            JSONObject level =
                catalogue.byHash(Forms.decode(route.substring("/api/game/levels/".length())));
            return level == null ? Reply.json(404, "{\"error\":\"unknown level\"}")
                                 : Reply.json(new JSONObject()
                                                  .put("id", level.get("id"))
                                                  .put("hash", level.get("hash"))
                                                  .toString());
        }
        if (method.equals("POST") && route.equals("/api/game/scores")) {
            String user = accounts.user(request.token());
            if (user == null) {
                return Reply.json(401, "{\"error\":\"unauthorized\"}");
            }
            JSONObject entry = new JSONObject(request.text());
            JSONObject level = catalogue.byHash(entry.getString("hash"));
            if (level == null) {
                return Reply.json(404, "{\"error\":\"unknown level\"}");
            }
            return Reply.json(boards
                                  .submit(level.get("id").toString(), entry.getString("difficulty"),
                                      user, entry.getInt("score"))
                                  .toString());
        }
        if (method.equals("POST") && route.equals("/api/game/device")) {
            return device.start();
        }
        if (method.equals("POST") && route.equals("/api/game/token")) {
            return device.token(new JSONObject(request.text()).optString("deviceCode"));
        }
        if (method.equals("GET") && route.equals("/api/game/me")) {
            String user = accounts.user(request.token());
            return user == null ? Reply.json(401, "{\"error\":\"unauthorized\"}")
                                : Reply.json(new JSONObject().put("username", user).toString());
        }
        if (method.equals("POST") && route.equals("/api/game/logout")) {
            return accounts.revoke(request.token())
                ? Reply.json("{}")
                : Reply.json(401, "{\"error\":\"unauthorized\"}");
        }
        if (route.equals("/connect/") || route.equals("/connect")) {
            return device.page(method, query, request);
        }
        Reply archive;
        synchronized (archives) {
            archive = archives.get(route);
        }
        if (method.equals("GET") && archive != null) {
            return archive;
        }
        return Reply.json(404, "{\"error\":\"not found\"}");
    }
}

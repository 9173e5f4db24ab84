package dev.velmorrow.quilora.standin;

import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;

/** Query strings and form bodies of requests. */
final class Forms {
    private Forms() {}

    static Map<String, String> query(String path) {
        Map<String, String> values = new HashMap<>();
        int q = path.indexOf('?');
        if (q < 0) {
            return values;
        }
        return form(path.substring(q + 1));
    }

    static Map<String, String> form(String text) {
        Map<String, String> values = new HashMap<>();
        for (String pair : text.split("&")) {
            if (pair.isEmpty()) {
                continue;
            }
            int eq = pair.indexOf('=');
            String key = eq < 0 ? pair : pair.substring(0, eq);
            values.put(decode(key), eq < 0 ? "" : decode(pair.substring(eq + 1)));
        }
        return values;
    }

    static String decode(String text) {
        return URLDecoder.decode(text, StandardCharsets.UTF_8);
    }
}

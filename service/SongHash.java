package dev.velmorrow.quilora;

import java.util.Locale;

/**
 * The song hash that names a map: 40 hexadecimal digits, in either case. The catalogue installs
 * and looks maps up by it, in lower case (the installed folder's name ends with it), and the
 * score queue takes only results for a map named by one.
 */
final class SongHash {
    private static final int LENGTH = 40;

    private SongHash() {}

    /** Whether {@code hash} has a song hash's form: 40 hexadecimal digits, either case. */
    static boolean valid(String hash) {
        if (hash == null || hash.length() != LENGTH) {
            return false;
        }
        for (int i = 0; i < hash.length(); i++) {
            char c = hash.charAt(i);
            if (!(c >= '0' && c <= '9' || c >= 'a' && c <= 'f' || c >= 'A' && c <= 'F')) {
                return false;
            }
        }
        return true;
    }

    /**
     * {@code hash} in lower case whatever the device's language, the form a map is installed and
     * looked up by; null when it has no song hash's form.
     */
    static String key(String hash) {
        return valid(hash) ? hash.toLowerCase(Locale.ROOT) : null;
    }
}

package dev.velmorrow.quilora;

import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;

/** SHA-1 digests and their lower-case hexadecimal form. */
final class Digests {
    private static final char[] HEX = "0123456789abcdef".toCharArray();

    private Digests() {}

    /** A new SHA-1 digest. */
    static MessageDigest sha1() {
        try {
            return MessageDigest.getInstance("SHA-1");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The SHA-1 of {@code bytes} as 40 lower-case hexadecimal digits. */
    static String sha1Hex(byte[] bytes) {
        return hex(sha1().digest(bytes));
    }

    /** {@code bytes} as lower-case hexadecimal digits, two per byte in order. */
    static String hex(byte[] bytes) {
        char[] out = new char[bytes.length * 2];
        for (int i = 0; i < bytes.length; i++) {
            out[2 * i] = HEX[(bytes[i] >> 4) & 0xf];
            out[2 * i + 1] = HEX[bytes[i] & 0xf];
        }
        return new String(out);
    }
}

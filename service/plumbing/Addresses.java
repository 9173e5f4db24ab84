package dev.velmorrow.quilora;

import java.io.IOException;
import java.io.UnsupportedEncodingException;
import java.net.URI;
import java.net.URISyntaxException;
import java.net.URLEncoder;

/** Addresses: the encoding of a request's variable parts, and the check of a handed-out link. */
final class Addresses {
    /** The origin's host. */
    static final String HOST = BuildConfig.ORIGIN.substring("https://".length());
    static final String BAD_LINK = "Некорректная ссылка входа";

    private Addresses() {}

    /** Form-URL encoding of the UTF-8 bytes of {@code value}. */
    static String formEncode(String value) {
        try {
            return URLEncoder.encode(value, "UTF-8");
        } catch (UnsupportedEncodingException e) {
            throw new AssertionError(e);
        }
    }

    /**
     * Accepts an address handed out by the service only when it is https on the origin's own host,
     * with no port and no user information; returns its ASCII form.
     */
    static String verifiedUri(String address) throws IOException, URISyntaxException {
        URI uri;
        try {
            uri = new URI(address);
        } catch (URISyntaxException e) {
            // The address carries the linking's code: the message keeps what and where, not it.
            throw new URISyntaxException("", e.getReason(), e.getIndex());
        }
        String authority = uri.getRawAuthority();
        boolean accepted = "https".equalsIgnoreCase(uri.getScheme()) && authority != null
            && authority.equalsIgnoreCase(HOST) && HOST.equalsIgnoreCase(uri.getHost())
            && uri.getPort() == -1 && uri.getRawUserInfo() == null;
        if (!accepted) {
            throw new IOException(BAD_LINK);
        }
        return uri.toASCIIString();
    }
}

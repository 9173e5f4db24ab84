package dev.velmorrow.quilora;

import java.io.IOException;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.InetAddress;
import java.net.Socket;
import javax.net.ssl.HttpsURLConnection;
import javax.net.ssl.SSLSocketFactory;

/**
 * The body of a GET of a file on the origin that goes on where it stopped: when a read fails (a
 * reset, a time-out, the stall rule) or the body ends before its declared length, after some
 * bytes arrived, the rest is asked for at once with a range request. It goes on only from an
 * answer that is that range of the same file: 206, a Content-Range that starts where the body
 * stopped and has the first answer's total, and the first answer's validator. Anything else ends
 * the body as the failure did. A file without a declared length or a strong validator is read
 * once, as any body.
 *
 * <p>Bodies are read over connections of their own ({@link #SOCKETS}): a body takes no idle
 * connection of the client's other requests, which would then each pay a new connection's
 * handshakes while the body downloads, and a body's end closes none of theirs.
 */
final class ResumingBody extends InputStream {
    /** The most range requests one body makes, each after new bytes arrived. */
    static final int MAX_RESUMES = 3;
    /** The bytes counted are the file's own: no compression that the client would undo. */
    private static final String[] IDENTITY = {"Accept-Encoding", "identity"};
    /** A first answer in an encoding that the client does not undo. */
    static final String ENCODED = "Сервис прислал архив в неподдерживаемой кодировке";
    /** The socket factory that keys the bodies' connections apart from all other requests'. */
    static final SSLSocketFactory SOCKETS = new OwnSockets();

    private final String path;
    /** The length the first answer declared (-1: none). */
    final long declared;
    /** The header that carries the validator ("ETag" or "Last-Modified"), or null. */
    private final String validatorHeader;
    private final String validator;
    private HttpURLConnection connection;
    private InputStream in;
    /** Bytes delivered so far, over every answer. */
    private long position;
    /** Bytes delivered by the current answer. */
    private long fromThisAnswer;
    private int resumes;

    private ResumingBody(String path, HttpURLConnection connection) throws IOException {
        this.path = path;
        this.connection = connection;
        declared = connection.getContentLengthLong();
        String etag = connection.getHeaderField("ETag");
        String lastModified = connection.getHeaderField("Last-Modified");
        if (etag != null && !etag.startsWith("W/")) {
            validatorHeader = "ETag";
            validator = etag;
        } else if (lastModified != null) {
            validatorHeader = "Last-Modified";
            validator = lastModified;
        } else {
            validatorHeader = null;
            validator = null;
        }
        in = Exchange.body(connection);
    }

    /** Requests {@code path} and returns its body; a failed request fails here. */
    static ResumingBody open(String path) throws IOException {
        HttpURLConnection connection = Exchange.request(SOCKETS, path, null, "", IDENTITY);
        try {
            if (!identity(connection)) {
                throw new IOException(ENCODED);
            }
            return new ResumingBody(path, connection);
        } catch (IOException | RuntimeException e) {
            connection.disconnect();
            throw e;
        }
    }

    @Override
    public int read() throws IOException {
        byte[] one = new byte[1];
        int n;
        while ((n = read(one, 0, 1)) == 0) {
            // A read of one byte returns one or none.
        }
        return n < 0 ? -1 : one[0] & 0xff;
    }

    @Override
    public int read(byte[] buffer, int offset, int length) throws IOException {
        while (true) {
            IOException failure;
            try {
                int n = in.read(buffer, offset, length);
                if (n > 0) {
                    position += n;
                    fromThisAnswer += n;
                    return n;
                }
                if (n == 0 || declared < 0 || position >= declared) {
                    return n;
                }
                // Ended before its declared length: a cut the platform's client lets pass.
                failure = null;
            } catch (IOException e) {
                failure = e;
            }
            if (!resume()) {
                // The body ended here: nothing more is asked for, whatever reads follow.
                resumes = MAX_RESUMES;
                if (failure == null) {
                    return -1;
                }
                throw failure;
            }
        }
    }

    /** Asks for the rest of the file; true when an answer to read on is in place. */
    private boolean resume() {
        if (validator == null || declared < 0 || resumes >= MAX_RESUMES || fromThisAnswer == 0) {
            return false;
        }
        resumes++;
        // The answer that failed is torn down, not read to its end.
        connection.disconnect();
        HttpURLConnection next;
        try {
            next = Exchange.request(SOCKETS, path, null, "", IDENTITY[0], IDENTITY[1], "Range",
                "bytes=" + position + "-", "If-Range", validator);
        } catch (IOException e) {
            return false;
        }
        try {
            if (next.getResponseCode() == 206 && contentRange(next.getHeaderField("Content-Range"))
                && validator.equals(next.getHeaderField(validatorHeader)) && identity(next)) {
                connection = next;
                in = Exchange.body(next);
                fromThisAnswer = 0;
                return true;
            }
        } catch (IOException e) {
            // As any other answer that is not the rest of the file.
        }
        next.disconnect();
        return false;
    }

    /**
     * Whether the answer's bytes are the file's own: no Content-Encoding, or only "identity".
     * Anything else (gzip, a list of codings) would feed encoded bytes to the archive reader.
     */
    private static boolean identity(HttpURLConnection answer) {
        String encoding = answer.getHeaderField("Content-Encoding");
        if (encoding == null) {
            return true;
        }
        for (String coding : encoding.split(",", -1)) {
            if (!coding.trim().equalsIgnoreCase("identity")) {
                return false;
            }
        }
        return true;
    }

    /** Whether {@code range} is the rest of the file from {@link #position}: "bytes N-E/T". */
    private boolean contentRange(String range) {
        String expected = "bytes " + position + "-" + (declared - 1) + "/" + declared;
        return expected.equals(range);
    }

    @Override
    public void close() throws IOException {
        try {
            in.close();
        } finally {
            connection.disconnect();
        }
    }

    /**
     * The platform's default TLS sockets (its trust, its protocols), made by a factory object of
     * their own: the platform's HTTP client pools idle connections by the factory's identity.
     */
    private static final class OwnSockets extends SSLSocketFactory {
        private static SSLSocketFactory platform() {
            return HttpsURLConnection.getDefaultSSLSocketFactory();
        }

        @Override
        public String[] getDefaultCipherSuites() {
            return platform().getDefaultCipherSuites();
        }

        @Override
        public String[] getSupportedCipherSuites() {
            return platform().getSupportedCipherSuites();
        }

        @Override
        public Socket createSocket() throws IOException {
            return platform().createSocket();
        }

        @Override
        public Socket createSocket(Socket socket, String host, int port, boolean autoClose)
            throws IOException {
            return platform().createSocket(socket, host, port, autoClose);
        }

        @Override
        public Socket createSocket(String host, int port) throws IOException {
            return platform().createSocket(host, port);
        }

        @Override
        public Socket createSocket(String host, int port, InetAddress localHost, int localPort)
            throws IOException {
            return platform().createSocket(host, port, localHost, localPort);
        }

        @Override
        public Socket createSocket(InetAddress host, int port) throws IOException {
            return platform().createSocket(host, port);
        }

        @Override
        public Socket createSocket(InetAddress address, int port, InetAddress localAddress,
            int localPort) throws IOException {
            return platform().createSocket(address, port, localAddress, localPort);
        }
    }
}

package dev.velmorrow.quilora;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;

/** Validates a map archive stream and installs it into the custom-levels folder. */
final class MapArchive {
    /** Largest archive download; largest single extracted file that is not a .dat file. */
    static final long COMPRESSED_LIMIT = 100663296L;
    /** Largest sum of all extracted files of one archive. */
    static final long EXPANDED_LIMIT = 134217728L;
    /** Largest .dat file, extracted or hashed. */
    static final long MAP_LIMIT = 12582912L;

    static final String TOO_LARGE = "Архив превышает ограничение размера";

    private MapArchive() {}

    /**
     * Copies {@code in} to {@code out} until its end and returns the byte count. Fails as soon as
     * more than {@code limit} bytes have arrived, before writing the block that crossed it.
     */
    static long copy(InputStream in, OutputStream out, long limit) throws IOException {
        byte[] buffer = new byte[32768];
        long count = 0;
        for (int n; (n = in.read(buffer)) != -1;) {
            count += n;
            if (count > limit) {
                throw new IOException(TOO_LARGE);
            }
            out.write(buffer, 0, n);
        }
        return count;
    }
}

package dev.velmorrow.quilora;

import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.zip.CRC32;
import java.util.zip.DataFormatException;
import java.util.zip.Inflater;
import java.util.zip.ZipException;

/**
 * Reads a ZIP archive front to back as its local entries arrive, without the central directory:
 * {@link #next} moves to the next entry, and the stream's reads then deliver that entry's data
 * until it ends, its CRC-32 and sizes checked. Stored and deflated entries are read, with or
 * without a data descriptor after the data, with ZIP64 sizes in the local extra field or in the
 * descriptor; names are UTF-8 whatever the entry's flags say.
 *
 * <p>The size of a stored entry followed by a descriptor is known only at its end: the data is
 * delivered up to a candidate descriptor (its signature, then a CRC-32 and sizes that agree with
 * the bytes before it); a candidate that disagrees is part of the data. Memory stays bounded by
 * one window of {@link #WINDOW} bytes, the inflater's and an entry's name and extra field, whatever
 * the entries' sizes.
 */
final class ZipStream extends InputStream {
    /*
     * What the reader reads of an archive, every field little-endian. The local file header,
     * before each entry's data:
     *
     *   offset  size  field
     *        0     4  signature 0x04034b50 (LOCAL)
     *        4     2  version needed to extract
     *        6     2  general-purpose flags (FLAG_*)
     *        8     2  compression method (STORED, DEFLATED; AES for an AES-encrypted entry)
     *       10     4  modification time and date
     *       14     4  CRC-32 of the data
     *       18     4  compressed size (0xffffffff: see the ZIP64 extra field)
     *       22     4  size (0xffffffff: see the ZIP64 extra field)
     *       26     2  name length N
     *       28     2  extra field length M
     *       30     N  name
     *   30 + N     M  extra field: blocks of an id (2), a length L (2) and L bytes of data; the
     *                 ZIP64 block (id 0x0001) holds the size (8) and then the compressed size (8),
     *                 or only those that overflowed, in that order
     *
     * The data descriptor, after the data of an entry with FLAG_DESCRIPTOR:
     *
     *   offset  size  field
     *        0     4  signature 0x08074b50 (DESCRIPTOR), which some writers leave out
     *        4     4  CRC-32 of the data
     *        8     W  compressed size, W = 4, or 8 after a header with a ZIP64 block
     *    8 + W     W  size
     *
     * The offsets of a descriptor's fields below are counted from after its signature.
     */
    private static final int LOCAL = 0x04034b50;
    private static final int CENTRAL = 0x02014b50;
    private static final int END = 0x06054b50;
    private static final int END64 = 0x06064b50;
    private static final int DESCRIPTOR = 0x08074b50;
    /** The marker a writer of split archives may put before the first entry. */
    private static final int SPLIT = 0x30304b50;
    /** Every signature's length. */
    private static final int SIGNATURE = 4;

    /** The local header's fields. */
    private static final int LOCAL_FLAGS = 6;
    private static final int LOCAL_METHOD = 8;
    private static final int LOCAL_CRC = 14;
    private static final int LOCAL_COMPRESSED = 18;
    private static final int LOCAL_SIZE = 22;
    private static final int LOCAL_NAME_LENGTH = 26;
    private static final int LOCAL_EXTRA_LENGTH = 28;
    /** The fixed part of a local header; the name and the extra field follow. */
    private static final int LOCAL_HEADER = 30;
    /** General-purpose flags: encrypted; data descriptor; strong encryption; masked header. */
    private static final int FLAG_ENCRYPTED = 0x0001;
    private static final int FLAG_DESCRIPTOR = 0x0008;
    private static final int FLAG_STRONG = 0x0040;
    private static final int FLAG_MASKED = 0x2000;
    /** Compression methods. */
    private static final int STORED = 0;
    private static final int DEFLATED = 8;
    private static final int AES = 99;
    /** A 32-bit size whose value is in the ZIP64 extra field. */
    private static final long MAGIC32 = 0xffffffffL;
    /** A block of the extra field: its id and its data's length, then the data. */
    private static final int EXTRA_ID = 0;
    private static final int EXTRA_LENGTH = 2;
    private static final int EXTRA_BLOCK_HEADER = 4;
    private static final int ZIP64_EXTRA = 0x0001;
    /** The ZIP64 block's data, when it holds both sizes. */
    private static final int ZIP64_SIZE = 0;
    private static final int ZIP64_COMPRESSED = 8;

    /** The data descriptor's fields, after its signature. */
    private static final int DESCRIPTOR_CRC = 0;
    /** The compressed size; the size follows it, of the same width. */
    private static final int DESCRIPTOR_COMPRESSED = 4;

    /** A stream that ends inside an entry or where another entry header should follow. */
    static final String TRUNCATED = "Unexpected end of ZIP stream";
    /** An entry compressed by a method other than stored or deflated. */
    static final String UNSUPPORTED_METHOD = "Архив сжат неподдерживаемым методом";
    /** An encrypted entry, by either the traditional or the AES scheme. */
    static final String ENCRYPTED = "Архив зашифрован";

    /** The most the reader takes from the stream ahead of what it has used. */
    static final int WINDOW = 65536;

    /** Longest descriptor (signature, CRC-32, two 8-byte sizes) and the signature after it. */
    private static final int DESCRIPTOR_PEEK = descriptorLength(SIGNATURE, 8) + SIGNATURE;
    /** Descriptor size widths in the order tried: after a ZIP64 header, and after another. */
    private static final int[] WIDE_FIRST = {8, 4};
    private static final int[] NARROW_FIRST = {4, 8};
    /** Longest span before a candidate over which its CRC-32 is carried by table. */
    private static final int CARRIED_SPAN = 64;
    private static final int[] CRC0 = crcTable(0);
    private static final int[] CRC1 = crcTable(1);
    private static final int[] CRC2 = crcTable(2);
    private static final int[] CRC3 = crcTable(3);

    /** One local entry, as its header describes it. */
    static final class Entry {
        /** The name decoded as UTF-8; null when its bytes are not UTF-8. */
        final String name;
        final int method;
        final int flags;
        /** Whether the header carries a ZIP64 extra field (8-byte descriptor sizes expected). */
        final boolean zip64;
        /** CRC-32 and sizes from the header; meaningless when a descriptor follows the data. */
        final long crc;
        final long compressedSize;
        final long size;

        Entry(String name, int method, int flags, boolean zip64, long crc, long compressedSize,
            long size) {
            this.name = name;
            this.method = method;
            this.flags = flags;
            this.zip64 = zip64;
            this.crc = crc;
            this.compressedSize = compressedSize;
            this.size = size;
        }

        boolean hasDescriptor() {
            return (flags & FLAG_DESCRIPTOR) != 0;
        }
    }

    private final InputStream in;
    /** Bytes taken from {@code in} and not yet used lie between {@code pos} and {@code lim}. */
    private final byte[] window = new byte[WINDOW];
    /** The window, for reading four bytes of it as one little-endian int. */
    private final ByteBuffer words = ByteBuffer.wrap(window).order(ByteOrder.LITTLE_ENDIAN);
    private int pos;
    private int lim;
    private final Inflater inflater = new Inflater(true);
    private final CRC32 crc = new CRC32();
    private boolean started;
    /** The central directory (or the end) was reached: no more entries. */
    private boolean ended;
    private Entry entry;
    /** The current entry's data has been read to its end and checked. */
    private boolean entryDone;
    /** Bytes of the current entry delivered. */
    private long delivered;
    /**
     * Set by the first candidate descriptor of a stored entry that agreed in its sizes but not its
     * CRC-32, or the other way round (one that another header follows): the entry's failure if no
     * descriptor agrees before the stream ends.
     */
    private String mismatch;
    private byte[] skipBuffer;

    ZipStream(InputStream in) {
        this.in = in;
    }

    /**
     * Moves to the next entry, skipping what is left of the current one, and returns it; null at
     * the central directory. Fails on an encrypted entry, on one of another method, on a header
     * that is not a local entry's, and with {@link #TRUNCATED} when the stream ends first.
     */
    Entry next() throws IOException {
        if (entry != null && !entryDone) {
            skipEntry();
        }
        entry = null;
        if (ended) {
            return null;
        }
        require(SIGNATURE);
        int signature = int32(pos);
        if (!started && (signature == DESCRIPTOR || signature == SPLIT)) {
            pos += SIGNATURE;
            require(SIGNATURE);
            signature = int32(pos);
        }
        started = true;
        if (signature == CENTRAL || signature == END || signature == END64) {
            ended = true;
            return null;
        }
        if (signature != LOCAL) {
            throw new ZipException("invalid ZIP entry header");
        }
        require(LOCAL_HEADER);
        int flags = int16(pos + LOCAL_FLAGS);
        int method = int16(pos + LOCAL_METHOD);
        long headerCrc = uint32(pos + LOCAL_CRC);
        long compressed = uint32(pos + LOCAL_COMPRESSED);
        long size = uint32(pos + LOCAL_SIZE);
        int nameLength = int16(pos + LOCAL_NAME_LENGTH);
        int extraLength = int16(pos + LOCAL_EXTRA_LENGTH);
        pos += LOCAL_HEADER;
        byte[] name = take(nameLength);
        byte[] extra = take(extraLength);

        if ((flags & (FLAG_ENCRYPTED | FLAG_STRONG | FLAG_MASKED)) != 0 || method == AES) {
            throw new ZipException(ENCRYPTED);
        }
        if (method != STORED && method != DEFLATED) {
            throw new ZipException(UNSUPPORTED_METHOD);
        }
        byte[] zip64 = extraField(extra, ZIP64_EXTRA);
        boolean descriptor = (flags & FLAG_DESCRIPTOR) != 0;
        if (!descriptor && (size == MAGIC32 || compressed == MAGIC32)) {
            long[] sizes = zip64Sizes(zip64, size, compressed);
            size = sizes[0];
            compressed = sizes[1];
        }
        if (!descriptor && method == STORED && compressed != size) {
            throw compressedSizeMismatch(size, compressed);
        }
        entry = new Entry(utf8(name), method, flags, zip64 != null, headerCrc, compressed, size);
        entryDone = false;
        delivered = 0;
        mismatch = null;
        crc.reset();
        inflater.reset();
        return entry;
    }

    @Override
    public int read() throws IOException {
        byte[] one = new byte[1];
        int n = read(one, 0, 1);
        return n < 0 ? -1 : one[0] & 0xff;
    }

    /** Reads the current entry's data; -1 at its end, after its CRC-32 and sizes are checked. */
    @Override
    public int read(byte[] b, int off, int len) throws IOException {
        if (off < 0 || len < 0 || len > b.length - off) {
            throw new IndexOutOfBoundsException();
        }
        if (entry == null || entryDone) {
            return -1;
        }
        if (len == 0) {
            return 0;
        }
        if (entry.method == STORED && entry.hasDescriptor()) {
            // Checks candidate descriptors inside the read: keeps the count and CRC-32 itself.
            return scanStored(b, off, len);
        }
        int n = entry.method == DEFLATED ? inflate(b, off, len) : readStored(b, off, len);
        if (n > 0) {
            crc.update(b, off, n);
            delivered += n;
        }
        return n;
    }

    /** Closes the archive stream beneath and frees the inflater. */
    @Override
    public void close() throws IOException {
        inflater.end();
        in.close();
    }

    /** A stored entry of known size: exactly that many bytes, then its CRC-32 is checked. */
    private int readStored(byte[] b, int off, int len) throws IOException {
        long left = entry.size - delivered;
        if (left == 0) {
            checkCrc(entry.crc);
            entryDone = true;
            return -1;
        }
        if (pos == lim && !fill()) {
            throw truncated();
        }
        int n = (int) Math.min(Math.min(len, lim - pos), left);
        System.arraycopy(window, pos, b, off, n);
        pos += n;
        return n;
    }

    /**
     * A stored entry whose size the descriptor after it gives: ends at the first candidate
     * descriptor (its signature, then a CRC-32 and sizes) that agrees with everything before it.
     * A candidate that disagrees is data, and the read goes on past it: one read delivers every
     * byte up to {@code len} that can no longer start a descriptor, keeping back only the last
     * three bytes of the window, which may begin a signature that the next bytes complete.
     *
     * <p>Only a candidate whose sizes agree with the data before it can end the entry, and only
     * one that another header follows can tell how the entry disagrees: those are checked against
     * the CRC-32 of exactly the bytes before them, every other one is data whatever its CRC-32
     * says. The data of a pass over the window is copied and added to {@link #crc} once, at the
     * pass's end; up to a checked candidate, the sum is carried from the last one by
     * {@link #crcOver} when that is a few bytes back, or {@link #crc} is brought there first.
     */
    private int scanStored(byte[] b, int off, int len) throws IOException {
        if (lim - pos < 4 && !ensure(4)) {
            throw cutInScan();
        }
        int done = 0;
        boolean streamEnded = false;
        while (true) {
            int start = pos;
            // crc covers the entry up to summed, sum up to carried.
            int summed = pos;
            int carried = pos;
            int sum = (int) crc.getValue();
            int stop = lim - 3 - pos > len - done ? pos + (len - done) : lim - 3;
            int length = -1;
            boolean wanting = false;
            int candidate = int32(pos) == DESCRIPTOR ? pos : findDescriptor(pos + 1, stop);
            while (candidate >= 0) {
                pos = candidate;
                if (lim - pos < DESCRIPTOR_PEEK && !streamEnded) {
                    wanting = true; // the rest of this candidate is still to come
                    break;
                }
                long size = delivered + (pos - start);
                if (mayEnd(pos, size)) {
                    if (pos - carried > CARRIED_SPAN) {
                        crc.update(window, summed, pos - summed);
                        summed = pos;
                        sum = (int) crc.getValue();
                    } else {
                        sum = crcOver(sum, carried, pos);
                    }
                    carried = pos;
                    length = descriptorAt(true, size, size, sum & MAGIC32);
                    if (length > 0) {
                        break;
                    }
                }
                // No signature starts inside another.
                candidate = findDescriptor(pos + SIGNATURE, stop);
            }
            if (candidate < 0) {
                pos = stop;
            }
            int n = pos - start;
            System.arraycopy(window, start, b, off + done, n);
            crc.update(window, summed, pos - summed);
            delivered += n;
            done += n;
            if (length > 0) {
                pos += length;
                entryDone = true;
                return done > 0 ? done : -1;
            }
            if (!wanting || done == len) {
                return done;
            }
            streamEnded = !ensure(DESCRIPTOR_PEEK);
        }
    }

    /**
     * Whether the candidate at {@code pos}, after {@code size} bytes of a stored entry, can end the
     * entry or tell how it disagrees: in every form the compressed size's low half follows the
     * signature and CRC-32, and a descriptor with 4- or 8-byte sizes takes 16 or 24 bytes, after
     * which a header may follow. Near the end of the stream, whatever is there is checked.
     */
    private boolean mayEnd(int pos, long size) {
        return lim - pos < DESCRIPTOR_PEEK
            || int32(pos + SIGNATURE + DESCRIPTOR_COMPRESSED) == (int) size
            || headerAt(pos + descriptorLength(SIGNATURE, 4))
            || headerAt(pos + descriptorLength(SIGNATURE, 8));
    }

    /**
     * The CRC-32 {@code sum} carried over {@code window[from, to)}, four bytes a step: for the few
     * bytes between close candidates, where a call of {@link CRC32#update} costs more than this.
     */
    private int crcOver(int sum, int from, int to) {
        int c = ~sum;
        int i = from;
        for (; i + 4 <= to; i += 4) {
            c ^= int32(i);
            c = CRC3[c & 0xff] ^ CRC2[(c >>> 8) & 0xff] ^ CRC1[(c >>> 16) & 0xff] ^ CRC0[c >>> 24];
        }
        for (; i < to; i++) {
            c = (c >>> 8) ^ CRC0[(c ^ window[i]) & 0xff];
        }
        return ~c;
    }

    /**
     * A CRC-32 table: entry n is the register after byte n and then {@code zeros} zero bytes. The
     * tables for 0 to 3 take four bytes in one step of four independent look-ups.
     */
    private static int[] crcTable(int zeros) {
        int[] table = new int[256];
        for (int n = 0; n < 256; n++) {
            int c = n;
            for (int bit = 0; bit < 8 * (zeros + 1); bit++) {
                c = (c & 1) != 0 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
            }
            table[n] = c;
        }
        return table;
    }

    /** Where the stream ended inside a stored entry that a descriptor should have closed. */
    private IOException cutInScan() {
        return mismatch != null ? new ZipException(mismatch) : truncated();
    }

    /**
     * The first place from {@code from} on where a whole descriptor signature lies, starting
     * before {@code to}; -1 when there is none.
     */
    private int findDescriptor(int from, int to) {
        int end = Math.min(to, lim - 3);
        for (int i = from; i < end; i++) {
            if (window[i] == 'P' && int32(i) == DESCRIPTOR) {
                return i;
            }
        }
        return -1;
    }

    private int inflate(byte[] b, int off, int len) throws IOException {
        while (true) {
            if (inflater.finished()) {
                endDeflated();
                return -1;
            }
            if (inflater.needsDictionary()) {
                throw new ZipException("invalid deflated data: preset dictionary");
            }
            if (inflater.needsInput()) {
                // Every byte given before has been used: the window can be refilled.
                if (pos == lim && !fill()) {
                    throw truncated();
                }
                inflater.setInput(window, pos, lim - pos);
                pos = lim;
            }
            int n;
            try {
                n = inflater.inflate(b, off, len);
            } catch (DataFormatException e) {
                throw new ZipException(
                    e.getMessage() != null ? e.getMessage() : "invalid deflated data");
            }
            if (n > 0) {
                if (!entry.hasDescriptor() && delivered + n > entry.size) {
                    throw sizeMismatch(entry.size, delivered + n);
                }
                return n;
            }
        }
    }

    /** The deflated data has ended: hands back unused input, then checks CRC-32 and sizes. */
    private void endDeflated() throws IOException {
        pos -= inflater.getRemaining();
        long compressed = inflater.getBytesRead();
        if (entry.hasDescriptor()) {
            ensure(DESCRIPTOR_PEEK);
            int length = descriptorAt(false, compressed, delivered, crc.getValue());
            if (length < 0) {
                throw badDescriptor(compressed);
            }
            pos += length;
        } else {
            if (compressed != entry.compressedSize) {
                throw compressedSizeMismatch(entry.compressedSize, compressed);
            }
            if (delivered != entry.size) {
                throw sizeMismatch(entry.size, delivered);
            }
            checkCrc(entry.crc);
        }
        entryDone = true;
    }

    /**
     * Takes the data descriptor at {@code pos} when one of its forms agrees with the entry's data
     * before it: {@code size} bytes, {@code compressed} of them in the archive, of CRC-32
     * {@code sum}. The forms:
     * with or without the signature (only with it when {@code signed}), and 4- or 8-byte sizes,
     * the 8-byte ones first after a ZIP64 header. A form followed by another header's signature
     * wins over one that is not (an empty entry's 4-byte form also fits its 8-byte descriptor).
     * Returns the descriptor's length, or -1 when no form agrees.
     */
    private int descriptorAt(boolean signed, long compressed, long size, long sum) {
        int[] widths = entry.zip64 ? WIDE_FIRST : NARROW_FIRST;
        int fallback = -1;
        for (int signature = SIGNATURE; signature >= (signed ? SIGNATURE : 0);
             signature -= SIGNATURE) {
            for (int width : widths) {
                int length = descriptorLength(signature, width);
                if (lim - pos < length || signature > 0 && int32(pos) != DESCRIPTOR) {
                    continue;
                }
                int at = pos + signature;
                long storedCrc = uint32(at + DESCRIPTOR_CRC);
                long storedCompressed = sizeField(at + DESCRIPTOR_COMPRESSED, width);
                long storedSize = sizeField(at + DESCRIPTOR_COMPRESSED + width, width);
                boolean sizes = storedCompressed == compressed && storedSize == size;
                boolean agrees = storedCrc == sum;
                if (!sizes || !agrees) {
                    // Only the form the header announces says how the entry disagrees: another
                    // width reads a cut-off or a wider descriptor as other sizes.
                    if (mismatch == null && (sizes || agrees) && width == widths[0]) {
                        mismatch =
                            sizes ? crcMessage(storedCrc, sum) : sizeMessage(storedSize, size);
                    }
                    continue;
                }
                if (headerAt(pos + length)) {
                    return length;
                }
                if (fallback < 0) {
                    fallback = length;
                }
            }
        }
        return fallback;
    }

    /** Why no descriptor form agreed after a deflated entry: judged by the expected form. */
    private IOException badDescriptor(long compressed) {
        int signature = lim - pos >= SIGNATURE && int32(pos) == DESCRIPTOR ? SIGNATURE : 0;
        int width = entry.zip64 ? 8 : 4;
        if (lim - pos < descriptorLength(signature, width)) {
            return truncated();
        }
        int at = pos + signature;
        long storedCrc = uint32(at + DESCRIPTOR_CRC);
        if (storedCrc != crc.getValue()) {
            return new ZipException(crcMessage(storedCrc, crc.getValue()));
        }
        long storedCompressed = sizeField(at + DESCRIPTOR_COMPRESSED, width);
        long storedSize = sizeField(at + DESCRIPTOR_COMPRESSED + width, width);
        if (storedCompressed != compressed) {
            return compressedSizeMismatch(storedCompressed, compressed);
        }
        return new ZipException(sizeMessage(storedSize, delivered));
    }

    /**
     * The length of a data descriptor with {@code signature} bytes of signature (4, or 0 where it
     * is left out) and sizes {@code width} bytes wide.
     */
    private static int descriptorLength(int signature, int width) {
        return signature + DESCRIPTOR_COMPRESSED + 2 * width;
    }

    /** A descriptor's size field at {@code at}, {@code width} (4 or 8) bytes wide. */
    private long sizeField(int at, int width) {
        return width == 4 ? uint32(at) : int64(at);
    }

    private boolean headerAt(int at) {
        if (lim - at < SIGNATURE) {
            return false;
        }
        int signature = int32(at);
        return signature == LOCAL || signature == CENTRAL || signature == END || signature == END64;
    }

    private void checkCrc(long expected) throws ZipException {
        if (crc.getValue() != expected) {
            throw new ZipException(crcMessage(expected, crc.getValue()));
        }
    }

    private static String crcMessage(long expected, long got) {
        return String.format(
            Locale.ROOT, "invalid entry CRC (expected 0x%x but got 0x%x)", expected, got);
    }

    private static ZipException compressedSizeMismatch(long expected, long got) {
        return new ZipException(String.format(Locale.ROOT,
            "invalid entry compressed size (expected %d but got %d bytes)", expected, got));
    }

    private static ZipException sizeMismatch(long expected, long got) {
        return new ZipException(sizeMessage(expected, got));
    }

    private static String sizeMessage(long expected, long got) {
        return String.format(
            Locale.ROOT, "invalid entry size (expected %d but got %d bytes)", expected, got);
    }

    private static EOFException truncated() {
        return new EOFException(TRUNCATED);
    }

    private void skipEntry() throws IOException {
        if (skipBuffer == null) {
            skipBuffer = new byte[8192];
        }
        while (read(skipBuffer, 0, skipBuffer.length) >= 0) {
            // Read and checked, then dropped.
        }
    }

    /**
     * The sizes of a header whose 32-bit fields hold 0xffffffff: from its ZIP64 extra field, which
     * in a local header holds the size and then the compressed size.
     */
    private static long[] zip64Sizes(byte[] field, long size, long compressed) throws ZipException {
        long[] sizes = {size, compressed};
        if (field != null && field.length >= ZIP64_COMPRESSED + 8) {
            sizes[0] = int64(field, ZIP64_SIZE);
            sizes[1] = int64(field, ZIP64_COMPRESSED);
        } else {
            // Some writers give only the fields that overflowed, in that order.
            int at = 0;
            for (int i = 0; i < 2; i++) {
                if (sizes[i] != MAGIC32) {
                    continue;
                }
                if (field == null || field.length < at + 8) {
                    throw new ZipException("invalid ZIP64 extra field");
                }
                sizes[i] = int64(field, at);
                at += 8;
            }
        }
        if (sizes[0] < 0 || sizes[1] < 0) {
            throw new ZipException("invalid ZIP64 extra field");
        }
        return sizes;
    }

    /** The data of the extra field with {@code id}, or null. */
    private static byte[] extraField(byte[] extra, int id) {
        for (int at = 0; at + EXTRA_BLOCK_HEADER <= extra.length;) {
            int fieldId = int16(extra, at + EXTRA_ID);
            int length = int16(extra, at + EXTRA_LENGTH);
            int data = at + EXTRA_BLOCK_HEADER;
            if (data + length > extra.length) {
                return null;
            }
            if (fieldId == id) {
                byte[] field = new byte[length];
                System.arraycopy(extra, data, field, 0, length);
                return field;
            }
            at = data + length;
        }
        return null;
    }

    private static String utf8(byte[] name) {
        try {
            return StandardCharsets.UTF_8.newDecoder().decode(ByteBuffer.wrap(name)).toString();
        } catch (CharacterCodingException e) {
            return null;
        }
    }

    /** The next {@code n} bytes of the stream, which must hold them. */
    private byte[] take(int n) throws IOException {
        byte[] bytes = new byte[n];
        for (int done = 0; done < n;) {
            if (pos == lim && !fill()) {
                throw truncated();
            }
            int k = Math.min(n - done, lim - pos);
            System.arraycopy(window, pos, bytes, done, k);
            pos += k;
            done += k;
        }
        return bytes;
    }

    /** Makes {@code n} bytes available at {@code pos}, or fails with {@link #TRUNCATED}. */
    private void require(int n) throws IOException {
        if (!ensure(n)) {
            throw truncated();
        }
    }

    /**
     * Reads until {@code n} bytes (at most the window) lie at {@code pos}; false when the stream
     * ends first. Reads only while fewer are there, so it never waits for more than it needs; the
     * few bytes left are moved to the window's start first, so that each read may fill the rest.
     */
    private boolean ensure(int n) throws IOException {
        if (lim - pos >= n) {
            return true;
        }
        if (pos > 0) {
            System.arraycopy(window, pos, window, 0, lim - pos);
            lim -= pos;
            pos = 0;
        }
        while (lim - pos < n) {
            int r = in.read(window, lim, window.length - lim);
            if (r < 0) {
                return false;
            }
            lim += r;
        }
        return true;
    }

    /** Refills the used-up window; false at the end of the stream. */
    private boolean fill() throws IOException {
        pos = 0;
        lim = 0;
        while (true) {
            int r = in.read(window, 0, window.length);
            if (r < 0) {
                return false;
            }
            if (r > 0) {
                lim = r;
                return true;
            }
        }
    }

    private int int16(int at) {
        return (window[at] & 0xff) | (window[at + 1] & 0xff) << 8;
    }

    private int int32(int at) {
        return words.getInt(at);
    }

    private long uint32(int at) {
        return int32(at) & MAGIC32;
    }

    private long int64(int at) {
        return uint32(at) | uint32(at + 4) << 32;
    }

    private static int int16(byte[] bytes, int at) {
        return (bytes[at] & 0xff) | (bytes[at + 1] & 0xff) << 8;
    }

    private static long int64(byte[] bytes, int at) {
        long value = 0;
        for (int i = 7; i >= 0; i--) {
            value = value << 8 | (bytes[at + i] & 0xff);
        }
        return value;
    }
}

package dev.velmorrow.quilora;

import static dev.velmorrow.quilora.Zips.deflated;
import static dev.velmorrow.quilora.Zips.stored;
import static dev.velmorrow.quilora.Zips.utf8;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import java.util.zip.ZipException;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/** The streaming archive reader on hand-made archives: every layout, false descriptors, damage. */
class ZipStreamTest {
    /** The reader's window: how far ahead of the data it may read. */
    private static final int WINDOW = 65536;
    private static final byte[] SIGNATURE = {'P', 'K', 7, 8};
    /** Read sizes used in turn, so that entries end at every kind of boundary. */
    private static final int[] READS = {1, 7, 4096, 32768, 100_000};

    private static byte[] random(int size, long seed) {
        byte[] bytes = new byte[size];
        new Random(seed).nextBytes(bytes);
        return bytes;
    }

    private static long crc(byte[] data, int length) {
        CRC32 crc = new CRC32();
        crc.update(data, 0, length);
        return crc.getValue();
    }

    private static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts) {
            out.writeBytes(p);
        }
        return out.toByteArray();
    }

    private static byte[] le32(long... values) {
        ByteBuffer b = ByteBuffer.allocate(4 * values.length).order(ByteOrder.LITTLE_ENDIAN);
        for (long v : values) {
            b.putInt((int) v);
        }
        return b.array();
    }

    private static byte[] le64(long... values) {
        ByteBuffer b = ByteBuffer.allocate(8 * values.length).order(ByteOrder.LITTLE_ENDIAN);
        for (long v : values) {
            b.putLong(v);
        }
        return b.array();
    }

    /** Name → content of every entry, in archive order, read up to the central directory. */
    private static Map<String, byte[]> readAll(InputStream in) throws IOException {
        Map<String, byte[]> all = new LinkedHashMap<>();
        byte[] buffer = new byte[100_000];
        int turn = 0;
        try (ZipStream zip = new ZipStream(in)) {
            for (ZipStream.Entry e; (e = zip.next()) != null;) {
                ByteArrayOutputStream data = new ByteArrayOutputStream();
                for (int n; (n = zip.read(buffer, 0, READS[turn++ % READS.length])) != -1;) {
                    data.write(buffer, 0, n);
                }
                all.put(e.name, data.toByteArray());
            }
        }
        return all;
    }

    private static Map<String, byte[]> readAll(byte[] zip) throws IOException {
        return readAll(new ByteArrayInputStream(zip));
    }

    private static void assertEntries(List<Zips.Entry> expected, Map<String, byte[]> got) {
        List<String> names = new ArrayList<>();
        for (Zips.Entry e : expected) {
            String name = new String(e.name(), java.nio.charset.StandardCharsets.UTF_8);
            names.add(name);
            byte[] data = got.get(name);
            if (e.data() != null) {
                assertArrayEquals(e.data(), data, name);
            } else {
                assertEquals(e.size(), data.length, name);
                for (byte b : data) {
                    assertEquals(e.fill(), b, name);
                }
            }
        }
        assertEquals(names, List.copyOf(got.keySet()));
    }

    /** Entries of every kind: stored and deflated, empty, larger than the reader's window. */
    private static List<Zips.Entry> assorted() {
        return List.of(stored("small.dat", utf8("{\"_notes\":[1]}")),
            deflated("Сложно Экспертно.dat", "{\"_notes\":[1,2,3]}"),
            stored("empty.png", new byte[0]), deflated("empty.jpg", new byte[0]),
            stored("noise.ogg", random(3 * WINDOW + 123, 1)),
            deflated("noise.egg", random(2 * WINDOW + 7, 2)), Zips.zeros("zeros.dat", 1 << 20),
            stored("last.png", utf8("the end")));
    }

    @ParameterizedTest
    @EnumSource(Zips.Layout.class)
    void readsEveryLayout(Zips.Layout layout) throws IOException {
        List<Zips.Entry> entries = assorted();
        assertEntries(entries, readAll(Zips.zip(entries, layout)));
    }

    /** Stored data holding descriptor signatures that do not close the entry. */
    static Stream<Arguments> falseDescriptors() {
        byte[] prefix = random(100, 3);
        byte[] straddling = random(3 * WINDOW + 100, 4);
        for (int k = 1; k <= 3; k++) {
            for (int back = 0; back <= 5; back++) {
                int at = k * WINDOW - back * 7 - back;
                System.arraycopy(SIGNATURE, 0, straddling, at, 4);
            }
        }
        byte[] repeated = new byte[10_000];
        for (int i = 0; i < repeated.length; i += 4) {
            System.arraycopy(SIGNATURE, 0, repeated, i, 4);
        }
        return Stream.of(Arguments.of("a signature among noise",
                             concat(random(50, 5), SIGNATURE, random(50, 6))),
            Arguments.of("the sizes of its place but another CRC-32, then a header signature",
                concat(prefix, SIGNATURE, le32(crc(prefix, 100) ^ 1, 100, 100),
                    utf8("PK\u0003\u0004"), random(40, 7))),
            Arguments.of("the CRC-32 of its place but other sizes, then a header signature",
                concat(prefix, SIGNATURE, le32(crc(prefix, 100), 101, 100), utf8("PK\u0003\u0004"),
                    random(40, 8))),
            Arguments.of("signatures around each window boundary", straddling),
            Arguments.of("a signature cut short by the end of the data",
                concat(random(30, 9), Arrays.copyOf(SIGNATURE, 3))),
            Arguments.of("nothing but the signature", SIGNATURE),
            Arguments.of("the signature over and over", repeated));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("falseDescriptors")
    void falseDescriptorsInStoredDataAreData(String label, byte[] data) throws IOException {
        for (Zips.Layout layout : List.of(Zips.Layout.DESCRIPTOR, Zips.Layout.ZIP64_DESCRIPTOR)) {
            List<Zips.Entry> entries =
                List.of(stored("data.ogg", data), deflated("after.dat", "after"));
            assertEntries(entries, readAll(Zips.zip(entries, layout)));
        }
    }

    /** Stored data of {@code size} bytes: {@code pattern} over and over, cut at the end. */
    private static byte[] repeated(byte[] pattern, int size) {
        byte[] data = new byte[size];
        for (int i = 0; i < size; i++) {
            data[i] = pattern[i % pattern.length];
        }
        return data;
    }

    /** Stored data followed by a descriptor, whatever it holds, in reads of about a window. */
    static Stream<Arguments> storedShapes() {
        int size = (4 << 20) + 3;
        byte[] sprinkled = random(size, 15);
        for (int at = 5; at + 4 <= size; at += 1000) {
            System.arraycopy(SIGNATURE, 0, sprinkled, at, 4);
        }
        // Candidates that another header follows: each one's CRC-32 is checked.
        byte[] headed = concat(SIGNATURE, random(12, 17), utf8("PK\u0003\u0004"));
        return Stream.of(Arguments.of("the signature over and over", repeated(SIGNATURE, size)),
            Arguments.of(
                "a signature, and a header's 16 bytes on, over and over", repeated(headed, size)),
            Arguments.of("the signature's first three bytes over and over",
                repeated(Arrays.copyOf(SIGNATURE, 3), size)),
            Arguments.of("a signature every thousand bytes of noise", sprinkled),
            Arguments.of("noise", random(size, 16)));
    }

    /**
     * A candidate descriptor that disagrees is data, and the read goes on past it: an entry is
     * delivered in about one read per window, not one per candidate, whatever the data holds.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("storedShapes")
    void storedDataComesInReadsOfAboutAWindow(String label, byte[] data) throws IOException {
        for (Zips.Layout layout : List.of(Zips.Layout.DESCRIPTOR, Zips.Layout.ZIP64_DESCRIPTOR)) {
            byte[] zip =
                Zips.zip(List.of(stored("song.ogg", data), deflated("after.dat", "x")), layout);
            byte[] buffer = new byte[1 << 20];
            ByteArrayOutputStream got = new ByteArrayOutputStream();
            int reads = 0;
            try (ZipStream reader = new ZipStream(new ByteArrayInputStream(zip))) {
                assertEquals("song.ogg", reader.next().name);
                for (int n; (n = reader.read(buffer, 0, buffer.length)) != -1;) {
                    assertTrue(n > 0, "a read of nothing");
                    got.write(buffer, 0, n);
                    reads++;
                }
                assertEquals("after.dat", reader.next().name);
            }
            assertArrayEquals(data, got.toByteArray(), layout.name());
            assertTrue(reads <= data.length / WINDOW + 3,
                layout + ": " + reads + " reads for " + data.length + " bytes");
        }
    }

    /** An entry whose headers or descriptor disagree with its data, in every layout. */
    static Stream<Arguments> disagreeing() {
        List<Arguments> all = new ArrayList<>();
        // The last: its descriptor a few bytes after false ones, its sum carried from theirs.
        byte[] signatures = concat(random(4988, 10), SIGNATURE, SIGNATURE, SIGNATURE);
        Map<String, Zips.Entry> bases = new LinkedHashMap<>();
        bases.put("stored, ", stored("a.ogg", random(5000, 10)));
        bases.put("deflated, ", deflated("a.dat", random(5000, 10)));
        bases.put("stored, ending in signatures, ", stored("a.ogg", signatures));
        for (Zips.Layout layout : Zips.Layout.values()) {
            for (Map.Entry<String, Zips.Entry> base : bases.entrySet()) {
                String kind = base.getKey();
                all.add(Arguments.of(layout, kind + "another CRC-32",
                    base.getValue().withDeclaredCrc(12345), "invalid entry CRC"));
                // A stored entry's size in its header is how much the reader takes: one byte
                // less is an entry whose CRC-32 does not agree.
                String size = base.getValue().stored() && !layout.descriptor ? "invalid entry CRC"
                                                                             : "invalid entry size";
                all.add(Arguments.of(
                    layout, kind + "one byte less", base.getValue().withDeclaredSize(4999), size));
            }
        }
        return all.stream();
    }

    @ParameterizedTest(name = "{0}, {1}")
    @MethodSource("disagreeing")
    void entriesThatDisagreeWithTheirDataFail(
        Zips.Layout layout, String label, Zips.Entry bad, String message) {
        byte[] zip = Zips.zip(
            List.of(stored("first.png", utf8("ok")), bad, stored("next.png", utf8("ok"))), layout);
        ZipException e = assertThrows(ZipException.class, () -> readAll(zip));
        assertTrue(e.getMessage().startsWith(message), e.getMessage());
    }

    /** Every cut inside the local entries is a cut, whatever the layout. */
    @ParameterizedTest
    @EnumSource(Zips.Layout.class)
    void everyCutFailsAsTruncated(Zips.Layout layout) {
        byte[] zip = Zips.zip(
            List.of(stored("a.ogg", random(300, 11)), deflated("b.dat", random(1000, 12)),
                deflated("c.dat", "{\"_notes\":[]}".repeat(40)), stored("d.png", SIGNATURE)),
            layout);
        int local = Zips.localLength(zip);
        for (int cut = 0; cut <= local; cut++) {
            byte[] part = Arrays.copyOf(zip, cut);
            EOFException e = assertThrows(EOFException.class, () -> readAll(part), "cut " + cut);
            assertEquals("Unexpected end of ZIP stream", e.getMessage(), "cut " + cut);
        }
    }

    /**
     * Hands out an archive and records how far ahead of the delivered data the reader has taken
     * it; fails a read past the archive's end, which a reader that stops at the central directory
     * never makes.
     */
    private static final class Source extends InputStream {
        private final byte[] bytes;
        int taken;

        Source(byte[] bytes) {
            this.bytes = bytes;
        }

        @Override
        public int read() {
            byte[] one = new byte[1];
            return read(one, 0, 1) < 0 ? -1 : one[0] & 0xff;
        }

        @Override
        public int read(byte[] b, int off, int len) {
            if (taken == bytes.length) {
                throw new AssertionError("read past the end of the archive");
            }
            int n = Math.min(len, bytes.length - taken);
            System.arraycopy(bytes, taken, b, off, n);
            taken += n;
            return n;
        }
    }

    /** Whatever an entry's size, the reader holds no more than its window ahead of the data. */
    @ParameterizedTest
    @EnumSource(Zips.Layout.class)
    void readsLargeEntriesInBoundedMemory(Zips.Layout layout) throws IOException {
        int size = 8 << 20;
        byte[] noise = random(size, 13);
        for (Zips.Entry e : List.of(stored("big.ogg", noise), deflated("big.egg", noise))) {
            Source source = new Source(Zips.zip(List.of(e), layout));
            byte[] buffer = new byte[32768];
            long delivered = 0;
            try (ZipStream zip = new ZipStream(source)) {
                zip.next();
                for (int n; (n = zip.read(buffer, 0, buffer.length)) != -1;) {
                    delivered += n;
                    // Deflating noise adds a few bytes per block at most.
                    long ahead = source.taken - delivered - 100 - delivered / 1000;
                    assertTrue(ahead <= WINDOW, "took " + source.taken + " for " + delivered);
                }
                assertNull(zip.next());
            }
            assertEquals(size, delivered);
        }
    }

    /** Methods other than stored and deflated, and encryption, refused at the entry's header. */
    static Stream<Arguments> refusedEntries() {
        Zips.Entry plain = deflated("b.dat", "{}");
        Zips.Entry storedPlain = stored("b.ogg", utf8("song"));
        String method = "Архив сжат неподдерживаемым методом";
        String encrypted = "Архив зашифрован";
        return Stream.of(Arguments.of("shrunk", plain.withMethod(1), method),
            Arguments.of("imploded", plain.withMethod(6), method),
            Arguments.of("Deflate64", plain.withMethod(9), method),
            Arguments.of("bzip2", plain.withMethod(12), method),
            Arguments.of("LZMA", plain.withMethod(14), method),
            Arguments.of("Zstandard", plain.withMethod(93), method),
            Arguments.of("XZ", plain.withMethod(95), method),
            Arguments.of("PPMd", plain.withMethod(98), method),
            Arguments.of("traditional encryption, deflated", plain.withFlags(1), encrypted),
            Arguments.of("traditional encryption, stored", storedPlain.withFlags(1), encrypted),
            Arguments.of("AES", plain.withMethod(99).withFlags(1), encrypted),
            Arguments.of("AES method without the flag", plain.withMethod(99), encrypted),
            Arguments.of("strong encryption", plain.withFlags(0x41), encrypted),
            Arguments.of("masked local header", plain.withFlags(0x2000), encrypted),
            Arguments.of(
                "encrypted and another method", plain.withMethod(12).withFlags(1), encrypted));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedEntries")
    void refusesOtherMethodsAndEncryptionAtTheHeader(String label, Zips.Entry entry, String message)
        throws IOException {
        for (Zips.Layout layout : List.of(Zips.Layout.PLAIN, Zips.Layout.DESCRIPTOR)) {
            byte[] zip = Zips.zip(List.of(stored("a.png", utf8("first")), entry), layout);
            try (ZipStream reader = new ZipStream(new ByteArrayInputStream(zip))) {
                assertEquals("a.png", reader.next().name);
                assertArrayEquals(utf8("first"), reader.readAllBytes());
                ZipException e = assertThrows(ZipException.class, reader::next);
                assertEquals(message, e.getMessage());
            }
        }
    }

    @Test
    void namesAreUtf8WhateverTheFlagSays() throws IOException {
        byte[] zip = Zips.zip(stored("Обложка.png", utf8("x")));
        assertEquals(0x08, zip[7], "the UTF-8 flag of the local header");
        zip[7] = 0;
        assertEquals(List.of("Обложка.png"), List.copyOf(readAll(zip).keySet()));

        byte[] latin1 =
            Zips.zip(Zips.rawName(new byte[] {'a', (byte) 0xe9, '.', 'o', 'g', 'g'}, utf8("x")));
        try (ZipStream reader = new ZipStream(new ByteArrayInputStream(latin1))) {
            assertNull(reader.next().name, "bytes that are not UTF-8 give no name");
        }
    }

    /** A local header written by hand: stored, with the given size fields and extra field. */
    private static byte[] storedEntry(byte[] data, long compressed, long size, byte[] extra) {
        return concat(le32(0x04034b50), new byte[] {45, 0, 0, 0, 0, 0, 0, 0, 0x21, 0},
            le32(crc(data, data.length), compressed, size),
            new byte[] {5, 0, (byte) extra.length, 0}, utf8("a.ogg"), extra, data, le32(0x06054b50),
            new byte[18]);
    }

    @Test
    void zip64ExtraFieldsGiveTheSizesThatOverflow() throws IOException {
        byte[] data = random(1000, 14);
        byte[] both = concat(new byte[] {1, 0, 16, 0}, le64(1000, 1000));
        byte[] sizeOnly = concat(new byte[] {1, 0, 8, 0}, le64(1000));
        byte[] compressedOnly = concat(new byte[] {1, 0, 8, 0}, le64(1000));
        byte[] afterAnother = concat(new byte[] {0x55, 0x54, 1, 0, 9}, both);
        for (byte[] zip : List.of(storedEntry(data, 0xffffffffL, 0xffffffffL, both),
                 storedEntry(data, 1000, 0xffffffffL, sizeOnly),
                 storedEntry(data, 0xffffffffL, 1000, compressedOnly),
                 storedEntry(data, 0xffffffffL, 0xffffffffL, afterAnother))) {
            assertArrayEquals(data, readAll(zip).get("a.ogg"));
        }
        for (byte[] zip : List.of(storedEntry(data, 0xffffffffL, 0xffffffffL, new byte[0]),
                 storedEntry(data, 0xffffffffL, 0xffffffffL, sizeOnly),
                 storedEntry(data, 0xffffffffL, 0xffffffffL,
                     concat(new byte[] {1, 0, 16, 0}, le64(-1, -1))))) {
            ZipException e = assertThrows(ZipException.class, () -> readAll(zip));
            assertEquals("invalid ZIP64 extra field", e.getMessage());
        }
    }

    /** What may follow the last entry ends the entries; anything else is no archive. */
    @Test
    void theEntriesEndOnlyAtTheCentralDirectory() throws IOException {
        byte[] entry = Arrays.copyOf(Zips.zip(stored("a.ogg", utf8("x"))),
            Zips.localLength(Zips.zip(stored("a.ogg", utf8("x")))));
        for (long end : new long[] {0x02014b50, 0x06054b50, 0x06064b50}) {
            byte[] zip = concat(entry, le32(end), new byte[60]);
            assertEquals(List.of("a.ogg"), List.copyOf(readAll(zip).keySet()));
        }
        byte[] marked = concat(SIGNATURE, Zips.zip(stored("a.ogg", utf8("x"))));
        assertEquals(List.of("a.ogg"), List.copyOf(readAll(marked).keySet()));
        for (byte[] after : List.of(new byte[64], utf8("PK\u0005\u0005 and more"), SIGNATURE)) {
            byte[] zip = concat(entry, after, new byte[64]);
            ZipException e = assertThrows(ZipException.class, () -> readAll(zip));
            assertEquals("invalid ZIP entry header", e.getMessage());
        }
    }

    @Test
    void damagedDeflatedDataFails() {
        byte[] zip = Zips.zip(deflated("a.dat", "{\"_notes\":[1,2,3]}".repeat(100)));
        zip[30 + "a.dat".length()] = (byte) 0xff; // the first block header: a reserved type
        assertThrows(ZipException.class, () -> readAll(zip));
    }
}

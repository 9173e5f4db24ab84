package dev.velmorrow.quilora;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.zip.CRC32;
import java.util.zip.Deflater;
import java.util.zip.DeflaterOutputStream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * Builds map archives in memory for the tests: ZIP entries written byte by byte (local headers,
 * data, central directory), so that a test can also declare wrong sizes or checksums and use names
 * that are not valid UTF-8. Large entries are repeated bytes and are generated while writing.
 */
final class Zips {
    private Zips() {}

    /**
     * One archive entry. Its content is {@code data}, or {@code size} copies of {@code fill} when
     * {@code data} is null. {@code declaredSize} and {@code declaredCrc}, when not null, replace
     * the true values in the headers (or descriptors). {@code method}, when not null, is the
     * compression method the headers declare (the data stays stored or deflated), and
     * {@code flags} are set in the general-purpose flags besides the UTF-8 flag.
     */
    record Entry(byte[] name, byte[] data, long size, byte fill, boolean stored, Long declaredSize,
        Long declaredCrc, Integer method, int flags) {
        Entry withDeclaredSize(long value) {
            return new Entry(name, data, size, fill, stored, value, declaredCrc, method, flags);
        }

        Entry withDeclaredCrc(long value) {
            return new Entry(name, data, size, fill, stored, declaredSize, value, method, flags);
        }

        Entry asStored() {
            return new Entry(
                name, data, size, fill, true, declaredSize, declaredCrc, method, flags);
        }

        Entry withMethod(int value) {
            return new Entry(
                name, data, size, fill, stored, declaredSize, declaredCrc, value, flags);
        }

        Entry withFlags(int value) {
            return new Entry(
                name, data, size, fill, stored, declaredSize, declaredCrc, method, value);
        }

        int declaredMethod() {
            return method != null ? method : stored ? 0 : 8;
        }

        long length() {
            return data != null ? data.length : size;
        }

        /** Writes the content in blocks. */
        void content(OutputStream out) throws IOException {
            if (data != null) {
                out.write(data);
                return;
            }
            byte[] block = new byte[65536];
            Arrays.fill(block, fill);
            for (long left = size; left > 0; left -= block.length) {
                out.write(block, 0, (int) Math.min(left, block.length));
            }
        }
    }

    /** A deflated entry. */
    static Entry deflated(String name, byte[] data) {
        return new Entry(utf8(name), data, 0, (byte) 0, false, null, null, null, 0);
    }

    static Entry deflated(String name, String text) {
        return deflated(name, utf8(text));
    }

    /** A stored (uncompressed) entry. */
    static Entry stored(String name, byte[] data) {
        return new Entry(utf8(name), data, 0, (byte) 0, true, null, null, null, 0);
    }

    /** A deflated entry of {@code size} zero bytes: a few KiB in the archive however large. */
    static Entry zeros(String name, long size) {
        return new Entry(utf8(name), null, size, (byte) 0, false, null, null, null, 0);
    }

    /** An entry whose name is the given bytes, whatever they decode to. */
    static Entry rawName(byte[] name, byte[] data) {
        return new Entry(name, data, 0, (byte) 0, false, null, null, null, 0);
    }

    /**
     * Where an entry's CRC-32 and sizes are written, as the writers of ZIP archives do it. The
     * central directory always has them too.
     */
    enum Layout {
        /** In the local header. */
        PLAIN(false, false, true),
        /** In a data descriptor after the data (flag 3), with its signature and 4-byte sizes. */
        DESCRIPTOR(true, false, true),
        /** As {@link #DESCRIPTOR}, but deflated entries' descriptors lack the signature. */
        UNSIGNED_DESCRIPTOR(true, false, false),
        /** Local header sizes 0xffffffff, the sizes in its ZIP64 extra field as 8 bytes each. */
        ZIP64(false, true, true),
        /** A ZIP64 extra field of zeros and a descriptor with its signature and 8-byte sizes. */
        ZIP64_DESCRIPTOR(true, true, true),
        /** As {@link #ZIP64_DESCRIPTOR}, but deflated entries' descriptors lack the signature. */
        ZIP64_UNSIGNED_DESCRIPTOR(true, true, false);

        final boolean descriptor;
        final boolean zip64;
        /** Whether deflated entries' descriptors start with the signature (stored ones always). */
        final boolean signed;

        Layout(boolean descriptor, boolean zip64, boolean signed) {
            this.descriptor = descriptor;
            this.zip64 = zip64;
            this.signed = signed;
        }
    }

    /** The ZIP archive of {@code entries}, in that order, with its central directory. */
    static byte[] zip(List<Entry> entries) {
        return zip(entries, Layout.PLAIN);
    }

    /** The ZIP archive of {@code entries} in {@code layout}, with its central directory. */
    static byte[] zip(List<Entry> entries, Layout layout) {
        try {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            ByteArrayOutputStream central = new ByteArrayOutputStream();
            for (Entry e : entries) {
                Body body = body(e);
                long size = e.declaredSize() != null ? e.declaredSize() : e.length();
                long compressed = e.stored() ? size : body.bytes.size();
                long checksum = e.declaredCrc() != null ? e.declaredCrc() : body.crc;
                int flags = 0x0800 | e.flags() | (layout.descriptor ? 0x0008 : 0);
                int offset = out.size();
                // Local header: names in UTF-8 (flag 11).
                le32(out, 0x04034b50);
                if (layout.zip64) {
                    header(out, 45, flags, e, layout.descriptor ? 0 : checksum, 0xffffffffL,
                        0xffffffffL, 20);
                } else if (layout.descriptor) {
                    header(out, 20, flags, e, 0, 0, 0, 0);
                } else {
                    header(out, 20, flags, e, checksum, compressed, size, 0);
                }
                out.write(e.name());
                if (layout.zip64) {
                    le16(out, 0x0001);
                    le16(out, 16);
                    le64(out, layout.descriptor ? 0 : size);
                    le64(out, layout.descriptor ? 0 : compressed);
                }
                body.bytes.writeTo(out);
                if (layout.descriptor) {
                    if (layout.signed || e.stored()) {
                        le32(out, 0x08074b50);
                    }
                    le32(out, checksum);
                    if (layout.zip64) {
                        le64(out, compressed);
                        le64(out, size);
                    } else {
                        le32(out, compressed);
                        le32(out, size);
                    }
                }
                le32(central, 0x02014b50);
                le16(central, 20);
                header(central, 20, flags, e, checksum, compressed, size, 0);
                le16(central, 0); // comment
                le16(central, 0); // disk
                le16(central, 0); // internal attributes
                le32(central, 0); // external attributes
                le32(central, offset);
                central.write(e.name());
            }
            int centralOffset = out.size();
            central.writeTo(out);
            le32(out, 0x06054b50);
            le16(out, 0);
            le16(out, 0);
            le16(out, entries.size());
            le16(out, entries.size());
            le32(out, central.size());
            le32(out, centralOffset);
            le16(out, 0);
            return out.toByteArray();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** An entry's data as written into the archive, and the CRC-32 of its content. */
    private record Body(ByteArrayOutputStream bytes, long crc) {}

    /** Deflated runs of repeated bytes, by length and byte: large ones take a while to make. */
    private static final Map<List<Long>, Body> RUNS = new ConcurrentHashMap<>();

    private static Body body(Entry e) throws IOException {
        if (e.data() == null && !e.stored()) {
            List<Long> key = List.of(e.size(), (long) e.fill());
            Body known = RUNS.get(key);
            if (known == null) {
                known = encode(e);
                RUNS.put(key, known);
            }
            return known;
        }
        return encode(e);
    }

    private static Body encode(Entry e) throws IOException {
        CRC32 crc = new CRC32();
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        OutputStream sink = e.stored()
            ? bytes
            : new DeflaterOutputStream(bytes, new Deflater(Deflater.DEFAULT_COMPRESSION, true));
        e.content(new OutputStream() {
            @Override
            public void write(int b) throws IOException {
                write(new byte[] {(byte) b}, 0, 1);
            }

            @Override
            public void write(byte[] b, int off, int len) throws IOException {
                crc.update(b, off, len);
                sink.write(b, off, len);
            }
        });
        sink.close();
        return new Body(bytes, crc.getValue());
    }

    static byte[] zip(Entry... entries) {
        return zip(List.of(entries));
    }

    /**
     * The archive as a streaming writer makes it: deflated entries followed by data descriptors,
     * their sizes and checksums unknown in the local headers.
     */
    static byte[] streamed(List<Entry> entries) {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (ZipOutputStream zip = new ZipOutputStream(bytes, StandardCharsets.UTF_8)) {
            for (Entry e : entries) {
                zip.putNextEntry(new ZipEntry(new String(e.name(), StandardCharsets.UTF_8)));
                e.content(zip);
                zip.closeEntry();
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        return bytes.toByteArray();
    }

    /** Length of the local entries of {@code zip}: where its central directory starts. */
    static int localLength(byte[] zip) {
        int end = zip.length - 22;
        return (zip[end + 16] & 0xff) | (zip[end + 17] & 0xff) << 8 | (zip[end + 18] & 0xff) << 16
            | (zip[end + 19] & 0xff) << 24;
    }

    /** The archive with the first byte of the first occurrence of {@code marker} changed. */
    static byte[] damage(byte[] zip, byte[] marker) {
        for (int i = 0; i + marker.length <= zip.length; i++) {
            if (Arrays.equals(zip, i, i + marker.length, marker, 0, marker.length)) {
                byte[] copy = zip.clone();
                copy[i] ^= 0x55;
                return copy;
            }
        }
        throw new IllegalArgumentException("marker not in archive");
    }

    /**
     * A valid map archive under construction: an Info.dat listing difficulty sets, and the files.
     * Tests change the fields before calling {@link #entries()} or {@link #zip()}; {@link #hash()}
     * is the song hash of what they then get.
     */
    static final class MapZip {
        String infoName = "Info.dat";
        String song = "song.ogg";
        String cover = "cover.jpg";
        /** Difficulty file names per set, in Info.dat order. */
        final List<List<String>> sets = new ArrayList<>();
        /** Every file besides Info.dat, in archive order. */
        final Map<String, Entry> files = new LinkedHashMap<>();
        /** Replaces the generated Info.dat when not null. */
        byte[] info;

        /** Two sets, Standard (Easy, Expert) and OneSaber (Easy again), a song and a cover. */
        MapZip() {
            sets.add(new ArrayList<>(List.of("Easy.dat", "Expert.dat")));
            sets.add(new ArrayList<>(List.of("Easy.dat")));
            put(deflated("Easy.dat", "{\"_notes\":[1]}"));
            put(stored("Expert.dat", utf8("{\"_notes\":[1,2,3]}")));
            put(stored(song, utf8("OggS fake song")));
            put(deflated(cover, "fake jpeg"));
        }

        MapZip put(Entry e) {
            files.put(new String(e.name(), StandardCharsets.UTF_8), e);
            return this;
        }

        byte[] info() {
            if (info != null) {
                return info;
            }
            try {
                JSONArray list = new JSONArray();
                for (List<String> set : sets) {
                    JSONArray beatmaps = new JSONArray();
                    for (String name : set) {
                        beatmaps.put(new JSONObject()
                                         .put("_difficulty", "Easy")
                                         .put("_beatmapFilename", name));
                    }
                    list.put(new JSONObject()
                                 .put("_beatmapCharacteristicName", "Standard")
                                 .put("_difficultyBeatmaps", beatmaps));
                }
                JSONObject json = new JSONObject()
                                      .put("_version", "2.0.0")
                                      .put("_songName", "Тестовая песня")
                                      .put("_songFilename", song)
                                      .put("_coverImageFilename", cover)
                                      .put("_difficultyBeatmapSets", list);
                return utf8(json.toString());
            } catch (JSONException e) {
                throw new IllegalStateException(e);
            }
        }

        List<Entry> entries() {
            List<Entry> all = new ArrayList<>();
            all.add(deflated(infoName, info()));
            all.addAll(files.values());
            return all;
        }

        byte[] zip() {
            return Zips.zip(entries());
        }

        byte[] zip(Layout layout) {
            return Zips.zip(entries(), layout);
        }

        /** SHA-1 of Info.dat and the difficulty files in Info.dat order, computed here. */
        String hash() {
            MessageDigest sha1 = sha1();
            sha1.update(info());
            for (List<String> set : sets) {
                for (String name : set) {
                    Entry file = files.get(name);
                    if (file != null) { // a missing file fails the install before the comparison
                        sha1.update(file.data());
                    }
                }
            }
            return HexFormat.of().formatHex(sha1.digest());
        }
    }

    static MessageDigest sha1() {
        try {
            return MessageDigest.getInstance("SHA-1");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    static byte[] utf8(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    private static void header(ByteArrayOutputStream out, int version, int flags, Entry e, long crc,
        long compressed, long size, int extra) {
        le16(out, version); // version needed
        le16(out, flags);
        le16(out, e.declaredMethod());
        le16(out, 0); // time
        le16(out, 0x21); // date: 1980-01-01
        le32(out, crc);
        le32(out, compressed);
        le32(out, size);
        le16(out, e.name().length);
        le16(out, extra); // extra field
    }

    static void le16(ByteArrayOutputStream out, int v) {
        out.write(v & 0xff);
        out.write((v >>> 8) & 0xff);
    }

    static void le32(ByteArrayOutputStream out, long v) {
        le16(out, (int) (v & 0xffff));
        le16(out, (int) ((v >>> 16) & 0xffff));
    }

    static void le64(ByteArrayOutputStream out, long v) {
        le32(out, v & 0xffffffffL);
        le32(out, v >>> 32);
    }
}

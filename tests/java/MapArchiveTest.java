package dev.velmorrow.quilora;

import static dev.velmorrow.quilora.Zips.deflated;
import static dev.velmorrow.quilora.Zips.stored;
import static dev.velmorrow.quilora.Zips.utf8;
import static dev.velmorrow.quilora.Zips.zeros;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.EOFException;
import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import java.util.stream.Stream;
import java.util.zip.ZipException;
import org.json.JSONException;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Named;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

class MapArchiveTest {
    private static final long MIB = 1 << 20;

    @TempDir Path tmp;
    private Path root;
    private Path songDir;

    @BeforeEach
    void folders() {
        root = tmp.resolve("game");
        songDir = root.resolve("CustomLevels");
    }

    /** Whatever a test did, no staging folder is left anywhere. */
    @AfterEach
    void noStagingLeft() throws IOException {
        try (Stream<Path> all = Files.walk(tmp)) {
            assertEquals(List.of(),
                all.map(p -> p.getFileName().toString())
                    .filter(n -> n.startsWith(".quilora-"))
                    .toList());
        }
    }

    private static Named<Consumer<Zips.MapZip>> change(String label, Consumer<Zips.MapZip> c) {
        return Named.of(label, c);
    }

    private static Consumer<Zips.MapZip> add(Zips.Entry... entries) {
        return m -> {
            for (Zips.Entry e : entries) {
                m.put(e);
            }
        };
    }

    private static Consumer<Zips.MapZip> extraFiles(int count) {
        return m -> {
            for (int i = 0; i < count; i++) {
                m.put(stored("extra" + i + ".png", new byte[0]));
            }
        };
    }

    private void install(byte[] zip, String hash) throws IOException {
        MapArchive.install(songDir, new ByteArrayInputStream(zip), hash);
    }

    private IOException refused(byte[] zip, String hash) throws IOException {
        IOException e = assertThrows(IOException.class, () -> install(zip, hash));
        assertNothingInstalled();
        return e;
    }

    private void assertNothingInstalled() throws IOException {
        if (Files.exists(songDir)) {
            try (Stream<Path> maps = Files.list(songDir)) {
                assertEquals(List.of(), maps.toList());
            }
        }
    }

    /** Name → content of every file in {@code dir}. */
    private static Map<String, byte[]> contents(Path dir) throws IOException {
        Map<String, byte[]> all = new TreeMap<>();
        try (Stream<Path> files = Files.list(dir)) {
            for (Path f : files.toList()) {
                all.put(f.getFileName().toString(), Files.readAllBytes(f));
            }
        }
        return all;
    }

    private Path mapDir(String hash) {
        return songDir.resolve("Quilora-" + hash.toLowerCase(Locale.ROOT));
    }

    /** Archives that install, each changing the standard map in one way. */
    static Stream<Arguments> installable() {
        String cyrillic128 = "ж".repeat(124) + ".ogg";
        return Stream
            .of(change("standard map", m -> {}),
                change("lower-case info.dat", m -> m.infoName = "info.dat"),
                change("no difficulty sets: Info.dat alone is hashed", m -> m.sets.clear()),
                change("difficulty sets without difficulties",
                    m -> {
                        m.sets.get(0).clear();
                        m.sets.get(1).clear();
                    }),
                change("Cyrillic names and spaces",
                    m -> {
                        m.sets.get(0).add("Сложно Экспертно.dat");
                        m.put(deflated("Сложно Экспертно.dat", "{\"_notes\":[]}"));
                        m.put(stored(" пробел в начале .ogg", utf8("x")));
                    }),
                change("name of 128 UTF-16 units", add(stored(cyrillic128, utf8("x")))),
                change("name of 128 units with surrogate pairs",
                    add(stored("😀".repeat(62) + ".ogg", utf8("x")))),
                change(
                    "name of 255 UTF-8 bytes", add(stored("中".repeat(83) + "ab.ogg", utf8("x")))),
                change("every allowed extension, in any case",
                    add(stored("a.EGG", utf8("x")), stored("b.Jpeg", utf8("x")),
                        stored("c.PNG", utf8("x")), stored("d.OGG", utf8("x")),
                        stored("e.JPG", utf8("x")))),
                change("80 files, empty ones counted", extraFiles(75)),
                change("a .dat file of exactly 12 MiB", add(zeros("Lightshow.dat", 12 * MIB))),
                change("difficulty file named in two sets is hashed twice",
                    m -> m.sets.get(1).add("Expert.dat")),
                change("files that Info.dat does not name", add(stored("Notes.dat", utf8("{}")))))
            .map(Arguments::of);
    }

    @ParameterizedTest
    @MethodSource("installable")
    void installsValidArchives(Consumer<Zips.MapZip> changeMap) throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        changeMap.accept(m);
        install(m.zip(), m.hash());

        Path dir = mapDir(m.hash());
        assertTrue(Files.isDirectory(dir));
        Map<String, byte[]> got = contents(dir);
        List<String> expected = new ArrayList<>();
        for (Zips.Entry e : m.entries()) {
            String name = new String(e.name(), StandardCharsets.UTF_8);
            expected.add(name);
            if (e.data() != null) {
                assertArrayEquals(e.data(), got.get(name), name);
            } else {
                assertEquals(e.size(), got.get(name).length, name);
            }
        }
        assertEquals(expected.stream().sorted().toList(), List.copyOf(got.keySet()));
        assertEquals(m.hash(), MapArchive.songHash(dir));
        try (Stream<Path> maps = Files.list(songDir)) {
            assertEquals(1, maps.count());
        }
    }

    /** Sizes that only the data descriptor after each entry gives: a cut there still fails. */
    @Test
    void handlesArchivesFromStreamingWriters() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        m.put(zeros("Lightshow.dat", 3 * MIB));
        byte[] zip = Zips.streamed(m.entries());
        int local = Zips.localLength(zip);
        for (int cut : new int[] {local, local - 16, local - 20}) {
            IOException e = refused(Arrays.copyOf(zip, cut), m.hash());
            assertTrue(e instanceof EOFException || e instanceof ZipException, cut + ": " + e);
            assertFalse(e.getMessage() == null || e.getMessage().isEmpty(), cut + ": " + e);
        }
        install(zip, m.hash());
        assertEquals(m.hash(), MapArchive.songHash(mapDir(m.hash())));
        assertEquals(3 * MIB, Files.size(mapDir(m.hash()).resolve("Lightshow.dat")));
    }

    /**
     * Every place a writer may put an entry's CRC-32 and sizes: in the header, in a descriptor
     * after the data (with or without its signature, 4- or 8-byte sizes), in a ZIP64 extra field;
     * with stored data that holds a descriptor signature of its own.
     */
    @ParameterizedTest
    @EnumSource(Zips.Layout.class)
    void installsEveryLayoutOfStoredAndDeflatedEntries(Zips.Layout layout) throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        m.sets.get(0).add("Сложно Экспертно.dat");
        m.put(deflated("Сложно Экспертно.dat", "{\"_notes\":[4]}"));
        m.put(stored("song.ogg", utf8("OggS PK\u0007\u0008 not a descriptor")));
        m.put(stored("empty.png", new byte[0]));
        install(m.zip(layout), m.hash());

        Map<String, byte[]> got = contents(mapDir(m.hash()));
        assertEquals(m.entries().size(), got.size());
        for (Zips.Entry e : m.entries()) {
            String name = new String(e.name(), StandardCharsets.UTF_8);
            assertArrayEquals(e.data(), got.get(name), name);
        }
    }

    /** Installs a map archive from a file, read in small pieces as from a network stream. */
    static final class TracedInstall {
        public static void main(String[] args) throws IOException {
            try (InputStream archive = Files.newInputStream(Path.of(args[1]))) {
                MapArchive.install(Path.of(args[0]), pieces(archive), args[2]);
            }
        }
    }

    /** Songs stored with a data descriptor after them, and the layout of that descriptor. */
    static Stream<Arguments> storedSongs() {
        byte[] signatures = new byte[1 << 20];
        for (int i = 0; i < signatures.length; i += 4) {
            System.arraycopy(new byte[] {'P', 'K', 7, 8}, 0, signatures, i, 4);
        }
        byte[] noise = new byte[1 << 20];
        new Random(21).nextBytes(noise);
        return Stream.of(Arguments.of("noise", noise, Zips.Layout.DESCRIPTOR),
            Arguments.of(
                "the descriptor signature over and over", signatures, Zips.Layout.DESCRIPTOR),
            Arguments.of("the descriptor signature over and over, ZIP64 sizes", signatures,
                Zips.Layout.ZIP64_DESCRIPTOR));
    }

    /**
     * Each extracted file is written through a buffer: however small the pieces in which the
     * archive arrives and the reader delivers a song, the song's file gets few large writes. The
     * install runs in a JVM of its own under strace, which shows each write and its file.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("storedSongs")
    void installsStoredSongsInFewLargeWrites(String label, byte[] song, Zips.Layout layout)
        throws Exception {
        Zips.MapZip m = new Zips.MapZip();
        m.put(stored("song.ogg", song));
        Path archive = tmp.resolve("map.zip");
        Files.write(archive, m.zip(layout));
        Path trace = tmp.resolve("trace.txt");
        Path log = tmp.resolve("child.log");
        List<String> command =
            new ArrayList<>(List.of("strace", "-f", "-qq", "--seccomp-bpf", "-y", "-s", "0", "-e",
                "trace=write,pwrite64,writev,pwritev,pwritev2", "-o", trace.toString()));
        command.addAll(KillRun.javaCommand(TracedInstall.class));
        command.addAll(List.of(songDir.toString(), archive.toString(), m.hash()));
        Process child = new ProcessBuilder(command)
                            .redirectErrorStream(true)
                            .redirectOutput(log.toFile())
                            .start();
        if (!child.waitFor(300, TimeUnit.SECONDS)) {
            child.destroyForcibly();
            throw new AssertionError("the traced install did not end in 300 s");
        }
        assertEquals(0, child.exitValue(), Files.readString(log));
        assertArrayEquals(song, Files.readAllBytes(mapDir(m.hash()).resolve("song.ogg")));

        long writes;
        try (Stream<String> lines = Files.lines(trace)) {
            // A call split by another thread's shows its file on its first line only.
            writes = lines.filter(line -> line.contains("/song.ogg>")).count();
        }
        assertTrue(writes > 0, "the trace shows no write to the song");
        assertTrue(writes <= song.length / MapArchive.WRITE_BUFFER + 2,
            writes + " writes for " + song.length + " bytes");
    }

    @Test
    void songHashIsShaOfInfoThenDifficultiesInOrder() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        install(m.zip(), m.hash());
        MessageDigest sha1 = Zips.sha1();
        for (String part : new String[] {"Info.dat", "Easy.dat", "Expert.dat", "Easy.dat"}) {
            sha1.update(Files.readAllBytes(mapDir(m.hash()).resolve(part)));
        }
        assertEquals(
            HexFormat.of().formatHex(sha1.digest()), MapArchive.songHash(mapDir(m.hash())));
    }

    @Test
    void upperCaseHashInstallsIntoLowerCaseFolder() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        String upper = m.hash().toUpperCase(Locale.ROOT);
        install(m.zip(), upper);
        assertTrue(Files.isDirectory(songDir.resolve("Quilora-" + m.hash())));
        try (Stream<Path> maps = Files.list(songDir)) {
            assertEquals(1, maps.count());
        }
    }

    @Test
    void extractsBesideTheCustomLevelsFolderAndShowsNothingUntilTheRename() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        List<String> seenInSongDir = new ArrayList<>();
        List<String> seenBeside = new ArrayList<>();
        InputStream watched = new FilterInputStream(new ByteArrayInputStream(m.zip())) {
            @Override
            public int read(byte[] b, int off, int len) throws IOException {
                look();
                return super.read(b, off, Math.min(len, 100));
            }

            @Override
            public int read() throws IOException {
                look();
                return super.read();
            }

            private void look() throws IOException {
                if (Files.exists(songDir)) {
                    try (Stream<Path> s = Files.list(songDir)) {
                        s.forEach(p -> seenInSongDir.add(p.getFileName().toString()));
                    }
                }
                try (Stream<Path> s = Files.list(root)) {
                    s.forEach(p -> seenBeside.add(p.getFileName().toString()));
                }
            }
        };
        MapArchive.install(songDir, watched, m.hash());
        assertEquals(List.of(), seenInSongDir);
        assertTrue(
            seenBeside.stream().anyMatch(n -> n.startsWith(".quilora-")), seenBeside.toString());
        assertTrue(Files.isDirectory(mapDir(m.hash())));
    }

    @Test
    void createsMissingCustomLevelsFolders() throws IOException {
        songDir = root.resolve("deep").resolve("CustomLevels");
        Zips.MapZip m = new Zips.MapZip();
        install(m.zip(), m.hash());
        assertTrue(Files.isDirectory(mapDir(m.hash())));
        try (Stream<Path> beside = Files.list(songDir.getParent())) {
            assertEquals(
                List.of("CustomLevels"), beside.map(p -> p.getFileName().toString()).toList());
        }
    }

    /** A stream that fails the test when anything reads it. */
    private static final InputStream UNREADABLE = new InputStream() {
        @Override
        public int read() throws IOException {
            throw new AssertionError("the archive was read");
        }
    };

    @Test
    void installedMapWithSameHashIsKeptWithoutReadingTheArchive() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        install(m.zip(), m.hash());
        Map<String, byte[]> before = contents(mapDir(m.hash()));

        MapArchive.install(songDir, UNREADABLE, m.hash().toUpperCase(Locale.ROOT));

        assertEquals(before.keySet(), contents(mapDir(m.hash())).keySet());
    }

    @Test
    void changedInstalledMapIsRefusedAndLeftAlone() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        install(m.zip(), m.hash());
        Path dir = mapDir(m.hash());
        Files.write(dir.resolve("Expert.dat"), utf8("{\"_notes\":[]}"));
        Files.write(dir.resolve("mine.txt"), utf8("the player's own file"));
        Map<String, byte[]> before = contents(dir);

        IOException e = assertThrows(IOException.class, () -> install(m.zip(), m.hash()));
        assertEquals("Установленная карта изменена", e.getMessage());

        Map<String, byte[]> after = contents(dir);
        assertEquals(before.keySet(), after.keySet());
        for (String name : before.keySet()) {
            assertArrayEquals(before.get(name), after.get(name), name);
        }
    }

    @Test
    void somethingElseAtTheMapPathIsNotReplaced() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        Files.createDirectories(songDir);
        Files.write(mapDir(m.hash()), utf8("not a folder"));
        IOException e = assertThrows(IOException.class, () -> install(m.zip(), m.hash()));
        assertEquals("Некорректный Info.dat", e.getMessage());
        assertArrayEquals(utf8("not a folder"), Files.readAllBytes(mapDir(m.hash())));
    }

    static Stream<Arguments> badHashes() {
        return Stream
            .of("", "abc", "0".repeat(39), "0".repeat(41), "g".repeat(40),
                " "
                    + "0".repeat(39),
                "１".repeat(40), "0".repeat(39) + "\n")
            .map(Arguments::of);
    }

    @ParameterizedTest
    @MethodSource("badHashes")
    void refusesMalformedExpectedHashBeforeReading(String hash) throws IOException {
        IOException e =
            assertThrows(IOException.class, () -> MapArchive.install(songDir, UNREADABLE, hash));
        assertEquals("Некорректный хеш карты", e.getMessage());
        assertNothingInstalled();
    }

    @Test
    void refusesNullHash() {
        IOException e =
            assertThrows(IOException.class, () -> MapArchive.install(songDir, UNREADABLE, null));
        assertEquals("Некорректный хеш карты", e.getMessage());
    }

    /** Archives refused with one of the installer's own messages. */
    static Stream<Arguments> hostile() {
        String name = "Недопустимое имя файла";
        String structure = "Некорректная структура карты";
        String size = "Архив превышает ограничение размера";
        byte[] x = utf8("x");
        return Stream.of(
                Arguments.of(change("file inside a folder", add(deflated("maps/extra.dat", "x"))), name),
                Arguments.of(change("folder entry", add(stored("maps/", new byte[0]))), name),
                Arguments.of(change("parent folder", add(stored("../extra.dat", x))), name),
                Arguments.of(change("dot dot alone", add(stored("..", x))), name),
                Arguments.of(change("absolute name", add(stored("/tmp/extra.dat", x))), name),
                Arguments.of(change("backslash", add(stored("maps\\extra.dat", x))), name),
                Arguments.of(change("drive colon", add(stored("C:extra.dat", x))), name),
                Arguments.of(change("line feed", add(stored("extra\n.dat", x))), name),
                Arguments.of(change("NUL", add(stored("extra\0.dat", x))), name),
                Arguments.of(change("DEL", add(stored("extra\u007f.dat", x))), name),
                Arguments.of(change("hidden name", add(stored(".extra.dat", x))), name),
                Arguments.of(change("129 UTF-16 units",
                        add(stored("ж".repeat(125) + ".ogg", x))), name),
                Arguments.of(change("130 units in 67 code points",
                        add(stored("😀".repeat(63) + ".ogg", x))), name),
                Arguments.of(change("256 UTF-8 bytes in 88 units",
                        add(stored("中".repeat(84) + ".ogg", x))), name),
                Arguments.of(change("name that is not UTF-8",
                        add(Zips.rawName(new byte[] {'a', (byte) 0xc3, '(', '.', 'o', 'g', 'g'}, x))),
                        name),
                Arguments.of(change("song name in Info.dat with a folder",
                        m -> m.song = "maps/song.ogg"), name),
                Arguments.of(change("cover name in Info.dat with a backslash",
                        m -> m.cover = "..\\cover.jpg"), name),
                Arguments.of(change("difficulty name in Info.dat going up",
                        m -> m.sets.get(1).set(0, "../Easy.dat")), name),
                Arguments.of(change("bzip2", add(deflated("extra.dat", "{}").withMethod(12))),
                        "Архив сжат неподдерживаемым методом"),
                Arguments.of(change("Deflate64", add(deflated("extra.dat", "{}").withMethod(9))),
                        "Архив сжат неподдерживаемым методом"),
                Arguments.of(change("encrypted", add(stored("extra.ogg", x).withFlags(1))),
                        "Архив зашифрован"),
                Arguments.of(change("AES", add(deflated("extra.dat", "{}").withMethod(99)
                                                    .withFlags(1))),
                        "Архив зашифрован"),
                Arguments.of(change("text file", add(stored("notes.txt", x))), structure),
                Arguments.of(change("JSON file", add(stored("data.json", x))), structure),
                Arguments.of(change("name ending in a dot", add(stored("song.", x))), structure),
                Arguments.of(change("name without extension", add(stored("README", x))), structure),
                Arguments.of(change("names differing in case",
                        add(stored("EASY.DAT", x))), structure),
                Arguments.of(change("81 files", extraFiles(76)), structure),
                Arguments.of(change(".dat one byte over 12 MiB",
                        add(zeros("Lightshow.dat", 12 * MIB + 1))), size),
                Arguments.of(change("Info.dat over 12 MiB", m -> {
                    m.infoName = "Notes.dat";
                    m.put(zeros("Info.dat", 12 * MIB + 1));
                }), size),
                Arguments.of(change("Info.dat over 1 MiB", m -> m.info = padded(MIB + 1)),
                        "Некорректный Info.dat"),
                Arguments.of(change("no Info.dat", m -> m.infoName = "Notes.dat"),
                        "Некорректный Info.dat"),
                Arguments.of(change("INFO.DAT in capitals", m -> m.infoName = "INFO.DAT"),
                        "Некорректный Info.dat"),
                Arguments.of(change("difficulty file missing", m -> m.files.remove("Expert.dat")),
                        "Отсутствуют данные карты"),
                Arguments.of(change("song missing", m -> m.files.remove("song.ogg")),
                        "Неполная карта"),
                Arguments.of(change("cover missing", m -> m.files.remove("cover.jpg")),
                        "Неполная карта"),
                Arguments.of(change("no difficulties and no song", m -> {
                    m.sets.clear();
                    m.files.remove("song.ogg");
                }), "Неполная карта"));
    }

    /** An Info.dat of exactly {@code size} bytes that is otherwise valid. */
    private static byte[] padded(long size) {
        Zips.MapZip plain = new Zips.MapZip();
        String json = new String(plain.info(), StandardCharsets.UTF_8);
        String head = "{\"_padding\":\"";
        String tail = "\"," + json.substring(1);
        int fill = (int) size - utf8(head).length - utf8(tail).length;
        return utf8(head + "p".repeat(fill) + tail);
    }

    @ParameterizedTest
    @MethodSource("hostile")
    void refusesHostileArchives(Consumer<Zips.MapZip> changeMap, String message)
        throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        changeMap.accept(m);
        assertEquals(message, refused(m.zip(), m.hash()).getMessage());
    }

    @Test
    void infoDatOfExactlyOneMibIsAccepted() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        m.info = padded(MIB);
        assertEquals(MIB, m.info.length);
        install(m.zip(), m.hash());
        assertTrue(Files.isDirectory(mapDir(m.hash())));
    }

    @Test
    void refusesHashMismatchLeavingNothing() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        String other = m.hash().substring(0, 39) + (m.hash().endsWith("0") ? "1" : "0");
        assertEquals("Хеш карты не совпадает", refused(m.zip(), other).getMessage());
    }

    /** Caseless comparison of names must not depend on the device's language. */
    @Test
    void detectsCaseDuplicatesInAnyLocale() throws IOException {
        Locale saved = Locale.getDefault();
        Locale.setDefault(Locale.forLanguageTag("tr-TR"));
        try {
            Zips.MapZip m = new Zips.MapZip();
            m.put(stored("intro.ogg", utf8("a"))).put(stored("INTRO.OGG", utf8("b")));
            assertEquals("Некорректная структура карты", refused(m.zip(), m.hash()).getMessage());
            assertEquals("ini", MapArchive.ext("SETTINGS.INI"));
        } finally {
            Locale.setDefault(saved);
        }
    }

    /** Files beyond their own cap, or beyond what is left of the total, stop the extraction. */
    static Stream<Arguments> sizeEdges() {
        long rest = MapArchive.EXPANDED_LIMIT - MapArchive.COMPRESSED_LIMIT;
        return Stream.of(Arguments.of("song of exactly 96 MiB",
                             List.of(zeros("big.ogg", MapArchive.COMPRESSED_LIMIT)), true),
            Arguments.of("song one byte over 96 MiB",
                List.of(zeros("big.ogg", MapArchive.COMPRESSED_LIMIT + 1)), false),
            Arguments.of("files filling 128 MiB exactly",
                List.of(zeros("big.ogg", MapArchive.COMPRESSED_LIMIT), zeros("more.ogg", rest)),
                true),
            Arguments.of("files one byte over 128 MiB",
                List.of(zeros("big.ogg", MapArchive.COMPRESSED_LIMIT), zeros("more.ogg", rest + 1)),
                false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("sizeEdges")
    void limitsTheExtractedSizes(String label, List<Zips.Entry> big, boolean passes)
        throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        // The standard files count towards the total: take them off the last big file.
        long small = 0;
        for (Zips.Entry e : m.entries()) {
            small += e.length();
        }
        List<Zips.Entry> entries = new ArrayList<>(m.entries());
        for (int i = 0; i < big.size(); i++) {
            Zips.Entry e = big.get(i);
            entries.add(
                i == 1 ? zeros(new String(e.name(), StandardCharsets.UTF_8), e.size() - small) : e);
        }
        byte[] zip = Zips.zip(entries);
        if (passes) {
            install(zip, m.hash());
            assertTrue(Files.isDirectory(mapDir(m.hash())));
        } else {
            assertEquals(
                "Архив превышает ограничение размера", refused(zip, m.hash()).getMessage());
        }
    }

    @Test
    void stopsAZipBombWhileStreaming() throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        byte[] tail = new byte[(int) MIB];
        new Random(1).nextBytes(tail);
        m.put(zeros("bomb.ogg", MapArchive.EXPANDED_LIMIT + 1));
        m.put(stored("tail.png", tail));
        byte[] zip = m.zip();
        assertTrue(zip.length < 2 * MIB, "the bomb itself is small: " + zip.length);
        long[] read = {0};
        InputStream counted = new FilterInputStream(new ByteArrayInputStream(zip)) {
            @Override
            public int read(byte[] b, int off, int len) throws IOException {
                int n = super.read(b, off, len);
                read[0] += Math.max(n, 0);
                return n;
            }
        };
        IOException e =
            assertThrows(IOException.class, () -> MapArchive.install(songDir, counted, m.hash()));
        assertEquals("Архив превышает ограничение размера", e.getMessage());
        assertTrue(read[0] < zip.length - tail.length, "read " + read[0] + " of " + zip.length);
        assertNothingInstalled();
    }

    /** Damaged or cut-off archives fail with the ZIP reader's own errors and install nothing. */
    static Stream<Arguments> damaged() {
        Zips.MapZip m = new Zips.MapZip();
        m.put(stored("tail.ogg", utf8("TAILMARK, stored so that the bytes are visible")));
        byte[] zip = m.zip();
        List<Zips.Entry> all = m.entries();
        int afterEasy = Zips.localLength(Zips.zip(all.subList(0, 2)));
        int afterExpert = Zips.localLength(Zips.zip(all.subList(0, 3)));
        int local = Zips.localLength(zip);
        List<Zips.Entry> wrongSize = new ArrayList<>(all);
        wrongSize.set(1, all.get(1).withDeclaredSize(all.get(1).length() - 1));
        List<Zips.Entry> storedShort = new ArrayList<>(all);
        storedShort.set(5, all.get(5).withDeclaredSize(4));
        List<Zips.Entry> wrongCrc = new ArrayList<>(all);
        wrongCrc.set(1, all.get(1).withDeclaredCrc(12345));
        return Stream
            .of(Arguments.of("stored data changed", Zips.damage(zip, utf8("TAILMARK"))),
                Arguments.of("deflated entry with a wrong CRC", Zips.zip(wrongCrc)),
                Arguments.of("header size below the data", Zips.zip(wrongSize)),
                Arguments.of("stored header size below the data", Zips.zip(storedShort)),
                Arguments.of("cut inside deflated data", Arrays.copyOf(zip, afterEasy - 3)),
                Arguments.of("cut inside a header", Arrays.copyOf(zip, afterEasy + 10)),
                Arguments.of("cut inside a name", Arrays.copyOf(zip, afterEasy + 33)),
                Arguments.of("cut between two entries", Arrays.copyOf(zip, afterExpert)),
                Arguments.of("cut inside stored data", Arrays.copyOf(zip, local - 10)),
                Arguments.of("cut after the last entry", Arrays.copyOf(zip, local)),
                Arguments.of("cut inside the first header", Arrays.copyOf(zip, 20)),
                Arguments.of("empty stream", new byte[0]))
            .map(a -> Arguments.of(a.get()[0], a.get()[1], m.hash()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("damaged")
    void refusesDamagedArchives(String label, byte[] zip, String hash) throws IOException {
        IOException e = refused(zip, hash);
        assertTrue(e instanceof EOFException || e instanceof ZipException, label + ": " + e);
        assertFalse(e.getMessage() == null || e.getMessage().isEmpty(), label);
    }

    /** Info.dat that the JSON reader rejects: its message reaches the player. */
    static Stream<Arguments> badInfo() {
        return Stream
            .of("not json", "[]", "{\"_songFilename\":\"song.ogg\"}",
                "{\"_difficultyBeatmapSets\":{},\"_songFilename\":\"song.ogg\",\"_coverImageFilename\":\"cover.jpg\"}",
                "{\"_difficultyBeatmapSets\":[],\"_songFilename\":5,\"_coverImageFilename\":\"cover.jpg\"}",
                "{\"_difficultyBeatmapSets\":[],\"_songFilename\":null,\"_coverImageFilename\":\"cover.jpg\"}",
                "{\"_difficultyBeatmapSets\":[],\"_songFilename\":\"song.ogg\"}",
                "{\"_difficultyBeatmapSets\":[{}],\"_songFilename\":\"song.ogg\",\"_coverImageFilename\":\"cover.jpg\"}",
                "{\"_difficultyBeatmapSets\":[{\"_difficultyBeatmaps\":[{\"_beatmapFilename\":[]}]}],"
                    + "\"_songFilename\":\"song.ogg\",\"_coverImageFilename\":\"cover.jpg\"}")
            .map(Arguments::of);
    }

    @ParameterizedTest
    @MethodSource("badInfo")
    void refusesInfoDatTheJsonReaderRejects(String info) throws IOException {
        Zips.MapZip m = new Zips.MapZip();
        m.info = utf8(info);
        IOException e = refused(m.zip(), m.hash());
        assertInstanceOf(JSONException.class, e.getCause(), e.toString());
        assertEquals(e.getCause().getMessage(), e.getMessage());
    }

    static Stream<Arguments> names() {
        return Stream.of(Arguments.of("Easy.dat", true), Arguments.of("Кавер песни.jpg", true),
            Arguments.of(" leading space.ogg", true), Arguments.of("no-extension", true),
            Arguments.of("a".repeat(128), true), Arguments.of("a".repeat(129), false),
            Arguments.of("", false), Arguments.of(".", false), Arguments.of("..", false),
            Arguments.of(".hidden.dat", false), Arguments.of("a/b.dat", false),
            Arguments.of("a\\b.dat", false), Arguments.of("c:b.dat", false),
            Arguments.of("tab\t.dat", false), Arguments.of("bell\u0007.dat", false),
            Arguments.of("del\u007f.dat", false), Arguments.of("unit\u001f.dat", false),
            Arguments.of("nbsp\u00a0.dat", true), Arguments.of("中".repeat(83) + "ab.ogg", true),
            Arguments.of("中".repeat(83) + "abc.ogg", false),
            Arguments.of("😀".repeat(63) + "中", true), Arguments.of("😀".repeat(63) + "中a", false),
            Arguments.of("lone\ud800.ogg", false), Arguments.of("lone\udc00.ogg", false),
            Arguments.of("pair\udc00\ud800.ogg", false));
    }

    @ParameterizedTest
    @MethodSource("names")
    void leafAcceptsOnlyPlainNamesUnchanged(String name, boolean plain) throws IOException {
        if (plain) {
            assertEquals(name, MapArchive.leaf(name));
        } else {
            IOException e = assertThrows(IOException.class, () -> MapArchive.leaf(name));
            assertEquals("Недопустимое имя файла", e.getMessage());
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"song.OGG=ogg", "a.b.Jpeg=jpeg", "song.=", "README=readme",
                     "Info.dat=dat", ".=", "x.ДАТ=дат"})
    void
    extIsTheLowerCasedTextAfterTheLastDot(String pair) {
        String[] parts = pair.split("=", -1);
        assertEquals(parts[1], MapArchive.ext(parts[0]));
    }

    @Test
    void digestFileRefusesWhatIsNotASmallRegularFile() throws IOException {
        Path dir = Files.createDirectories(tmp.resolve("map"));
        Files.createDirectory(dir.resolve("Folder.dat"));
        try (OutputStream out = Files.newOutputStream(dir.resolve("Huge.dat"))) {
            out.write(new byte[(int) MapArchive.MAP_LIMIT + 1]);
        }
        Files.write(dir.resolve("Easy.dat"), utf8("easy"));
        MessageDigest digest = Zips.sha1();
        for (String missing : new String[] {"Folder.dat", "Huge.dat", "Absent.dat"}) {
            IOException e =
                assertThrows(IOException.class, () -> MapArchive.digestFile(dir, missing, digest));
            assertEquals("Отсутствуют данные карты", e.getMessage(), missing);
        }
        IOException e = assertThrows(
            IOException.class, () -> MapArchive.digestFile(dir, "../map/Easy.dat", digest));
        assertEquals("Недопустимое имя файла", e.getMessage());

        MapArchive.digestFile(dir, "Easy.dat", digest);
        assertEquals(HexFormat.of().formatHex(Zips.sha1().digest(utf8("easy"))),
            HexFormat.of().formatHex(digest.digest()));
    }

    /** Delivers its bytes in small reads, like a network stream. */
    private static InputStream trickle(int size) {
        return pieces(new ByteArrayInputStream(new byte[size]));
    }

    /** {@code in} in reads of at most 1000 bytes. */
    private static InputStream pieces(InputStream in) {
        return new FilterInputStream(in) {
            @Override
            public int read(byte[] b, int off, int len) throws IOException {
                return super.read(b, off, Math.min(len, 1000));
            }
        };
    }

    @Test
    void copyPassesExactlyTheLimitAndWritesNothingBeyond() throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        assertEquals(5000, BodyStreams.copy(trickle(5000), out, 5000));
        assertEquals(5000, out.size());

        ByteArrayOutputStream over = new ByteArrayOutputStream();
        IOException e =
            assertThrows(IOException.class, () -> BodyStreams.copy(trickle(5001), over, 5000));
        assertEquals("Архив превышает ограничение размера", e.getMessage());
        assertTrue(over.size() <= 5000, "wrote " + over.size());

        assertEquals(0, BodyStreams.copy(trickle(0), new ByteArrayOutputStream(), 0));
        assertEquals(70000,
            BodyStreams.copy(new ByteArrayInputStream(new byte[70000]), new ByteArrayOutputStream(),
                Long.MAX_VALUE));
    }
}

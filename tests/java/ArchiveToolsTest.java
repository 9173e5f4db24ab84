package dev.velmorrow.quilora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import dev.velmorrow.quilora.standin.Reply;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * One small map zipped by the everyday tools (Debian's zip, bsdtar, 7z, Python's zipfile and
 * Java's ZipOutputStream), each archive installed through the whole install action against the
 * stand-in service: an archive of stored and deflated entries installs with identical files, any
 * other is refused with its own message, and nothing is left behind either way.
 */
class ArchiveToolsTest extends Scenario {
    /** The download line after the map's install: its title, then the outcome. */
    private static final String LINE = "«Song»: ";
    private static final String DONE = LINE + "Карта доступна в Solo → Custom Levels";
    private static final String METHOD = "Архив сжат неподдерживаемым методом";
    private static final String ENCRYPTED = "Архив зашифрован";

    /** The map's files, written once for every tool to read. */
    @TempDir static Path mapFiles;
    private static final Zips.MapZip MAP = map();

    /**
     * Info.dat, two difficulties (one with a Cyrillic name), a song of noise that holds descriptor
     * signatures (so that stored data looks like a descriptor now and then), a cover with a
     * Cyrillic and Chinese name.
     */
    private static Zips.MapZip map() {
        Zips.MapZip m = new Zips.MapZip();
        byte[] song = new byte[150_000];
        new Random(26).nextBytes(song);
        for (int at = 1000; at + 16 < song.length; at += 9973) {
            System.arraycopy(new byte[] {'P', 'K', 7, 8}, 0, song, at, 4);
        }
        m.put(Zips.stored("song.ogg", song));
        m.files.remove("cover.jpg");
        m.cover = "Обложка 封面.jpg";
        byte[] cover = new byte[3000];
        new Random(27).nextBytes(cover);
        m.put(Zips.stored(m.cover, cover));
        m.sets.get(0).add("Сложно Экспертно.dat");
        m.put(Zips.deflated("Сложно Экспертно.dat", "{\"_notes\":[1,2,3,4]}".repeat(300)));
        return m;
    }

    private static List<String> names() {
        List<String> names = new ArrayList<>();
        for (Zips.Entry e : MAP.entries()) {
            names.add(new String(e.name(), StandardCharsets.UTF_8));
        }
        return names;
    }

    @BeforeAll
    static void writeTheMap() throws IOException {
        for (Zips.Entry e : MAP.entries()) {
            Files.write(mapFiles.resolve(new String(e.name(), StandardCharsets.UTF_8)), e.data());
        }
    }

    /** What an archive of the corpus holds, read back by the client's archive reader. */
    private record Shape(List<Integer> methods, boolean descriptors, boolean zip64) {
        static Shape of(byte[] zip) throws IOException {
            List<Integer> methods = new ArrayList<>();
            boolean descriptors = false;
            boolean zip64 = false;
            try (ZipStream reader = new ZipStream(new ByteArrayInputStream(zip))) {
                for (ZipStream.Entry e; (e = reader.next()) != null;) {
                    reader.readAllBytes();
                    if (!methods.contains(e.method)) {
                        methods.add(e.method);
                    }
                    descriptors |= e.hasDescriptor();
                    zip64 |= e.zip64;
                }
            }
            return new Shape(methods, descriptors, zip64);
        }
    }

    private static final Predicate<Shape> STORED = s -> s.methods().equals(List.of(0));
    private static final Predicate<Shape> DEFLATED = s -> s.methods().contains(8);

    /**
     * How an archive is made: by a command writing a file or into a pipe, or here in this JVM;
     * {@code work} is an empty folder for its files.
     */
    private interface Maker {
        byte[] make(Path work) throws Exception;
    }

    /**
     * {@code command} followed by the map's file names, run in the map's folder; "OUT" stands
     * for the archive file it writes.
     */
    private static Maker toFile(String... command) {
        return work -> {
            Path out = work.resolve("map.zip");
            List<String> args = new ArrayList<>();
            for (String a : command) {
                args.add(a.equals("OUT") ? out.toString() : a);
            }
            run(args, work, false);
            return Files.readAllBytes(out);
        };
    }

    /** {@code command} followed by the map's file names, writing the archive into a pipe. */
    private static Maker toPipe(String... command) {
        return work -> run(List.of(command), work, true);
    }

    private static byte[] run(List<String> command, Path work, boolean pipe) throws Exception {
        List<String> args = new ArrayList<>(command);
        args.addAll(names());
        ProcessBuilder builder = new ProcessBuilder(args).directory(mapFiles.toFile());
        builder.environment().put("LC_ALL", "C.UTF-8");
        Path log = work.resolve("tool.log");
        builder.redirectError(log.toFile());
        if (!pipe) {
            builder.redirectOutput(log.toFile());
        }
        Process process;
        try {
            process = builder.start();
        } catch (IOException e) {
            throw new IOException(args.get(0) + " is missing: scripts/deps.sh installs it", e);
        }
        byte[] out = pipe ? process.getInputStream().readAllBytes() : null;
        assertTrue(process.waitFor(120, TimeUnit.SECONDS), args + " did not end");
        assertEquals(0, process.exitValue(), args + ": " + Files.readString(log));
        return out;
    }

    private static final String PYTHON = String.join("\n", "import shutil, sys, zipfile",
        "method = zipfile.ZIP_STORED if sys.argv[1] == 'stored' else zipfile.ZIP_DEFLATED",
        "zip64 = sys.argv[2] == 'zip64'",
        "target = sys.stdout.buffer if sys.argv[3] == '-' else sys.argv[3]",
        "with zipfile.ZipFile(target, 'w', compression=method) as archive:",
        "    for name in sys.argv[4:]:", "        info = zipfile.ZipInfo.from_file(name, name)",
        "        info.compress_type = method",
        "        with open(name, 'rb') as src, archive.open(info, 'w', force_zip64=zip64) as dst:",
        "            shutil.copyfileobj(src, dst)");

    private static Maker python(String method, boolean zip64, boolean pipe) {
        String[] command = {
            "python3", "-c", PYTHON, method, zip64 ? "zip64" : "-", pipe ? "-" : "OUT"};
        return pipe ? toPipe(command) : toFile(command);
    }

    /** Java's own writer: deflated entries with descriptors, or stored ones sized up front. */
    private static Maker java(boolean stored) {
        return work -> {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            try (ZipOutputStream zip = new ZipOutputStream(bytes, StandardCharsets.UTF_8)) {
                for (Zips.Entry e : MAP.entries()) {
                    ZipEntry entry = new ZipEntry(new String(e.name(), StandardCharsets.UTF_8));
                    if (stored) {
                        CRC32 crc = new CRC32();
                        crc.update(e.data());
                        entry.setMethod(ZipEntry.STORED);
                        entry.setSize(e.data().length);
                        entry.setCompressedSize(e.data().length);
                        entry.setCrc(crc.getValue());
                    }
                    zip.putNextEntry(entry);
                    zip.write(e.data());
                    zip.closeEntry();
                }
            }
            return bytes.toByteArray();
        };
    }

    private static Arguments installs(String label, Maker maker, Predicate<Shape> shape) {
        return Arguments.of(label, maker, shape, null);
    }

    private static Arguments refused(String label, Maker maker, String message) {
        return Arguments.of(label, maker, null, message);
    }

    static Stream<Arguments> corpus() {
        String bsdtar = "bsdtar";
        String store = "zip:compression=store";
        return Stream.of(installs("zip, deflated, to a file", toFile("zip", "-q", "OUT"),
                             DEFLATED.and(s -> !s.descriptors())),
            installs("zip, deflated, into a pipe", toPipe("zip", "-q", "-"),
                DEFLATED.and(Shape::descriptors)),
            installs("zip -0, stored, to a file", toFile("zip", "-q", "-0", "OUT"), STORED),
            installs("zip -0, stored, into a pipe", toPipe("zip", "-q", "-0", "-"),
                STORED.and(Shape::descriptors)),
            installs("zip -fz, ZIP64, to a file", toFile("zip", "-q", "-fz", "OUT"),
                DEFLATED.and(Shape::zip64)),
            refused("zip -P, encrypted", toFile("zip", "-q", "-P", "secret", "OUT"), ENCRYPTED),
            installs("bsdtar, deflated, to a file", toFile(bsdtar, "--format", "zip", "-cf", "OUT"),
                DEFLATED.and(Shape::descriptors)),
            installs("bsdtar, deflated, into a pipe", toPipe(bsdtar, "--format", "zip", "-cf", "-"),
                DEFLATED.and(Shape::descriptors)),
            installs("bsdtar, stored, to a file",
                toFile(bsdtar, "--format", "zip", "--options", store, "-cf", "OUT"),
                STORED.and(Shape::descriptors)),
            installs("bsdtar, stored, into a pipe",
                toPipe(bsdtar, "--format", "zip", "--options", store, "-cf", "-"),
                STORED.and(Shape::descriptors)),
            installs("bsdtar, ZIP64",
                toFile(bsdtar, "--format", "zip", "--options", "zip:zip64", "-cf", "OUT"),
                DEFLATED.and(Shape::descriptors).and(Shape::zip64)),
            installs("7z, deflated", toFile("7z", "a", "-tzip", "-bd", "OUT"), DEFLATED),
            installs("7z -mx=0, stored", toFile("7z", "a", "-tzip", "-bd", "-mx=0", "OUT"), STORED),
            installs("7z -mcu=on, UTF-8 names", toFile("7z", "a", "-tzip", "-bd", "-mcu=on", "OUT"),
                DEFLATED),
            refused(
                "7z, Deflate64", toFile("7z", "a", "-tzip", "-bd", "-mm=Deflate64", "OUT"), METHOD),
            refused("7z, bzip2", toFile("7z", "a", "-tzip", "-bd", "-mm=BZip2", "OUT"), METHOD),
            refused("7z, LZMA", toFile("7z", "a", "-tzip", "-bd", "-mm=LZMA", "OUT"), METHOD),
            refused("7z, AES-encrypted",
                toFile("7z", "a", "-tzip", "-bd", "-psecret", "-mem=AES256", "OUT"), ENCRYPTED),
            installs("Python zipfile, deflated, to a file", python("deflated", false, false),
                DEFLATED.and(s -> !s.descriptors())),
            installs("Python zipfile, deflated, to a pipe", python("deflated", false, true),
                DEFLATED.and(Shape::descriptors)),
            installs("Python zipfile, stored, to a file", python("stored", false, false),
                STORED.and(s -> !s.descriptors())),
            installs("Python zipfile, stored, to a pipe", python("stored", false, true),
                STORED.and(Shape::descriptors)),
            installs("Python zipfile, ZIP64, deflated, to a file", python("deflated", true, false),
                DEFLATED.and(Shape::zip64)),
            installs("Python zipfile, ZIP64, stored, to a pipe", python("stored", true, true),
                STORED.and(Shape::zip64).and(Shape::descriptors)),
            installs(
                "Java ZipOutputStream, deflated", java(false), DEFLATED.and(Shape::descriptors)),
            installs("Java ZipOutputStream, stored", java(true), STORED));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("corpus")
    void installsWhatTheToolsMake(String label, Maker maker, Predicate<Shape> shape, String refusal)
        throws Exception {
        byte[] zip = maker.make(Files.createDirectories(temp.resolve("work")));
        if (shape != null) {
            Shape found = Shape.of(zip);
            assertTrue(shape.test(found), "the tool did not make what the case is about: " + found);
        }

        service.catalogue.add(
            new JSONObject()
                .put("id", 1)
                .put("title", "Song")
                .put("artist", "Band")
                .put("hash", MAP.hash())
                .put("downloadUrl", "/files/map.zip")
                .put("difficulties", new JSONArray().put(new JSONObject().put("name", "Easy"))));
        synchronized (service.archives) {
            service.archives.put("/files/map.zip", Reply.bytes(200, zip));
        }
        start();
        client.act("open");
        client.act("install");

        if (refusal == null) {
            assertEquals(DONE, notice());
            assertTrue(client.takeInstall());
            Path dir = songs.resolve("Quilora-" + MAP.hash());
            assertEquals(List.of(dir.getFileName().toString()), list(songs));
            Map<String, byte[]> installed = new TreeMap<>();
            for (String name : list(dir)) {
                installed.put(name, Files.readAllBytes(dir.resolve(name)));
            }
            assertEquals(names().stream().sorted().toList(), List.copyOf(installed.keySet()));
            for (Zips.Entry e : MAP.entries()) {
                String name = new String(e.name(), StandardCharsets.UTF_8);
                assertArrayEquals(e.data(), installed.get(name), name);
            }
        } else {
            assertEquals(LINE + refusal, notice());
            assertFalse(client.takeInstall());
            assertEquals(List.of(), list(songs));
        }
        assertEquals(List.of("CustomLevels"), list(songs.getParent()), "staging left behind");
    }

    /** The names in {@code dir}, sorted; none when it does not exist. */
    private static List<String> list(Path dir) {
        if (!Files.exists(dir)) {
            return List.of();
        }
        try (Stream<Path> files = Files.list(dir)) {
            return files.map(p -> p.getFileName().toString()).sorted().toList();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}

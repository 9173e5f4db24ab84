// Checks the service client's class image before the mod library embeds it.
//
//   java scripts/DexCheck.java <classes.dex | d8 output folder>
//
// The image must be a single DEX file of format version 039 (what d8 writes for
// --min-api 28 to 35; the headset's runtime reads it from API 29 on) that defines
// dev/velmorrow/quilora/Bridge with the five static entry operations the native bridge
// resolves by name and JNI signature. A folder must hold classes.dex and nothing else:
// a second image (classes2.dex) would never be loaded by the bridge.
//
// The file is parsed here, with no tool of the Android SDK, so the same check runs on
// the build machine of the headset build and under ctest on this machine.
//
// Exit status: 0 the image is good, 1 the image fails a check, 2 usage or I/O error.

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.Adler32;

public final class DexCheck {
    static final String VERSION = "039";
    static final String BRIDGE = "Ldev/velmorrow/quilora/Bridge;";

    /** Entry operations: name to JNI signature, in the order the bridge resolves them. */
    static final Map<String, String> ENTRY_OPERATIONS = new LinkedHashMap<>();

    static {
        ENTRY_OPERATIONS.put("init", "(Ljava/lang/String;Ljava/lang/String;)V");
        ENTRY_OPERATIONS.put("action", "(Ljava/lang/String;Ljava/lang/String;)V");
        ENTRY_OPERATIONS.put("text", "(I)Ljava/lang/String;");
        ENTRY_OPERATIONS.put("takeInstall", "()Z");
        ENTRY_OPERATIONS.put("finish", "(Ljava/lang/String;Ljava/lang/String;I)V");
    }

    static final int HEADER_SIZE = 0x70;
    static final int ENDIAN_CONSTANT = 0x12345678;
    static final int ACC_STATIC = 0x8;

    /** A failed check: the message says what is wrong with the image. */
    static final class Rejected extends Exception {
        private static final long serialVersionUID = 1L;

        Rejected(String message) {
            super(message);
        }
    }

    /** One method defined by a class: its name, JNI signature and access flags. */
    static final class Method {
        final String name;
        final String signature;
        final int flags;

        Method(String name, String signature, int flags) {
            this.name = name;
            this.signature = signature;
            this.flags = flags;
        }

        boolean isStatic() {
            return (flags & ACC_STATIC) != 0;
        }

        @Override
        public String toString() {
            return name + " " + signature + (isStatic() ? "" : " (not static)");
        }
    }

    private final ByteBuffer dex;
    private final int stringIdsSize;
    private final int stringIdsOff;
    private final int typeIdsSize;
    private final int typeIdsOff;
    private final int protoIdsSize;
    private final int protoIdsOff;
    private final int methodIdsSize;
    private final int methodIdsOff;
    private final int classDefsSize;
    private final int classDefsOff;
    private int cursor;

    /** Reads and verifies the header: magic, version, size, byte order and both digests. */
    DexCheck(byte[] bytes) throws Rejected {
        if (bytes.length < 8 || bytes[0] != 'd' || bytes[1] != 'e' || bytes[2] != 'x'
                || bytes[3] != '\n' || bytes[7] != 0) {
            throw new Rejected("not a DEX file (no \"dex\\n\" magic at its start)");
        }
        String version = new String(bytes, 4, 3, java.nio.charset.StandardCharsets.US_ASCII);
        if (!version.equals(VERSION)) {
            throw new Rejected("DEX format version " + printable(version) + ", expected "
                    + VERSION + " (d8 --min-api 29 writes 039; 035 to 038 come from a lower min-api,"
                    + " 041 and above are the container format that older runtimes cannot"
                    + " read)");
        }
        if (bytes.length < HEADER_SIZE) {
            throw new Rejected("truncated DEX header: " + bytes.length + " bytes");
        }
        dex = ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN);
        long declared = Integer.toUnsignedLong(dex.getInt(32));
        if (declared != bytes.length) {
            throw new Rejected("header declares " + declared + " bytes but the file has "
                    + bytes.length + " (truncated or padded image)");
        }
        if (dex.getInt(36) != HEADER_SIZE || dex.getInt(40) != ENDIAN_CONSTANT) {
            throw new Rejected("unexpected header size or byte order tag");
        }
        Adler32 adler = new Adler32();
        adler.update(bytes, 12, bytes.length - 12);
        if ((int) adler.getValue() != dex.getInt(8)) {
            throw new Rejected("checksum mismatch: the image was altered after it was written");
        }
        try {
            MessageDigest sha1 = MessageDigest.getInstance("SHA-1");
            sha1.update(bytes, 32, bytes.length - 32);
            if (!Arrays.equals(sha1.digest(), Arrays.copyOfRange(bytes, 12, 32))) {
                throw new Rejected("signature mismatch: the image was altered after it was"
                        + " written");
            }
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
        stringIdsSize = dex.getInt(56);
        stringIdsOff = dex.getInt(60);
        typeIdsSize = dex.getInt(64);
        typeIdsOff = dex.getInt(68);
        protoIdsSize = dex.getInt(72);
        protoIdsOff = dex.getInt(76);
        methodIdsSize = dex.getInt(88);
        methodIdsOff = dex.getInt(92);
        classDefsSize = dex.getInt(96);
        classDefsOff = dex.getInt(100);
        table("string_ids", stringIdsSize, stringIdsOff, 4);
        table("type_ids", typeIdsSize, typeIdsOff, 4);
        table("proto_ids", protoIdsSize, protoIdsOff, 12);
        table("method_ids", methodIdsSize, methodIdsOff, 8);
        table("class_defs", classDefsSize, classDefsOff, 32);
    }

    private void table(String name, int size, int offset, int itemSize) throws Rejected {
        long end = Integer.toUnsignedLong(offset) + Integer.toUnsignedLong(size) * itemSize;
        if (size < 0 || offset < 0 || end > dex.capacity()) {
            throw new Rejected("malformed DEX: table " + name + " lies outside the file");
        }
    }

    private static String printable(String s) {
        StringBuilder out = new StringBuilder();
        for (char c : s.toCharArray()) {
            out.append(c >= 0x20 && c < 0x7f ? String.valueOf(c) : String.format("\\x%02x", (int) c));
        }
        return out.toString();
    }

    private static int index(String table, long i, int size) throws Rejected {
        if (i < 0 || i >= size) {
            throw new Rejected("malformed DEX: " + table + " index " + i + " out of range");
        }
        return (int) i;
    }

    private int uleb128() {
        int result = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            int b = dex.get(cursor++) & 0xff;
            result |= (b & 0x7f) << shift;
            if ((b & 0x80) == 0) {
                break;
            }
        }
        return result;
    }

    /** Decodes the modified UTF-8 text of string_ids[i]. */
    String string(long i) throws Rejected {
        int at = dex.getInt(stringIdsOff + 4 * index("string", i, stringIdsSize));
        cursor = at;
        int utf16Length = uleb128();
        StringBuilder out = new StringBuilder(utf16Length);
        while (true) {
            int a = dex.get(cursor++) & 0xff;
            if (a == 0) {
                break;
            } else if (a < 0x80) {
                out.append((char) a);
            } else if ((a & 0xe0) == 0xc0) {
                int b = dex.get(cursor++) & 0x3f;
                out.append((char) (((a & 0x1f) << 6) | b));
            } else if ((a & 0xf0) == 0xe0) {
                int b = dex.get(cursor++) & 0x3f;
                int c = dex.get(cursor++) & 0x3f;
                out.append((char) (((a & 0x0f) << 12) | (b << 6) | c));
            } else {
                throw new Rejected("malformed DEX: bad modified UTF-8 in string " + i);
            }
        }
        if (out.length() != utf16Length) {
            throw new Rejected("malformed DEX: string " + i + " length does not match its data");
        }
        return out.toString();
    }

    String type(long i) throws Rejected {
        return string(Integer.toUnsignedLong(dex.getInt(typeIdsOff + 4 * index("type", i, typeIdsSize))));
    }

    /** The JNI signature of proto_ids[i]: "(" parameter descriptors ")" return descriptor. */
    String signature(long i) throws Rejected {
        int at = protoIdsOff + 12 * index("proto", i, protoIdsSize);
        StringBuilder out = new StringBuilder("(");
        int parametersOff = dex.getInt(at + 8);
        if (parametersOff != 0) {
            int count = dex.getInt(parametersOff);
            for (int p = 0; p < count; p++) {
                out.append(type(Short.toUnsignedInt(dex.getShort(parametersOff + 4 + 2 * p))));
            }
        }
        return out.append(')').append(type(Integer.toUnsignedLong(dex.getInt(at + 4)))).toString();
    }

    /** Whether the image defines a class with this type descriptor; its methods if so. */
    List<Method> methodsOf(String descriptor) throws Rejected {
        for (int c = 0; c < classDefsSize; c++) {
            int at = classDefsOff + 32 * c;
            if (!type(Integer.toUnsignedLong(dex.getInt(at))).equals(descriptor)) {
                continue;
            }
            List<Method> methods = new ArrayList<>();
            int classDataOff = dex.getInt(at + 24);
            if (classDataOff == 0) {
                return methods;
            }
            cursor = classDataOff;
            int staticFields = uleb128();
            int instanceFields = uleb128();
            int directMethods = uleb128();
            int virtualMethods = uleb128();
            for (int f = 0; f < staticFields + instanceFields; f++) {
                uleb128();
                uleb128();
            }
            List<int[]> raw = new ArrayList<>();
            for (int list : new int[] {directMethods, virtualMethods}) {
                long methodIdx = 0;
                for (int m = 0; m < list; m++) {
                    methodIdx += Integer.toUnsignedLong(uleb128());
                    int flags = uleb128();
                    uleb128();
                    raw.add(new int[] {index("method", methodIdx, methodIdsSize), flags});
                }
            }
            for (int[] r : raw) {
                int id = methodIdsOff + 8 * r[0];
                String name = string(Integer.toUnsignedLong(dex.getInt(id + 4)));
                String signature = signature(Short.toUnsignedInt(dex.getShort(id + 2)));
                methods.add(new Method(name, signature, r[1]));
            }
            return methods;
        }
        return null;
    }

    /** Runs every check on one image and returns the line to print when it passes. */
    static String check(byte[] bytes) throws Rejected {
        DexCheck dex = new DexCheck(bytes);
        List<Method> methods;
        try {
            methods = dex.methodsOf(BRIDGE);
        } catch (IndexOutOfBoundsException e) {
            throw new Rejected("malformed DEX: an offset points outside the file");
        }
        String bridge = BRIDGE.substring(1, BRIDGE.length() - 1);
        if (methods == null) {
            throw new Rejected("class " + bridge + " is not defined in the image");
        }
        List<String> problems = new ArrayList<>();
        for (Map.Entry<String, String> op : ENTRY_OPERATIONS.entrySet()) {
            String name = op.getKey();
            String wanted = op.getValue();
            Method found = null;
            for (Method m : methods) {
                if (m.name.equals(name) && m.signature.equals(wanted)) {
                    found = m;
                }
            }
            if (found == null) {
                String others = methods.stream().filter(m -> m.name.equals(name))
                        .map(Method::toString).collect(Collectors.joining(", "));
                problems.add("missing entry operation " + name + " " + wanted
                        + (others.isEmpty() ? "" : " (found " + others + ")"));
            } else if (!found.isStatic()) {
                problems.add("entry operation " + name + " " + wanted + " is not static");
            }
        }
        if (!problems.isEmpty()) {
            throw new Rejected(bridge + ": " + String.join("; ", problems));
        }
        return "DEX " + VERSION + ", " + bridge + " with static "
                + String.join(", ", ENTRY_OPERATIONS.keySet());
    }

    /** A d8 output folder must hold exactly one image, classes.dex. */
    static Path single(Path folder) throws IOException, Rejected {
        List<String> names;
        try (Stream<Path> files = Files.list(folder)) {
            names = files.map(p -> p.getFileName().toString()).sorted().collect(Collectors.toList());
        }
        if (!names.equals(List.of("classes.dex"))) {
            throw new Rejected("expected one image, classes.dex, in " + folder + " but found "
                    + (names.isEmpty() ? "nothing" : String.join(", ", names))
                    + " (the bridge loads a single image)");
        }
        return folder.resolve("classes.dex");
    }

    public static void main(String[] args) {
        if (args.length != 1) {
            System.err.println("usage: DexCheck <classes.dex | d8 output folder>");
            System.exit(2);
        }
        Path path = Paths.get(args[0]);
        try {
            Path file = Files.isDirectory(path) ? single(path) : path;
            System.out.println(file + ": " + check(Files.readAllBytes(file)));
        } catch (Rejected e) {
            System.err.println(path + ": " + e.getMessage());
            System.exit(1);
        } catch (IOException e) {
            System.err.println(path + ": cannot read: " + e);
            System.exit(2);
        }
    }
}

package dev.velmorrow.quilora;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.BitSet;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.stream.Stream;

/**
 * What a power cut can leave on storage, built from a trace of the client's file-system calls.
 *
 * <p>The persistence model is a conservative one:
 * <ul>
 *   <li>a write or truncation of a file becomes durable when a later {@code fsync} or
 *       {@code fdatasync} of that file has returned (one that started after it); until then it
 *       may be lost, and the file's unsynced changes survive only as a prefix, the last one kept
 *       possibly cut short;
 *   <li>a change of a folder's entries (a file or folder created, removed or renamed) becomes
 *       durable when a later sync of that folder has returned; a rename is one atomic change of
 *       both folders it touches and is durable once either of them was synced; until then any of
 *       the folder changes may be lost;
 *   <li>nothing is reordered across a sync: what a sync made durable stays, whatever came later.
 * </ul>
 * The folders that exist when the recording starts are taken to be on storage.
 *
 * <p>A crash state is chosen at a cut (after one of the traced calls) by picking, for every file
 * with unsynced changes, how much of them survives, and, for every folder change not yet durable,
 * whether it survives. {@link #states} lists the choices that matter at a cut, up to a bound.
 */
final class CrashStates {
    /** A file or a folder. */
    static final class Node {
        final int id;
        final boolean folder;
        /** Writes and truncations of a file, in order. */
        final List<DataOp> ops = new ArrayList<>();
        /** Syncs of the node: where they ended, and (files) how many ops they cover. */
        final List<int[]> syncs = new ArrayList<>();
        /** The size after every op so far (files). */
        long size;

        Node(int id, boolean folder) {
            this.id = id;
            this.folder = folder;
        }

        /** Ops made durable by the syncs that ended before {@code cut}. */
        int durable(int cut) {
            int count = 0;
            for (int[] sync : syncs) {
                if (sync[0] <= cut) {
                    count = Math.max(count, sync[1]);
                }
            }
            return count;
        }

        /** Ops done by {@code cut}. */
        int done(int cut) {
            int count = 0;
            while (count < ops.size() && ops.get(count).at <= cut) {
                count++;
            }
            return count;
        }
    }

    /** A write ({@code bytes} at {@code offset}) or a truncation (to {@code offset}). */
    record DataOp(long offset, byte[] bytes, int at) {
        boolean truncation() {
            return bytes == null;
        }
    }

    enum Kind { CREATE, REMOVE, RENAME }

    /** A change of folder entries. A rename removes from {@code from} and adds to {@code to}. */
    record MetaOp(
        Kind kind, Node from, String fromName, Node to, String toName, Node node, int at) {
        boolean touches(Node folder) {
            return from == folder || to == folder;
        }
    }

    /** A mark of the workload and the trace line where it was made. */
    record Mark(String label, int at) {}

    /** How much of one file's changes a state keeps: {@code ops} whole, then {@code part} bytes. */
    record Keep(int ops, int part) {}

    /**
     * One crash state: the cut, the folder changes kept (besides the durable ones), the files'
     * changes kept (files not listed keep everything done by the cut), and a short description.
     */
    record State(int cut, BitSet meta, Map<Node, Keep> data, String what) {}

    final Node root;
    final List<MetaOp> metaOps = new ArrayList<>();
    final List<Mark> marks = new ArrayList<>();
    /** Trace lines after which a cut is made: every traced call that touched the folders. */
    final List<Integer> cuts = new ArrayList<>();
    private final Map<Node, Map<String, Node>> initial = new HashMap<>();
    /** The entries with every change applied, as the calls went. */
    private final Map<Node, Map<String, Node>> current = new HashMap<>();
    private final Map<Node, List<int[]>> folderSyncs = new HashMap<>();
    private final Map<MetaOp, Integer> durableAt = new java.util.IdentityHashMap<>();
    private final Path rootPath;
    private final String marksPrefix;
    private int nodes;

    /** An open descriptor of a file or folder under the root. */
    private static final class Descriptor {
        final Node node;
        final boolean append;
        long offset;

        Descriptor(Node node, boolean append) {
            this.node = node;
            this.append = append;
        }
    }

    private final Map<Long, Descriptor> descriptors = new HashMap<>();

    /**
     * Follows {@code calls} over the folder {@code root}, which held {@code initialFolders}
     * (paths relative to it, parents first) when the recording started. Opens of paths under
     * {@code marks} are the workload's marks.
     */
    CrashStates(
        Path root, List<String> initialFolders, Path marks, List<PowerCutTrace.Call> calls) {
        this.rootPath = root.toAbsolutePath().normalize();
        this.marksPrefix = marks.toAbsolutePath().normalize() + "/";
        this.root = new Node(nodes++, true);
        current.put(this.root, new TreeMap<>());
        for (String folder : initialFolders) {
            Path relative = Path.of(folder);
            Node parent = resolve(relative.getParent());
            Node node = new Node(nodes++, true);
            current.put(node, new TreeMap<>());
            current.get(parent).put(relative.getFileName().toString(), node);
        }
        for (Map.Entry<Node, Map<String, Node>> e : current.entrySet()) {
            initial.put(e.getKey(), new TreeMap<>(e.getValue()));
        }
        // A descriptor is free again once its close has started: another thread's open may get
        // the number back before the trace shows the close ending.
        List<PowerCutTrace.Call> ordered = new ArrayList<>(calls);
        ordered.sort(java.util.Comparator.comparingInt(
            c -> c.name().equals("close") ? c.entry() : c.exit()));
        for (PowerCutTrace.Call call : ordered) {
            try {
                follow(call);
            } catch (RuntimeException e) {
                throw new IllegalStateException("cannot follow " + call + ": " + e.getMessage(), e);
            }
        }
    }

    // ---- Following the calls ---------------------------------------------------------------

    private void follow(PowerCutTrace.Call call) {
        List<String> a = call.args();
        switch (call.name()) {
            case "openat":
                open(call, path(a.get(0), a.get(1)), a.get(2));
                break;
            case "open":
                open(call, path("AT_FDCWD", a.get(0)), a.get(1));
                break;
            case "creat":
                open(call, path("AT_FDCWD", a.get(0)), "O_WRONLY|O_CREAT|O_TRUNC");
                break;
            case "write":
            case "pwrite64": {
                Descriptor d = descriptors.get(fd(a.get(0)));
                if (d == null || call.failed()) {
                    break;
                }
                int written = (int) call.value();
                byte[] buffer = PowerCutTrace.bytes(a.get(1));
                if (buffer == null || buffer.length < written) {
                    throw new IllegalStateException("a write longer than the trace shows");
                }
                long offset = call.name().equals("pwrite64") ? Long.parseLong(a.get(3))
                    : d.append                               ? d.node.size
                                                             : d.offset;
                dataOp(d.node, new DataOp(offset, Arrays.copyOf(buffer, written), call.exit()));
                if (!call.name().equals("pwrite64")) {
                    d.offset = offset + written;
                }
                break;
            }
            case "lseek": {
                Descriptor d = descriptors.get(fd(a.get(0)));
                if (d != null && !call.failed()) {
                    d.offset = call.value();
                }
                break;
            }
            case "ftruncate": {
                Descriptor d = descriptors.get(fd(a.get(0)));
                if (d != null && !call.failed()) {
                    dataOp(d.node, new DataOp(Long.parseLong(a.get(1)), null, call.exit()));
                }
                break;
            }
            case "truncate": {
                Path p = path("AT_FDCWD", a.get(0));
                if (p != null && !call.failed()) {
                    dataOp(resolve(p), new DataOp(Long.parseLong(a.get(1)), null, call.exit()));
                }
                break;
            }
            case "fsync":
            case "fdatasync": {
                Descriptor d = descriptors.get(fd(a.get(0)));
                if (d == null || call.failed()) {
                    break;
                }
                if (d.node.folder) {
                    folderSyncs.computeIfAbsent(d.node, k -> new ArrayList<>())
                        .add(new int[] {call.exit(), call.entry()});
                } else {
                    int covered = 0;
                    while (
                        covered < d.node.ops.size() && d.node.ops.get(covered).at < call.entry()) {
                        covered++;
                    }
                    d.node.syncs.add(new int[] {call.exit(), covered});
                }
                cuts.add(call.exit());
                break;
            }
            case "close":
                if (!call.failed()) {
                    descriptors.remove(fd(a.get(0)));
                }
                break;
            case "rename":
                rename(call, path("AT_FDCWD", a.get(0)), path("AT_FDCWD", a.get(1)));
                break;
            case "renameat":
            case "renameat2":
                if (a.size() > 4 && !a.get(4).equals("0")) {
                    unsupported(call, path(a.get(0), a.get(1)), path(a.get(2), a.get(3)));
                }
                rename(call, path(a.get(0), a.get(1)), path(a.get(2), a.get(3)));
                break;
            case "unlink":
            case "rmdir":
                remove(call, path("AT_FDCWD", a.get(0)));
                break;
            case "unlinkat":
                remove(call, path(a.get(0), a.get(1)));
                break;
            case "mkdir":
                makeFolder(call, path("AT_FDCWD", a.get(0)));
                break;
            case "mkdirat":
                makeFolder(call, path(a.get(0), a.get(1)));
                break;
            case "dup":
            case "dup2":
            case "dup3": {
                // The copy shares the open file, offset included.
                Descriptor d = descriptors.get(fd(a.get(0)));
                if (!call.failed()) {
                    if (d == null) {
                        descriptors.remove(call.value());
                    } else {
                        descriptors.put(call.value(), d);
                    }
                }
                break;
            }
            case "writev":
            case "pwritev":
            case "pwritev2":
            case "sync_file_range":
                if (descriptors.containsKey(fd(a.get(0)))) {
                    throw new IllegalStateException("the model does not follow this call");
                }
                break;
            case "link":
            case "symlink":
                unsupported(call, path("AT_FDCWD", a.get(0)), path("AT_FDCWD", a.get(1)));
                break;
            case "linkat":
                unsupported(call, path(a.get(0), a.get(1)), path(a.get(2), a.get(3)));
                break;
            case "symlinkat":
                unsupported(call, null, path(a.get(1), a.get(2)));
                break;
            case "sync":
            case "syncfs":
                throw new IllegalStateException("a whole-system sync: the model has none");
            default:
                break;
        }
    }

    private void unsupported(PowerCutTrace.Call call, Path one, Path two) {
        if (!call.failed() && (one != null || two != null)) {
            throw new IllegalStateException("the model does not follow this call");
        }
    }

    private static long fd(String arg) {
        return Long.parseLong(arg);
    }

    /**
     * The path a call names, relative to the root, or null when it lies outside the root. A mark
     * is recorded on the way.
     */
    private Path path(String dirfd, String arg) {
        String text = PowerCutTrace.text(arg);
        Path path;
        if (text.startsWith("/")) {
            path = Path.of(text).normalize();
        } else {
            Descriptor d = dirfd.equals("AT_FDCWD") ? null : descriptors.get(fd(dirfd));
            if (d == null) {
                // The JVM names files by absolute paths; anything else is not the client's.
                return null;
            }
            Path base = pathOf(d.node);
            if (base == null) {
                return null;
            }
            path = rootPath.resolve(base).resolve(text).normalize();
        }
        if (!path.startsWith(rootPath)) {
            return null;
        }
        return rootPath.relativize(path);
    }

    private boolean isMark(String arg) {
        return PowerCutTrace.text(arg).startsWith(marksPrefix);
    }

    /** The node at {@code relative} with every change so far applied, or null. */
    private Node resolve(Path relative) {
        Node node = root;
        if (relative == null || relative.toString().isEmpty()) {
            return node;
        }
        for (Path part : relative) {
            Map<String, Node> entries = current.get(node);
            node = entries == null ? null : entries.get(part.toString());
            if (node == null) {
                return null;
            }
        }
        return node;
    }

    /** Where {@code node} is now, relative to the root (null: not reachable). */
    private Path pathOf(Node node) {
        return find(root, Path.of(""), node);
    }

    private Path find(Node at, Path where, Node wanted) {
        if (at == wanted) {
            return where;
        }
        Map<String, Node> entries = current.get(at);
        if (entries == null) {
            return null;
        }
        for (Map.Entry<String, Node> e : entries.entrySet()) {
            Path found = find(e.getValue(), where.resolve(e.getKey()), wanted);
            if (found != null) {
                return found;
            }
        }
        return null;
    }

    private void open(PowerCutTrace.Call call, Path relative, String flags) {
        String pathArg = call.args().get(call.name().equals("openat") ? 1 : 0);
        if (isMark(pathArg)) {
            String text = PowerCutTrace.text(pathArg);
            marks.add(new Mark(text.substring(marksPrefix.length()), call.exit()));
            cuts.add(call.exit());
            return;
        }
        if (relative == null || call.failed()) {
            return;
        }
        Node node = resolve(relative);
        boolean writing = flags.contains("O_WRONLY") || flags.contains("O_RDWR");
        if (node == null) {
            if (!flags.contains("O_CREAT")) {
                throw new IllegalStateException("opened a path the model does not know");
            }
            node = new Node(nodes++, false);
            Node parent = resolve(relative.getParent());
            String name = relative.getFileName().toString();
            current.get(parent).put(name, node);
            metaOps.add(new MetaOp(Kind.CREATE, null, null, parent, name, node, call.exit()));
            cuts.add(call.exit());
        } else if (flags.contains("O_TRUNC") && writing && !node.folder) {
            dataOp(node, new DataOp(0, null, call.exit()));
        }
        descriptors.put(call.value(), new Descriptor(node, flags.contains("O_APPEND")));
    }

    private void dataOp(Node node, DataOp op) {
        if (node.folder) {
            throw new IllegalStateException("data written to a folder");
        }
        node.ops.add(op);
        node.size =
            op.truncation() ? op.offset() : Math.max(node.size, op.offset() + op.bytes().length);
        cuts.add(op.at());
    }

    private void makeFolder(PowerCutTrace.Call call, Path relative) {
        if (relative == null || call.failed()) {
            return;
        }
        Node node = new Node(nodes++, true);
        current.put(node, new TreeMap<>());
        Node parent = resolve(relative.getParent());
        String name = relative.getFileName().toString();
        current.get(parent).put(name, node);
        metaOps.add(new MetaOp(Kind.CREATE, null, null, parent, name, node, call.exit()));
        cuts.add(call.exit());
    }

    private void remove(PowerCutTrace.Call call, Path relative) {
        if (relative == null || call.failed()) {
            return;
        }
        Node parent = resolve(relative.getParent());
        String name = relative.getFileName().toString();
        Node node = current.get(parent).remove(name);
        metaOps.add(new MetaOp(Kind.REMOVE, parent, name, null, null, node, call.exit()));
        cuts.add(call.exit());
    }

    private void rename(PowerCutTrace.Call call, Path from, Path to) {
        if (call.failed() || (from == null && to == null)) {
            return;
        }
        if (from == null || to == null) {
            throw new IllegalStateException("a rename across the root's edge");
        }
        Node fromParent = resolve(from.getParent());
        Node toParent = resolve(to.getParent());
        Node node = current.get(fromParent).remove(from.getFileName().toString());
        current.get(toParent).put(to.getFileName().toString(), node);
        metaOps.add(new MetaOp(Kind.RENAME, fromParent, from.getFileName().toString(), toParent,
            to.getFileName().toString(), node, call.exit()));
        cuts.add(call.exit());
    }

    // ---- Durability at a cut ----------------------------------------------------------------

    /** Whether the folder change {@code op} is durable at {@code cut}. */
    boolean durable(MetaOp op, int cut) {
        return durableAt(op) <= cut;
    }

    /** The trace line from which the folder change {@code op} is durable. */
    private int durableAt(MetaOp op) {
        Integer known = durableAt.get(op);
        if (known != null) {
            return known;
        }
        int at = Integer.MAX_VALUE;
        for (Node folder : new Node[] {op.from(), op.to()}) {
            if (folder == null) {
                continue;
            }
            for (int[] sync : folderSyncs.getOrDefault(folder, List.of())) {
                if (sync[1] > op.at()) {
                    at = Math.min(at, sync[0]);
                }
            }
        }
        durableAt.put(op, at);
        return at;
    }

    /** The folder changes done by {@code cut} that are not durable yet, by index. */
    List<Integer> pendingMeta(int cut) {
        List<Integer> pending = new ArrayList<>();
        for (int i = 0; i < metaOps.size() && metaOps.get(i).at() <= cut; i++) {
            if (!durable(metaOps.get(i), cut)) {
                pending.add(i);
            }
        }
        return pending;
    }

    /**
     * The files with changes done by {@code cut} that are not durable yet, in the order they were
     * made; files no longer named anywhere count too, since a lost rename or removal names them
     * again.
     */
    List<Node> pendingData(int cut) {
        Set<Node> all = new LinkedHashSet<>();
        for (Map<String, Node> entries : current.values()) {
            all.addAll(entries.values());
        }
        for (MetaOp op : metaOps) {
            if (op.node() != null) {
                all.add(op.node());
            }
        }
        List<Node> pending = new ArrayList<>();
        for (Node node : all) {
            if (!node.folder && node.done(cut) > node.durable(cut)) {
                pending.add(node);
            }
        }
        pending.sort((x, y) -> Integer.compare(x.id, y.id));
        return pending;
    }

    // ---- Choosing states ----------------------------------------------------------------------

    /**
     * The crash states that matter at {@code cut}, at most {@code bound} of them, most telling
     * first (see {@link #choices}); choices that leave the same files are listed once.
     */
    List<State> states(int cut, int bound) {
        List<State> distinct = new ArrayList<>();
        Set<String> seen = new HashSet<>();
        for (State s : choices(cut)) {
            if (distinct.size() >= bound) {
                break;
            }
            if (seen.add(fingerprint(s))) {
                distinct.add(s);
            }
        }
        return distinct;
    }

    /** Whether {@link #states} leaves out states at {@code cut} that {@code bound} does not fit. */
    boolean overBound(int cut, int bound) {
        return states(cut, bound + 1).size() > bound;
    }

    /** The choice at {@code cut} described as {@code what} (a text of {@link #choices}). */
    State choice(int cut, String what) {
        for (State s : choices(cut)) {
            if (s.what().equals(what)) {
                return s;
            }
        }
        throw new IllegalArgumentException("no choice " + what + " at line " + cut);
    }

    static final String KEPT = "everything kept";
    static final String LOST = "everything unsynced lost";
    static final String DATA_LOST = "folder changes kept, unsynced data lost";
    static final String META_LOST = "folder changes lost, unsynced data kept";

    /**
     * Every choice at {@code cut}, most telling first: everything kept (what a killed process
     * leaves), everything unsynced lost, the folder changes kept with the data lost and the other
     * way round; then each file with unsynced changes kept whole or cut short while the others
     * are lost or kept; then the folder changes kept up to each one in order, and all but one.
     */
    List<State> choices(int cut) {
        List<Integer> meta = pendingMeta(cut);
        List<Node> files = pendingData(cut);
        BitSet none = new BitSet();
        BitSet all = new BitSet();
        for (int i : meta) {
            all.set(i);
        }
        Map<Node, Keep> lost = new LinkedHashMap<>();
        Map<Node, Keep> kept = new LinkedHashMap<>();
        for (Node f : files) {
            lost.put(f, new Keep(f.durable(cut), 0));
            kept.put(f, new Keep(f.done(cut), 0));
        }
        List<State> states = new ArrayList<>();
        states.add(new State(cut, all, kept, KEPT));
        states.add(new State(cut, none, lost, LOST));
        states.add(new State(cut, all, lost, DATA_LOST));
        states.add(new State(cut, none, kept, META_LOST));
        for (Node f : files) {
            for (Keep part : cutShort(f, cut)) {
                states.add(new State(
                    cut, all, with(lost, f, part), "only file " + f.id + " kept, cut to " + part));
                states.add(new State(
                    cut, all, with(kept, f, part), "all kept, file " + f.id + " cut to " + part));
            }
            states.add(
                new State(cut, all, with(lost, f, kept.get(f)), "only file " + f.id + " kept"));
            states.add(
                new State(cut, all, with(kept, f, lost.get(f)), "all kept but file " + f.id));
        }
        for (int k = 1; k < meta.size(); k++) {
            BitSet prefix = new BitSet();
            for (int i = 0; i < k; i++) {
                prefix.set(meta.get(i));
            }
            states.add(new State(cut, prefix, lost, "first " + k + " folder changes, data lost"));
            states.add(new State(cut, prefix, kept, "first " + k + " folder changes, data kept"));
        }
        if (meta.size() > 1) {
            for (int i : meta) {
                BitSet but = (BitSet) all.clone();
                but.clear(i);
                states.add(new State(cut, but, lost, "folder change " + i + " lost, data lost"));
                states.add(new State(cut, but, kept, "folder change " + i + " lost, data kept"));
            }
        }
        return states;
    }

    /** Ways of keeping {@code f}'s unsynced changes cut short: in its last write, its first. */
    private List<Keep> cutShort(Node f, int cut) {
        List<Keep> parts = new ArrayList<>();
        int durable = f.durable(cut);
        int done = f.done(cut);
        for (int i : new int[] {done - 1, durable}) {
            DataOp op = f.ops.get(i);
            Keep keep = op.truncation() || op.bytes().length < 2
                ? new Keep(i, 0)
                : new Keep(i, op.bytes().length / 2);
            if (!parts.contains(keep) && !(keep.ops() == durable && keep.part() == 0)) {
                parts.add(keep);
            }
        }
        return parts;
    }

    private static Map<Node, Keep> with(Map<Node, Keep> base, Node f, Keep keep) {
        Map<Node, Keep> copy = new LinkedHashMap<>(base);
        copy.put(f, keep);
        return copy;
    }

    // ---- Laying a state out -------------------------------------------------------------------

    /** The files and folders of a state: relative path to content (null for a folder). */
    Map<String, byte[]> tree(State state) {
        Map<Node, Map<String, Node>> entries = new HashMap<>();
        for (Map.Entry<Node, Map<String, Node>> e : initial.entrySet()) {
            entries.put(e.getKey(), new TreeMap<>(e.getValue()));
        }
        for (int i = 0; i < metaOps.size() && metaOps.get(i).at() <= state.cut(); i++) {
            MetaOp op = metaOps.get(i);
            if (!state.meta().get(i) && !durable(op, state.cut())) {
                continue;
            }
            if (op.from() != null) {
                Map<String, Node> from = entries.computeIfAbsent(op.from(), k -> new TreeMap<>());
                if (from.get(op.fromName()) == op.node()) {
                    from.remove(op.fromName());
                }
            }
            if (op.to() != null) {
                entries.computeIfAbsent(op.to(), k -> new TreeMap<>()).put(op.toName(), op.node());
            }
        }
        Map<String, byte[]> tree = new TreeMap<>();
        lay(root, "", entries, state, tree, new HashSet<>());
        return tree;
    }

    private void lay(Node folder, String where, Map<Node, Map<String, Node>> entries, State state,
        Map<String, byte[]> tree, Set<Node> seen) {
        if (!seen.add(folder)) {
            return;
        }
        for (Map.Entry<String, Node> e : entries.getOrDefault(folder, Map.of()).entrySet()) {
            String path = where.isEmpty() ? e.getKey() : where + "/" + e.getKey();
            Node node = e.getValue();
            if (node.folder) {
                tree.put(path, null);
                lay(node, path, entries, state, tree, seen);
            } else {
                tree.put(path, content(node, state));
            }
        }
    }

    private static byte[] content(Node node, State state) {
        Keep keep = state.data().getOrDefault(node, new Keep(node.done(state.cut()), 0));
        byte[] bytes = new byte[64];
        int size = 0;
        for (int i = 0; i < keep.ops() || (i == keep.ops() && keep.part() > 0); i++) {
            DataOp op = node.ops.get(i);
            int end;
            if (op.truncation()) {
                end = (int) op.offset();
            } else {
                end = (int) op.offset() + (i < keep.ops() ? op.bytes().length : keep.part());
            }
            if (end > bytes.length) {
                bytes = Arrays.copyOf(bytes, Math.max(end, 2 * bytes.length));
            }
            if (op.truncation()) {
                // What lies past the new end reads as zeros if the file grows again.
                Arrays.fill(bytes, Math.min(end, size), Math.max(end, size), (byte) 0);
                size = end;
                continue;
            }
            if (op.offset() > size) {
                Arrays.fill(bytes, size, (int) op.offset(), (byte) 0);
            }
            System.arraycopy(op.bytes(), 0, bytes, (int) op.offset(), end - (int) op.offset());
            size = Math.max(size, end);
        }
        return Arrays.copyOf(bytes, size);
    }

    /** A digest of what a state leaves: equal for states that leave the same files. */
    String fingerprint(State state) {
        return fingerprint(tree(state));
    }

    static String fingerprint(Map<String, byte[]> tree) {
        MessageDigest sha = Zips.sha1();
        for (Map.Entry<String, byte[]> e : tree.entrySet()) {
            sha.update(e.getKey().getBytes(StandardCharsets.UTF_8));
            sha.update((byte) 0);
            if (e.getValue() == null) {
                sha.update((byte) 'D');
            } else {
                sha.update((byte) 'F');
                sha.update(Long.toString(e.getValue().length).getBytes(StandardCharsets.UTF_8));
                sha.update((byte) 0);
                sha.update(e.getValue());
            }
        }
        return java.util.HexFormat.of().formatHex(sha.digest());
    }

    /** Writes {@code tree} into the empty folder {@code into}. */
    static void layOut(Map<String, byte[]> tree, Path into) throws IOException {
        for (Map.Entry<String, byte[]> e : tree.entrySet()) {
            Path path = into.resolve(e.getKey());
            if (e.getValue() == null) {
                Files.createDirectories(path);
            } else {
                Files.createDirectories(path.getParent());
                Files.write(path, e.getValue());
            }
        }
    }

    /**
     * What differs between the files that the trace says the workload left and those it really
     * left in {@code root}: nothing, unless the model misread the trace (for example, the order
     * of two appends that overlapped in time).
     */
    List<String> differences(Path root) throws IOException {
        List<Integer> all = allCuts();
        int last = all.get(all.size() - 1);
        Map<String, byte[]> model = tree(choice(last, KEPT));
        Map<String, byte[]> real = new TreeMap<>();
        try (Stream<Path> walk = Files.walk(root)) {
            for (Path p : (Iterable<Path>) walk::iterator) {
                if (!p.equals(root)) {
                    real.put(root.relativize(p).toString(),
                        Files.isDirectory(p) ? null : Files.readAllBytes(p));
                }
            }
        }
        List<String> differences = new ArrayList<>();
        Set<String> paths = new java.util.TreeSet<>(model.keySet());
        paths.addAll(real.keySet());
        for (String path : paths) {
            if (!model.containsKey(path) || !real.containsKey(path)
                || !Arrays.equals(model.get(path), real.get(path))) {
                differences.add(path);
            }
        }
        return differences;
    }

    /** The trace lines of the renames onto a file named {@code name}. */
    List<Integer> renamesOnto(String name) {
        List<Integer> lines = new ArrayList<>();
        for (MetaOp op : metaOps) {
            if (op.kind() == Kind.RENAME && op.toName().equals(name)) {
                lines.add(op.at());
            }
        }
        return lines;
    }

    /** The trace lines of the removals of files whose names start with {@code prefix}. */
    List<Integer> removalsOf(String prefix) {
        List<Integer> lines = new ArrayList<>();
        for (MetaOp op : metaOps) {
            if (op.kind() == Kind.REMOVE && op.fromName().startsWith(prefix)) {
                lines.add(op.at());
            }
        }
        return lines;
    }

    /**
     * The trace lines of the syncs that first made a truncation of the file at {@code path}
     * (relative to the root, as the workload left it) durable.
     */
    List<Integer> syncedTruncations(String path) {
        Node file = resolve(Path.of(path));
        List<Integer> lines = new ArrayList<>();
        for (int i = 0; file != null && i < file.ops.size(); i++) {
            if (!file.ops.get(i).truncation()) {
                continue;
            }
            int first = Integer.MAX_VALUE;
            for (int[] sync : file.syncs) {
                if (sync[1] > i) {
                    first = Math.min(first, sync[0]);
                }
            }
            if (first != Integer.MAX_VALUE) {
                lines.add(first);
            }
        }
        return lines;
    }

    /** The trace line of the first mark {@code label}. */
    int markLine(String label) {
        for (Mark m : marks) {
            if (m.label().equals(label)) {
                return m.at();
            }
        }
        throw new IllegalArgumentException("no mark " + label);
    }

    /** The marks made by the trace line {@code cut}, in order. */
    List<String> marksBy(int cut) {
        List<String> labels = new ArrayList<>();
        for (Mark m : marks) {
            if (m.at() <= cut) {
                labels.add(m.label());
            }
        }
        return labels;
    }

    /** Every cut, in trace order, without repeats. */
    List<Integer> allCuts() {
        List<Integer> sorted = new ArrayList<>(new java.util.TreeSet<>(cuts));
        sorted.add(0, 0);
        return sorted;
    }

    /** A tree as text, for reports: paths with sizes. */
    static String describe(Map<String, byte[]> tree) {
        StringBuilder text = new StringBuilder();
        for (Map.Entry<String, byte[]> e : tree.entrySet()) {
            text.append("  ").append(e.getKey());
            text.append(e.getValue() == null ? "/" : " (" + e.getValue().length + " bytes)");
            text.append('\n');
        }
        return text.toString();
    }
}

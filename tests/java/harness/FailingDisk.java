package dev.velmorrow.quilora;

import java.io.IOException;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Proxy;
import java.net.URI;
import java.nio.ByteBuffer;
import java.nio.MappedByteBuffer;
import java.nio.channels.AsynchronousFileChannel;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.ReadableByteChannel;
import java.nio.channels.SeekableByteChannel;
import java.nio.channels.WritableByteChannel;
import java.nio.file.AccessMode;
import java.nio.file.CopyOption;
import java.nio.file.DirectoryStream;
import java.nio.file.FileStore;
import java.nio.file.FileSystem;
import java.nio.file.FileSystemException;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.PathMatcher;
import java.nio.file.ProviderMismatchException;
import java.nio.file.StandardOpenOption;
import java.nio.file.WatchEvent;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileAttributeView;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.nio.file.spi.FileSystemProvider;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.locks.LockSupport;
import org.json.JSONObject;

/**
 * A disk that fails: the JVM's default file system, wrapped so that every operation on the
 * client's private folder (and on the files folder that holds it) is counted and can be made to
 * fail. Installed as the default provider of a client process with
 * {@code -Djava.nio.file.spi.DefaultFileSystemProvider=dev.velmorrow.quilora.FailingDisk}; set up
 * by system properties:
 *
 * <ul>
 *   <li>{@code quilora.disk.files}: the files folder handed to {@code init};
 *   <li>{@code quilora.disk.target}: the key of the operation that fails (see {@link #key});
 *   <li>{@code quilora.disk.mode}: "once" (that operation alone fails) or "full" (from that
 *       operation on the disk stays failed: full, or dead);
 *   <li>{@code quilora.disk.error}: "ENOSPC" or "EIO";
 *   <li>{@code quilora.disk.kill}: "end" (the process runs on), "before-save" or "after-save"
 *       (the process freezes right before, or right after, the first rename onto
 *       "session.json" at or after the failure, and waits to be killed);
 *   <li>{@code quilora.disk.folderSyncs}: "fail" makes every sync of a folder fail with EIO, a
 *       file system that cannot sync folders;
 *   <li>{@code quilora.disk.record}: "true" reports every operation, not only failures.
 * </ul>
 *
 * <p>Operations counted, by kind: open (of a file or a folder, creating or not), read, write,
 * sync (of a file), folder-sync (of a folder opened for it), truncate, size, close, stat (any
 * attribute read or access check), set-attr, mkdir, delete, rename, copy, list, link, readlink,
 * lock. A failed operation has had no effect (a failed close still releases its descriptor).
 *
 * <p>A full disk (ENOSPC, "full") keeps the space freed after it filled: from the failing
 * operation on, a write that grows a file fails unless files removed, cut shorter or replaced
 * since then freed enough bytes (every byte counts: no slack left in a last block), creating a
 * file fails while nothing is free, and a new folder needs 4096 bytes; everything else works. A
 * dead disk (EIO, "full") fails every operation from that one on. "once" fails that one
 * operation with the error, whatever its kind.
 *
 * <p>Each operation has a key that stays the same from run to run although the threads interleave
 * differently: the workload step (set by the process through {@link #step}), the thread's name,
 * the kind, the file's name relative to the files folder, and how many operations of that kind
 * on that file the thread made before in the step. What happened is reported through
 * {@link #drain} as JSON lines: "op" (when recording), "hit" (the target was reached), "fail",
 * "saved" (a rename onto "session.json" completed) and "frozen".
 */
public final class FailingDisk extends FileSystemProvider {
    static final String SESSION = "session.json";
    static final String PRIVATE = "QuiloraRuvud";
    static final String NO_SPACE = "No space left on device";
    static final String IO_ERROR = "Input/output error";
    static final long FOLDER_BYTES = 4096;

    private static volatile FailingDisk self;

    private final FileSystemProvider base;
    private final FileSystem baseSystem;
    private final Disk system;
    /** The files folder, absolute, in the base file system (null: nothing is counted). */
    private final Path files;
    private final String target;
    private final boolean full;
    private final boolean noSpace;
    private final String kill;
    private final boolean folderSyncsFail;
    private final boolean record;

    // Under this.
    private int step;
    private final Map<String, Integer> seen = new HashMap<>();
    private final List<String> events = new ArrayList<>();
    private boolean triggered;
    private boolean frozen;
    /** Bytes freed since the disk filled (ENOSPC, full). */
    private long free;
    private long ops;
    private volatile long lastOp = System.nanoTime();

    public FailingDisk(FileSystemProvider base) {
        this.base = base;
        this.baseSystem = base.getFileSystem(URI.create("file:///"));
        this.system = new Disk();
        String folder = System.getProperty("quilora.disk.files");
        files = folder == null ? null : baseSystem.getPath(folder).toAbsolutePath().normalize();
        target = System.getProperty("quilora.disk.target");
        full = "full".equals(System.getProperty("quilora.disk.mode"));
        noSpace = !"EIO".equals(System.getProperty("quilora.disk.error"));
        kill = System.getProperty("quilora.disk.kill", "end");
        folderSyncsFail = "fail".equals(System.getProperty("quilora.disk.folderSyncs"));
        record = Boolean.getBoolean("quilora.disk.record");
        self = this;
    }

    /** The installed disk, or null when the process runs on the plain one. */
    static FailingDisk installed() {
        return self;
    }

    /** The workload step that the operations from now on belong to. */
    synchronized void step(int number) {
        step = number;
        seen.clear();
    }

    /** The events since the last call, one JSON object each. */
    synchronized List<String> drain() {
        List<String> out = new ArrayList<>(events);
        events.clear();
        return out;
    }

    /** Nanoseconds (System.nanoTime) of the last operation counted. */
    long lastOperation() {
        return lastOp;
    }

    // ---- Counting and failing ---------------------------------------------------------------

    /** Where an operation works: the file, whether it is a folder, and what it does to space. */
    private static final class Effect {
        /** Bytes it needs on a full disk (0: none). */
        long needs;
        /** Creates an entry (a file), which needs some free space on a full disk. */
        boolean creates;
        /** Bytes it frees once done. */
        long frees;
    }

    private boolean inScope(Path path) {
        if (files == null || path == null || path.getFileSystem() != baseSystem) {
            return false;
        }
        Path absolute = path.toAbsolutePath().normalize();
        return absolute.equals(files) || absolute.startsWith(files.resolve(PRIVATE));
    }

    private String name(Path path) {
        Path relative = files.relativize(path.toAbsolutePath().normalize());
        String text = relative.toString();
        return text.isEmpty() ? "." : text;
    }

    /**
     * Counts one operation of {@code kind} on {@code path} (a base path) and fails it when it
     * must; {@code effect} (may be null) tells what it does to space. Returns whether it was
     * counted.
     */
    private boolean gate(String kind, Path path, Effect effect) throws IOException {
        if (!inScope(path)) {
            return false;
        }
        String failure = null;
        boolean freeze = false;
        synchronized (this) {
            while (frozen) {
                park();
            }
            ops++;
            lastOp = System.nanoTime();
            String name = name(path);
            String thread = Thread.currentThread().getName();
            String stem = "s" + step + "/" + thread + "/" + kind + "/" + name;
            int count = seen.merge(stem, 1, Integer::sum);
            String key = stem + "/" + count;
            if (record) {
                events.add(event("op", "key", key, "kind", kind));
            }
            boolean hit = !triggered && key.equals(target);
            if (hit) {
                triggered = true;
                free = 0;
                events.add(event("hit", "key", key));
            }
            boolean background = folderSyncsFail && kind.equals("folder-sync");
            if (background) {
                failure = IO_ERROR;
            } else if (hit && !full) {
                failure = noSpace ? NO_SPACE : IO_ERROR;
            } else if (triggered && full && !noSpace) {
                failure = IO_ERROR;
            } else if (triggered && full && effect != null) {
                if (effect.needs > free || (effect.creates && free <= 0)) {
                    failure = NO_SPACE;
                } else {
                    free -= effect.needs;
                    free += effect.frees;
                }
            }
            if (failure != null) {
                events.add(event("fail", "key", key, "kind", kind, "thread", thread, "error",
                    failure, "background", background));
            } else if (kind.equals("write") && thread.equals("main")) {
                // What finish wrote, for the check: a result whose finish wrote nothing kept no
                // line, as if its append had failed.
                events.add(event("appended", "key", key));
            }
            freeze = failure == null && triggered && kind.equals("rename")
                && kill.equals("before-save") && name.equals(PRIVATE + "/" + SESSION);
        }
        if (freeze) {
            freeze();
        }
        if (failure != null) {
            throw new FileSystemException(path.toString(), null, failure);
        }
        return true;
    }

    /** A channel operation: as {@link #gate}, with the channel's own failure form. */
    private void gateChannel(String kind, Path path, Effect effect) throws IOException {
        try {
            gate(kind, path, effect);
        } catch (FileSystemException e) {
            throw new IOException(e.getReason());
        }
    }

    /** After a rename completed: reports it, and freezes after a session save if asked to. */
    private void renamed(Path target) {
        if (!inScope(target) || !name(target).equals(PRIVATE + "/" + SESSION)) {
            return;
        }
        boolean freeze;
        synchronized (this) {
            events.add(event("saved"));
            freeze = triggered && kill.equals("after-save");
        }
        if (freeze) {
            freeze();
        }
    }

    /** One event line: its type, the time (System.nanoTime) and the members given in pairs. */
    private static String event(String type, Object... members) {
        try {
            JSONObject event = new JSONObject().put("event", type).put("time", System.nanoTime());
            for (int i = 0; i < members.length; i += 2) {
                event.put((String) members[i], members[i + 1]);
            }
            return event.toString();
        } catch (org.json.JSONException e) {
            throw new IllegalStateException(e);
        }
    }

    /** Stops every operation on the folder for good and tells the parent to kill the process. */
    private void freeze() {
        List<String> out;
        synchronized (this) {
            frozen = true;
            events.add(event("frozen"));
            out = new ArrayList<>(events);
            events.clear();
        }
        synchronized (System.out) {
            for (String line : out) {
                System.out.println(line);
            }
            System.out.flush();
        }
        while (true) {
            park();
        }
    }

    private static void park() {
        LockSupport.parkNanos(1_000_000_000L);
    }

    private Effect writing(FileChannel channel, long at, long length) throws IOException {
        Effect effect = new Effect();
        effect.needs = Math.max(0, at + length - channel.size());
        return effect;
    }

    private long sizeOf(Path path) {
        try {
            BasicFileAttributes attributes =
                base.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            return attributes.isDirectory() ? FOLDER_BYTES : attributes.size();
        } catch (IOException e) {
            return 0;
        }
    }

    private boolean exists(Path path) {
        try {
            base.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    // ---- Paths ------------------------------------------------------------------------------

    Path wrap(Path path) {
        return path == null ? null : new DiskPath(path);
    }

    Path unwrap(Path path) {
        if (path instanceof DiskPath) {
            return ((DiskPath) path).base;
        }
        if (path == null) {
            throw new NullPointerException();
        }
        if (path.getFileSystem() == baseSystem) {
            return path;
        }
        throw new ProviderMismatchException();
    }

    private final class DiskPath implements Path {
        final Path base;

        DiskPath(Path base) {
            this.base = base;
        }

        @Override
        public FileSystem getFileSystem() {
            return system;
        }

        @Override
        public boolean isAbsolute() {
            return base.isAbsolute();
        }

        @Override
        public Path getRoot() {
            return wrap(base.getRoot());
        }

        @Override
        public Path getFileName() {
            return wrap(base.getFileName());
        }

        @Override
        public Path getParent() {
            return wrap(base.getParent());
        }

        @Override
        public int getNameCount() {
            return base.getNameCount();
        }

        @Override
        public Path getName(int index) {
            return wrap(base.getName(index));
        }

        @Override
        public Path subpath(int beginIndex, int endIndex) {
            return wrap(base.subpath(beginIndex, endIndex));
        }

        @Override
        public boolean startsWith(Path other) {
            return other.getFileSystem() == system && base.startsWith(unwrap(other));
        }

        @Override
        public boolean startsWith(String other) {
            return base.startsWith(other);
        }

        @Override
        public boolean endsWith(Path other) {
            return other.getFileSystem() == system && base.endsWith(unwrap(other));
        }

        @Override
        public boolean endsWith(String other) {
            return base.endsWith(other);
        }

        @Override
        public Path normalize() {
            return wrap(base.normalize());
        }

        @Override
        public Path resolve(Path other) {
            return wrap(base.resolve(unwrap(other)));
        }

        @Override
        public Path resolve(String other) {
            return wrap(base.resolve(other));
        }

        @Override
        public Path relativize(Path other) {
            return wrap(base.relativize(unwrap(other)));
        }

        @Override
        public URI toUri() {
            return base.toUri();
        }

        @Override
        public Path toAbsolutePath() {
            return wrap(base.toAbsolutePath());
        }

        @Override
        public Path toRealPath(LinkOption... options) throws IOException {
            gate("stat", base, null);
            return wrap(base.toRealPath(options));
        }

        @Override
        public WatchKey register(
            WatchService watcher, WatchEvent.Kind<?>[] events, WatchEvent.Modifier... modifiers) {
            throw new UnsupportedOperationException("no watching on the failing disk");
        }

        @Override
        public int compareTo(Path other) {
            return base.compareTo(unwrap(other));
        }

        @Override
        public boolean equals(Object other) {
            return other instanceof DiskPath && base.equals(((DiskPath) other).base);
        }

        @Override
        public int hashCode() {
            return base.hashCode();
        }

        @Override
        public String toString() {
            return base.toString();
        }
    }

    private final class Disk extends FileSystem {
        @Override
        public FileSystemProvider provider() {
            return FailingDisk.this;
        }

        @Override
        public void close() {
            throw new UnsupportedOperationException();
        }

        @Override
        public boolean isOpen() {
            return true;
        }

        @Override
        public boolean isReadOnly() {
            return false;
        }

        @Override
        public String getSeparator() {
            return baseSystem.getSeparator();
        }

        @Override
        public Iterable<Path> getRootDirectories() {
            List<Path> roots = new ArrayList<>();
            for (Path root : baseSystem.getRootDirectories()) {
                roots.add(wrap(root));
            }
            return roots;
        }

        @Override
        public Iterable<FileStore> getFileStores() {
            return baseSystem.getFileStores();
        }

        @Override
        public Set<String> supportedFileAttributeViews() {
            return baseSystem.supportedFileAttributeViews();
        }

        @Override
        public Path getPath(String first, String... more) {
            return wrap(baseSystem.getPath(first, more));
        }

        @Override
        public PathMatcher getPathMatcher(String syntaxAndPattern) {
            PathMatcher matcher = baseSystem.getPathMatcher(syntaxAndPattern);
            return path -> matcher.matches(unwrap(path));
        }

        @Override
        public UserPrincipalLookupService getUserPrincipalLookupService() {
            return baseSystem.getUserPrincipalLookupService();
        }

        @Override
        public WatchService newWatchService() {
            throw new UnsupportedOperationException("no watching on the failing disk");
        }
    }

    // ---- Provider ---------------------------------------------------------------------------

    @Override
    public String getScheme() {
        return base.getScheme();
    }

    @Override
    public FileSystem newFileSystem(URI uri, Map<String, ?> env) throws IOException {
        return base.newFileSystem(uri, env);
    }

    @Override
    public FileSystem getFileSystem(URI uri) {
        return system;
    }

    @Override
    public Path getPath(URI uri) {
        return wrap(base.getPath(uri));
    }

    @Override
    public SeekableByteChannel newByteChannel(Path path, Set<? extends OpenOption> options,
        FileAttribute<?>... attrs) throws IOException {
        return newFileChannel(path, options, attrs);
    }

    @Override
    public FileChannel newFileChannel(Path path, Set<? extends OpenOption> options,
        FileAttribute<?>... attrs) throws IOException {
        Path file = unwrap(path);
        Effect effect = null;
        boolean folder = false;
        if (inScope(file)) {
            effect = new Effect();
            boolean exists = exists(file);
            folder = exists && isFolder(file);
            boolean creates = options.contains(StandardOpenOption.CREATE_NEW)
                || (options.contains(StandardOpenOption.CREATE) && !exists);
            effect.creates = creates;
            if (exists && options.contains(StandardOpenOption.TRUNCATE_EXISTING)
                && options.contains(StandardOpenOption.WRITE)) {
                effect.frees = sizeOf(file);
            }
        }
        boolean counted = gate("open", file, effect);
        FileChannel channel = base.newFileChannel(file, options, attrs);
        return counted
            ? new DiskChannel(channel, file, folder, options.contains(StandardOpenOption.APPEND))
            : channel;
    }

    private boolean isFolder(Path file) {
        try {
            return base.readAttributes(file, BasicFileAttributes.class).isDirectory();
        } catch (IOException e) {
            return false;
        }
    }

    @Override
    public AsynchronousFileChannel newAsynchronousFileChannel(Path path,
        Set<? extends OpenOption> options, ExecutorService executor, FileAttribute<?>... attrs)
        throws IOException {
        gate("open", unwrap(path), null);
        return base.newAsynchronousFileChannel(unwrap(path), options, executor, attrs);
    }

    @Override
    public DirectoryStream<Path> newDirectoryStream(
        Path dir, DirectoryStream.Filter<? super Path> filter) throws IOException {
        gate("list", unwrap(dir), null);
        DirectoryStream<Path> stream =
            base.newDirectoryStream(unwrap(dir), entry -> filter.accept(wrap(entry)));
        return new DirectoryStream<Path>() {
            @Override
            public Iterator<Path> iterator() {
                Iterator<Path> entries = stream.iterator();
                return new Iterator<Path>() {
                    @Override
                    public boolean hasNext() {
                        return entries.hasNext();
                    }

                    @Override
                    public Path next() {
                        return wrap(entries.next());
                    }
                };
            }

            @Override
            public void close() throws IOException {
                stream.close();
            }
        };
    }

    @Override
    public void createDirectory(Path dir, FileAttribute<?>... attrs) throws IOException {
        Effect effect = new Effect();
        effect.needs = FOLDER_BYTES;
        gate("mkdir", unwrap(dir), effect);
        base.createDirectory(unwrap(dir), attrs);
    }

    @Override
    public void createSymbolicLink(Path link, Path target, FileAttribute<?>... attrs)
        throws IOException {
        Effect effect = new Effect();
        effect.creates = true;
        gate("link", unwrap(link), effect);
        base.createSymbolicLink(unwrap(link), unwrap(target), attrs);
    }

    @Override
    public void createLink(Path link, Path existing) throws IOException {
        Effect effect = new Effect();
        effect.creates = true;
        gate("link", unwrap(link), effect);
        base.createLink(unwrap(link), unwrap(existing));
    }

    @Override
    public void delete(Path path) throws IOException {
        Path file = unwrap(path);
        Effect effect = new Effect();
        effect.frees = inScope(file) ? sizeOf(file) : 0;
        gate("delete", file, effect);
        base.delete(file);
    }

    @Override
    public Path readSymbolicLink(Path link) throws IOException {
        gate("readlink", unwrap(link), null);
        return wrap(base.readSymbolicLink(unwrap(link)));
    }

    @Override
    public void copy(Path source, Path target, CopyOption... options) throws IOException {
        Effect effect = new Effect();
        effect.needs = inScope(unwrap(source)) ? sizeOf(unwrap(source)) : 0;
        effect.creates = true;
        effect.frees = inScope(unwrap(target)) ? sizeOf(unwrap(target)) : 0;
        boolean counted = gate("copy", unwrap(source), effect);
        if (!counted) {
            gate("copy", unwrap(target), effect);
        }
        base.copy(unwrap(source), unwrap(target), options);
    }

    @Override
    public void move(Path source, Path target, CopyOption... options) throws IOException {
        Path from = unwrap(source);
        Path to = unwrap(target);
        Effect effect = new Effect();
        effect.frees = inScope(to) ? sizeOf(to) : 0;
        if (!gate("rename", to, effect)) {
            gate("rename", from, null);
        }
        base.move(from, to, options);
        renamed(to);
    }

    @Override
    public boolean isSameFile(Path path, Path path2) throws IOException {
        gate("stat", unwrap(path), null);
        return base.isSameFile(unwrap(path), unwrap(path2));
    }

    @Override
    public boolean isHidden(Path path) throws IOException {
        return base.isHidden(unwrap(path));
    }

    @Override
    public FileStore getFileStore(Path path) throws IOException {
        gate("stat", unwrap(path), null);
        return base.getFileStore(unwrap(path));
    }

    @Override
    public void checkAccess(Path path, AccessMode... modes) throws IOException {
        gate("stat", unwrap(path), null);
        base.checkAccess(unwrap(path), modes);
    }

    @Override
    @SuppressWarnings("unchecked")
    public <V extends FileAttributeView> V getFileAttributeView(
        Path path, Class<V> type, LinkOption... options) {
        Path file = unwrap(path);
        V view = base.getFileAttributeView(file, type, options);
        if (view == null || !type.isInterface() || !inScope(file)) {
            return view;
        }
        InvocationHandler handler = (proxy, method, args) -> {
            String name = method.getName();
            if (name.startsWith("set")) {
                gate("set-attr", file, null);
            } else if (name.startsWith("read") || name.startsWith("get")) {
                gate("stat", file, null);
            }
            try {
                return method.invoke(view, args);
            } catch (InvocationTargetException e) {
                throw e.getCause();
            }
        };
        return (V) Proxy.newProxyInstance(type.getClassLoader(), new Class<?>[] {type}, handler);
    }

    @Override
    public <A extends BasicFileAttributes> A readAttributes(
        Path path, Class<A> type, LinkOption... options) throws IOException {
        gate("stat", unwrap(path), null);
        return base.readAttributes(unwrap(path), type, options);
    }

    @Override
    public Map<String, Object> readAttributes(Path path, String attributes, LinkOption... options)
        throws IOException {
        gate("stat", unwrap(path), null);
        return base.readAttributes(unwrap(path), attributes, options);
    }

    @Override
    public void setAttribute(Path path, String attribute, Object value, LinkOption... options)
        throws IOException {
        gate("set-attr", unwrap(path), null);
        base.setAttribute(unwrap(path), attribute, value, options);
    }

    // ---- Channels ---------------------------------------------------------------------------

    private final class DiskChannel extends FileChannel {
        private final FileChannel base;
        private final Path file;
        private final boolean folder;
        private final boolean append;

        DiskChannel(FileChannel base, Path file, boolean folder, boolean append) {
            this.base = base;
            this.file = file;
            this.folder = folder;
            this.append = append;
        }

        private long remaining(ByteBuffer[] buffers, int offset, int length) {
            long sum = 0;
            for (int i = offset; i < offset + length; i++) {
                sum += buffers[i].remaining();
            }
            return sum;
        }

        private long writeAt() throws IOException {
            return append ? base.size() : base.position();
        }

        @Override
        public int read(ByteBuffer dst) throws IOException {
            gateChannel("read", file, null);
            return base.read(dst);
        }

        @Override
        public long read(ByteBuffer[] dsts, int offset, int length) throws IOException {
            gateChannel("read", file, null);
            return base.read(dsts, offset, length);
        }

        @Override
        public int write(ByteBuffer src) throws IOException {
            gateChannel("write", file, writing(base, writeAt(), src.remaining()));
            return base.write(src);
        }

        @Override
        public long write(ByteBuffer[] srcs, int offset, int length) throws IOException {
            gateChannel("write", file, writing(base, writeAt(), remaining(srcs, offset, length)));
            return base.write(srcs, offset, length);
        }

        @Override
        public long position() throws IOException {
            return base.position();
        }

        @Override
        public FileChannel position(long newPosition) throws IOException {
            base.position(newPosition);
            return this;
        }

        @Override
        public long size() throws IOException {
            gateChannel("size", file, null);
            return base.size();
        }

        @Override
        public FileChannel truncate(long size) throws IOException {
            Effect effect = new Effect();
            effect.frees = Math.max(0, base.size() - size);
            gateChannel("truncate", file, effect);
            base.truncate(size);
            return this;
        }

        @Override
        public void force(boolean metaData) throws IOException {
            gateChannel(folder ? "folder-sync" : "sync", file, null);
            base.force(metaData);
        }

        @Override
        public long transferTo(long position, long count, WritableByteChannel target)
            throws IOException {
            gateChannel("read", file, null);
            return base.transferTo(position, count, target);
        }

        @Override
        public long transferFrom(ReadableByteChannel src, long position, long count)
            throws IOException {
            gateChannel("write", file, writing(base, position, count));
            return base.transferFrom(src, position, count);
        }

        @Override
        public int read(ByteBuffer dst, long position) throws IOException {
            gateChannel("read", file, null);
            return base.read(dst, position);
        }

        @Override
        public int write(ByteBuffer src, long position) throws IOException {
            gateChannel("write", file, writing(base, position, src.remaining()));
            return base.write(src, position);
        }

        @Override
        public MappedByteBuffer map(MapMode mode, long position, long size) throws IOException {
            return base.map(mode, position, size);
        }

        @Override
        public FileLock lock(long position, long size, boolean shared) throws IOException {
            gateChannel("lock", file, null);
            return base.lock(position, size, shared);
        }

        @Override
        public FileLock tryLock(long position, long size, boolean shared) throws IOException {
            gateChannel("lock", file, null);
            return base.tryLock(position, size, shared);
        }

        @Override
        protected void implCloseChannel() throws IOException {
            try {
                gateChannel("close", file, null);
            } finally {
                base.close();
            }
        }
    }
}

package dev.velmorrow.quilora;

import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.LongSupplier;

/**
 * A freshly loaded service client, reached the way the native side reaches it: its own class
 * loader over the built JAR, the five static entry operations, the published texts. The worker
 * runs on a virtual clock that the test moves, so delayed units need no real waiting.
 */
final class Client implements AutoCloseable {
    static final Path JAR = Path.of(System.getProperty("quilora.service.jar"));
    static final Path JSON = Path.of(System.getProperty("quilora.android.json.jar"));

    private final URLClassLoader loader;
    private final Object self;
    private final Object io;
    private final Method init;
    private final Method action;
    private final Method text;
    private final Method takeInstall;
    private final Method finish;
    private final Method quiet;
    private final Method wake;
    private final Method waiting;
    private final Class<?> bridge;
    private final AtomicLong nanos = new AtomicLong(1_000_000_000_000L);

    Client() throws Exception {
        loader = new URLClassLoader(new URL[] {JAR.toUri().toURL(), JSON.toUri().toURL()},
                ClassLoader.getPlatformClassLoader());
        bridge = Class.forName("dev.velmorrow.quilora.Bridge", true, loader);
        init = bridge.getMethod("init", String.class, String.class);
        action = bridge.getMethod("action", String.class, String.class);
        text = bridge.getMethod("text", int.class);
        takeInstall = bridge.getMethod("takeInstall");
        finish = bridge.getMethod("finish", String.class, String.class, int.class);
        Field selfField = bridge.getDeclaredField("SELF");
        selfField.setAccessible(true);
        self = selfField.get(null);
        Field ioField = bridge.getDeclaredField("io");
        ioField.setAccessible(true);
        io = ioField.get(self);
        Class<?> worker = io.getClass();
        Field clock = worker.getDeclaredField("clock");
        clock.setAccessible(true);
        clock.set(io, (LongSupplier) nanos::get);
        quiet = accessible(worker.getDeclaredMethod("quiet"));
        wake = accessible(worker.getDeclaredMethod("wake"));
        waiting = accessible(worker.getDeclaredMethod("waiting"));
    }

    private static Method accessible(Method method) {
        method.setAccessible(true);
        return method;
    }

    private Object call(Method method, Object... args) {
        try {
            return method.invoke(method.getDeclaringClass() == io.getClass() ? io : null, args);
        } catch (InvocationTargetException e) {
            throw new AssertionError("entry operation threw", e.getCause());
        } catch (IllegalAccessException e) {
            throw new AssertionError(e);
        }
    }

    Class<?> bridgeClass() {
        return bridge;
    }

    void init(Path files, Path songs) {
        call(init, files.toString(), songs.toString());
        settle();
    }

    /** Sends an action and waits until the worker has nothing due. */
    void act(String name, String arg) {
        send(name, arg);
        settle();
    }

    void act(String name) {
        act(name, "");
    }

    /** Sends an action without waiting. */
    void send(String name, String arg) {
        call(action, name, arg);
    }

    String text(int slot) {
        return (String) call(text, slot);
    }

    boolean takeInstall() {
        return (Boolean) call(takeInstall);
    }

    void finish(String hash, String difficulty, int score) {
        call(finish, hash, difficulty, score);
        settle();
    }

    int waiting() {
        return (Integer) call(waiting);
    }

    /** Waits until no unit runs and none is due on the virtual clock. */
    void settle() {
        long end = System.nanoTime() + 60_000_000_000L;
        while (!(Boolean) call(quiet)) {
            if (System.nanoTime() > end) {
                throw new AssertionError("the worker did not settle within 60 s");
            }
            try {
                Thread.sleep(2);
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
        }
    }

    /** Moves the virtual clock forward and lets every unit that became due run. */
    void advance(long seconds) {
        nanos.addAndGet(seconds * 1_000_000_000L);
        call(wake);
        settle();
    }

    /** A worker-side field of the service object, read after {@link #settle}. */
    @SuppressWarnings("unchecked")
    <T> T field(String name) throws Exception {
        Field field = self.getClass().getDeclaredField(name);
        field.setAccessible(true);
        return (T) field.get(self);
    }

    @Override
    public void close() throws java.io.IOException {
        loader.close();
    }
}

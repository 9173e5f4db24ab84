import java.lang.reflect.Field;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;

/**
 * Prints the version that the built service client carries, read from its classes as the
 * native side loads them (a class loader of their own over the built JAR): the build setting
 * VERSION_MAJOR_MINOR, and the User-Agent that every request sends.
 *
 * <pre>java BuiltVersion.java SERVICE_JAR ORG_JSON_JAR</pre>
 */
public final class BuiltVersion {
    private BuiltVersion() {}

    public static void main(String[] args) throws Exception {
        URL[] jars = {Path.of(args[0]).toUri().toURL(), Path.of(args[1]).toUri().toURL()};
        try (URLClassLoader loader =
                 new URLClassLoader(jars, ClassLoader.getPlatformClassLoader())) {
            System.out.println(
                "VERSION_MAJOR_MINOR=" + field(loader, "BuildConfig", "VERSION_MAJOR_MINOR"));
            System.out.println("USER_AGENT=" + field(loader, "Exchange", "USER_AGENT"));
        }
    }

    private static Object field(ClassLoader loader, String type, String name) throws Exception {
        Class<?> owner = Class.forName("dev.velmorrow.quilora." + type, true, loader);
        Field field = owner.getDeclaredField(name);
        field.setAccessible(true);
        return field.get(null);
    }
}

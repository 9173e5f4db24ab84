// One screen refresh pass through the bridge (three bridge texts, one takeInstall) against the
// same four static calls made with bare JNI (cached environment, class and method IDs), on
// the real JVM, in one run. Prints nanoseconds per pass and the ratio; also the bare calls
// plus the copy of the three texts (work any caller must do), to show the wrappers' own share.
//
//   bench_bridge [passes-per-round] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "bridge.hpp"
#include "hostplatform/gamehost.hpp"

namespace {

// Reads the whole file into a vector that is deliberately left on the heap, so the returned
// reference stays valid until the process ends. That matters because loadBareBridge wraps these
// bytes without copying them. A file that can't be opened and an empty one both yield zero bytes,
// so both are reported as missing and end the run with status 1.
std::vector<char>& readImage(char const* path) {
    std::ifstream in(path, std::ios::binary);
    auto* bytes = new std::vector<char>(std::istreambuf_iterator<char>(in), {});
    if (bytes->empty()) {
        std::fprintf(stderr, "missing %s\n", path);
        std::exit(1);
    }
    return *bytes;
}

// Ends the run if a step returned null or false, or left a Java exception pending. Callers of void
// methods pass true, since the pending exception is then the one sign of failure.
void check(JNIEnv* env, bool ok, char const* what) {
    if (!ok || env->ExceptionCheck()) {
        if (env->ExceptionCheck()) env->ExceptionDescribe();
        std::fprintf(stderr, "bench set-up failed: %s\n", what);
        std::exit(1);
    }
}

// char16_t and jchar are both 16-bit units, so the text goes over unchanged, with its length
// counted in units. The result is a local reference that the caller has to release.
jstring javaText(JNIEnv* env, std::u16string const& text) {
    return env->NewString(reinterpret_cast<jchar const*>(text.data()),
                          static_cast<jsize>(text.size()));
}

// The texts a refresh pass typically reads: status, selected map, leaderboard.
void setTexts(JNIEnv* env) {
    jclass calls = env->FindClass("dev/velmorrow/fixture/Calls");
    check(env, calls, "Calls");
    jmethodID setText = env->GetStaticMethodID(calls, "setText", "(ILjava/lang/String;)V");
    check(env, setText, "setText");
    std::u16string texts[3] = {
        u"Аккаунт: player_one\nКарта доступна в Solo → Custom Levels",
        u"Demo Song — Demo Artist\nСложность: ExpertPlus (2/5)\nКарта 3 из 16, страница 1",
        u"1. alpha — 1 234 567\n2. beta — 1 200 000\n3. gamma — 1 100 000\n4. delta — 990 000\n"
        u"5. epsilon — 950 000\n6. zeta — 900 000\n7. eta — 870 000\n8. theta — 860 000"};
    for (int slot = 0; slot < 3; ++slot) {
        jstring s = javaText(env, texts[slot]);
        env->CallStaticVoidMethod(calls, setText, slot, s);
        check(env, true, "setText()");
        // There is no return to Java here that would release local references, so each one is
        // dropped by hand.
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(calls);
}

// The fixture's Bridge class loaded with bare JNI, for the bare calls.
jclass loadBareBridge(JNIEnv* env, std::vector<char>& image) {
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    check(env, loaderClass, "ClassLoader");
    jmethodID system =
        env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
    jobject parent = env->CallStaticObjectMethod(loaderClass, system);
    check(env, true, "system loader");
    jclass dexClass = env->FindClass("dalvik/system/InMemoryDexClassLoader");
    check(env, dexClass, "InMemoryDexClassLoader");
    jmethodID ctor =
        env->GetMethodID(dexClass, "<init>", "(Ljava/nio/ByteBuffer;Ljava/lang/ClassLoader;)V");
    // The direct buffer points at the vector's own memory, so the image must neither move nor be
    // freed while the loader may read it.
    jobject buffer = env->NewDirectByteBuffer(image.data(), static_cast<jlong>(image.size()));
    jobject loader = env->NewObject(dexClass, ctor, buffer, parent);
    check(env, loader, "loader");
    jmethodID loadClass =
        env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    // loadClass takes the name with dots, whereas FindClass above takes it with slashes.
    jstring name = env->NewStringUTF("dev.velmorrow.quilora.Bridge");
    auto cls = static_cast<jclass>(env->CallObjectMethod(loader, loadClass, name));
    check(env, cls, "Bridge");
    // The global reference keeps the class from being unloaded, which in turn keeps the method IDs
    // looked up from it valid.
    return static_cast<jclass>(env->NewGlobalRef(cls));
}

}  // namespace

int main(int argc, char** argv) {
    long passes = argc > 1 ? std::atol(argv[1]) : 20000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

    hostplatform::gamehost::create_jvm({}, {QUILORA_FIXTURE_RECORDER_JAR}, /*checked=*/false);
    JNIEnv* env = hostplatform::gamehost::env();
    // The bridge and the bare loader get the same bytes, so both sides of the comparison run the
    // same Java code.
    auto& image = readImage(QUILORA_FIXTURE_DIR "/good.jar");

    quilora::ServiceBridge bridge;
    if (!bridge.load({image.data(), image.size()}, "/bench/files", "/bench/levels")) {
        std::fprintf(stderr, "bridge did not load\n");
        return 1;
    }
    setTexts(env);

    jclass bare = loadBareBridge(env, image);
    // The IDs are looked up once, outside the passes, so the bare figure holds the calls alone.
    jmethodID textId = env->GetStaticMethodID(bare, "text", "(I)Ljava/lang/String;");
    jmethodID takeId = env->GetStaticMethodID(bare, "takeInstall", "()Z");
    check(env, textId && takeId, "bare methods");

    // Each pass adds its results here and the sum is printed at the end, so the optimiser can't
    // discard the work as unused.
    std::size_t sink = 0;
    auto wrapperPass = [&] {
        for (std::uint32_t slot = 0; slot < 3; ++slot) sink += bridge.text(slot).size();
        sink += bridge.takeInstall();
    };
    auto barePass = [&] {
        for (jint slot = 0; slot < 3; ++slot) {
            jobject s = env->CallStaticObjectMethod(bare, textId, slot);
            sink += s != nullptr;
            // Without this, each pass would leave three local references behind: 60000 in a round
            // of 20000 passes.
            env->DeleteLocalRef(s);
        }
        sink += env->CallStaticBooleanMethod(bare, takeId);
    };
    // The bare calls plus the copy of each text that any caller needs (no frame, no checks).
    std::u16string copies[3];
    auto bareCopyPass = [&] {
        for (jint slot = 0; slot < 3; ++slot) {
            auto s = static_cast<jstring>(env->CallStaticObjectMethod(bare, textId, slot));
            // The length counts UTF-16 units. The copy must be resized first, because
            // GetStringRegion writes into existing storage. As copies outlives the pass, later
            // passes with the same texts reuse its capacity and don't allocate.
            jsize n = env->GetStringLength(s);
            copies[slot].resize(static_cast<std::size_t>(n));
            env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(copies[slot].data()));
            sink += copies[slot].size();
            env->DeleteLocalRef(s);
        }
        sink += env->CallStaticBooleanMethod(bare, takeId);
    };
    // Returns the mean over one round: 20000 passes taking 30 ms give 1500 ns. steady_clock is
    // used because it never jumps when the system time is adjusted.
    auto timePerPass = [&](auto const& pass) {
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < passes; ++i) pass();
        auto ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
        return ns.count() / static_cast<double>(passes);
    };

    // These timings are thrown away; they give the JVM time to compile the hot methods and fill
    // the caches before measuring starts.
    for (int i = 0; i < 3; ++i) {  // warm-up
        timePerPass(wrapperPass), timePerPass(barePass), timePerPass(bareCopyPass);
    }
    std::vector<double> wrapped, plain, copied;
    for (int r = 0; r < rounds; ++r) {  // alternate, so all see the same machine load
        wrapped.push_back(timePerPass(wrapperPass));
        plain.push_back(timePerPass(barePass));
        copied.push_back(timePerPass(bareCopyPass));
    }
    // Takes the samples by value, so sorting leaves the caller's order alone. With 15 rounds it
    // picks index 7, with seven samples on either side; an even count picks the upper of the
    // middle two. One disturbed round hardly moves it.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double w = median(wrapped), b = median(plain), c = median(copied);
    std::printf("refresh pass (3 x text, 1 x takeInstall), %ld passes x %d rounds, median:\n",
                passes, rounds);
    std::printf("  bridge wrappers : %8.1f ns/pass\n", w);
    std::printf("  bare JNI calls  : %8.1f ns/pass\n", b);
    std::printf("  bare JNI + copy : %8.1f ns/pass\n", c);
    std::printf("  ratio wrappers / bare calls        : %5.2f\n", w / b);
    // For example, 900 ns wrapped, 600 bare and 750 with the copy print 1.50 and 1.20; the second
    // ratio leaves out the cost of copying.
    std::printf("  ratio wrappers / bare calls + copy : %5.2f\n", w / c);
    std::printf("(checksum %zu)\n", sink);
    return 0;
}

/*
 * Links the native tests to the JVM they run in and to the two records they check: Java calls and
 * Android log lines. The main function creates the JVM first, then puts recordLog in place as
 * Android's logger and runs the tests, since the JNI helpers need a running JVM. Requests to the
 * Java recorder find their method through callsClass and staticMethod and end in checkNoException,
 * so an unexpected Java failure aborts the whole program, not one test. Log lines collect under a
 * mutex until they are cleared, while fixture images and JVM options stay for the life of the
 * process.
 */
#include "support.hpp"

#include <android/log.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "hostplatform/gamehost.hpp"
#include "hostplatform/runtime.hpp"

namespace support {
namespace {

std::mutex logMutex;
std::vector<LogLine> logLines;

// Log lines can come from any thread, hence the lock. It is released before the line is passed on
// to stderr, so output does not hold up other threads. A null tag becomes "", as a std::string
// must not be built from null.
void recordLog(__android_logger_data const* data, char const* message) {
    {
        std::lock_guard lock(logMutex);
        logLines.push_back({data->priority, data->tag ? data->tag : "", message});
    }
    __android_log_stderr_logger(data, message);
}

// The lookup runs once, on first use. The class is kept as a global reference because a local one
// is valid only in the thread and native call that made it.
jclass callsClass() {
    static jclass cls = [] {
        JNIEnv* e = env();
        jclass local = e->FindClass("dev/velmorrow/fixture/Calls");
        if (!local) {
            e->ExceptionDescribe();
            std::abort();
        }
        auto global = static_cast<jclass>(e->NewGlobalRef(local));
        e->DeleteLocalRef(local);
        return global;
    }();
    return cls;
}

// A wrong name or signature gives a null id, and calling through that would be undefined, so the
// program stops here.
jmethodID staticMethod(char const* name, char const* signature) {
    jmethodID id = env()->GetStaticMethodID(callsClass(), name, signature);
    if (!id) std::abort();
    return id;
}

// Most JNI functions must not be called while an exception is pending, so this runs directly after
// each Java call, before its result is used.
void checkNoException() {
    if (env()->ExceptionCheck()) {
        env()->ExceptionDescribe();
        std::abort();
    }
}

std::u16string fromJava(JNIEnv* e, jstring s) {
    // The length counts UTF-16 units, so a character outside the basic plane takes two.
    // GetStringRegion copies into this buffer, which leaves nothing to release.
    std::u16string out(static_cast<std::size_t>(e->GetStringLength(s)), u'\0');
    e->GetStringRegion(s, 0, static_cast<jsize>(out.size()), reinterpret_cast<jchar*>(out.data()));
    return out;
}

}  // namespace

JNIEnv* env() { return hostplatform::gamehost::env(); }

// Returns a copy made under the lock, so a caller can go through it while other threads keep
// logging.
std::vector<LogLine> androidLog() {
    std::lock_guard lock(logMutex);
    return logLines;
}

void clearAndroidLog() {
    std::lock_guard lock(logMutex);
    logLines.clear();
}

LogLine bridgeFailure(std::string const& step) {
    return {ANDROID_LOG_ERROR, "QuiloraRuvud", "Android bridge failed at " + step};
}

LogLine pendingException(std::string const& step) {
    return {ANDROID_LOG_ERROR, "QuiloraRuvud",
            "Android bridge made no call at " + step + ": a Java exception is pending"};
}

// Each file is read once. The vectors are never freed, so the returned pointer stays valid however
// the map grows. If the file can't be opened, the slot stays null and the next call tries again.
quilora::Image fixtureImage(std::string const& name) {
    static std::map<std::string, std::vector<char>*> images;
    auto& slot = images[name];
    if (!slot) {
        std::string path = std::string(QUILORA_FIXTURE_DIR) + "/" + name;
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("missing fixture " + path);
        slot = new std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }
    return {slot->data(), slot->size()};
}

namespace calls {

std::vector<std::u16string> take() {
    JNIEnv* e = env();
    auto array = static_cast<jobjectArray>(
        e->CallStaticObjectMethod(callsClass(), staticMethod("take", "()[Ljava/lang/String;")));
    checkNoException();
    std::vector<std::u16string> out;
    jsize n = e->GetArrayLength(array);
    for (jsize i = 0; i < n; ++i) {
        auto s = static_cast<jstring>(e->GetObjectArrayElement(array, i));
        out.push_back(fromJava(e, s));
        // Freed in each round, so the number of live local references does not grow with the
        // number of recorded calls.
        e->DeleteLocalRef(s);
    }
    e->DeleteLocalRef(array);
    return out;
}

void reset() {
    env()->CallStaticVoidMethod(callsClass(), staticMethod("reset", "()V"));
    checkNoException();
}

void setText(int slot, std::optional<std::u16string> const& text) {
    JNIEnv* e = env();
    // No text is passed on as a Java null, which stays distinct from an empty string.
    jstring s = text ? e->NewString(reinterpret_cast<jchar const*>(text->data()),
                                    static_cast<jsize>(text->size()))
                     : nullptr;
    e->CallStaticVoidMethod(callsClass(), staticMethod("setText", "(ILjava/lang/String;)V"), slot,
                            s);
    checkNoException();
    if (s) e->DeleteLocalRef(s);
}

void setInstalled() {
    env()->CallStaticVoidMethod(callsClass(), staticMethod("setInstalled", "()V"));
    checkNoException();
}

void failTakeInstall(int times) {
    env()->CallStaticVoidMethod(callsClass(), staticMethod("failTakeInstall", "(I)V"), times);
    checkNoException();
}

void failFinish(int times) {
    env()->CallStaticVoidMethod(callsClass(), staticMethod("failFinish", "(I)V"), times);
    checkNoException();
}

long textCalls() {
    jlong n = env()->CallStaticLongMethod(callsClass(), staticMethod("textCalls", "()J"));
    checkNoException();
    return static_cast<long>(n);
}

}  // namespace calls

std::string utf8(std::u16string const& text) { return hostplatform::runtime::to_utf8(text); }

std::vector<std::string>& jvmOptions() {
    static std::vector<std::string> options;
    return options;
}

// The "=" in the prefix keeps a name from matching a longer one: "mode" finds "-Dmode=fast" and
// gives "fast", but not "-Dmodel=x". The first match wins, and an option with an empty value looks
// the same as an absent one.
std::string jvmProperty(std::string const& name) {
    std::string prefix = "-D" + name + "=";
    for (auto const& option : jvmOptions())
        if (option.rfind(prefix, 0) == 0) return option.substr(prefix.size());
    return "";
}

}  // namespace support

// The test program: JVM options (-D..., -X...) from the command line, the fixture recorder on
// the class path, Android's log captured.
int main(int argc, char** argv) {
    // GoogleTest removes its own flags from argc and argv here, before the JVM options are looked
    // for in what is left.
    testing::InitGoogleTest(&argc, argv);
    auto options = hostplatform::gamehost::take_jvm_options(argc, argv);
    support::jvmOptions() = options;
    hostplatform::gamehost::create_jvm(options, {QUILORA_FIXTURE_RECORDER_JAR});
    __android_log_set_logger(support::recordLog);
    return RUN_ALL_TESTS();
}

#include "bridge.hpp"

#include <pthread.h>

extern "C" {
extern unsigned char const quilora_service_image_start[];
extern unsigned char const quilora_service_image_end[];
}

namespace quilora {
namespace {

constexpr char const* kTag = "QuiloraRuvud";
constexpr jint kFrameCapacity = 20;

void logFailure(char const* step) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Android bridge failed at %s", step);
}

// Clears a pending exception and logs `step`; true when one was pending.
bool failed(JNIEnv* env, char const* step) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    logFailure(step);
    return true;
}

// A thread that the bridge attached stays attached for the rest of its life and is detached
// as it exits: the Android runtime aborts the process when an attached thread ends without
// detaching.
pthread_key_t attachedThreadKey;

void detachExitingThread(void* vm) { static_cast<JavaVM*>(vm)->DetachCurrentThread(); }

bool rememberAttachedThread(JavaVM* vm) {
    static bool const keyMade = pthread_key_create(&attachedThreadKey, detachExitingThread) == 0;
    return keyMade && pthread_setspecific(attachedThreadKey, vm) == 0;
}

// Attaches the calling thread. Android's jni.h takes the environment's address as JNIEnv**,
// the desktop JDK's as void**.
template <typename VM>
jint attachCurrentThread(VM* vm, JNIEnv** env) {
    if constexpr (requires { vm->AttachCurrentThread(env, nullptr); })
        return vm->AttachCurrentThread(env, nullptr);
    else
        return vm->AttachCurrentThread(reinterpret_cast<void**>(env), nullptr);
}

// The calling thread's environment, attaching the thread when it is not known to the VM.
// Null when there is no VM or no environment.
JNIEnv* environment() {
    JavaVM* vm = modloader_jvm;
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    jint got = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    if (got == JNI_EDETACHED) {
        env = nullptr;
        if (attachCurrentThread(vm, &env) != 0) return nullptr;
        rememberAttachedThread(vm);
    } else if (got != JNI_OK) {
        return nullptr;
    }
    return env;
}

// Closes the local frame opened by a load or a wrapper, releasing every local reference.
struct LocalFrame {
    JNIEnv* env;
    ~LocalFrame() { env->PopLocalFrame(nullptr); }
};

}  // namespace

Image embeddedImage() {
    return {quilora_service_image_start,
            static_cast<std::size_t>(quilora_service_image_end - quilora_service_image_start)};
}

bool ServiceBridge::load(Image image, char const* filesFolder, char const* levelsFolder) {
    if (bridgeClass_) return true;
    JNIEnv* env = environment();
    if (!env) return false;
    if (env->PushLocalFrame(kFrameCapacity) != 0) {
        env->ExceptionClear();  // the VM may raise OutOfMemoryError with the failure
        return false;
    }
    LocalFrame frame{env};

    jclass classLoader = env->FindClass("java/lang/ClassLoader");
    if (failed(env, "ClassLoader") || !classLoader) return false;

    jmethodID getSystemClassLoader =
        env->GetStaticMethodID(classLoader, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
    if (failed(env, "getSystemClassLoader") || !getSystemClassLoader) return false;

    jobject systemLoader = env->CallStaticObjectMethod(classLoader, getSystemClassLoader);
    if (failed(env, "getSystemClassLoader()")) return false;  // a null loader is a valid parent

    jclass dexLoaderClass = env->FindClass("dalvik/system/InMemoryDexClassLoader");
    if (failed(env, "InMemoryDexClassLoader") || !dexLoaderClass) return false;

    jmethodID constructor = env->GetMethodID(dexLoaderClass, "<init>",
                                             "(Ljava/nio/ByteBuffer;Ljava/lang/ClassLoader;)V");
    if (failed(env, "constructor") || !constructor) return false;

    // The buffer refers to the image where it lies; nothing is copied.
    jobject buffer =
        env->NewDirectByteBuffer(const_cast<void*>(image.data), static_cast<jlong>(image.size));
    if (failed(env, "new loader")) return false;
    jobject loader = nullptr;
    if (buffer) {
        loader = env->NewObject(dexLoaderClass, constructor, buffer, systemLoader);
        if (failed(env, "new loader")) return false;
    }
    if (!loader) return false;

    jmethodID loadClass =
        env->GetMethodID(classLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    if (failed(env, "loadClass") || !loadClass) return false;

    jstring className = env->NewStringUTF("dev.velmorrow.quilora.Bridge");
    if (failed(env, "load bridge")) return false;
    jobject loaded = nullptr;
    if (className) {
        loaded = env->CallObjectMethod(loader, loadClass, className);
        if (failed(env, "load bridge")) return false;
    }
    if (!loaded) return false;
    auto bridge = static_cast<jclass>(loaded);

    struct Entry {
        char const* name;
        char const* signature;
        jmethodID* id;
    };
    jmethodID init = nullptr;
    Entry const entries[] = {
        {"init", "(Ljava/lang/String;Ljava/lang/String;)V", &init},
        {"action", "(Ljava/lang/String;Ljava/lang/String;)V", &action_},
        {"text", "(I)Ljava/lang/String;", &text_},
        {"takeInstall", "()Z", &takeInstall_},
        {"finish", "(Ljava/lang/String;Ljava/lang/String;I)V", &finish_},
    };
    for (auto const& entry : entries) {
        *entry.id = env->GetStaticMethodID(bridge, entry.name, entry.signature);
        if (failed(env, "bridge methods") || !*entry.id) return false;
    }

    jstring files = env->NewStringUTF(filesFolder);
    if (failed(env, "init") || !files) return false;
    jstring levels = env->NewStringUTF(levelsFolder);
    if (failed(env, "init") || !levels) return false;
    env->CallStaticVoidMethod(bridge, init, files, levels);
    if (failed(env, "init")) return false;

    auto global = static_cast<jclass>(env->NewGlobalRef(bridge));
    if (!global) return false;
    bridgeClass_ = global;
    return true;
}

void ServiceBridge::action(char const* name, std::u16string_view arg) {
    JNIEnv* env = environment();
    if (!env || env->PushLocalFrame(kFrameCapacity) != 0) return;
    LocalFrame frame{env};
    if (!bridgeClass_) return;
    jstring jname = env->NewStringUTF(name);
    if (failed(env, "action") || !jname) return;
    // UTF-16 code units go over as they are; an empty argument is an empty text, never null.
    static constexpr jchar kNone = 0;
    jstring jarg = env->NewString(arg.empty() ? &kNone : reinterpret_cast<jchar const*>(arg.data()),
                                  static_cast<jsize>(arg.size()));
    if (failed(env, "action") || !jarg) return;
    env->CallStaticVoidMethod(bridgeClass_, action_, jname, jarg);
    failed(env, "action");
}

std::u16string ServiceBridge::text(std::uint32_t slot) {
    JNIEnv* env = environment();
    if (!env || env->PushLocalFrame(kFrameCapacity) != 0) return {};
    LocalFrame frame{env};
    if (!bridgeClass_) return {};
    auto result = static_cast<jstring>(
        env->CallStaticObjectMethod(bridgeClass_, text_, static_cast<jint>(slot)));
    if (failed(env, "text") || !result) return {};
    // Neither call can fail for a live text and the range of its own length.
    jsize length = env->GetStringLength(result);
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    env->GetStringRegion(result, 0, length, reinterpret_cast<jchar*>(out.data()));
    return out;
}

bool ServiceBridge::takeInstall() {
    JNIEnv* env = environment();
    if (!env || !bridgeClass_) return false;
    jboolean taken = env->CallStaticBooleanMethod(bridgeClass_, takeInstall_);
    if (failed(env, "takeInstall")) return false;
    return taken == JNI_TRUE;
}

void ServiceBridge::finish(char const* hash, char const* difficulty, std::int32_t score) {
    JNIEnv* env = environment();
    if (!env || env->PushLocalFrame(kFrameCapacity) != 0) return;
    LocalFrame frame{env};
    if (!bridgeClass_) return;
    jstring jhash = env->NewStringUTF(hash);
    if (failed(env, "finish") || !jhash) return;
    jstring jdifficulty = env->NewStringUTF(difficulty);
    if (failed(env, "finish") || !jdifficulty) return;
    env->CallStaticVoidMethod(bridgeClass_, finish_, jhash, jdifficulty, static_cast<jint>(score));
    failed(env, "finish");
}

ServiceBridge& processBridge() {
    static ServiceBridge bridge;
    return bridge;
}

}  // namespace quilora

bool loadBridge(std::string const& filesFolder, std::string const& levelsFolder) {
    return quilora::processBridge().load(quilora::embeddedImage(), filesFolder.c_str(),
                                         levelsFolder.c_str());
}

void bridgeAction(char const* name, std::u16string_view arg) {
    quilora::processBridge().action(name, arg);
}

std::u16string bridgeText(std::uint32_t slot) { return quilora::processBridge().text(slot); }

bool bridgeTakeInstall() { return quilora::processBridge().takeInstall(); }

void bridgeFinish(char const* hash, char const* difficulty, std::int32_t score) {
    quilora::processBridge().finish(hash, difficulty, score);
}

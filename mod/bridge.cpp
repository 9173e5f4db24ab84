#include "bridge.hpp"

#include <pthread.h>

#include <functional>
#include <type_traits>
#include <utility>

extern "C" {
extern unsigned char const quilora_service_image_start[];
extern unsigned char const quilora_service_image_end[];
}

namespace quilora {
namespace {

constexpr char const* kTag = "QuiloraRuvud";
constexpr jint kFrameCapacity = 20;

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

// The JNI calls of one load or one wrapper call, each made through `call`, which tests for a
// pending exception right after it. The first one found is cleared and logged with the call's
// step name, and the calls have failed: from then on `call` makes no JNI call and gives the
// empty value, so nothing is called while an exception is pending and the code needs no test
// between its steps.
class CheckedCalls {
  public:
    explicit CheckedCalls(JNIEnv* env) : env_(env) {}
    [[nodiscard]] bool failed() const { return failed_; }
    [[nodiscard]] JNIEnv* env() const { return env_; }

    // (env->*operation)(arguments...) unless the calls have failed; its result, or the empty
    // value when they have failed now or before.
    template <typename Operation, typename... Arguments>
    auto call(char const* step, Operation operation, Arguments... arguments) {
        using Result = std::invoke_result_t<Operation, JNIEnv*, Arguments...>;
        if constexpr (std::is_void_v<Result>) {
            if (failed_) return;
            std::invoke(operation, env_, arguments...);
            check(step);
        } else {
            if (failed_) return Result{};
            Result result = std::invoke(operation, env_, arguments...);
            check(step);
            return failed_ ? Result{} : result;
        }
    }

    // `call` whose null result fails the calls as well (logged only when an exception was
    // pending).
    template <typename Operation, typename... Arguments>
    auto require(char const* step, Operation operation, Arguments... arguments) {
        auto result = call(step, operation, arguments...);
        if (!result) failed_ = true;
        return result;
    }

  private:
    void check(char const* step) {
        if (!env_->ExceptionCheck()) return;
        env_->ExceptionClear();
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Android bridge failed at %s", step);
        failed_ = true;
    }

    JNIEnv* env_;
    bool failed_ = false;
};

// Looks up `operation` on the loaded class `bridge`.
template <typename Call>
void resolve(CheckedCalls& jni, jclass bridge, EntryOperation<Call>& operation) {
    operation.id = jni.require("bridge methods", &JNIEnv::GetStaticMethodID, bridge, operation.name,
                               operation.signature);
}

// Calls `operation` on the loaded class `bridge` with arguments of the operation's own types;
// a failure is logged with the operation's name.
template <typename Result, typename... Parameters>
Result callEntry(CheckedCalls& jni, jclass bridge,
                 EntryOperation<Result(Parameters...)> const& operation,
                 std::type_identity_t<Parameters>... arguments) {
    if constexpr (std::is_void_v<Result>)
        jni.call(operation.name, &JNIEnv::CallStaticVoidMethod, bridge, operation.id, arguments...);
    else if constexpr (std::is_same_v<Result, jboolean>)
        return jni.call(operation.name, &JNIEnv::CallStaticBooleanMethod, bridge, operation.id,
                        arguments...);
    else
        return static_cast<Result>(jni.call(operation.name, &JNIEnv::CallStaticObjectMethod, bridge,
                                            operation.id, arguments...));
}

// A Java text of the UTF-16 code units of `text`, as they are; an empty text is an empty Java
// text, never null.
jstring javaText(CheckedCalls& jni, char const* step, std::u16string_view text) {
    static constexpr jchar kNone = 0;
    return jni.require(step, &JNIEnv::NewString,
                       text.empty() ? &kNone : reinterpret_cast<jchar const*>(text.data()),
                       static_cast<jsize>(text.size()));
}

// A Java text of the same characters as the UTF-8 text `text` (null: the empty text). Not
// NewStringUTF: it reads the VM's modified UTF-8, in which a character outside the Basic
// Multilingual Plane is two encoded surrogates, and garbles a path that holds one.
jstring javaText(CheckedCalls& jni, char const* step, char const* text) {
    return javaText(jni, step, utf16FromUtf8(text ? text : ""));
}

enum class Frame { open, none };

// Whether the calling thread's last load or wrapper call found a Java exception pending on
// entry (and logged it).
thread_local bool pendingOnEntry = false;

// The opening every load and wrapper shares: the calling thread's environment and, with
// Frame::open, a local frame around `body` that is closed after it, releasing every local
// reference made in it. Without an environment or a frame the result is the empty value of
// the body's result type (false, the empty text, nothing).
//
// A Java exception already pending on the calling thread was raised by other code on it (the
// game's, another mod's) and is its owner's to handle: no JNI call may be made while it is
// pending, and clearing it would take it from that owner. The result is then the empty value
// as well, and a run of calls that find one is logged once, under the first one's `step`.
template <typename Body>
auto opened(char const* step, Frame frame, Body body) {
    using Result = std::invoke_result_t<Body, CheckedCalls&>;
    JNIEnv* env = environment();
    if (!env) return Result();
    if (env->ExceptionCheck()) {
        if (!std::exchange(pendingOnEntry, true))
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "Android bridge made no call at %s: a Java exception is pending",
                                step);
        return Result();
    }
    pendingOnEntry = false;
    if (frame == Frame::open && env->PushLocalFrame(kFrameCapacity) != 0) {
        env->ExceptionClear();  // the VM may raise OutOfMemoryError with the failure
        return Result();
    }
    struct Closer {
        JNIEnv* env;
        Frame frame;
        ~Closer() {
            if (frame == Frame::open) env->PopLocalFrame(nullptr);
        }
    } closer{env, frame};
    CheckedCalls jni(env);
    return body(jni);
}

// The wrappers' opening: the empty value, silently, while no bridge is loaded; else `opened`.
template <typename Body>
auto whenReady(jclass bridge, char const* step, Frame frame, Body body) {
    using Result = std::invoke_result_t<Body, CheckedCalls&>;
    if (!bridge) return Result();
    return opened(step, frame, body);
}

}  // namespace

std::u16string utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    std::size_t i = 0;
    while (i < utf8.size()) {
        unsigned char const lead = byte(i);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // The sequence's length, its lead byte's bits, and the range of its second byte, which
        // rules out overlong forms, surrogates and values past U+10FFFF.
        std::size_t length = 0;
        char32_t value = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0Fu;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07u;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t taken = 1;
        while (taken < length && i + taken < utf8.size()) {
            unsigned char const next = byte(i + taken);
            if (next < low || next > high) break;
            value = (value << 6) | (next & 0x3Fu);
            low = 0x80;
            high = 0xBF;
            ++taken;
        }
        i += taken;
        if (taken < length || length == 0) {
            out.push_back(u'\uFFFD');
        } else if (value < 0x10000) {
            out.push_back(static_cast<char16_t>(value));
        } else {
            value -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        }
    }
    return out;
}

Image embeddedImage() {
    return {quilora_service_image_start,
            static_cast<std::size_t>(quilora_service_image_end - quilora_service_image_start)};
}

bool ServiceBridge::load(Image image, char const* filesFolder, char const* levelsFolder) {
    if (ready()) return true;
    return opened("load", Frame::open, [&](CheckedCalls& jni) {
        jclass classLoader =
            jni.require("ClassLoader", &JNIEnv::FindClass, "java/lang/ClassLoader");
        jmethodID getSystemClassLoader =
            jni.require("getSystemClassLoader", &JNIEnv::GetStaticMethodID, classLoader,
                        "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
        // A null system loader is a valid parent.
        jobject systemLoader = jni.call("getSystemClassLoader()", &JNIEnv::CallStaticObjectMethod,
                                        classLoader, getSystemClassLoader);

        jclass dexLoaderClass = jni.require("InMemoryDexClassLoader", &JNIEnv::FindClass,
                                            "dalvik/system/InMemoryDexClassLoader");
        jmethodID constructor =
            jni.require("constructor", &JNIEnv::GetMethodID, dexLoaderClass, "<init>",
                        "(Ljava/nio/ByteBuffer;Ljava/lang/ClassLoader;)V");
        // The buffer refers to the image where it lies; nothing is copied.
        jobject buffer = jni.require("new loader", &JNIEnv::NewDirectByteBuffer,
                                     const_cast<void*>(image.data), static_cast<jlong>(image.size));
        jobject loader = jni.require("new loader", &JNIEnv::NewObject, dexLoaderClass, constructor,
                                     buffer, systemLoader);

        jmethodID loadClass = jni.require("loadClass", &JNIEnv::GetMethodID, classLoader,
                                          "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
        jstring className = javaText(jni, "load bridge", u"dev.velmorrow.quilora.Bridge");
        auto bridge = static_cast<jclass>(
            jni.require("load bridge", &JNIEnv::CallObjectMethod, loader, loadClass, className));

        // init is called once, here; its method ID is not kept.
        EntryOperation<void(jstring, jstring)> init{"init",
                                                    "(Ljava/lang/String;Ljava/lang/String;)V"};
        resolve(jni, bridge, init);
        resolve(jni, bridge, action_);
        resolve(jni, bridge, text_);
        resolve(jni, bridge, takeInstall_);
        resolve(jni, bridge, finish_);

        jstring files = javaText(jni, "init", filesFolder);
        jstring levels = javaText(jni, "init", levelsFolder);
        callEntry(jni, bridge, init, files, levels);
        if (jni.failed()) return false;

        // A global reference comes with no exception: null is its only failure.
        auto global = static_cast<jclass>(jni.env()->NewGlobalRef(bridge));
        if (!global) return false;
        bridgeClass_ = global;
        return true;
    });
}

bool ServiceBridge::ensureLoaded(Image image) {
    GameFolders folders = gameFolders();
    return load(image, folders.files.c_str(), folders.levels.c_str());
}

void ServiceBridge::action(char const* name, std::u16string_view arg) {
    whenReady(bridgeClass_, action_.name, Frame::open, [&](CheckedCalls& jni) {
        jstring jname = javaText(jni, action_.name, name);
        // UTF-16 code units go over as they are.
        jstring jarg = javaText(jni, action_.name, arg);
        callEntry(jni, bridgeClass_, action_, jname, jarg);
    });
}

std::u16string ServiceBridge::text(std::uint32_t slot) {
    return whenReady(bridgeClass_, text_.name, Frame::open, [&](CheckedCalls& jni) {
        jstring text = callEntry(jni, bridgeClass_, text_, static_cast<jint>(slot));
        if (!text) return std::u16string();
        jsize length = jni.call(text_.name, &JNIEnv::GetStringLength, text);
        std::u16string copy(static_cast<std::size_t>(length), u'\0');
        jni.call(text_.name, &JNIEnv::GetStringRegion, text, jsize{0}, length,
                 reinterpret_cast<jchar*>(copy.data()));
        return jni.failed() ? std::u16string() : copy;
    });
}

bool ServiceBridge::takeInstall() {
    // The one wrapper that makes no local reference, and so opens no frame.
    return whenReady(bridgeClass_, takeInstall_.name, Frame::none, [&](CheckedCalls& jni) {
        return callEntry(jni, bridgeClass_, takeInstall_) == JNI_TRUE;
    });
}

void ServiceBridge::finish(char const* hash, char const* difficulty, std::int32_t score) {
    whenReady(bridgeClass_, finish_.name, Frame::open, [&](CheckedCalls& jni) {
        jstring jhash = javaText(jni, finish_.name, hash);
        jstring jdifficulty = javaText(jni, finish_.name, difficulty);
        callEntry(jni, bridgeClass_, finish_, jhash, jdifficulty, static_cast<jint>(score));
    });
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

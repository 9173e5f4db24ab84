/*
 * Starts the one Java VM of the game host process and hands out JNI environments for it. The VM
 * pointer lives in the mod loader's global modloader_jvm: create_jvm fills it and env reads it, so
 * create_jvm has to succeed first. Options for the VM are split off the command line beforehand
 * and passed in as extra.
 */
#include "hostplatform/gamehost.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scotland2/shared/modloader.h"

namespace hostplatform::gamehost {

JavaVM* create_jvm(std::vector<std::string> const& extra,
                   std::vector<std::string> const& class_path, bool checked) {
    // A second call returns the existing VM and ignores its arguments.
    if (modloader_jvm) return modloader_jvm;
    std::string path =
        std::string(QUILORA_HOSTPLATFORM_DALVIK_JAR) + ":" + QUILORA_ANDROID_JSON_JAR;
    for (auto const& entry : class_path) path += ":" + entry;
    std::vector<std::string> options = {
        "-Djava.class.path=" + path,
        "-Xss4m",
    };
    if (checked) options.push_back("-Xcheck:jni");
    options.insert(options.end(), extra.begin(), extra.end());
    std::vector<JavaVMOption> jvm_options(options.size());
    // The pointers refer into options, so this runs after the last insertion; a later one could
    // move the strings.
    for (std::size_t i = 0; i < options.size(); ++i) {
        jvm_options[i].optionString = const_cast<char*>(options[i].c_str());
        jvm_options[i].extraInfo = nullptr;
    }
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = static_cast<jint>(jvm_options.size());
    args.options = jvm_options.data();
    // An option the VM does not know makes creation fail, which ends in the abort below.
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        std::fprintf(stderr, "game host: cannot create the JVM\n");
        std::abort();
    }
    modloader_jvm = vm;
    return vm;
}

JNIEnv* env() {
    JNIEnv* e = nullptr;
    if (modloader_jvm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_6) == JNI_EDETACHED)
        modloader_jvm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr);
    return e;
}

// Compacts argv in place: {host, -Xss1m, --mod, m.so} returns {-Xss1m} and leaves {host, --mod,
// m.so} with argc 3.
std::vector<std::string> take_jvm_options(int& argc, char** argv) {
    std::vector<std::string> options;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-D", 2) == 0 || std::strncmp(argv[i], "-X", 2) == 0)
            options.emplace_back(argv[i]);
        else
            argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
    return options;
}

}  // namespace hostplatform::gamehost

// The game host: what the game process provides around the mod on this machine. It creates
// the Android runtime's stand-in (a real JVM whose class path holds our in-memory class
// loader and Android's org.json), publishes it as modloader_jvm, and opens mods the way the
// mod loader does.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace hostplatform::gamehost {

// Creates the process's JVM (once) with the default options (class path, -Xcheck:jni) plus
// `extra`, with `class_path` appended to the default class path; attaches the calling thread
// and publishes the VM as modloader_jvm.
// `checked` adds -Xcheck:jni (tests); benchmarks measure without it.
__attribute__((visibility("default"))) JavaVM* create_jvm(
    std::vector<std::string> const& extra, std::vector<std::string> const& class_path = {},
    bool checked = true);

// The environment of the calling thread, attaching it when needed.
__attribute__((visibility("default"))) JNIEnv* env();

// Splits a program's arguments into JVM options (those starting with -D or -X) and the rest.
__attribute__((visibility("default"))) std::vector<std::string> take_jvm_options(int& argc,
                                                                                 char** argv);

}  // namespace hostplatform::gamehost

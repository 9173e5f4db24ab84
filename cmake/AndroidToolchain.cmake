# Toolchain of the headset build (preset "android"): finds the Android NDK, fixes the target
# (arm64-v8a, API level 29, static libc++) and hands over to the NDK's own toolchain file.
# CMake reads this file again for every compile check, so it only sets and includes.

set(quilora_ndk "${ANDROID_NDK}")
if(NOT quilora_ndk)
    set(quilora_ndk "$ENV{ANDROID_NDK}")
endif()
if(NOT quilora_ndk)
    set(quilora_ndk "$ENV{ANDROID_NDK_HOME}")
endif()
if(NOT quilora_ndk)
    message(FATAL_ERROR
        "The Android NDK is missing: set ANDROID_NDK (or ANDROID_NDK_HOME) to an NDK folder, "
        "r27 or newer. Install it with the SDK manager (sdkmanager \"ndk;27.2.12479018\", "
        "which puts it under $ANDROID_HOME/ndk/) or unpack the NDK archive from the Android "
        "developer site, then configure again with: cmake --preset android")
endif()
if(NOT EXISTS "${quilora_ndk}/build/cmake/android.toolchain.cmake")
    message(FATAL_ERROR
        "'${quilora_ndk}' is not an Android NDK (no build/cmake/android.toolchain.cmake in it): "
        "point ANDROID_NDK (or ANDROID_NDK_HOME) at the NDK's top folder, r27 or newer")
endif()

# Kept in the cache so that a later re-run of the configure (also the one that make starts
# by itself) finds the same NDK without the variable; compile checks run in fresh CMake
# projects that see the environment but not this cache.
set(ANDROID_NDK "${quilora_ndk}" CACHE PATH "Android NDK folder (r27 or newer)")
set(ENV{ANDROID_NDK} "${quilora_ndk}")
set(ANDROID_ABI arm64-v8a)
# API 29: the service client is loaded with InMemoryDexClassLoader, which exists from API 26.
set(ANDROID_PLATFORM 29)
# The static C++ library, as every platform library and core mod of this generation is built
# (the package manager's generated build settings and the mod template use it). Nothing on the
# headset ships libc++_shared.so: a library that needed it would not load. std::function,
# std::filesystem::path and futures cross between the mod and the UI library, the mod loader
# and the song loader; each library carries its own static copy of the same NDK libc++, so the
# layouts agree.
set(ANDROID_STL c++_static)

include("${quilora_ndk}/build/cmake/android.toolchain.cmake")

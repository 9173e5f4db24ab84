# The headset build: included by the top-level CMakeLists.txt when QUILORA_PLATFORM is
# "android", before the service client is compiled. It
#   - finds the Android SDK's d8 (newest build-tools) and a platform android.jar (API >= 29),
#     and the platform libraries that `qpm restore` put into extern/;
#   - compiles the service client against that android.jar (QUILORA_SERVICE_CLASSPATH);
#   - quilora_android_service_image(): turns the service JAR into one checked classes.dex and
#     sets QUILORA_SERVICE_IMAGE, the file that the mod library embeds;
#   - compiles every native source against the restored headers (extern/includes), and
#     quilora_android_library(<target>) links the mod library against extern/libs and liblog
#     and makes the stripped copy that goes into the .qmod.
# Every missing piece stops the configure at once with a message saying how to get it.
include_guard(GLOBAL)

# --- The service origin: the headset talks to the real service ------------------------------
# The default origin is the made-up host that the tests on this machine use; a headset build
# must be given the service's address. Names reserved for tests, examples and local use never
# reach a real service.
if(QUILORA_HOST MATCHES "(^|\\.)(test|example|invalid|localhost|local)$"
        OR QUILORA_HOST MATCHES "^example\\.(com|net|org)$")
    message(FATAL_ERROR
        "The headset build needs the real service origin, not '${QUILORA_ORIGIN}' (a name "
        "reserved for tests and examples): configure with "
        "-DQUILORA_ORIGIN=https://<the service's host>, for example "
        "cmake --preset android -DQUILORA_ORIGIN=https://maps.example-service.net")
endif()

# --- Android SDK: d8 from the newest build-tools, android.jar of a platform >= 29 ---------
# Each location is a cache variable; an empty or stale one is looked up again.
if(NOT QUILORA_ANDROID_SDK OR NOT IS_DIRECTORY "${QUILORA_ANDROID_SDK}")
    set(quilora_sdk "$ENV{ANDROID_HOME}")
    if(NOT quilora_sdk)
        set(quilora_sdk "$ENV{ANDROID_SDK_ROOT}")
    endif()
    set(QUILORA_ANDROID_SDK "${quilora_sdk}" CACHE PATH "Android SDK folder (ANDROID_HOME)" FORCE)
endif()
if(NOT QUILORA_ANDROID_SDK OR NOT IS_DIRECTORY "${QUILORA_ANDROID_SDK}")
    message(FATAL_ERROR
        "The Android SDK is missing: set ANDROID_HOME (or ANDROID_SDK_ROOT) to the SDK folder "
        "(Android Studio's SDK manager or the command-line tools' sdkmanager installs it), "
        "then install build-tools and a platform: "
        "sdkmanager \"build-tools;35.0.0\" \"platforms;android-35\"")
endif()

if(NOT QUILORA_D8 OR NOT EXISTS "${QUILORA_D8}")
    file(GLOB quilora_d8 "${QUILORA_ANDROID_SDK}/build-tools/*/d8")
    list(SORT quilora_d8 COMPARE NATURAL ORDER DESCENDING)
    list(APPEND quilora_d8 "")
    list(GET quilora_d8 0 quilora_d8)
    set(QUILORA_D8 "${quilora_d8}" CACHE FILEPATH "d8 of the SDK's build-tools (newest)" FORCE)
endif()
if(NOT QUILORA_D8)
    message(FATAL_ERROR
        "d8 is missing: no build-tools with d8 in ${QUILORA_ANDROID_SDK}/build-tools. "
        "Install them with: sdkmanager \"build-tools;35.0.0\"")
endif()

if(NOT QUILORA_ANDROID_JAR OR NOT EXISTS "${QUILORA_ANDROID_JAR}")
    set(quilora_android_jar "")
    file(GLOB quilora_platforms "${QUILORA_ANDROID_SDK}/platforms/android-*/android.jar")
    list(SORT quilora_platforms COMPARE NATURAL ORDER DESCENDING)
    foreach(jar ${quilora_platforms})
        if(jar MATCHES "/android-([0-9]+)/android.jar$" AND CMAKE_MATCH_1 GREATER_EQUAL 29)
            set(quilora_android_jar "${jar}")
            break()
        endif()
    endforeach()
    set(QUILORA_ANDROID_JAR "${quilora_android_jar}" CACHE FILEPATH
        "android.jar of an SDK platform, API level 29 or newer (newest)" FORCE)
endif()
if(NOT QUILORA_ANDROID_JAR)
    message(FATAL_ERROR
        "The SDK platform's android.jar is missing: no platforms/android-NN (NN >= 29) in "
        "${QUILORA_ANDROID_SDK}. Install one with: sdkmanager \"platforms;android-35\"")
endif()
message(STATUS "Headset build: d8 ${QUILORA_D8}, ${QUILORA_ANDROID_JAR}")

# The service client is compiled against the platform's classes (org.json included).
set(QUILORA_SERVICE_CLASSPATH "${QUILORA_ANDROID_JAR}")

# --- Platform libraries restored by qpm ----------------------------------------------------
set(QUILORA_EXTERN_DIR "${PROJECT_SOURCE_DIR}/extern" CACHE PATH
    "qpm's dependenciesDir: includes/ and libs/ of the platform libraries")
set(quilora_restore_hint
    "run `qpm restore` in ${PROJECT_SOURCE_DIR} (qpm is the Quest package manager's "
    "command-line tool; it reads qpm.json and fills extern/), then configure again")
foreach(dir includes libs)
    if(NOT IS_DIRECTORY "${QUILORA_EXTERN_DIR}/${dir}")
        message(FATAL_ERROR "The platform libraries are missing (no ${QUILORA_EXTERN_DIR}/${dir}): "
            ${quilora_restore_hint})
    endif()
endforeach()

# Headers of each dependency, as the mod includes them.
set(quilora_platform_headers
    "beatsaber-hook/shared/utils/hooking.hpp"
    "bsml/shared/BSML.hpp"
    "songcore/shared/SongCore.hpp"
    "paper2_scotland2/shared/logger.hpp"
    "scotland2/shared/modloader.h")
foreach(header ${quilora_platform_headers})
    if(NOT EXISTS "${QUILORA_EXTERN_DIR}/includes/${header}")
        message(FATAL_ERROR "A platform header is missing (${QUILORA_EXTERN_DIR}/includes/${header}): "
            ${quilora_restore_hint})
    endif()
endforeach()

# Shared libraries the mod links, by the file name that each one's mod installs on the headset
# (the package's .qmod puts exactly this file into the mod loader's libraries folder). The name
# found here is what the mod library records as needed, so a restored library under any other
# name (qpm can add a version, libbeatsaber-hook_6_4_2.so) would make the loader fail to open
# our library on the headset: the configure stops instead. libsl2.so is the mod loader's own
# library, present wherever a mod is loaded. The generated game headers and fmt are headers
# only; custom-types has no call of ours but its mod is a dependency of the UI library's and
# song loader's types.
set(QUILORA_PLATFORM_LIBRARIES "")
foreach(stem beatsaber-hook bsml songcore paper2_scotland2 custom-types sl2)
    set(wanted "${QUILORA_EXTERN_DIR}/libs/lib${stem}.so")
    file(GLOB others "${QUILORA_EXTERN_DIR}/libs/lib${stem}_*.so")
    if(NOT EXISTS "${wanted}")
        if(others)
            list(JOIN others ", " others)
            message(FATAL_ERROR "lib${stem}.so is restored under another name (${others}): "
                "on the headset its mod installs lib${stem}.so, and a mod library that records "
                "another name as needed does not load. Restore the pinned packages again "
                "(qpm restore) so that extern/libs holds lib${stem}.so")
        endif()
        message(FATAL_ERROR "Expected lib${stem}.so in ${QUILORA_EXTERN_DIR}/libs, found none: "
            ${quilora_restore_hint})
    endif()
    # The linker records a library's own name (its SONAME) when it has one, not its file name.
    if(CMAKE_READELF)
        execute_process(COMMAND ${CMAKE_READELF} -d "${wanted}" RESULT_VARIABLE failed
            OUTPUT_VARIABLE dynamic ERROR_QUIET)
        if(NOT failed AND dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]"
                AND NOT CMAKE_MATCH_1 STREQUAL "lib${stem}.so")
            message(FATAL_ERROR "${wanted} calls itself ${CMAKE_MATCH_1} (its SONAME): the mod "
                "library would record that name as needed, but on the headset its mod installs "
                "lib${stem}.so, and a mod library that needs another name does not load. Restore "
                "the pinned packages again (qpm restore)")
        endif()
    endif()
    list(APPEND QUILORA_PLATFORM_LIBRARIES "${wanted}")
endforeach()

# Include folders: qpm puts each dependency's shared headers under includes/<id>/; a few
# keep theirs one level deeper.
set(QUILORA_PLATFORM_INCLUDES "${QUILORA_EXTERN_DIR}/includes")
foreach(sub bs-cordl/include fmt/fmt/include libil2cpp/il2cpp/libil2cpp)
    if(IS_DIRECTORY "${QUILORA_EXTERN_DIR}/includes/${sub}")
        list(APPEND QUILORA_PLATFORM_INCLUDES "${QUILORA_EXTERN_DIR}/includes/${sub}")
    endif()
endforeach()

# --- Compiler ----------------------------------------------------------------------------------
# QUILORA_ANDROID_HOST_REHEARSAL lets a test walk the whole headset build with this machine's
# compiler and stand-in libraries: the result is no headset library (scripts/qmod.sh refuses
# to pack a library that is not AArch64).
option(QUILORA_ANDROID_HOST_REHEARSAL "Walk the headset build with the host compiler (tests only)" OFF)
if(NOT QUILORA_ANDROID_HOST_REHEARSAL
        AND (NOT CMAKE_SYSTEM_NAME STREQUAL "Android" OR NOT ANDROID_ABI STREQUAL "arm64-v8a"))
    message(FATAL_ERROR
        "QUILORA_PLATFORM=android needs the NDK toolchain for arm64-v8a: configure a fresh "
        "build folder with `cmake --preset android` (toolchain cmake/AndroidToolchain.cmake)")
endif()

# The manifest of this build: mod.template.json with the project's version.
configure_file(${PROJECT_SOURCE_DIR}/mod.template.json ${PROJECT_BINARY_DIR}/mod.json @ONLY)

# --- The service client's class image ------------------------------------------------------
include(${CMAKE_CURRENT_LIST_DIR}/DexCheck.cmake)

# Call after cmake/ServiceClient.cmake: converts QUILORA_SERVICE_JAR with d8 into one
# classes.dex, checks it, and sets QUILORA_SERVICE_IMAGE to the checked copy. The image is
# copied into place only after the check passed, so a failed check leaves no image behind.
macro(quilora_android_service_image)
    set(quilora_dex_dir ${PROJECT_BINARY_DIR}/dex)
    set(QUILORA_SERVICE_IMAGE ${PROJECT_BINARY_DIR}/classes.dex)
    add_custom_command(
        OUTPUT ${QUILORA_SERVICE_IMAGE}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${quilora_dex_dir} ${QUILORA_SERVICE_IMAGE}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${quilora_dex_dir}
        COMMAND ${QUILORA_D8} --release --min-api 29 --lib ${QUILORA_ANDROID_JAR}
                --output ${quilora_dex_dir} ${QUILORA_SERVICE_JAR}
        COMMAND ${QUILORA_DEX_CHECK} ${quilora_dex_dir}
        COMMAND ${CMAKE_COMMAND} -E copy ${quilora_dex_dir}/classes.dex ${QUILORA_SERVICE_IMAGE}
        DEPENDS ${QUILORA_SERVICE_JAR} ${QUILORA_DEX_CHECK_CLASSES}/DexCheck.class
        COMMENT "Converting the service client to a checked DEX image (d8 --min-api 29)"
        VERBATIM)
    add_custom_target(service_image ALL DEPENDS ${QUILORA_SERVICE_IMAGE})
endmacro()

# --- The mod library -------------------------------------------------------------------------
# Every native source of the headset build (only mod/ has any) compiles against the restored
# platform headers, with the definitions and flags that their packages ask for:
#   NEED_UNSAFE_CSHARP, UNITY_2021, HAS_CODEGEN, -fdeclspec   the generated game headers
#       (the engine generation of the runtime headers; the hook library's helpers use the
#       generated types; their properties are declared with __declspec(property))
#   -Wno-extra-qualification                                 the hook library's headers
#   -Wno-invalid-offsetof                                    custom-types' headers
#   FMT_HEADER_ONLY                                          fmt without a library of its own
# MOD_ID and VERSION are what qpm defines for a mod, from qpm.json's info.
include_directories(SYSTEM ${QUILORA_PLATFORM_INCLUDES})
add_compile_definitions(FMT_HEADER_ONLY UNITY_2021 HAS_CODEGEN NEED_UNSAFE_CSHARP
    "MOD_ID=\"quilora-ruvud\"" "VERSION=\"${PROJECT_VERSION}\"")
add_compile_options(-fPIC -fvisibility=hidden
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden> $<$<COMPILE_LANGUAGE:CXX>:-frtti>
    $<$<COMPILE_LANGUAGE:CXX>:-fexceptions>)
if(NOT QUILORA_ANDROID_HOST_REHEARSAL)
    # Clang's flags; the rehearsal walks this build with the host's GCC.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fdeclspec>
        $<$<COMPILE_LANGUAGE:CXX>:-Wno-extra-qualification>
        $<$<COMPILE_LANGUAGE:CXX>:-Wno-invalid-offsetof>)
endif()

# quilora_android_library(<target>): link settings of the shipped library: the platform
# libraries, liblog, no undefined symbols, and after each link a stripped copy
# <its binary dir>/lib<name>.so next to the unstripped <its binary dir>/debug/lib<name>.so
# (kept for symbolicating crash reports). mod/CMakeLists.txt calls it for libquilora-ruvud.so.
function(quilora_android_library target)
    target_link_libraries(${target} PRIVATE ${QUILORA_PLATFORM_LIBRARIES} log)
    target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--build-id=sha1)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR})
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${out}/debug)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_STRIP} --strip-all -o ${out}/lib${name}.so $<TARGET_FILE:${target}>
        COMMENT "Stripping lib${name}.so (unstripped copy in ${out}/debug)"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY QUILORA_ANDROID_LIBRARIES ${target})
endfunction()

# Once every folder is read: the mod library must have gone through quilora_android_library,
# or the .qmod would miss its stripped copy and the library its platform libraries.
function(quilora_android_check_library)
    get_property(done GLOBAL PROPERTY QUILORA_ANDROID_LIBRARIES)
    if(NOT TARGET quilora-ruvud OR NOT "quilora-ruvud" IN_LIST done)
        message(FATAL_ERROR "The headset build needs the mod library target quilora-ruvud, "
            "set up with quilora_android_library(quilora-ruvud) in mod/CMakeLists.txt")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quilora_android_check_library)

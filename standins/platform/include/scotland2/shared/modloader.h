// Stand-in for the mod loader's public header: the mod information record, the loaded-mod
// query, the files folder and the process's JavaVM pointer, with the same names and shapes
// the mod loader offers on the headset.
#pragma once

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
#include <filesystem>
#endif

#define SL2_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CModInfo {
    char const* id;
    char const* version;
    uint64_t version_long;
} CModInfo;

typedef enum CMatchType {
    MatchType_Strict = 0,
    MatchType_IdOnly = 1,
    MatchType_IdVersion = 2,
    MatchType_IdVersionLong = 3,
    MatchType_ObjectName = 4,
} CMatchType;

typedef struct CModResult {
    CModInfo info;
    char const* path;
    void* handle;
} CModResult;

// The process's Android runtime VM, or null when there is none.
SL2_EXPORT extern JavaVM* modloader_jvm;

// The loaded mod that matches `info` under `match`; `handle` is null when there is none. The
// texts of a found mod (info.id, info.version, path) are copies made with new[] that the
// caller owns and frees with delete[].
SL2_EXPORT CModResult modloader_get_mod(CModInfo* info, CMatchType match);

#ifdef __cplusplus
}

namespace modloader {
// The application's files folder: the loader copies every mod's files there, so it is shared
// by all mods (each keeps what it writes in a sub-folder of its own).
SL2_EXPORT std::filesystem::path const& get_files_dir() noexcept;
}  // namespace modloader
#endif

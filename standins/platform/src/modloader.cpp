// Stand-in mod loader: the loaded-mod list, the files folder and the VM pointer.
#include "hostplatform/modloader.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>

#include "hostplatform/events.hpp"

JavaVM* modloader_jvm = nullptr;

namespace {
struct LoadedMod {
    std::string id, version, path;
    uint64_t version_long;
    void* handle;
};
// Guards mods; files_dir is read and written without it.
std::mutex mutex;
std::list<LoadedMod> mods;  // a list, so the texts handed out keep their addresses
std::filesystem::path files_dir;
// A copy that the caller owns, made as the headset's loader makes it: with new[], so freed
// with delete[].
char const* owned_copy(std::string const& text) {
    // One more than size() makes room for the terminating NUL, which c_str() supplies to the copy.
    auto* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}
}  // namespace

// Returns the first match in the order the mods were added. No match, a null info or a null id
// gives a result whose pointers are all null, so a caller can tell by the handle or the path. The
// request is recorded as an event even when it finds nothing.
extern "C" CModResult modloader_get_mod(CModInfo* info, CMatchType match) {
    hostplatform::events::record(std::string("modloader_get_mod ") +
                                 (info && info->id ? info->id : ""));
    CModResult result{{nullptr, nullptr, 0}, nullptr, nullptr};
    if (!info || !info->id) return result;
    std::lock_guard lock(mutex);
    for (auto const& mod : mods) {
        bool same_id = mod.id == info->id;
        // The null test has to come first, as a std::string cannot be compared with a null
        // pointer. A request without a version therefore never matches under IdVersion or Strict.
        bool same_version = info->version && mod.version == info->version;
        bool matches = false;
        switch (match) {
            case MatchType_IdOnly:
                matches = same_id;
                break;
            case MatchType_IdVersion:
                matches = same_id && same_version;
                break;
            case MatchType_IdVersionLong:
                matches = same_id && mod.version_long == info->version_long;
                break;
            case MatchType_Strict:
                matches = same_id && same_version && mod.version_long == info->version_long;
                break;
            case MatchType_ObjectName:
                // Here the id is a part of the library path: "libabc.so" matches
                // "/mods/libabc.so", whatever id that mod reported.
                matches = mod.path.find(info->id) != std::string::npos;
                break;
        }
        if (matches) {
            // Copies that the caller owns and frees with delete[], as the headset's loader
            // hands them out.
            result.info = {owned_copy(mod.id), owned_copy(mod.version), mod.version_long};
            result.path = owned_copy(mod.path);
            result.handle = mod.handle;
            break;
        }
    }
    return result;
}

namespace modloader {
// Returns a reference, so a later set_files_dir also changes what earlier callers see through it.
std::filesystem::path const& get_files_dir() noexcept { return files_dir; }
}  // namespace modloader

namespace hostplatform::modloader {

void set_files_dir(std::filesystem::path dir) { files_dir = std::move(dir); }

// Copies the texts of info, with null becoming an empty text, so they need not outlive the call.
void add_mod(CModInfo info, std::string path, void* handle) {
    std::lock_guard lock(mutex);
    mods.push_back({info.id ? info.id : "", info.version ? info.version : "", std::move(path),
                    info.version_long, handle});
}

// Removes each entry with this id, as add_mod accepts duplicates. The library handles are not
// closed.
void remove_mods(std::string const& id) {
    std::lock_guard lock(mutex);
    mods.remove_if([&](LoadedMod const& m) { return m.id == id; });
}

// On failure returns null and, if error is given, fills it with the reason; the mod is listed only
// after its setup has returned.
void* open_mod(std::filesystem::path const& library, std::string* error) {
    // RTLD_NOW resolves the function symbols at once, so a missing one fails here with a dlerror
    // text and not at its first call. RTLD_LOCAL keeps the library's symbols out of the lookup for
    // libraries loaded later.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = dlerror();
        return nullptr;
    }
    using SetupFn = void (*)(CModInfo*);
    auto setup = reinterpret_cast<SetupFn>(dlsym(handle, "setup"));
    if (!setup) {
        if (error) *error = "no setup in " + library.string();
        dlclose(handle);
        return nullptr;
    }
    // Starts out null, so fields that setup leaves alone become empty texts in the list.
    CModInfo info{nullptr, nullptr, 0};
    setup(&info);
    hostplatform::events::record(std::string("setup ") + (info.id ? info.id : ""));
    add_mod(info, library.string(), handle);
    return handle;
}

// Returns false if the library exports no late_load. The event is recorded after the call, so it
// shows that the function came back.
bool late_load(void* handle) {
    using LateLoadFn = void (*)();
    auto fn = reinterpret_cast<LateLoadFn>(dlsym(handle, "late_load"));
    if (!fn) return false;
    fn();
    hostplatform::events::record("late_load returned");
    return true;
}

}  // namespace hostplatform::modloader

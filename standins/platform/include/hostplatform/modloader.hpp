// Control surface of the stand-in mod loader, for the game host and the tests.
#pragma once

#include <filesystem>
#include <string>

#include "scotland2/shared/modloader.h"

namespace hostplatform::modloader {

SL2_EXPORT void set_files_dir(std::filesystem::path dir);

// Opens a mod library the way the loader does (dlopen, then `setup` with a fresh record) and
// lists it as loaded. Returns the library handle, or null with `error` set.
SL2_EXPORT void* open_mod(std::filesystem::path const& library, std::string* error = nullptr);

// Lists a mod as loaded with a given record and handle (the handle may be any dlopen handle).
SL2_EXPORT void add_mod(CModInfo info, std::string path, void* handle);

// Forgets every loaded mod whose id is `id` (the libraries stay open).
SL2_EXPORT void remove_mods(std::string const& id);

// Calls `late_load` of a mod opened by open_mod, if it has one.
SL2_EXPORT bool late_load(void* handle);

}  // namespace hostplatform::modloader

// The mod loader's entry points: who the mod is, and the start-up.
#include <string>

#include "bridge.hpp"
#include "hook.hpp"
#include "platform.hpp"
#include "screen.hpp"

extern "C" __attribute__((visibility("default"))) void setup(CModInfo* info) {
    if (!info) return;
    info->id = "quilora-ruvud";
    info->version = "0.1.0";
    info->version_long = 0;
}

extern "C" __attribute__((visibility("default"))) void late_load() {
    il2cpp_functions::Init();
    BSML::Init();
    BSML::Register::RegisterMainMenuViewControllerMethod("Quilora Ruvud", "Quilora Ruvud",
                                                         "Карты и аккаунт", quilora::show);
    // The start-up load touches the Android runtime, so it runs on the game's main thread.
    BSML::MainThreadScheduler::Schedule([] {
        std::string files = modloader::get_files_dir().string();
        std::string levels = SongCore::API::Loading::GetPreferredCustomLevelPath().string();
        (void)loadBridge(files, levels);
    });
    quilora::installRecordSolo();
}

// The mod loader's entry points: who the mod is, and the start-up.
#include "bridge.hpp"
#include "guarded.hpp"
#include "hook.hpp"
#include "platform.hpp"
#include "quilora/version.hpp"
#include "screen.hpp"

namespace {

// The loader calls the entry points from C: nothing may be thrown across them.
using quilora::guarded;

// Hands the mod's files folder and the custom-levels folder to the service client.
void startupLoad() {
    guarded("start-up load",
            [] { (void)quilora::processBridge().ensureLoaded(quilora::embeddedImage()); });
}

// The process's screen, on the process's bridge and the embedded image. Never destroyed: the
// UI library may call it until the process ends.
quilora::Screen& processScreen() {
    static auto* screen = new quilora::Screen(quilora::processBridge(), quilora::embeddedImage());
    return *screen;
}

void show(HMUI::ViewController* viewController, bool firstActivation, bool addedToHierarchy,
          bool screenSystemEnabling) {
    processScreen().show(viewController, firstActivation, addedToHierarchy, screenSystemEnabling);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void setup(CModInfo* info) {
    guarded("setup", [info] {
        if (!info) return;
        info->id = "quilora-ruvud";
        info->version = quilora::kModVersion;
        info->version_long = 0;
    });
}

extern "C" __attribute__((visibility("default"))) void late_load() {
    guarded("late_load", [] {
        // The mod's lines also go to a log file of its own, beside the game's shared log.
        Paper::Logger::RegisterFileContextId(quilora::Logger.tag);
        il2cpp_functions::Init();
        BSML::Init();
        BSML::Register::RegisterMainMenuViewControllerMethod("Quilora Ruvud", "Quilora Ruvud",
                                                             "Карты и аккаунт", show);
        // The start-up load touches the Android runtime, so it runs on the game's main thread,
        // and only after late_load has returned. The loader calls late_load on the main
        // thread, where the scheduler's Schedule would run the load at once, inside this call
        // and before the hook below exists; the next frame keeps the order.
        BSML::MainThreadScheduler::ScheduleNextFrame(startupLoad);
        quilora::installRecordSolo(quilora::processBridge());
    });
}

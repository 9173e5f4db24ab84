// Every outside component the mod builds on, gathered in this one header. The mod's sources
// include nothing of the platform but this file.
//
// The include paths and names below are those of the real libraries. On the headset the
// package manager restores their headers into extern/includes; on this machine
// standins/platform/include holds our stand-in with the same paths, names and shapes. What each
// piece stands for:
//
//   <jni.h>                                JNI: JavaVM, JNIEnv and the calls of the bridge
//   <android/log.h>                        Android's liblog: __android_log_print
//   scotland2/shared/modloader.h           mod loader (libsl2.so), included first: CModInfo,
//                                          CMatchType, CModResult, modloader_get_mod,
//                                          modloader_jvm, modloader::get_files_dir()
//   beatsaber-hook/shared/utils/...        hook library (libbeatsaber-hook.so):
//     il2cpp-functions.hpp                   il2cpp_functions::Init(), class_get_type
//     il2cpp-utils.hpp                       il2cpp_utils::GetClassFromName, FindMethod,
//                                            resolve_icall
//     hooking.hpp                            MAKE_HOOK_FIND_VERBOSE, INSTALL_HOOK, HookTracker
//     typedefs-wrappers.hpp                  SafePtr<T>
//     typedefs-string.hpp                    StringW (managed text <-> UTF-8 / UTF-16)
//   bsml/shared/BSML.hpp                   UI library (libbsml.so): BSML::Init,
//                                          BSML::Register::RegisterMainMenuViewControllerMethod,
//                                          BSML::Lite builders
//   bsml/shared/BSML/MainThreadScheduler.hpp  BSML::MainThreadScheduler
//   songcore/shared/SongCore.hpp           song loader (libsongcore.so):
//                                          SongCore::API::Loading::GetPreferredCustomLevelPath,
//                                          RefreshSongs, DeleteSong
//   paper2_scotland2/shared/logger.hpp     logger (libpaper2_scotland2.so):
//                                          Paper::ConstLoggerContext
//   GlobalNamespace/, HMUI/, TMPro/,       generated game-type headers: the level-end objects,
//   UnityEngine/                           view controller, text areas, transforms, buttons,
//                                          Object liveness, UnityW
#pragma once

#include <android/log.h>
#include <jni.h>

#include <string>
#include <string_view>

// The mod loader's header comes first: the hook library's headers use its modloader_jvm.
#include "scotland2/shared/modloader.h"

#include "GlobalNamespace/BeatmapCharacteristicSO.hpp"
#include "GlobalNamespace/BeatmapDifficulty.hpp"
#include "GlobalNamespace/BeatmapKey.hpp"
#include "GlobalNamespace/GameplayModifiers.hpp"
#include "GlobalNamespace/LevelCompletionResults.hpp"
#include "GlobalNamespace/PracticeSettings.hpp"
#include "GlobalNamespace/StandardLevelScenesTransitionSetupDataSO.hpp"
#include "HMUI/CurvedTextMeshPro.hpp"
#include "HMUI/ViewController.hpp"
#include "TMPro/FontStyles.hpp"
#include "TMPro/TMP_Text.hpp"
#include "TMPro/TextAlignmentOptions.hpp"
#include "UnityEngine/Application.hpp"
#include "UnityEngine/GameObject.hpp"
#include "UnityEngine/Object.hpp"
#include "UnityEngine/Transform.hpp"
#include "UnityEngine/UI/Button.hpp"
#include "UnityEngine/UI/HorizontalLayoutGroup.hpp"
#include "UnityEngine/Vector2.hpp"
#include "UnityEngine/Vector3.hpp"
#include "beatsaber-hook/shared/utils/hooking.hpp"
#include "beatsaber-hook/shared/utils/il2cpp-functions.hpp"
#include "beatsaber-hook/shared/utils/il2cpp-utils.hpp"
#include "beatsaber-hook/shared/utils/typedefs-string.hpp"
#include "beatsaber-hook/shared/utils/typedefs-wrappers.hpp"
#include "bsml/shared/BSML.hpp"
#include "bsml/shared/BSML/MainThreadScheduler.hpp"
#include "paper2_scotland2/shared/logger.hpp"
#include "songcore/shared/SongCore.hpp"

namespace quilora {

// The mod's logger context: the mod id.
inline constexpr auto Logger = Paper::ConstLoggerContext("quilora-ruvud");

// Whether a game object still exists (the game has not destroyed its native engine object).
inline bool isAlive(UnityEngine::Object* object) {
    return object && UnityEngine::Object::op_Implicit_bool(object);
}

// A managed text may be null, and converting a null one reads through a null pointer: these
// test it first. A null text reads as the empty text and equals no C++ text.
inline std::string utf8Text(StringW text) {
    return text ? static_cast<std::string>(text) : std::string();
}
inline std::u16string_view utf16Text(StringW const& text) {
    return text ? static_cast<std::u16string_view>(text) : std::u16string_view();
}
inline bool textEquals(StringW text, std::string_view utf8) { return text && text == utf8; }

// The folders the service client is started with, as path texts exactly as the platform gives
// them: the mod's files folder (mod loader) and the game's preferred custom-levels folder (song
// loader). Asked in that order.
struct GameFolders {
    std::string files;
    std::string levels;
};
inline GameFolders gameFolders() {
    return {modloader::get_files_dir().string(),
            SongCore::API::Loading::GetPreferredCustomLevelPath().string()};
}

}  // namespace quilora

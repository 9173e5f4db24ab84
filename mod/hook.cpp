#include "hook.hpp"

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <string>

#include "bridge.hpp"
#include "guarded.hpp"

using namespace GlobalNamespace;

namespace quilora {
namespace {

constexpr char const* kDifficultyNames[] = {"Easy", "Normal", "Hard", "Expert", "ExpertPlus"};
constexpr std::string_view kCustomLevelPrefix = "custom_level_";
constexpr std::size_t kHashLength = 40;

// StandardLevelScenesTransitionSetupDataSO::Finish(LevelCompletionResults*), or null. Looked up
// once: the hook library asks for the target every time it needs it.
MethodInfo const* findFinish() {
    static MethodInfo const* const finish = []() -> MethodInfo const* {
        auto* setupData =
            il2cpp_utils::GetClassFromName("", "StandardLevelScenesTransitionSetupDataSO");
        auto* results = il2cpp_utils::GetClassFromName("", "LevelCompletionResults");
        if (!setupData || !results) return nullptr;
        std::array<Il2CppType const*, 1> const parameters{
            il2cpp_functions::class_get_type(results)};
        return il2cpp_utils::FindMethod(setupData, "Finish", parameters);
    }();
    return finish;
}

bool modifiersAtDefaults(GameplayModifiers* m) {
    return static_cast<std::int32_t>(m->get_songSpeed()) == 0 &&
           static_cast<std::int32_t>(m->get_energyType()) == 0 &&
           static_cast<std::int32_t>(m->get_enabledObstacleType()) == 0 && !m->get_noArrows() &&
           !m->get_noBombs() && !m->get_ghostNotes() && !m->get_noFailOn0Energy() &&
           !m->get_strictAngles() && !m->get_proMode() && !m->get_smallCubes() &&
           !m->get_failOnSaberClash() && !m->get_instaFail() && !m->get_fastNotes() &&
           !m->get_zenMode() && !m->get_disappearingArrows();
}

// Where Hook_RecordSolo hands plays on; set once, by its installation.
ServiceBridge* handOnBridge = nullptr;

}  // namespace

void handOnIfQualified(ServiceBridge& bridge, StandardLevelScenesTransitionSetupDataSO* self,
                       LevelCompletionResults* results) {
    if (!self || !results) return;
    if (results->invalidated) return;
    LevelCompletionResults::LevelEndStateType endState = results->levelEndStateType;
    if (static_cast<std::int32_t>(endState) != 1) return;  // 1: cleared
    if (self->get_practiceSettings()) return;
    if (textEquals(self->get_gameMode(), "Party")) return;
    std::int32_t multiplied = results->multipliedScore;
    if (multiplied < 1) return;
    if (static_cast<std::int32_t>(results->modifiedScore) != multiplied) return;
    auto* modifiers = self->get_gameplayModifiers();
    if (!modifiers || !modifiersAtDefaults(modifiers)) return;
    if (!scoreSubmissionAllowed()) return;

    BeatmapKey key = self->get_beatmapKey();
    std::string levelId = utf8Text(key.levelId);  // a missing id is the empty text
    BeatmapCharacteristicSO* characteristic = key.beatmapCharacteristic;
    if (!isAlive(characteristic)) return;
    if (!textEquals(characteristic->get_serializedName(), "Standard")) return;
    auto difficulty = static_cast<std::int32_t>(key.difficulty);
    if (difficulty < 0 || difficulty > 4) return;
    if (levelId.size() != kCustomLevelPrefix.size() + kHashLength ||
        !levelId.starts_with(kCustomLevelPrefix))
        return;
    std::string hash = levelId.substr(kCustomLevelPrefix.size());
    bridge.finish(hash.c_str(), kDifficultyNames[difficulty], multiplied);
}

bool scoreSubmissionAllowed() {
    CModInfo wanted{"metacore", "", 0};
    CModResult mod = modloader_get_mod(&wanted, MatchType_IdOnly);
    // The loader hands back copies of the found mod's texts, made with new[], which are ours
    // to free; a text that is one of ours (echoed back) is not freed.
    for (char const* text : {mod.info.id, mod.info.version, mod.path})
        if (text && text != wanted.id && text != wanted.version) delete[] text;
    if (!mod.handle) return true;
    using IsDisabled = bool (*)();
    auto isDisabled = reinterpret_cast<IsDisabled>(
        dlsym(mod.handle, "_ZN8MetaCore4Game25IsScoreSubmissionDisabledEv"));
    if (!isDisabled) return false;
    return !isDisabled();
}

// A game read can throw (a failed managed call), and so can the co-mod. Whatever the decision
// throws ends the decision only: it is logged, and the game's own Finish below still runs, once.
// Nothing of ours may reach the hook library's wrapper, which would hand it to the game as a
// managed exception in place of Finish (or end the process for a type it does not know).
MAKE_HOOK_FIND_VERBOSE(RecordSolo, findFinish(), void,
                       StandardLevelScenesTransitionSetupDataSO* self,
                       LevelCompletionResults* results) {
    guarded("RecordSolo", [&] { handOnIfQualified(*handOnBridge, self, results); });
    RecordSolo(self, results);
}

void installRecordSolo(ServiceBridge& bridge) {
    handOnBridge = &bridge;
    INSTALL_HOOK(Logger, RecordSolo);
}

}  // namespace quilora

// The simulated game's types, standing in for the generated game-type headers: the engine's
// objects (with liveness), the UI objects the screen builds on, TextMeshPro texts, the browser
// call, and the level-end objects the solo-result hook reads. Every game query the hook makes
// is written to a query record (hostplatform::game::queries) so tests can check what was asked.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "beatsaber-hook/shared/utils/il2cpp-utils-exceptions.hpp"
#include "beatsaber-hook/shared/utils/typedefs-string.hpp"
#include "beatsaber-hook/shared/utils/typedefs.h"

namespace hostplatform::game {
STANDIN_EXPORT void query(char const* name);
STANDIN_EXPORT std::vector<std::string> queries();
STANDIN_EXPORT void clear_queries();
// The next query of that name fails as a game call can: it throws RunMethodException.
STANDIN_EXPORT void fail_next_query(std::string name);

// Calls of the UI that the screen makes: the UI library's builders and scheduler
// ("CreateUIButton", "ScheduleAfterTime", ...), the text areas' "set_text", the view
// controller's "get_isActivated", the engine's "Destroy" and its browser call "OpenURL". The
// next `times` calls of `name` (-1: every call from now on) fail as a call into the game can:
// a wrapped call throws RunMethodException ("UI call failed: <name>"); the browser call, an
// internal call of the engine, throws the runtime's own ManagedThrow, which is no
// std::exception.
STANDIN_EXPORT void fail_ui_call(std::string name, int times = 1);
// Ends every failure that fail_ui_call set up.
STANDIN_EXPORT void clear_ui_failures();
// The stand-in libraries call this at the start of each UI call above.
STANDIN_EXPORT void ui_call(char const* name);

// What the runtime throws out of an internal call that raised a managed exception.
struct ManagedThrow {
    std::string message;
};

// A field of a game object whose every read is recorded.
template <typename T>
struct Field {
    char const* name;
    T value{};
    operator T() const {
        query(name);
        return value;
    }
    Field& operator=(T v) {
        value = v;
        return *this;
    }
};
}  // namespace hostplatform::game

namespace UnityEngine {

struct Vector2 {
    float x = 0, y = 0;
};
struct Vector3 {
    float x = 0, y = 0, z = 0;
};

struct Transform;
struct GameObject;

struct Object : Il2CppObject {
    // The native engine object; null once the game destroyed the object.
    void* m_CachedPtr = this;
    // Unity's implicit bool: the object exists and was not destroyed.
    STANDIN_EXPORT static bool op_Implicit_bool(Object* exists);
    // Destroys the object at the end of the current frame (hostplatform::bsml::run_frame), as the
    // engine does: a game object with its components and everything under it, taken out of its
    // parent's children; a component alone. Until then it is alive.
    STANDIN_EXPORT static void Destroy(Object* obj);
};

}  // namespace UnityEngine

// A game object reference as the generated headers return it: it converts to the raw pointer
// at once, and tests for life (the object exists and was not destroyed) when asked for its
// object through -> or * (a dead one throws, as on the headset).
template <typename T>
struct UnityW {
    constexpr UnityW() noexcept = default;
    constexpr UnityW(T* t) noexcept : innerPtr(t) {}
    constexpr UnityW(std::nullptr_t) noexcept : innerPtr(nullptr) {}
    template <typename U>
    requires(std::is_convertible_v<U*, T*>) constexpr UnityW(UnityW<U> u)
        : innerPtr(u.unsafePtr()) {}

    constexpr T* unsafePtr() const noexcept { return innerPtr; }
    T* ptr() const {
        if (!isAlive()) throw std::runtime_error("UnityW is holding a null Object");
        return innerPtr;
    }
    constexpr operator T*() const noexcept { return innerPtr; }
    T* operator->() const { return ptr(); }
    T& operator*() const { return *ptr(); }
    operator bool() const { return isAlive(); }
    [[nodiscard]] bool isAlive() const { return innerPtr && innerPtr->m_CachedPtr; }

  private:
    T* innerPtr = nullptr;
};

namespace UnityEngine {

struct Component : Object {
    GameObject* gameObject = nullptr;
    STANDIN_EXPORT UnityW<Transform> get_transform();
    STANDIN_EXPORT UnityW<GameObject> get_gameObject();
};

struct Transform : Component {
    Transform* parent = nullptr;
    std::vector<Transform*> children;
};

struct GameObject : Object {
    std::string name;
    Transform* transform = nullptr;
    std::vector<Component*> components;
    STANDIN_EXPORT UnityW<Transform> get_transform();
};

struct MonoBehaviour : Component {};
struct ScriptableObject : Object {};

// The engine's Application: its browser call is an internal call with no generated wrapper,
// "UnityEngine.Application::OpenURL", taking the address (il2cpp_utils::resolve_icall).
struct Application {};

namespace UI {
struct Button : MonoBehaviour {
    std::string label;
    std::function<void()> onClick;
};
struct HorizontalLayoutGroup : MonoBehaviour {};
}  // namespace UI

}  // namespace UnityEngine

namespace TMPro {

enum class FontStyles : std::int32_t { Normal = 0, Bold = 1, Italic = 2 };
enum class TextAlignmentOptions : std::int32_t { TopLeft = 257, Center = 514 };

struct TMP_Text : UnityEngine::MonoBehaviour {
    std::u16string text;
    bool richText = true;
    TextAlignmentOptions alignment = TextAlignmentOptions::TopLeft;
    bool wordWrapping = false;
    float fontSize = 0;
    FontStyles fontStyle = FontStyles::Normal;
    int textWrites = 0;

    STANDIN_EXPORT void set_text(StringW value);
    STANDIN_EXPORT StringW get_text();
    STANDIN_EXPORT void set_richText(bool value);
    STANDIN_EXPORT void set_alignment(TextAlignmentOptions value);
    STANDIN_EXPORT void set_enableWordWrapping(bool value);
};

struct TextMeshProUGUI : TMP_Text {};

}  // namespace TMPro

namespace HMUI {

struct CurvedTextMeshPro : TMPro::TextMeshProUGUI {};

struct ViewController : UnityEngine::MonoBehaviour {
    bool activated = false;
    STANDIN_EXPORT bool get_isActivated();
};

}  // namespace HMUI

namespace GlobalNamespace {

enum class BeatmapDifficulty : std::int32_t { Easy, Normal, Hard, Expert, ExpertPlus };

struct BeatmapCharacteristicSO : UnityEngine::ScriptableObject {
    StringW serializedName;
    STANDIN_EXPORT StringW get_serializedName();
};

struct BeatmapKey {
    UnityW<BeatmapCharacteristicSO> beatmapCharacteristic;
    BeatmapDifficulty difficulty = BeatmapDifficulty::Easy;
    StringW levelId;
};

struct PracticeSettings : Il2CppObject {
    float startSongTime = 0;
    float songSpeedMul = 1;
};

struct GameplayModifiers : Il2CppObject {
    enum class SongSpeed : std::int32_t { Normal, Faster, Slower, SuperFast };
    enum class EnergyType : std::int32_t { Bar, Battery };
    enum class EnabledObstacleType : std::int32_t { All, FullHeightOnly, NoObstacles };

    SongSpeed songSpeed = SongSpeed::Normal;
    EnergyType energyType = EnergyType::Bar;
    EnabledObstacleType enabledObstacleType = EnabledObstacleType::All;
    bool noArrows = false, noBombs = false, ghostNotes = false, noFailOn0Energy = false,
         strictAngles = false, proMode = false, smallCubes = false, failOnSaberClash = false,
         instaFail = false, fastNotes = false, zenMode = false, disappearingArrows = false;

    STANDIN_EXPORT SongSpeed get_songSpeed();
    STANDIN_EXPORT EnergyType get_energyType();
    STANDIN_EXPORT EnabledObstacleType get_enabledObstacleType();
    STANDIN_EXPORT bool get_noArrows();
    STANDIN_EXPORT bool get_noBombs();
    STANDIN_EXPORT bool get_ghostNotes();
    STANDIN_EXPORT bool get_noFailOn0Energy();
    STANDIN_EXPORT bool get_strictAngles();
    STANDIN_EXPORT bool get_proMode();
    STANDIN_EXPORT bool get_smallCubes();
    STANDIN_EXPORT bool get_failOnSaberClash();
    STANDIN_EXPORT bool get_instaFail();
    STANDIN_EXPORT bool get_fastNotes();
    STANDIN_EXPORT bool get_zenMode();
    STANDIN_EXPORT bool get_disappearingArrows();
};

struct LevelCompletionResults : Il2CppObject {
    enum class LevelEndStateType : std::int32_t { Incomplete, Cleared, Failed };

    hostplatform::game::Field<bool> invalidated{"invalidated"};
    hostplatform::game::Field<LevelEndStateType> levelEndStateType{"levelEndStateType"};
    hostplatform::game::Field<std::int32_t> modifiedScore{"modifiedScore"};
    hostplatform::game::Field<std::int32_t> multipliedScore{"multipliedScore"};
};

struct StandardLevelScenesTransitionSetupDataSO : UnityEngine::ScriptableObject {
    PracticeSettings* practiceSettings = nullptr;
    StringW gameMode;
    GameplayModifiers* gameplayModifiers = nullptr;
    BeatmapKey beatmapKey;

    STANDIN_EXPORT PracticeSettings* get_practiceSettings();
    STANDIN_EXPORT StringW get_gameMode();
    STANDIN_EXPORT GameplayModifiers* get_gameplayModifiers();
    STANDIN_EXPORT BeatmapKey get_beatmapKey();
};

}  // namespace GlobalNamespace

namespace hostplatform::game {

// Which game the runtime simulates. Chosen before il2cpp_functions::Init().
enum class Shape {
    Normal,         // Finish(LevelCompletionResults*) exists
    WithoutFinish,  // the setup data has only a Finish taking another type
};
STANDIN_EXPORT void set_shape(Shape shape);

// The game ends a level: calls Finish on `self` through the method's current code pointer,
// as the game's own code would (so an installed hook runs).
STANDIN_EXPORT void end_level(GlobalNamespace::StandardLevelScenesTransitionSetupDataSO* self,
                              GlobalNamespace::LevelCompletionResults* results);

// Calls of the game's own Finish, in order.
struct FinishCall {
    GlobalNamespace::StandardLevelScenesTransitionSetupDataSO* self;
    GlobalNamespace::LevelCompletionResults* results;
};
STANDIN_EXPORT std::vector<FinishCall> finish_calls();
STANDIN_EXPORT void clear_finish_calls();

// Destroys an engine object: it stays in memory but is no longer alive.
STANDIN_EXPORT void destroy(UnityEngine::Object* object);
// The end of a frame: carries out the Destroy calls made since the last one.
STANDIN_EXPORT void end_frame();

// Addresses opened with Application::OpenURL, as UTF-16.
STANDIN_EXPORT std::vector<std::u16string> opened_urls();
STANDIN_EXPORT void clear_opened_urls();

// Makes a game object with one component of type T under `parent` (null: a scene root).
template <typename T>
T* make_component(UnityEngine::Transform* parent, std::string name);
STANDIN_EXPORT UnityEngine::GameObject* make_game_object(UnityEngine::Transform* parent,
                                                         std::string name);

template <typename T>
T* make_component(UnityEngine::Transform* parent, std::string name) {
    auto* object = make_game_object(parent, std::move(name));
    auto* component = new T();
    component->gameObject = object;
    object->components.push_back(component);
    return component;
}

}  // namespace hostplatform::game

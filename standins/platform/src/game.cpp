// The simulated game: its classes and the level-end call, engine objects, UI objects.
#include "hostplatform/game.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "hostplatform/events.hpp"
#include "hostplatform/runtime.hpp"

using namespace GlobalNamespace;

namespace hostplatform::game {
namespace {
// Guards query_log, failing_query and failing_ui_calls.
std::mutex queries_mutex;
std::vector<std::string> query_log;
std::vector<FinishCall> finish_log;
std::vector<std::u16string> url_log;
std::string failing_query;
std::map<std::string, int> failing_ui_calls;  // name -> calls left to fail, -1 for all
// Objects given to Object::Destroy wait here, still counting as alive, until end_frame() takes
// them.
std::vector<UnityEngine::Object*> destroy_at_frame_end;
Shape shape = Shape::Normal;
// Set by register_classes() for Shape::Normal; while it is null, end_level() calls game_finish()
// directly.
MethodInfo* finish_method = nullptr;

// The game's own code of StandardLevelScenesTransitionSetupDataSO::Finish.
void game_finish(StandardLevelScenesTransitionSetupDataSO* self, LevelCompletionResults* results) {
    finish_log.push_back({self, results});
    events::record("game Finish");
}

// A second Finish overload that the hook must not pick.
void game_finish_other(StandardLevelScenesTransitionSetupDataSO*, GameplayModifiers*) {
    events::record("game Finish(GameplayModifiers)");
}

// The class lives on the heap and is never copied, because its byval_arg points back at it and
// method parameter lists hold the address of that byval_arg.
Il2CppClass* make_class(std::vector<Il2CppClass*>& classes, char const* ns, char const* name) {
    auto* klass = new Il2CppClass();
    klass->namespaze = ns;
    klass->name = name;
    classes.push_back(klass);
    return klass;
}

MethodInfo* add_method(Il2CppClass* klass, char const* name, Il2CppMethodPointer code,
                       std::vector<Il2CppType const*> parameters) {
    auto* method = new MethodInfo();
    method->methodPointer = code;
    method->klass = klass;
    method->name = name;
    method->parameters = std::move(parameters);
    klass->methods.push_back(method);
    return method;
}
// Whether this call of `name` is one that fail_ui_call made fail.
bool ui_call_fails(std::string const& name) {
    std::lock_guard lock(queries_mutex);
    auto it = failing_ui_calls.find(name);
    if (it == failing_ui_calls.end()) return false;
    // A count of 2 drops to 1 on the first call and to 0 on the second, which removes the entry,
    // so the third call succeeds. A negative count is never decremented and keeps failing until
    // clear_ui_failures().
    if (it->second > 0 && --it->second == 0) failing_ui_calls.erase(it);
    return true;
}

// Marks a whole subtree as destroyed, children first, by clearing m_CachedPtr. Nothing is freed,
// so pointers still held elsewhere stay readable and op_Implicit_bool() answers false for them.
void destroy_tree(UnityEngine::GameObject* object) {
    if (object->transform)
        for (auto* child : object->transform->children)
            if (child->gameObject) destroy_tree(child->gameObject);
    for (auto* component : object->components) component->m_CachedPtr = nullptr;
    object->m_CachedPtr = nullptr;
}
}  // namespace

void fail_ui_call(std::string name, int times) {
    std::lock_guard lock(queries_mutex);
    // A repeated name replaces the count left over from before; zero leaves an existing entry as
    // it is.
    if (times != 0) failing_ui_calls[std::move(name)] = times;
}

void clear_ui_failures() {
    std::lock_guard lock(queries_mutex);
    failing_ui_calls.clear();
}

void ui_call(char const* name) {
    if (ui_call_fails(name))
        throw il2cpp_utils::RunMethodException(std::string("UI call failed: ") + name);
}

// The engine's internal call behind Application.OpenURL.
void open_url(StringW url) {
    // Thrown as ManagedThrow, not the RunMethodException that ui_call() uses, and before the log
    // is touched, so a failed call leaves neither a URL nor an event.
    if (ui_call_fails("OpenURL")) throw ManagedThrow{"OpenURL raised a managed exception"};
    // A null url is logged as an empty text, without converting the null StringW.
    url_log.push_back(url ? std::u16string(url) : std::u16string());
    events::record("OpenURL");
}

// Creates the classes before the methods, since the parameter lists point into them. The shape is
// read here, so set_shape() has to come first to have an effect.
void register_classes(std::vector<Il2CppClass*>& classes) {
    runtime::register_icall("UnityEngine.Application::OpenURL",
                            reinterpret_cast<Il2CppMethodPointer>(&open_url));
    auto* setupData = make_class(classes, "", "StandardLevelScenesTransitionSetupDataSO");
    auto* results = make_class(classes, "", "LevelCompletionResults");
    auto* modifiers = make_class(classes, "", "GameplayModifiers");
    // The game's own LevelCompletionResults in another namespace, to catch lookups that
    // ignore the namespace.
    auto* foreignResults = make_class(classes, "Online", "LevelCompletionResults");
    make_class(classes, "", "BeatmapCharacteristicSO");
    make_class(classes, "HMUI", "ViewController");
    // Both decoys are added ahead of the real Finish, so a search that stops at the first match by
    // name and parameter count gets one of them. The parameter's class, including its namespace,
    // has to be compared.
    add_method(setupData, "Finish", reinterpret_cast<Il2CppMethodPointer>(&game_finish_other),
               {&modifiers->byval_arg});
    add_method(setupData, "Finish", reinterpret_cast<Il2CppMethodPointer>(&game_finish_other),
               {&foreignResults->byval_arg});
    if (shape == Shape::Normal) {
        finish_method =
            add_method(setupData, "Finish", reinterpret_cast<Il2CppMethodPointer>(&game_finish),
                       {&results->byval_arg});
    }
    // A method without code: anything that walks the methods meets a null methodPointer here.
    add_method(setupData, "Init", nullptr, {});
}

void set_shape(Shape s) { shape = s; }

void query(char const* name) {
    std::lock_guard lock(queries_mutex);
    // Logged before the failure check, so a query that throws still shows up in queries().
    query_log.emplace_back(name);
    if (failing_query == name) {
        // Cleared before the throw, so the failure happens once and the next query of that name
        // succeeds.
        failing_query.clear();
        throw il2cpp_utils::RunMethodException(std::string("game call failed: ") + name);
    }
}

void fail_next_query(std::string name) {
    std::lock_guard lock(queries_mutex);
    failing_query = std::move(name);
}

std::vector<std::string> queries() {
    std::lock_guard lock(queries_mutex);
    return query_log;
}

void clear_queries() {
    std::lock_guard lock(queries_mutex);
    query_log.clear();
}

void end_level(StandardLevelScenesTransitionSetupDataSO* self, LevelCompletionResults* results) {
    if (!finish_method) {
        game_finish(self, results);
        return;
    }
    using Fn = void (*)(StandardLevelScenesTransitionSetupDataSO*, LevelCompletionResults*);
    // Goes through the stored pointer, so a hook that replaced methodPointer runs here instead of
    // game_finish(). The cast has to keep the signature of game_finish().
    reinterpret_cast<Fn>(finish_method->methodPointer)(self, results);
}

std::vector<FinishCall> finish_calls() { return finish_log; }
void clear_finish_calls() { finish_log.clear(); }

// Takes effect at once and for this object alone; children and components keep their m_CachedPtr,
// unlike a game object that goes through end_frame().
void destroy(UnityEngine::Object* object) {
    if (object) object->m_CachedPtr = nullptr;
}

void end_frame() {
    // Empties the shared list before the walk, so the next frame starts with a fresh one.
    auto objects = std::exchange(destroy_at_frame_end, {});
    for (auto* object : objects) {
        auto* gameObject = dynamic_cast<UnityEngine::GameObject*>(object);
        // Anything other than a game object, such as a component, is marked alone; the game object
        // it belongs to lives on.
        if (!gameObject) {
            object->m_CachedPtr = nullptr;
            continue;
        }
        // Only the root of the destroyed subtree is detached, so that its surviving parent no
        // longer lists it; links inside the subtree stay.
        if (auto* transform = gameObject->transform; transform && transform->parent)
            std::erase(transform->parent->children, transform);
        destroy_tree(gameObject);
    }
}

std::vector<std::u16string> opened_urls() { return url_log; }
void clear_opened_urls() { url_log.clear(); }

UnityEngine::GameObject* make_game_object(UnityEngine::Transform* parent, std::string name) {
    auto* object = new UnityEngine::GameObject();
    object->name = std::move(name);
    auto* transform = new UnityEngine::Transform();
    transform->gameObject = object;
    transform->parent = parent;
    object->transform = transform;
    // The transform is also listed as a component, which is how destroy_tree() comes to mark it. A
    // null parent makes a root object.
    object->components.push_back(transform);
    if (parent) parent->children.push_back(transform);
    return object;
}

}  // namespace hostplatform::game

namespace UnityEngine {

// False for null as well as for a destroyed object. Each check is logged as a query and can be
// made to throw with fail_next_query().
bool Object::op_Implicit_bool(Object* exists) {
    hostplatform::game::query("op_Implicit_bool");
    return exists && exists->m_CachedPtr != nullptr;
}

// An injected failure throws before the object is queued, so it stays alive. A null object is
// recorded as an event but not queued.
void Object::Destroy(Object* obj) {
    hostplatform::game::ui_call("Destroy");
    hostplatform::events::record("Destroy");
    if (obj) hostplatform::game::destroy_at_frame_end.push_back(obj);
}

UnityW<Transform> Component::get_transform() {
    return gameObject ? gameObject->transform : nullptr;
}
UnityW<GameObject> Component::get_gameObject() { return gameObject; }
UnityW<Transform> GameObject::get_transform() { return transform; }

}  // namespace UnityEngine

namespace TMPro {
void TMP_Text::set_text(StringW value) {
    // Comes first so that an injected failure leaves the old text and textWrites unchanged.
    hostplatform::game::ui_call("set_text");
    text = std::u16string(value);
    ++textWrites;
}
StringW TMP_Text::get_text() { return StringW(std::u16string_view(text)); }
void TMP_Text::set_richText(bool value) { richText = value; }
void TMP_Text::set_alignment(TextAlignmentOptions value) { alignment = value; }
void TMP_Text::set_enableWordWrapping(bool value) { wordWrapping = value; }
}  // namespace TMPro

namespace HMUI {
// Reports the flag that open_screen() sets and close_screen() clears.
bool ViewController::get_isActivated() {
    hostplatform::game::ui_call("get_isActivated");
    return activated;
}
}  // namespace HMUI

namespace GlobalNamespace {

// Builds both the method and its logged name from the field name: for noBombs, get_noBombs() logs
// "get_noBombs" and returns the field. That logged name is what fail_next_query() needs to make
// the getter throw.
#define HOSTPLATFORM_GETTER(Type, Class, name)   \
    Type Class::get_##name() {                   \
        hostplatform::game::query("get_" #name); \
        return name;                             \
    }

HOSTPLATFORM_GETTER(PracticeSettings*, StandardLevelScenesTransitionSetupDataSO, practiceSettings)
HOSTPLATFORM_GETTER(StringW, StandardLevelScenesTransitionSetupDataSO, gameMode)
HOSTPLATFORM_GETTER(GameplayModifiers*, StandardLevelScenesTransitionSetupDataSO, gameplayModifiers)
HOSTPLATFORM_GETTER(BeatmapKey, StandardLevelScenesTransitionSetupDataSO, beatmapKey)
HOSTPLATFORM_GETTER(GameplayModifiers::SongSpeed, GameplayModifiers, songSpeed)
HOSTPLATFORM_GETTER(GameplayModifiers::EnergyType, GameplayModifiers, energyType)
HOSTPLATFORM_GETTER(GameplayModifiers::EnabledObstacleType, GameplayModifiers, enabledObstacleType)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, noArrows)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, noBombs)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, ghostNotes)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, noFailOn0Energy)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, strictAngles)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, proMode)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, smallCubes)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, failOnSaberClash)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, instaFail)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, fastNotes)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, zenMode)
HOSTPLATFORM_GETTER(bool, GameplayModifiers, disappearingArrows)

StringW BeatmapCharacteristicSO::get_serializedName() {
    hostplatform::game::query("get_serializedName");
    return serializedName;
}

}  // namespace GlobalNamespace

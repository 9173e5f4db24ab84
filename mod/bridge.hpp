// The service bridge: loads the service client's class image into the Android runtime and
// carries the entry operations action, text, takeInstall and finish to it over JNI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform.hpp"

namespace quilora {

// A class image: a contiguous byte range that outlives the process's use of it.
struct Image {
    void const* data;
    std::size_t size;
};

// The image embedded in the library's read-only data.
Image embeddedImage();

// An entry operation of the service client: a static method of its class Bridge, with its name
// and JNI signature written once, and its method ID once a load has resolved it. `Call` is the
// C++ type of a call, Result(Parameters...), matching the signature.
template <typename Call>
struct EntryOperation;

template <typename Result, typename... Parameters>
struct EntryOperation<Result(Parameters...)> {
    char const* name;       // the method's name, also the step name its failures are logged with
    char const* signature;  // its JNI signature
    jmethodID id = nullptr;
};

// One bridge: not ready until a load succeeds, then ready for good. The process uses one
// (processBridge); tests make their own to load different images.
class ServiceBridge {
  public:
    // Loads `image`, resolves the entry operations and calls init(filesFolder, levelsFolder).
    // True when the bridge is ready; a ready bridge returns true at once and does nothing.
    bool load(Image image, char const* filesFolder, char const* levelsFolder);
    // Asks the platform for the game's folders (gameFolders) and loads `image` with them.
    bool ensureLoaded(Image image);
    [[nodiscard]] bool ready() const { return bridgeClass_ != nullptr; }

    void action(char const* name, std::u16string_view arg);
    std::u16string text(std::uint32_t slot);
    bool takeInstall();
    void finish(char const* hash, char const* difficulty, std::int32_t score);

    // Every call above returns the empty result at once, making no JNI call, while the calling
    // thread has a Java exception pending that other code raised: it is left to its owner, and
    // calls that keep finding one are logged once.

  private:
    jclass bridgeClass_ = nullptr;  // global reference; written last by a successful load
    EntryOperation<void(jstring, jstring)> action_{"action",
                                                   "(Ljava/lang/String;Ljava/lang/String;)V"};
    EntryOperation<jstring(jint)> text_{"text", "(I)Ljava/lang/String;"};
    EntryOperation<jboolean()> takeInstall_{"takeInstall", "()Z"};
    EntryOperation<void(jstring, jstring, jint)> finish_{
        "finish", "(Ljava/lang/String;Ljava/lang/String;I)V"};
};

// The process's bridge, on which the mod entry's start-up load and the process's screen and
// hook work.
ServiceBridge& processBridge();

// The UTF-16 form of the UTF-8 text `utf8`: the same characters, those outside the Basic
// Multilingual Plane as surrogate pairs. Each maximal part of a sequence that is no UTF-8 (a
// stray or cut sequence, an overlong form, an encoded surrogate, a value past U+10FFFF) becomes
// one U+FFFD.
std::u16string utf16FromUtf8(std::string_view utf8);

}  // namespace quilora

// The bridge wrappers: the operations above on the process's bridge, silent while it is not
// ready. The screen and the hook do not call them: they take the bridge they work on as an
// object, so that tests can hand them bridges of their own.
bool loadBridge(std::string const& filesFolder, std::string const& levelsFolder);
void bridgeAction(char const* name, std::u16string_view arg);
std::u16string bridgeText(std::uint32_t slot);
bool bridgeTakeInstall();
void bridgeFinish(char const* hash, char const* difficulty, std::int32_t score);

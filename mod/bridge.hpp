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

// One bridge: not ready until a load succeeds, then ready for good. The process uses one
// (processBridge); tests make their own to load different images.
class ServiceBridge {
  public:
    // Loads `image`, resolves the entry operations and calls init(filesFolder, levelsFolder).
    // True when the bridge is ready; a ready bridge returns true at once and does nothing.
    bool load(Image image, char const* filesFolder, char const* levelsFolder);
    [[nodiscard]] bool ready() const { return bridgeClass_ != nullptr; }

    void action(char const* name, std::u16string_view arg);
    std::u16string text(std::uint32_t slot);
    bool takeInstall();
    void finish(char const* hash, char const* difficulty, std::int32_t score);

  private:
    jclass bridgeClass_ = nullptr;  // global reference; written last by a successful load
    jmethodID action_ = nullptr;
    jmethodID text_ = nullptr;
    jmethodID takeInstall_ = nullptr;
    jmethodID finish_ = nullptr;
};

ServiceBridge& processBridge();

}  // namespace quilora

// The wrappers over the process's bridge, as the screen and the hook use them.
bool loadBridge(std::string const& filesFolder, std::string const& levelsFolder);
void bridgeAction(char const* name, std::u16string_view arg);
std::u16string bridgeText(std::uint32_t slot);
bool bridgeTakeInstall();
void bridgeFinish(char const* hash, char const* difficulty, std::int32_t score);

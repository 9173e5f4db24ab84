// Shared support of the native tests that run against a real JVM: the JVM itself (created by
// the test program's main with -Xcheck:jni), Android log capture, fixture images and the
// fixture service clients' call record (dev.velmorrow.fixture.Calls).
#pragma once

#include <jni.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge.hpp"

namespace support {

JNIEnv* env();

struct LogLine {
    int priority;
    std::string tag;
    std::string message;
    bool operator==(LogLine const&) const = default;
};
std::vector<LogLine> androidLog();
void clearAndroidLog();
// The log line the bridge writes when `step` fails.
LogLine bridgeFailure(std::string const& step);
// The log line the bridge writes when `step` finds a Java exception of other code pending.
LogLine pendingException(std::string const& step);

// A fixture image built by the test build (fixture name without extension), kept in memory
// for the life of the process.
quilora::Image fixtureImage(std::string const& name);

namespace calls {
// Calls recorded by the fixture service clients since the last take, as UTF-16 texts.
std::vector<std::u16string> take();
void reset();
void setText(int slot, std::optional<std::u16string> const& text);
void setInstalled();
void failTakeInstall(int times);
// The good fixture's next `times` finish calls fail (after being recorded).
void failFinish(int times);
long textCalls();
}  // namespace calls

std::string utf8(std::u16string const& text);

// The value of a -D<name>=<value> JVM option given to the test program, or "".
std::string jvmProperty(std::string const& name);

}  // namespace support

// Stand-in for the optional co-mod "metacore", built in four forms: its score-submission
// query answering true (METACORE_DISABLED=1) or false (=0), throwing an exception of its own
// type (METACORE_THROWS), or without that query at all (neither defined).
#include "scotland2/shared/modloader.h"

extern "C" __attribute__((visibility("default"))) void setup(CModInfo* info) {
    info->id = "metacore";
    info->version = "1.0.0";
    info->version_long = 0;
}

#if defined(METACORE_THROWS)
namespace MetaCore::Game {
// Not a std::exception: the co-mod's own type.
struct Refusal {
    int code;
};
__attribute__((visibility("default"))) bool IsScoreSubmissionDisabled() { throw Refusal{7}; }
}  // namespace MetaCore::Game
#elif defined(METACORE_DISABLED)
namespace MetaCore::Game {
__attribute__((visibility("default"))) bool IsScoreSubmissionDisabled() {
    return METACORE_DISABLED != 0;
}
}  // namespace MetaCore::Game
#endif

// Stand-in for the optional co-mod "metacore", built in three forms: its score-submission
// query answering true (METACORE_DISABLED=1) or false (=0), or without that query at all
// (METACORE_DISABLED undefined).
#include "scotland2/shared/modloader.h"

extern "C" __attribute__((visibility("default"))) void setup(CModInfo* info) {
    info->id = "metacore";
    info->version = "1.0.0";
    info->version_long = 0;
}

#ifdef METACORE_DISABLED
namespace MetaCore::Game {
__attribute__((visibility("default"))) bool IsScoreSubmissionDisabled() {
    return METACORE_DISABLED != 0;
}
}  // namespace MetaCore::Game
#endif

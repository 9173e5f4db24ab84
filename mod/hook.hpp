// The solo-result hook on the game's end-of-level call.
#pragma once

#include "platform.hpp"

namespace quilora {

// Installs Hook_RecordSolo; the hook library ends the process when the target is missing.
void installRecordSolo();

// The co-mod check: false when the optional co-mod "metacore" is loaded and says score
// submission is disabled, or is loaded without saying.
bool scoreSubmissionAllowed();

}  // namespace quilora

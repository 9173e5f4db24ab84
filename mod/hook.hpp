// The solo-result hook on the game's end-of-level call.
#pragma once

#include "bridge.hpp"
#include "platform.hpp"

namespace quilora {

// Installs Hook_RecordSolo, which hands qualifying plays on to `bridge` (kept for the rest of
// the process) and then runs the game's own Finish, once, whatever the decision did: what the
// decision throws is logged ("RecordSolo failed: ...") and goes no further. The hook library
// ends the process when the target is missing. Installed once.
void installRecordSolo(ServiceBridge& bridge);

// The hook's decision: hands the play on to `bridge` when it qualifies. The tests run in order
// and the first that fails ends the decision; nothing else happens.
void handOnIfQualified(ServiceBridge& bridge,
                       GlobalNamespace::StandardLevelScenesTransitionSetupDataSO* self,
                       GlobalNamespace::LevelCompletionResults* results);

// The co-mod check: false when the optional co-mod "metacore" is loaded and says score
// submission is disabled, or is loaded without saying.
bool scoreSubmissionAllowed();

}  // namespace quilora

// The system translation bridge, started first by the set-up hook.
//
// The on-device translation channel (message handler "quorvantisTranslation" and the page
// callback window.__quorvantisTranslationCallback) arrives with document export and system
// translation; until then starting it does nothing, and the set-up hook keeps its place in the
// start-up order.
#pragma once

// Returns at once and never fails.
void quorvantis_system_translation_bootstrap();

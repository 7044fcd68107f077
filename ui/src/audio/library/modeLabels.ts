// The catalog keys of the styles and modes an audio item can have; any other mode shows as it is.

import type { MessageKey } from '../../i18n';

export const mode_keys: Readonly<Record<string, MessageKey>> = {
  deep: 'audio.mode_deep',
  boardroom: 'audio.mode_boardroom',
  roast: 'audio.mode_roast',
  brief: 'audio.mode_brief',
  briefing: 'audio.mode_brief',
  voice: 'audio.mode_voice',
  meeting: 'audio.mode_meeting',
  imported: 'audio.mode_imported',
};

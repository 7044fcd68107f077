// Legacy conversation modes: a conversation's `mode` is one of these keys and travels as the API mode.

export type ChatMode = 'auto' | 'velocity' | 'shadow' | 'omni' | 'deep' | 'flawless';

export interface ModeConfig {
  apiMode: string;
  iconClass: string;
  description: string;
  iconDark: string;
  iconLight: string;
}

function mode(apiMode: string, iconClass: string, description: string, icon: string): ModeConfig {
  return { apiMode, iconClass, description, iconDark: `${icon}-dark.svg`, iconLight: `${icon}-light.svg` };
}

export const MODE_CONFIG: Readonly<Record<ChatMode, ModeConfig>> = {
  auto: mode('auto', 'mode-auto', '', 'auto'),
  velocity: mode('velocity', 'mode-other', 'Instant fluid intelligence. Gemini Flash powered.', 'velocity'),
  shadow: mode('shadow_pulse', 'mode-shadow', 'Real-time elite intelligence. Grok 4.3 powered.', 'shadow'),
  omni: mode('omni_context', 'mode-omni', 'Infinite memory mastery. Gemini 3.1 Pro powered.', 'omni'),
  deep: mode('deep_trace', 'mode-other', 'Unbounded research depth. Gemini Deep Research.', 'deep'),
  flawless: mode('flawless_craft', 'mode-other', 'Precision flawless architecture. Claude Opus 4.8 powered.', 'flawless'),
};

export function isChatMode(value: unknown): value is ChatMode {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(MODE_CONFIG, value);
}

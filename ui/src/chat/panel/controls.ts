// The conversation's controls: the effort track's geometry, the model menu grouped by vendor, the
// notice when a model does not offer the current effort, and the memory mode's cycle.

import { t as translate } from '../../i18n';
import { CHAT_MODELS, EFFORT_LABEL_KEYS, VENDOR_ORDER, findModel, type ChatModel, type Effort } from '../conversation';

/** Where effort `index` of `count` sits on the effort track, in percent. */
export function effortTrackPosition(index: number, count: number): number {
  return count <= 1 ? 50 : 6 + (88 * index) / (count - 1);
}

export function modelMenuGroups(): { label: string; models: ChatModel[] }[] {
  return VENDOR_ORDER.map(({ vendor, label }) => ({ label, models: CHAT_MODELS.filter((model) => model.vendor === vendor) })).filter(
    (group) => group.models.length > 0,
  );
}

/**
 * When the chosen model does not offer the current effort: the model's label and its default's
 * label in the view's language (the current one when no translator is given).
 */
export function effortFallbackOf(modelId: string, currentEffort: Effort, t: typeof translate = translate): { label: string; effort: string } | null {
  const model = findModel(modelId);
  if (model.publicEfforts.includes(currentEffort)) return null;
  return { label: model.label, effort: t(EFFORT_LABEL_KEYS[model.defaultEffort]) };
}

export type MemoryMode = 'always' | 'smart' | 'off';

export function nextMemoryMode(current: string): MemoryMode {
  if (current === 'always') return 'smart';
  if (current === 'smart') return 'off';
  return 'always';
}

/** The persona after the active one, wrapping; the first when the active one is not listed. */
export function nextPersonaName(names: readonly string[], active: string): string | null {
  if (names.length === 0) return null;
  const at = names.indexOf(active);
  return names[(at + 1) % names.length]!;
}

export type PersonaRowLabel = { kind: 'name'; name: string } | { kind: 'default' } | { kind: 'unavailable' };

export function personaRowLabel(authority: string, active: string): PersonaRowLabel {
  if (authority !== 'legacy' && authority !== 'ready') return { kind: 'unavailable' };
  return active === '' ? { kind: 'default' } : { kind: 'name', name: active };
}

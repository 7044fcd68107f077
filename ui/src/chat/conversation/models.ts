// The models the remote service offers and the user's (model, effort) choice. Stored selections come from
// settings written by older builds, so restoring never throws; code that names a model must name a real one.

import type { MessageKey } from '../../i18n';

export type Vendor = 'openai' | 'anthropic' | 'xai' | 'google';
export type Effort = 'none' | 'low' | 'medium' | 'high' | 'xhigh';

export interface ChatModel {
  id: string;
  label: string;
  vendor: Vendor;
  defaultEffort: Effort;
  publicEfforts: readonly Effort[];
}

export interface ChatSelection {
  model: string;
  effort: Effort;
}

const OPENAI_EFFORTS: readonly Effort[] = ['none', 'low', 'medium', 'high', 'xhigh'];
const ANTHROPIC_EFFORTS: readonly Effort[] = ['low', 'medium', 'high', 'xhigh'];
const THREE_EFFORTS: readonly Effort[] = ['low', 'medium', 'high'];

export const CHAT_MODELS: readonly ChatModel[] = [
  { id: 'gpt-5.6-sol', label: 'GPT-5.6 Sol', vendor: 'openai', defaultEffort: 'medium', publicEfforts: OPENAI_EFFORTS },
  { id: 'gpt-5.6-terra', label: 'GPT-5.6 Terra', vendor: 'openai', defaultEffort: 'medium', publicEfforts: OPENAI_EFFORTS },
  { id: 'gpt-5.6-luna', label: 'GPT-5.6 Luna', vendor: 'openai', defaultEffort: 'medium', publicEfforts: OPENAI_EFFORTS },
  { id: 'claude-fable-5', label: 'Claude Fable 5', vendor: 'anthropic', defaultEffort: 'high', publicEfforts: ANTHROPIC_EFFORTS },
  { id: 'claude-opus-5', label: 'Claude Opus 5', vendor: 'anthropic', defaultEffort: 'high', publicEfforts: ANTHROPIC_EFFORTS },
  { id: 'claude-sonnet-5', label: 'Claude Sonnet 5', vendor: 'anthropic', defaultEffort: 'high', publicEfforts: ANTHROPIC_EFFORTS },
  { id: 'grok-4.5', label: 'Grok 4.5', vendor: 'xai', defaultEffort: 'high', publicEfforts: THREE_EFFORTS },
  { id: 'gemini-3.5-flash', label: 'Gemini 3.5 Flash', vendor: 'google', defaultEffort: 'medium', publicEfforts: THREE_EFFORTS },
  { id: 'gemini-3.1-pro-preview', label: 'Gemini 3.1 Pro', vendor: 'google', defaultEffort: 'high', publicEfforts: THREE_EFFORTS },
];

export const VENDOR_ORDER: readonly { vendor: Vendor; label: string }[] = [
  { vendor: 'openai', label: 'OpenAI' },
  { vendor: 'anthropic', label: 'Anthropic' },
  { vendor: 'xai', label: 'xAI' },
  { vendor: 'google', label: 'Google' },
];

export const EFFORT_ORDER: readonly Effort[] = ['none', 'low', 'medium', 'high', 'xhigh'];
/** The catalog text of each effort ("Off", "Low", "Medium", "High", "XHigh" in English). */
export const EFFORT_LABEL_KEYS: Readonly<Record<Effort, MessageKey>> = {
  none: 'chat.effort_choice_none',
  low: 'chat.effort_choice_low',
  medium: 'chat.effort_choice_medium',
  high: 'chat.effort_choice_high',
  xhigh: 'chat.effort_choice_xhigh',
};

export const DEFAULT_SELECTION: ChatSelection = { model: 'gemini-3.5-flash', effort: 'medium' };

function lookupModel(id: unknown): ChatModel | undefined {
  return typeof id === 'string' ? CHAT_MODELS.find((model) => model.id === id) : undefined;
}

function isEffort(value: unknown): value is Effort {
  return typeof value === 'string' && (EFFORT_ORDER as readonly string[]).includes(value);
}

export function findModel(id: string): ChatModel {
  const model = lookupModel(id);
  if (!model) throw new Error(`[chatModelCatalog] unknown model id: ${id}`);
  return model;
}

export function effortsFor(id: string): Effort[] {
  const offered = findModel(id).publicEfforts;
  return EFFORT_ORDER.filter((effort) => offered.includes(effort));
}

export function resolveSelection(modelId: string, effort: Effort | string | undefined): ChatSelection {
  const model = findModel(modelId);
  const kept = isEffort(effort) && model.publicEfforts.includes(effort);
  return { model: model.id, effort: kept ? effort : model.defaultEffort };
}

export function restoreSelection(stored: unknown): ChatSelection {
  if (typeof stored !== 'object' || stored === null) return { ...DEFAULT_SELECTION };
  const record = stored as { model?: unknown; effort?: unknown };
  const model = lookupModel(record.model);
  if (!model) return { ...DEFAULT_SELECTION };
  return resolveSelection(model.id, isEffort(record.effort) ? record.effort : undefined);
}

export function toSelectionPayload(selection: ChatSelection): { requested_model: string; requested_effort: Effort } {
  const resolved = resolveSelection(selection.model, selection.effort);
  return { requested_model: resolved.model, requested_effort: resolved.effort };
}

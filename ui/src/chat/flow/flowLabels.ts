// The words the Flow shows for a run: its title, status, activity, steps, freshness and where it
// came from. Pure: the catalog's lookup and the clock arrive as arguments.

import type { MessageKey, MessageParams } from '../../i18n';
import type { NarrativeStep } from '../steps/narrativeSteps';
import type { FlowStep } from './flowRecords';
import { isFlowRunAlive, type FlowRun } from './flowRuns';

type Translate = (key: MessageKey, params?: MessageParams) => string;

export const FLOW_FRESH_MS = 15_000;
export const FLOW_SILENT_MS = 2 * 60_000;

const capability_keys: Record<string, MessageKey> = {
  'chat.turn': 'shell.flow_cap_chat',
  'prism.generate': 'shell.flow_cap_prism',
  'prism.render_page': 'shell.flow_cap_prism',
  'audio.brief': 'shell.flow_cap_audio',
  'black_hole.ingest': 'shell.flow_cap_capture',
  'conduit.context.index': 'shell.flow_cap_index',
};

/** The capability's name for people: a known one by its label, another split into capitalised words. */
export function flowCapabilityLabel(capability: string, t: Translate): string {
  const key = capability_keys[capability];
  if (key) return t(key);
  return capability
    .split(/[._-]+/)
    .filter((word) => word !== '')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');
}

export function flowRunTitle(run: FlowRun, t: Translate): string {
  if (run.capability_name === 'conduit.context.index') return t('shell.flow_context_index_title');
  return run.display_title ?? t('shell.flow_legacy_task', { type: flowCapabilityLabel(run.capability_name, t) });
}

const completion_keys: Record<string, MessageKey> = {
  budget_exhausted: 'shell.flow_completion_budget_exhausted',
  sovereignty_blocked: 'shell.flow_completion_sovereignty_blocked',
  cancelled: 'shell.flow_completion_cancelled',
  failed: 'shell.flow_completion_failed',
  completed: 'shell.flow_completion_completed',
};

const status_keys: Record<string, MessageKey> = {
  pending: 'shell.flow_status_pending',
  running: 'shell.flow_status_running',
  partial: 'shell.flow_status_partial',
  done: 'shell.flow_status_done',
  failed: 'shell.flow_status_failed',
  cancelled: 'shell.flow_status_cancelled',
};

export function flowStatusLabel(run: FlowRun, t: Translate): string {
  if (run.waiting_confirmation) return t('shell.flow_status_waiting');
  if (run.completion_kind) return t(completion_keys[run.completion_kind]!);
  return t(status_keys[run.status]!);
}

export function flowActivity(run: FlowRun, t: Translate): string {
  return run.current_activity ?? run.result_summary ?? flowStatusLabel(run, t);
}

export function flowStepsLabel(run: FlowRun, t: Translate): string {
  return run.total_steps > 0
    ? t('shell.flow_steps_of', { current: run.current_step, total: run.total_steps })
    : t('shell.flow_steps_run', { current: run.current_step });
}

/** A span in its largest whole unit (seconds, minutes, hours or days), in the locale's words. */
export function wholeSpan(ms: number, locale: string): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const [value, unit] =
    seconds < 60
      ? [seconds, 'second']
      : seconds < 3600
        ? [Math.floor(seconds / 60), 'minute']
        : seconds < 86400
          ? [Math.floor(seconds / 3600), 'hour']
          : [Math.floor(seconds / 86400), 'day'];
  return new Intl.NumberFormat(locale, { style: 'unit', unit, unitDisplay: 'long' }).format(value);
}

function relativeTime(ms: number, locale: string): string {
  const seconds = Math.round(ms / 1000);
  const format = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' });
  if (seconds < 60) return format.format(-seconds, 'second');
  if (seconds < 3600) return format.format(-Math.floor(seconds / 60), 'minute');
  if (seconds < 86400) return format.format(-Math.floor(seconds / 3600), 'hour');
  return format.format(-Math.floor(seconds / 86400), 'day');
}

export function flowFreshness(run: FlowRun, now: number, locale: string, t: Translate): string {
  const updated = Date.parse(run.updated_at);
  const age = Number.isNaN(updated) ? 0 : Math.max(0, now - updated);
  if (age <= FLOW_FRESH_MS) return t('shell.flow_fresh_now');
  if (isFlowRunAlive(run) && age >= FLOW_SILENT_MS) return t('shell.flow_silent_for', { time: wholeSpan(age, locale) });
  return relativeTime(age, locale);
}

/** The activity of an expanded run, with its error type when it has one. */
export function flowDetailActivity(run: FlowRun, t: Translate): string {
  const activity = flowActivity(run, t);
  return run.error_type ? `${activity} · ${run.error_type.replace(/_/g, ' ')}` : activity;
}

export type FlowOrigin = { readonly kind: 'chat'; readonly chatFilename: string } | { readonly kind: 'deck' | 'audio' | 'capture'; readonly path: string };

/** Where the run came from, for its origin button; null when there is nothing to return to. */
export function flowOriginOf(run: FlowRun): FlowOrigin | null {
  if (run.capability_name === 'chat.turn' && run.chat_filename) return { kind: 'chat', chatFilename: run.chat_filename };
  for (const kind of ['deck', 'audio', 'capture'] as const) {
    const artifact = run.artifacts.find((entry) => entry.kind === kind);
    if (artifact) return { kind, path: artifact.path };
  }
  return null;
}

export const flow_origin_keys: Record<FlowOrigin['kind'], MessageKey> = {
  chat: 'shell.flow_origin_chat',
  deck: 'shell.flow_origin_deck',
  audio: 'shell.flow_origin_audio',
  capture: 'shell.flow_origin_capture',
};

/** A record's step as a message's step, so both show through one view. */
export function narrativeStepOfFlowStep(step: FlowStep, index: number): NarrativeStep {
  return {
    id: `flow_step_${index}`,
    status: step.status,
    afterContent: 0,
    ...(step.detail !== undefined ? { detail: step.detail } : {}),
    semantic: {
      kind: step.kind,
      ...(step.count !== undefined ? { count: step.count } : {}),
      ...(step.dropped !== undefined ? { dropped: step.dropped } : {}),
      ...(step.name !== undefined ? { name: step.name } : {}),
      onDevice: step.onDevice,
      ...(step.scope !== undefined ? { scope: step.scope } : {}),
      ...(step.refs !== undefined ? { refs: step.refs } : {}),
    },
  };
}

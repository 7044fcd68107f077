// The confirmation card a paused run shows on the assistant message, as data: its kind, target,
// facts, lettered options (message keys) and, once the user chose, the loop's decision and the
// effective arguments. Rendering belongs to the chat panel.

import { argumentsFingerprint, isRecord, type Approval, type Confirmation } from '../capabilities';
import type { Decision } from './composeLoop';

export type CardKind =
  | 'create'
  | 'replace'
  | 'append'
  | 'patch'
  | 'rename'
  | 'move'
  | 'copy'
  | 'create_folder'
  | 'save_audio'
  | 'project_stamp'
  | 'project_unstamp'
  | 'document_export'
  | 'synapse_translate'
  | 'synapse_summarize'
  | 'synapse_extract_actions'
  | 'task_cancel'
  | 'action';

export type CardChoice = 'approve' | 'save_as_new' | 'decline_use_append' | 'decline';

export interface CardOption {
  readonly letter: string;
  readonly decision: CardChoice;
  readonly label: string;
  readonly description: string;
  readonly risky?: boolean;
}

export interface CardFact {
  readonly key: string;
  readonly params?: Record<string, string | number>;
  readonly warning?: boolean;
}

export interface ConfirmationCard {
  readonly kind: CardKind;
  readonly capability_id: string;
  readonly call_id: string;
  readonly target: { readonly folder: string; readonly name: string };
  readonly facts: readonly CardFact[];
  readonly question: string;
  readonly options: readonly CardOption[];
  readonly foot: string;
}

const action_kinds: Record<string, CardKind> = {
  'quor.vault.rename': 'rename',
  'quor.vault.move': 'move',
  'quor.vault.copy': 'copy',
  'quor.vault.create_folder': 'create_folder',
  'quor.vault.save_audio': 'save_audio',
  'quor.project.stamp': 'project_stamp',
  'quor.project.unstamp': 'project_unstamp',
  'document.export': 'document_export',
  'synapse.translate_text': 'synapse_translate',
  'synapse.summarize_text': 'synapse_summarize',
  'synapse.extract_actions': 'synapse_extract_actions',
  'task.cancel': 'task_cancel',
};

export function cardKindFor(confirmation: Confirmation): CardKind {
  const id = confirmation.capability_id;
  const action = action_kinds[id];
  if (action) return action;
  if (confirmation.reason === 'external_side_effect') return 'action';
  if (id === 'quor.vault.patch') return 'patch';
  if (id.endsWith('.append')) return 'append';
  return confirmation.arguments.operation === 'replace_existing' ? 'replace' : 'create';
}

const write_kinds: readonly CardKind[] = ['create', 'replace', 'append', 'patch'];

function split(path: string): { folder: string; name: string } {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? { folder: '', name: path } : { folder: path.slice(0, slash), name: path.slice(slash + 1) };
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function targetPath(kind: CardKind, args: Record<string, unknown>): string {
  switch (kind) {
    case 'rename': {
      const folder = split(text(args.path)).folder;
      return folder === '' ? text(args.new_name) : `${folder}/${text(args.new_name)}`;
    }
    case 'move':
    case 'copy': {
      const destination = text(args.destination_parent);
      const name = split(text(args.source_path)).name;
      return destination === '' || destination === '.' ? name : `${destination}/${name}`;
    }
    case 'create_folder': {
      const parent = text(args.parent_path);
      return parent === '' || parent === '.' ? text(args.name) : `${parent}/${text(args.name)}`;
    }
    case 'save_audio':
      return `QUORVANTIS_Audio/${text(args.display_title)}`;
    case 'project_stamp':
    case 'project_unstamp':
      return Array.isArray(args.rel_paths) ? text(args.rel_paths[0]) : '';
    case 'document_export': {
      const delivery = isRecord(args.delivery) ? args.delivery : {};
      const format = text(args.format);
      const base = text(delivery.suggested_basename);
      return format !== '' && !base.toLowerCase().endsWith(`.${format}`) ? `${base}.${format}` : base;
    }
    default:
      return text(args.path) || text(args.project_id);
  }
}

function location(kind: CardKind, args: Record<string, unknown>): string {
  if (kind === 'document_export' || kind === 'task_cancel') return 'chat.confirm_ns_system';
  if (kind === 'synapse_translate' || kind === 'synapse_summarize' || kind === 'synapse_extract_actions' || kind === 'action') return 'chat.confirm_ns_cloud';
  const context = isRecord(args.vault_context) ? args.vault_context : {};
  return context.namespace === 'sanctum' ? 'chat.confirm_ns_sanctum' : 'chat.confirm_ns_master';
}

function option(letter: string, decision: CardChoice, label: string, risky = false): CardOption {
  return { letter, decision, label, description: `${label}_d`, ...(risky ? { risky } : {}) };
}

function optionsFor(kind: CardKind): CardOption[] {
  const list: Array<[CardChoice, string, boolean?]> =
    kind === 'create'
      ? [
          ['approve', 'chat.confirm_opt_write'],
          ['decline', 'chat.confirm_opt_no'],
        ]
      : kind === 'replace'
        ? [
            ['approve', 'chat.confirm_opt_replace', true],
            ['save_as_new', 'chat.confirm_opt_saveas'],
            ['decline_use_append', 'chat.confirm_opt_append_instead'],
            ['decline', 'chat.confirm_opt_no'],
          ]
        : kind === 'append'
          ? [
              ['approve', 'chat.confirm_opt_append'],
              ['decline', 'chat.confirm_opt_no'],
            ]
          : [
              ['approve', 'chat.confirm_opt_continue'],
              ['decline', 'chat.confirm_opt_cancel'],
            ];
  return list.map(([decision, label, risky], index) => option(String.fromCharCode(65 + index), decision, label, risky));
}

/**
 * Builds the card. `currentLength` gives the length in characters of the file a replace would
 * overwrite (null when it cannot be read); `isPrivate` tells whether a vault path is private.
 */
export async function buildConfirmationCard(
  confirmation: Confirmation,
  ports: { currentLength?: (path: string) => Promise<number | null>; isPrivate?: (path: string) => boolean } = {},
): Promise<ConfirmationCard> {
  const kind = cardKindFor(confirmation);
  const args = confirmation.arguments;
  const path = targetPath(kind, args);
  const isWrite = write_kinds.includes(kind);
  const hidden = !isWrite && path !== '' && (ports.isPrivate?.(path) ?? false);
  const target = hidden ? { folder: '', name: '••••••' } : split(path);
  const facts: CardFact[] = [];
  if (isWrite) {
    if (kind === 'replace') {
      const length = ports.currentLength ? await ports.currentLength(text(args.path)).catch(() => null) : null;
      facts.push(
        length === null
          ? { key: 'chat.confirm_fact_replace_unknown', warning: true }
          : { key: 'chat.confirm_fact_replace', params: { count: length }, warning: true },
      );
    } else if (kind === 'patch') {
      facts.push({ key: 'chat.confirm_fact_patch', params: { count: Array.isArray(args.hunks) ? args.hunks.length : 0 } });
    } else {
      facts.push({ key: `chat.confirm_fact_${kind}` });
    }
    if (kind !== 'patch') facts.push({ key: 'chat.confirm_fact_size', params: { count: text(args.content).length } });
  } else {
    const context = isRecord(args.vault_context) ? args.vault_context : {};
    if (kind === 'rename' || kind === 'move') {
      const count = typeof context.known_reference_count === 'number' ? context.known_reference_count : 0;
      facts.push({ key: 'chat.confirm_fact_refs_unchanged', params: { count }, warning: count > 0 });
    } else if (kind === 'project_stamp' || kind === 'project_unstamp') {
      facts.push({ key: `chat.confirm_fact_${kind}`, params: { count: Array.isArray(args.rel_paths) ? args.rel_paths.length : 0 } });
    } else {
      facts.push({ key: `chat.confirm_fact_${kind}` });
    }
    if (kind === 'save_audio') {
      facts.push({ key: 'chat.confirm_fact_bytes' });
    } else {
      const source = text(args.source_path) || text(args.path);
      if (source !== '' && !hidden) facts.push({ key: 'chat.confirm_fact_from', params: { path: source } });
    }
  }
  facts.push({ key: location(kind, args) });
  return {
    kind,
    capability_id: confirmation.capability_id,
    call_id: confirmation.call_id,
    target,
    facts,
    question: `chat.confirm_q_${kind}`,
    options: optionsFor(kind),
    foot: isWrite ? 'chat.confirm_foot_write' : 'chat.confirm_foot_action',
  };
}

function saveAsNewPath(path: string): string {
  const { folder, name } = split(path);
  const dot = name.lastIndexOf('.');
  const renamed = dot > 0 ? `${name.slice(0, dot)}（2）${name.slice(dot)}` : `${name}（2）`;
  return folder === '' ? renamed : `${folder}/${renamed}`;
}

const append_instead_reason =
  'The user saw the confirmation card and does not want the file overwritten; they want only the new part appended. Call quor.vault.append again with only the new section as content.';
const not_yet_reason = 'Keep the generated text in the conversation for the user; nothing was written.';
const cancel_reason = 'The user cancelled this operation. Do not retry it and do not switch to another capability to do the same.';

export interface CardResolution {
  readonly decision: Decision;
  readonly approval: Approval | null;
}

/** The loop input of the user's choice, and the approval to record for an approving one. */
export function resolveCardChoice(
  card: ConfirmationCard,
  confirmation: Confirmation,
  choice: CardChoice,
  run: { run_id: string; step_n: number },
): CardResolution {
  if (choice === 'approve' || choice === 'save_as_new') {
    let effective: Record<string, unknown> = { ...confirmation.arguments };
    if (choice === 'save_as_new') effective = { ...effective, path: saveAsNewPath(text(effective.path)), operation: 'create_new', expected_revision: null };
    const context = isRecord(effective.vault_context) ? effective.vault_context : null;
    if (
      (card.kind === 'move' || card.kind === 'rename') &&
      effective.reference_policy === 'leave_unchanged' &&
      context?.reference_check_complete === true &&
      typeof context.known_reference_count === 'number' &&
      context.known_reference_count > 0
    ) {
      effective = { ...effective, vault_context: { ...context, leave_unchanged_authorized: true } };
    }
    return {
      decision: { approved: true, effective_arguments: effective },
      approval: { run_id: run.run_id, step_n: run.step_n, call_id: confirmation.call_id, arguments_fingerprint: argumentsFingerprint(effective) },
    };
  }
  if (choice === 'decline_use_append') return { decision: { approved: false, resolution: 'replan', reason: append_instead_reason }, approval: null };
  const notYet = card.options.some((entry) => entry.decision === 'decline' && entry.label === 'chat.confirm_opt_no');
  return notYet
    ? { decision: { approved: false, resolution: 'present_content', reason: not_yet_reason }, approval: null }
    : { decision: { approved: false, resolution: 'cancel', reason: cancel_reason }, approval: null };
}

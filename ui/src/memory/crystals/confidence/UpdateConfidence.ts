// A crystal's confidence and the other front-matter rewrites of crystal notes (domains, archive,
// restore). Confidence starts where the crystal was born and rises by signals: the user endorses
// it, or the assistant records that it proved useful in a conversation. Each signal type adds
// its gains in order (at most five count) up to a cap, 0.85 while only endorsements are logged
// and 0.95 once a proven signal is; confidence never falls through an update.
//
// Every rewrite goes through the canonical validator first: the complete new note text is
// submitted and written only when the gate accepts exactly that text. Confidence updates of one
// note through one adapter run one after another, so two quick endorsements never read the same
// old value; the other rewrites are not queued.

import { createChain, frontMatterRecordForRewrite, splitFrontMatter } from '../../../shell';
import type { CrystalGate } from '../../crystalGate';
import { renderNote } from '../../crystallize/ShellCoreAdapter';

export const ENDORSE_GAIN: readonly number[] = [0.15, 0.1, 0.06, 0.03, 0.01];
export const PROVEN_GAIN: readonly number[] = [0.05, 0.04, 0.03, 0.02, 0.01];
export const ENDORSE_CAP = 0.85;
export const PROVEN_CAP = 0.95;
export const MAX_SIGNALS_PER_TYPE = 5;

export const confidence_log_key = 'quor:confidence_log';

export type SignalType = 'endorse' | 'proven';
export type SignalSource = 'detail' | 'inbox' | 'topology' | 'chat';
export type ConfidenceBand = 'born' | 'endorsed' | 'earned';

export interface ConfidenceSignal {
  readonly type: SignalType;
  readonly at: string;
  readonly from: SignalSource;
  readonly ref?: string;
  /** Only on the first signal ever: the confidence before any signal. */
  readonly birth?: number;
}

export interface ConfidenceUpdate {
  readonly status: 'updated' | 'noop';
  readonly reason?: 'duplicate_ref' | 'cap_reached';
  readonly from: number;
  readonly to: number;
  readonly band: ConfidenceBand;
  readonly log: readonly ConfidenceSignal[];
}

/** What the module reads and writes notes through: vault-relative paths. */
export interface ConfidenceFiles {
  read(path: string): Promise<string>;
  modify(path: string, text: string): Promise<void>;
}

export const validator_missing = 'Confidence validator is not configured';
export const proven_needs_ref = 'A proven signal requires from=chat and a stable ref';
export const invalid_confidence = 'Invalid crystal confidence: ';
export const gate_refused = 'Canonical crystal validation rejected write: ';

const signal_types: ReadonlySet<string> = new Set(['endorse', 'proven']);
const signal_sources: ReadonlySet<string> = new Set(['detail', 'inbox', 'topology', 'chat']);

let gate: CrystalGate | null = null;

/** Installs the gate every rewrite passes (null removes it). */
export function configureConfidenceValidator(next: CrystalGate | null): void {
  gate = next;
}

/** Two decimal places, halves upward, past the representation error of the sum. */
export function rounded(value: number): number {
  return Math.round((value + Number.EPSILON) * 100) / 100;
}

const countOf = (log: readonly ConfidenceSignal[], type: SignalType) => log.filter((signal) => signal.type === type).length;

export function gainSum(log: readonly ConfidenceSignal[], type: SignalType): number {
  const table = type === 'endorse' ? ENDORSE_GAIN : PROVEN_GAIN;
  return table.slice(0, Math.min(MAX_SIGNALS_PER_TYPE, countOf(log, type))).reduce((sum, gain) => sum + gain, 0);
}

export function birthBaseline(current: number, log: readonly ConfidenceSignal[]): number {
  const born = log.find((signal) => signal.birth !== undefined)?.birth;
  if (born !== undefined) return born;
  if (log.length === 0) return current;
  return rounded(current - gainSum(log, 'endorse') - gainSum(log, 'proven'));
}

export function calculateConfidence(baseline: number, log: readonly ConfidenceSignal[]): number {
  const cap = log.some((signal) => signal.type === 'proven') ? PROVEN_CAP : ENDORSE_CAP;
  return rounded(Math.min(cap, baseline + gainSum(log, 'endorse') + gainSum(log, 'proven')));
}

export function confidenceBand(log: readonly ConfidenceSignal[]): ConfidenceBand {
  if (log.length === 0) return 'born';
  return log.some((signal) => signal.type === 'proven') ? 'earned' : 'endorsed';
}

/** The log's valid signals, each rebuilt in its key order; anything else is dropped. */
export function normalizeConfidenceLog(raw: unknown): ConfidenceSignal[] {
  if (!Array.isArray(raw)) return [];
  const kept: ConfidenceSignal[] = [];
  for (const item of raw) {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) continue;
    const entry = item as Record<string, unknown>;
    const at = entry.at instanceof Date && !Number.isNaN(entry.at.getTime()) ? entry.at.toISOString() : entry.at;
    if (typeof entry.type !== 'string' || !signal_types.has(entry.type)) continue;
    if (typeof at !== 'string' || at.trim() === '') continue;
    if (typeof entry.from !== 'string' || !signal_sources.has(entry.from)) continue;
    if (entry.ref !== undefined && typeof entry.ref !== 'string') continue;
    if (entry.birth !== undefined && !isValidConfidence(entry.birth)) continue;
    kept.push({
      type: entry.type as SignalType,
      at,
      from: entry.from as SignalSource,
      ...(typeof entry.ref === 'string' ? { ref: entry.ref } : {}),
      ...(typeof entry.birth === 'number' ? { birth: entry.birth } : {}),
    });
  }
  return kept;
}

function isValidConfidence(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 1;
}

function checkedConfidence(value: unknown): number {
  if (!isValidConfidence(value)) throw new Error(`${invalid_confidence}${String(value)}`);
  return value;
}

/** The confidence one more signal of `type` would give. */
export function previewConfidenceUpdate(current: unknown, log: readonly ConfidenceSignal[], type: SignalType): number {
  const value = checkedConfidence(current);
  const signal: ConfidenceSignal = { type, at: new Date(0).toISOString(), from: type === 'proven' ? 'chat' : 'detail' };
  return calculateConfidence(birthBaseline(value, log), [...log, signal]);
}

interface ParsedNote {
  readonly data: Record<string, unknown>;
  readonly body: string;
}

async function readNote(files: ConfidenceFiles, path: string): Promise<ParsedNote> {
  const { block, body } = splitFrontMatter(await files.read(path));
  return { data: { ...frontMatterRecordForRewrite(block) }, body };
}

function requireGate(): CrystalGate {
  if (gate === null) throw new Error(validator_missing);
  return gate;
}

/** Submits the new text to the gate and writes it only when the gate accepts that exact text. */
async function gatedWrite(files: ConfidenceFiles, path: string, validator: CrystalGate, note: ParsedNote): Promise<void> {
  const text = renderNote(note.data, note.body);
  const verdict = await validator(text);
  if (!verdict.ok) throw new Error(`${gate_refused}${verdict.error || 'unknown error'}`);
  await files.modify(path, text);
}

export async function readConfidenceState(
  files: ConfidenceFiles,
  path: string,
): Promise<{ confidence: number; log: ConfidenceSignal[]; band: ConfidenceBand }> {
  const { data } = await readNote(files, path);
  const confidence = checkedConfidence(data.confidence);
  const log = normalizeConfidenceLog(data[confidence_log_key]);
  return { confidence, log, band: confidenceBand(log) };
}

// One chain per adapter and note; a note's chain is kept for the adapter's life (a few bytes).
const chains = new WeakMap<ConfidenceFiles, Map<string, ReturnType<typeof createChain>>>();

function serialised<T>(files: ConfidenceFiles, path: string, work: () => Promise<T>): Promise<T> {
  let perNote = chains.get(files);
  if (!perNote) {
    perNote = new Map();
    chains.set(files, perNote);
  }
  let chain = perNote.get(path);
  if (!chain) {
    chain = createChain();
    perNote.set(path, chain);
  }
  return chain(work);
}

export function updateConfidence(
  files: ConfidenceFiles,
  path: string,
  type: SignalType,
  options: { from: SignalSource; ref?: string },
): Promise<ConfidenceUpdate> {
  return serialised(files, path, async () => {
    const validator = requireGate();
    if (type === 'proven' && (options.from !== 'chat' || !options.ref)) throw new Error(proven_needs_ref);
    const note = await readNote(files, path);
    const current = checkedConfidence(note.data.confidence);
    const log = normalizeConfidenceLog(note.data[confidence_log_key]);
    const noop = (reason: 'duplicate_ref' | 'cap_reached'): ConfidenceUpdate => ({
      status: 'noop',
      reason,
      from: current,
      to: current,
      band: confidenceBand(log),
      log,
    });

    if (type === 'proven' && log.some((signal) => signal.ref === options.ref)) return noop('duplicate_ref');
    const cap = type === 'endorse' && !log.some((signal) => signal.type === 'proven') ? ENDORSE_CAP : PROVEN_CAP;
    if (countOf(log, type) >= MAX_SIGNALS_PER_TYPE || current >= cap) return noop('cap_reached');

    const baseline = birthBaseline(current, log);
    const now = new Date().toISOString();
    const signal: ConfidenceSignal = {
      type,
      at: now,
      from: options.from,
      ...(options.ref ? { ref: options.ref } : {}),
      ...(log.length === 0 ? { birth: baseline } : {}),
    };
    const nextLog = [...log, signal];
    const next = calculateConfidence(baseline, nextLog);
    if (next < current) throw new Error(`Confidence update refused: it would lower the confidence from ${current} to ${next}`);

    note.data.confidence = next;
    note.data.updated_at = now;
    note.data[confidence_log_key] = nextLog.map((entry) => ({ ...entry }));
    await gatedWrite(files, path, validator, note);
    return { status: 'updated', from: current, to: next, band: confidenceBand(nextLog), log: nextLog };
  });
}

/** Reads the note, lets `change` set its fields, stamps `updated_at`, and writes it through the gate. */
async function rewriteNote<T>(files: ConfidenceFiles, path: string, change: (data: Record<string, unknown>) => T): Promise<T> {
  const validator = requireGate();
  const note = await readNote(files, path);
  const result = change(note.data);
  note.data.updated_at = new Date().toISOString();
  await gatedWrite(files, path, validator, note);
  return result;
}

/** The note's domains become the distinct non-empty trimmed names, in order. */
export function setCrystalDomain(files: ConfidenceFiles, path: string, domains: readonly string[]): Promise<{ domain: string[] }> {
  const domain = [...new Set(domains.map((name) => name.trim()).filter((name) => name !== ''))];
  return rewriteNote(files, path, (data) => {
    data.domain = domain;
    return { domain };
  });
}

/** Back from the archive: "crystallized" for a crystal, "raw" for any other kind. */
export function restoreCrystal(files: ConfidenceFiles, path: string): Promise<{ status: string }> {
  return rewriteNote(files, path, (data) => {
    const status = data.type === 'crystal' ? 'crystallized' : 'raw';
    data.status = status;
    return { status };
  });
}

export function archiveCrystal(files: ConfidenceFiles, path: string): Promise<{ confidence: number }> {
  return rewriteNote(files, path, (data) => {
    const confidence = checkedConfidence(data.confidence);
    data.status = 'archived';
    return { confidence };
  });
}

// The vertical's clients of the persona and legacy-claim commands, bound to one vault path and
// the vault id the caller believes it has; the core proves that id on every call. Answers are
// outside input: a list, record or observation that is not exactly what the command promises
// counts as the session's own io or read failure, and so does an error text the core never uses.

import { invoke } from '../../shell';
import { isValidPersonaName } from './personaName';

export const RESOURCE_ERRORS = [
  'vault-context-stale',
  'invalid-persona-name',
  'persona-missing',
  'permission-denied',
  'persona-name-collision',
  'resource-root-invalid',
  'resource-symlink-forbidden',
  'resource-non-regular',
  'resource-changed',
  'resource-read-failed',
  'resource-write-failed',
  'resource-remove-failed',
  'resource-io-failed',
] as const;
const retryable_resource_errors: ReadonlySet<string> = new Set([
  'resource-read-failed',
  'resource-write-failed',
  'resource-remove-failed',
  'resource-io-failed',
  'resource-changed',
]);

export const CLAIM_ERRORS = ['legacy-claim-malformed', 'legacy-claim-unreadable', 'legacy-claim-lock-failed', 'legacy-claim-io-failed'] as const;
const retryable_claim_errors: ReadonlySet<string> = new Set(['legacy-claim-lock-failed', 'legacy-claim-io-failed']);

export type SessionFailure = { readonly ok: false; readonly error: string; readonly retryable: boolean };
export type SessionAnswer<T> = { readonly ok: true; readonly value: T } | SessionFailure;
export type SessionDone = { readonly ok: true } | SessionFailure;

export interface PersonaVaultResourceSession {
  readonly vaultId: string;
  list(): Promise<SessionAnswer<readonly string[]>>;
  read(name: string): Promise<SessionAnswer<{ readonly name: string; readonly content: string }>>;
  createExclusive(name: string, content: string): Promise<SessionDone>;
  writeExisting(name: string, content: string): Promise<SessionDone>;
  removeExisting(name: string): Promise<SessionDone>;
}

export type ClaimObservation = 'missing' | 'created-self' | 'existing-self' | 'existing-other';

export interface MemoryPersonaNativeClaimSession {
  inspect(): Promise<{ readonly ok: true; readonly observation: 'missing' | 'existing-self' | 'existing-other' } | SessionFailure>;
  claim(): Promise<{ readonly ok: true; readonly observation: 'created-self' | 'existing-self' | 'existing-other' } | SessionFailure>;
}

export interface PersonaSession {
  readonly vaultId: string;
  readonly resources: PersonaVaultResourceSession;
  readonly legacyClaim: MemoryPersonaNativeClaimSession;
}

const known = (codes: readonly string[], error: unknown, fallback: string): string => (codes.includes(error as string) ? (error as string) : fallback);

const resourceFailure = (error: string): SessionFailure => Object.freeze({ ok: false, error, retryable: retryable_resource_errors.has(error) });

/** Runs one persona command; a rejection keeps only the core's own codes. */
async function callResource(run: () => Promise<unknown>): Promise<{ ok: true; answer: unknown } | SessionFailure> {
  try {
    return { ok: true, answer: await run() };
  } catch (error) {
    return resourceFailure(known(RESOURCE_ERRORS, error, 'resource-io-failed'));
  }
}

const isPlainRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) && Object.getPrototypeOf(value) === Object.prototype;

const hasExactly = (record: Record<string, unknown>, keys: readonly string[]) => {
  const own = Object.keys(record);
  return own.length === keys.length && keys.every((key) => own.includes(key));
};

const done: SessionDone = Object.freeze({ ok: true });

export function createPersonaVaultResourceSession(vaultPath: string, vaultId: string): PersonaVaultResourceSession {
  const target = { vaultPath, expectedVaultId: vaultId };
  const mutation = async (name: string, run: () => Promise<unknown>, content?: unknown): Promise<SessionDone> => {
    if (!isValidPersonaName(name) || (content !== undefined && typeof content !== 'string')) return resourceFailure('invalid-persona-name');
    const called = await callResource(run);
    return called.ok ? done : called;
  };
  return Object.freeze({
    vaultId,
    async list() {
      const called = await callResource(() => invoke('settings_persona_list', target));
      if (!called.ok) return called;
      const names = called.answer;
      if (!Array.isArray(names) || !names.every((name) => isValidPersonaName(name))) return resourceFailure('resource-io-failed');
      return Object.freeze({ ok: true as const, value: Object.freeze([...(names as string[])]) });
    },
    async read(name: string) {
      if (!isValidPersonaName(name)) return resourceFailure('invalid-persona-name');
      const called = await callResource(() => invoke('settings_persona_read', { ...target, name }));
      if (!called.ok) return called;
      const record = called.answer;
      if (!isPlainRecord(record) || !hasExactly(record, ['name', 'content']) || record.name !== name || typeof record.content !== 'string') {
        return resourceFailure('resource-read-failed');
      }
      return Object.freeze({ ok: true as const, value: Object.freeze({ name, content: record.content }) });
    },
    createExclusive: (name: string, content: string) =>
      mutation(name, () => invoke('settings_persona_create_exclusive', { ...target, name, content }), content ?? null),
    writeExisting: (name: string, content: string) =>
      mutation(name, () => invoke('settings_persona_write_existing', { ...target, name, content }), content ?? null),
    removeExisting: (name: string) => mutation(name, () => invoke('settings_persona_remove_existing', { ...target, name })),
  });
}

export function createMemoryPersonaNativeClaimSession(vaultPath: string, vaultId: string): MemoryPersonaNativeClaimSession {
  const target = { vaultPath, expectedVaultId: vaultId };
  const observe = async <O extends ClaimObservation>(run: () => Promise<unknown>, allowed: readonly O[]) => {
    let answer: unknown;
    try {
      answer = await run();
    } catch (error) {
      const code = known(CLAIM_ERRORS, error, 'legacy-claim-io-failed');
      return Object.freeze({ ok: false as const, error: code, retryable: retryable_claim_errors.has(code) });
    }
    if (!isPlainRecord(answer) || !hasExactly(answer, ['observation']) || !(allowed as readonly unknown[]).includes(answer.observation)) {
      return Object.freeze({ ok: false as const, error: 'legacy-claim-io-failed', retryable: true });
    }
    return Object.freeze({ ok: true as const, observation: answer.observation as O });
  };
  return Object.freeze({
    inspect: () => observe(() => invoke('settings_inspect_memory_persona_legacy_claim', target), ['missing', 'existing-self', 'existing-other'] as const),
    claim: () => observe(() => invoke('settings_claim_memory_persona_legacy', target), ['created-self', 'existing-self', 'existing-other'] as const),
  });
}

export function createPersonaSession(vaultPath: string, vaultId: string): PersonaSession {
  return Object.freeze({
    vaultId,
    resources: createPersonaVaultResourceSession(vaultPath, vaultId),
    legacyClaim: createMemoryPersonaNativeClaimSession(vaultPath, vaultId),
  });
}

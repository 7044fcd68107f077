// The once-per-vault adoption of the memory mode and the active persona into typed records. Two
// markers per vault record that the adoption ran; the device-wide legacy claim decides whether
// this vault may inherit the legacy global values (only the first vault to claim does). A marker
// pair or a typed record that disagrees with the other is never repaired here: the promotion
// keeps failing with the same code, so nothing silently overwrites what a user chose.

import {
  createSettingsValueEnvelope,
  settingsDocumentValueKey,
  decodeSettingsValueEnvelope,
  type SettingsContext,
  type SettingsDocument,
  type SettingsMutation,
  type SettingValue,
} from '../typed';
import { isValidPersonaName } from './personaName';
import {
  DEFAULT_PERSONA_CONTENT,
  DEFAULT_PERSONA_NAME,
  MEMORY_PERSONA_CLAIM_RECORD,
  MEMORY_RETRIEVAL_DEFINITION,
  PERSONA_ACTIVE_DEFINITION,
  adopted_marker,
  bundleOf,
  claim_established,
  isMemoryRetrievalMode,
  memoryMarkerKey,
  personaMarkerKey,
  readMarkerState,
  type MemoryPersonaBundle,
  type MemoryRetrievalMode,
} from './definitions';
import type { PersonaSession, PersonaVaultResourceSession, SessionFailure } from './sessions';

export type MemoryPersonaPromotionCode =
  | 'vault-context-stale'
  | 'vault-context-unbound'
  | 'adoption-marker-inconsistent'
  | 'adoption-claim-inconsistent'
  | 'adoption-canonical-inconsistent'
  | 'adoption-failed'
  | 'permission-denied'
  | 'resource-unavailable';

export class MemoryPersonaPromotionError extends Error {
  constructor(
    readonly code: MemoryPersonaPromotionCode,
    readonly retryable = false,
  ) {
    super(`Memory and persona promotion failed: ${code}`);
    this.name = 'MemoryPersonaPromotionError';
  }
}

const fromSession = (failure: SessionFailure) =>
  new MemoryPersonaPromotionError(failure.error === 'permission-denied' ? 'permission-denied' : 'resource-unavailable', failure.retryable);

type Decoded<T> = { readonly state: 'missing' } | { readonly state: 'invalid' } | { readonly state: 'valid'; readonly value: T };

function decodeTyped<T>(raw: unknown, accepts: (value: SettingValue) => value is T & SettingValue): Decoded<T> {
  if (raw === undefined) return { state: 'missing' };
  const envelope = decodeSettingsValueEnvelope(raw);
  return envelope && accepts(envelope.value) ? { state: 'valid', value: envelope.value } : { state: 'invalid' };
}

/** The persona's text; undefined when its file is missing. Other failures throw. */
export async function readPersona(resources: PersonaVaultResourceSession, name: string): Promise<{ name: string; content: string } | undefined> {
  const read = await resources.read(name);
  if (read.ok) return { name: read.value.name, content: read.value.content };
  if (read.error === 'persona-missing') return undefined;
  throw fromSession(read);
}

const byNfc = (a: string, b: string) => {
  const x = a.normalize('NFC');
  const y = b.normalize('NFC');
  return x < y ? -1 : x > y ? 1 : 0;
};

/** "The Architect" when listed, else the first name; an empty folder gets "The Architect" created. */
async function fallbackPersona(resources: PersonaVaultResourceSession): Promise<{ name: string; content: string }> {
  const listed = await resources.list();
  if (!listed.ok) throw fromSession(listed);
  const names = [...listed.value].sort(byNfc);
  const name = names.includes(DEFAULT_PERSONA_NAME) ? DEFAULT_PERSONA_NAME : names[0];
  if (name === undefined) {
    const created = await resources.createExclusive(DEFAULT_PERSONA_NAME, DEFAULT_PERSONA_CONTENT);
    if (!created.ok && created.error !== 'persona-name-collision') throw fromSession(created);
  }
  const chosen = await resources.read(name ?? DEFAULT_PERSONA_NAME).catch(() => undefined);
  if (!chosen?.ok) throw new MemoryPersonaPromotionError('resource-unavailable', true);
  return { name: chosen.value.name, content: chosen.value.content };
}

export async function promoteMemoryPersonaVault(input: {
  readonly document: SettingsDocument;
  readonly context: SettingsContext;
  readonly session: PersonaSession;
}): Promise<MemoryPersonaBundle> {
  const { document, context, session } = input;
  const vaultId = context.vaultId;
  if (!vaultId || vaultId !== session.vaultId || session.resources.vaultId !== vaultId) throw new MemoryPersonaPromotionError('vault-context-stale');
  const modeKey = settingsDocumentValueKey(MEMORY_RETRIEVAL_DEFINITION, context);
  const personaKey = settingsDocumentValueKey(PERSONA_ACTIVE_DEFINITION, context);
  if (modeKey === undefined || personaKey === undefined) throw new MemoryPersonaPromotionError('vault-context-unbound');

  const memoryMarker = readMarkerState(await document.get(memoryMarkerKey(vaultId)));
  const personaMarker = readMarkerState(await document.get(personaMarkerKey(vaultId)));
  if (memoryMarker === 'invalid' || personaMarker === 'invalid' || memoryMarker !== personaMarker) {
    throw new MemoryPersonaPromotionError('adoption-marker-inconsistent');
  }
  const mode = decodeTyped<MemoryRetrievalMode>(await document.get(modeKey), (value): value is MemoryRetrievalMode => isMemoryRetrievalMode(value));
  const persona = decodeTyped<string>(await document.get(personaKey), (value): value is string => isValidPersonaName(value));

  if (memoryMarker === 'valid') {
    const inspected = await session.legacyClaim.inspect();
    if (!inspected.ok) throw new MemoryPersonaPromotionError('adoption-failed', inspected.retryable);
    if (inspected.observation === 'missing') throw new MemoryPersonaPromotionError('adoption-claim-inconsistent');
    if (mode.state !== 'valid' || persona.state !== 'valid') throw new MemoryPersonaPromotionError('adoption-canonical-inconsistent');
    const read = await readPersona(session.resources, persona.value);
    if (!read) throw new MemoryPersonaPromotionError('adoption-canonical-inconsistent');
    return bundleOf(mode.value, read.name, read.content, 'ready');
  }

  if (mode.state === 'invalid' || persona.state === 'invalid') throw new MemoryPersonaPromotionError('adoption-canonical-inconsistent');
  const claimed = await session.legacyClaim.claim();
  if (!claimed.ok) throw new MemoryPersonaPromotionError('adoption-failed', claimed.retryable);
  const inherits = claimed.observation !== 'existing-other';

  let chosenMode: MemoryRetrievalMode = 'smart';
  if (mode.state === 'valid') chosenMode = mode.value;
  else if (inherits) {
    const legacy = await document.get('memoryMode');
    if (isMemoryRetrievalMode(legacy)) chosenMode = legacy;
  }

  let chosen = persona.state === 'valid' ? await readPersona(session.resources, persona.value) : undefined;
  if (!chosen && inherits) {
    try {
      const legacy = await document.get('activePrompt');
      if (isValidPersonaName(legacy)) chosen = await readPersona(session.resources, legacy);
    } catch {
      // an inherited name that does not read only loses the inheritance
    }
  }
  chosen ??= await fallbackPersona(session.resources);

  const mutations: SettingsMutation[] = [];
  const record = (value: SettingValue) => createSettingsValueEnvelope(value) as unknown as SettingValue;
  if (mode.state !== 'valid') mutations.push({ type: 'set', key: modeKey, value: record(chosenMode) });
  if (persona.state !== 'valid' || persona.value !== chosen.name) mutations.push({ type: 'set', key: personaKey, value: record(chosen.name) });
  mutations.push(
    { type: 'set', key: memoryMarkerKey(vaultId), value: adopted_marker },
    { type: 'set', key: personaMarkerKey(vaultId), value: adopted_marker },
    { type: 'set', key: MEMORY_PERSONA_CLAIM_RECORD, value: claim_established },
  );
  try {
    await document.commit(mutations);
  } catch {
    throw new MemoryPersonaPromotionError('adoption-failed', true);
  }
  return bundleOf(chosenMode, chosen.name, chosen.content, 'ready');
}

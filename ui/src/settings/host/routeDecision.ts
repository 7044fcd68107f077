// The host's snapshot and the pure decisions over it: how a durable read authority is
// classified from a marker and a typed record, and which road a change takes. Only snapshots
// made by `createHostSnapshot` are accepted, so a hand-made record can never steer a write.

export const SETTINGS_DOMAIN_IDS = ['appearance-theme', 'editor-typography', 'editor-ios-title-sync', 'memory-retrieval', 'persona'] as const;
export type SettingsDomainId = (typeof SETTINGS_DOMAIN_IDS)[number];

export const settings_domain_targets = {
  'appearance-theme': ['appearance-theme-mode'],
  'editor-typography': ['editor-font-size', 'editor-line-height', 'editor-spell-check'],
  'editor-ios-title-sync': ['editor-ios-title-sync-mode'],
  'memory-retrieval': ['memory-retrieval-mode'],
  persona: ['persona-active', 'persona-resource'],
} as const satisfies Record<SettingsDomainId, readonly string[]>;

export type SettingsCommandTarget = (typeof settings_domain_targets)[SettingsDomainId][number];
export const settings_command_targets = Object.values(settings_domain_targets).flat() as SettingsCommandTarget[];

export type HostLifecycle = 'inactive' | 'bootstrapping' | 'ready' | 'failed' | 'closed';
export type DurableReadAuthority = 'unknown' | 'legacy-readable' | 'canonical-value' | 'canonical-deletion' | 'invalid';
export type MarkerObservation = 'absent' | 'valid' | 'invalid' | 'unreadable';
export type RecordObservation = 'absent' | 'valid-value' | 'valid-deletion' | 'corrupt' | 'unreadable';
export type CommandPhase = 'initial' | 'after-shared-start' | 'after-authority-resolution';

export interface DomainState {
  readonly controller: 'absent' | 'present';
  readonly participation: 'not-participating' | 'participating';
}

export interface SettingsDomainHostSnapshot {
  readonly lifecycle: HostLifecycle;
  readonly domains: Readonly<Record<SettingsDomainId, DomainState>>;
  readonly authorities: Readonly<Record<SettingsCommandTarget, DurableReadAuthority>>;
}

const made = new WeakSet<object>();

export function createHostSnapshot(
  lifecycle: HostLifecycle,
  domains: Partial<Record<SettingsDomainId, DomainState>> = {},
  authorities: Partial<Record<SettingsCommandTarget, DurableReadAuthority>> = {},
): SettingsDomainHostSnapshot {
  const idle: DomainState = Object.freeze({ controller: 'absent', participation: 'not-participating' });
  const snapshot = Object.freeze({
    lifecycle,
    domains: Object.freeze(Object.fromEntries(SETTINGS_DOMAIN_IDS.map((id) => [id, Object.freeze({ ...(domains[id] ?? idle) })]))),
    authorities: Object.freeze(Object.fromEntries(settings_command_targets.map((target) => [target, authorities[target] ?? 'unknown']))),
  }) as SettingsDomainHostSnapshot;
  made.add(snapshot);
  return snapshot;
}

export function classifySettingsDurableReadAuthority(input: { marker: unknown; canonical: unknown }): DurableReadAuthority {
  const markers: readonly unknown[] = ['absent', 'valid', 'invalid', 'unreadable'];
  const records: readonly unknown[] = ['absent', 'valid-value', 'valid-deletion', 'corrupt', 'unreadable'];
  if (typeof input !== 'object' || input === null || !markers.includes(input.marker) || !records.includes(input.canonical)) return 'invalid';
  if (input.marker === 'invalid' || input.canonical === 'corrupt') return 'invalid';
  if (input.canonical === 'valid-value') return 'canonical-value';
  if (input.canonical === 'valid-deletion') return 'canonical-deletion';
  if (input.canonical === 'unreadable') return 'unknown';
  return input.marker === 'unreadable' ? 'unknown' : 'legacy-readable';
}

function keepsLifecycleRule(snapshot: SettingsDomainHostSnapshot): boolean {
  const states = Object.values(snapshot.domains);
  const anyParticipating = states.some((state) => state.participation === 'participating');
  const anyPresent = states.some((state) => state.controller === 'present');
  switch (snapshot.lifecycle) {
    case 'inactive':
    case 'failed':
      return !anyPresent && !anyParticipating;
    case 'bootstrapping':
      return !anyPresent && anyParticipating;
    case 'ready':
      return (
        anyPresent &&
        !anyParticipating &&
        SETTINGS_DOMAIN_IDS.every(
          (id) =>
            snapshot.domains[id].controller === 'absent' ||
            settings_domain_targets[id].every((target) => !['unknown', 'invalid'].includes(snapshot.authorities[target])),
        )
      );
    case 'closed':
      return true;
  }
}

export type RouteDecision =
  | { readonly ok: true; readonly route: 'controller' | 'plain-legacy' | 'safe-compatibility' | 'await-shared-start' | 'resolve-authority' }
  | { readonly ok: false; readonly error: string };

export function decideSettingsDomainCommandRoute(input: {
  snapshot: SettingsDomainHostSnapshot;
  domain: string;
  target: string;
  phase: string;
}): RouteDecision {
  const { snapshot, domain, target, phase } = input;
  const fail = (error: string): RouteDecision => ({ ok: false, error });
  if (typeof snapshot !== 'object' || snapshot === null || !made.has(snapshot)) return fail('invalid-state-combination');
  if (snapshot.lifecycle === 'closed') return fail('host-closed');
  if (!(SETTINGS_DOMAIN_IDS as readonly string[]).includes(domain)) return fail('invalid-domain');
  const targets: readonly string[] = settings_domain_targets[domain as SettingsDomainId];
  if (!targets.includes(target)) return fail('invalid-target');
  if (!['initial', 'after-shared-start', 'after-authority-resolution'].includes(phase) || !keepsLifecycleRule(snapshot)) {
    return fail('invalid-state-combination');
  }
  const state = snapshot.domains[domain as SettingsDomainId];
  if (state.controller === 'present') return { ok: true, route: 'controller' };
  if (state.participation === 'participating') return phase === 'initial' ? { ok: true, route: 'await-shared-start' } : fail('invalid-state-combination');
  switch (snapshot.authorities[target as SettingsCommandTarget]) {
    case 'canonical-value':
    case 'canonical-deletion':
      return { ok: true, route: 'safe-compatibility' };
    case 'legacy-readable':
      return { ok: true, route: 'plain-legacy' };
    case 'unknown':
      return phase === 'after-authority-resolution' ? fail('authority-unavailable') : { ok: true, route: 'resolve-authority' };
    default:
      return fail('invalid-authority');
  }
}

/** The typography command target of each record field. */
export const typography_targets = {
  editorFontSize: 'editor-font-size',
  editorLineHeight: 'editor-line-height',
  editorSpellCheck: 'editor-spell-check',
} as const satisfies Record<'editorFontSize' | 'editorLineHeight' | 'editorSpellCheck', SettingsCommandTarget>;

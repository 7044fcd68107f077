// Whether a create view may start a run: every call to the remote service needs the user's key,
// and the pulled foundry manifest must offer "image.generate" with its version.

import type { FoundryManifest } from '../../embedding';

export type FacetGenerationCapability =
  | { available: true; contractVersion: '0.1'; capabilityVersion: string }
  | { available: false; state: 'checking'; reason: 'generation_preflight_required' }
  | { available: false; state: 'unavailable'; reason: 'api_key_required' | 'capability_unavailable' | 'preflight_failed' };

export interface FacetGenerationPreflight {
  phase: 'editing' | 'capability_checking';
  capability: FacetGenerationCapability;
}

export const facet_preflight_pending: FacetGenerationPreflight = {
  phase: 'capability_checking',
  capability: { available: false, state: 'checking', reason: 'generation_preflight_required' },
};

/**
 * The capability as the manifest shows it now. An unavailable capability still opens the editor,
 * where the reason is shown and nothing can be submitted; a manifest not pulled yet keeps the
 * view checking.
 */
export function facetGenerationPreflight(
  apiKey: string | null | undefined,
  manifest: Pick<FoundryManifest, 'capabilities' | 'status'>,
): FacetGenerationPreflight {
  const unavailable = (reason: 'api_key_required' | 'capability_unavailable' | 'preflight_failed'): FacetGenerationPreflight => ({
    phase: 'editing',
    capability: { available: false, state: 'unavailable', reason },
  });
  if (!apiKey || apiKey.trim() === '') return unavailable('api_key_required');
  if (manifest.status === 'error') return unavailable('preflight_failed');
  const descriptor = manifest.capabilities.find((capability) => capability.id === 'image.generate');
  if (descriptor) {
    const version = typeof descriptor.version === 'string' && descriptor.version.trim() !== '' ? descriptor.version : null;
    if (version === null) return unavailable('preflight_failed');
    return { phase: 'editing', capability: { available: true, contractVersion: '0.1', capabilityVersion: version } };
  }
  if (manifest.status === 'ok') return unavailable('capability_unavailable');
  return facet_preflight_pending;
}

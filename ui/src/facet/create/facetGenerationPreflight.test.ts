import { describe, expect, it } from 'vitest';
import { facetGenerationPreflight } from '.';

const descriptor = { id: 'image.generate', version: '1.0.0' };

describe('generation preflight', () => {
  it.each([
    ['a key and the descriptor', 'key', [descriptor], 'ok', { available: true, contractVersion: '0.1', capabilityVersion: '1.0.0' }],
    ['no key', ' ', [descriptor], 'ok', { available: false, reason: 'api_key_required' }],
    ['a manifest without it', 'key', [{ id: 'quor.vault.read' }], 'ok', { available: false, reason: 'capability_unavailable' }],
    ['a failed pull', 'key', [], 'error', { available: false, reason: 'preflight_failed' }],
    ['a descriptor without version', 'key', [{ id: 'image.generate' }], 'ok', { available: false, reason: 'preflight_failed' }],
    ['a pull under way', 'key', [], 'pulling', { available: false, state: 'checking', reason: 'generation_preflight_required' }],
  ] as const)('%s', (_name, key, capabilities, status, capability) => {
    const answer = facetGenerationPreflight(key, { capabilities: [...capabilities], status });
    expect(answer.capability).toMatchObject(capability);
    expect(answer.phase).toBe(status === 'pulling' ? 'capability_checking' : 'editing');
  });
});

import { describe, expect, it } from 'vitest';
import { TEST_KEY } from '../../../../tests/support/fake-remote/server.mjs';
import { useFakeRemote } from '../task/testSupport';
import type { CapabilityDescriptor } from './capabilityTypes';
import { createRunContext } from './dispatch';
import { createServerInvoker } from './serverInvoker';

describe('the server invoker against the fake service', () => {
  const remote = useFakeRemote();
  const invoker = (namespace: 'master' | 'sanctum' = 'master') =>
    createServerInvoker({ settings: () => ({ serverUrl: remote.base, apiKey: TEST_KEY }), namespace: () => namespace, billingEventId: 'chat_meter' });
  const request = (capability_id: string, args: Record<string, unknown>) => ({
    call_id: 'c1',
    capability_id,
    arguments: args,
    run: createRunContext({ run_id: 'r', step_n: 3 }),
  });
  const descriptor = (id: string, extra: Partial<CapabilityDescriptor> = {}): CapabilityDescriptor => ({
    id,
    side_effects: 'external',
    execution_locus: 'server',
    ...extra,
  });

  it('posts the call with its run, step and namespace, and the metering ids only for synapse capabilities', async () => {
    await invoker('sanctum')(request('image.generate', { prompt: 'a fox' }), descriptor('image.generate'));
    await invoker()(request('synapse.translate_text', { text: 'hi' }), descriptor('synapse.translate_text'));
    const bodies = (await remote.control.log()).filter((entry) => entry.path === '/api/capability/invoke').map((entry) => JSON.parse(entry.body));
    expect(bodies).toEqual([
      { capability_id: 'image.generate', arguments: { prompt: 'a fox' }, run_id: 'r', step_n: 3, call_id: 'c1', vault_context: { namespace: 'sanctum' } },
      {
        capability_id: 'synapse.translate_text',
        arguments: { text: 'hi' },
        run_id: 'r',
        step_n: 3,
        call_id: 'c1',
        vault_context: { namespace: 'master' },
        billing_event_id: 'chat_meter',
        billing_step_n: 3,
      },
    ]);
  });

  it.each([
    ['a trusted host field', { prompt: 'x', user_key: 'k' }, 'trusted host fields: user_key'],
    ['an absolute path under a path key', { source: { file_path: '/home/u/a.md' } }, 'absolute path'],
    ['an absolute path in a list', { input_paths: ['ok.md', 'C:/x.md'] }, 'absolute path'],
  ])('refuses to send %s', async (_name, args, message) => {
    await expect(invoker()(request('image.generate', args), descriptor('image.generate'))).rejects.toThrow(message);
    expect((await remote.control.log()).filter((entry) => entry.path === '/api/capability/invoke')).toEqual([]);
  });

  it.each([
    ['a non-OK answer', { status: 502, body: null }, 'HTTP 502: Bad Gateway'],
    [
      'an envelope with a sixth key',
      { status: 200, body: { status: 'ok', output: null, error: null, semantic_note: null, telemetry_ref: null, cost: 1 } },
      'answer keys drifted',
    ],
  ])('fails on %s', async (_name, answer, message) => {
    await remote.control.script({ endpoints: { invoke: [answer] } });
    await expect(invoker()(request('image.generate', {}), descriptor('image.generate'))).rejects.toThrow(message);
  });

  it('gives up after the descriptor\u2019s time-out', async () => {
    await remote.control.script({ endpoints: { invoke: [{ hang: true }] } });
    await expect(invoker()(request('image.generate', {}), descriptor('image.generate', { default_timeout: 0.05 }))).rejects.toThrow(
      'Capability invoke timed out',
    );
  });
});

// The liveness probe of the core: one `test_ping` at start, logged, and shown to the user as a
// small status line so that a window whose core does not answer says so.

import { tryInvoke } from './bridge';

export type CorePing = { readonly state: 'pending' } | { readonly state: 'ok'; readonly token: string } | { readonly state: 'failed' };

export async function probeCore(): Promise<CorePing> {
  const answer = await tryInvoke('test_ping');
  if (!answer.ok) {
    console.error('[App] test_ping failed:', answer.error);
    return { state: 'failed' };
  }
  console.info('[App] test_ping:', answer.value);
  return { state: 'ok', token: String(answer.value) };
}

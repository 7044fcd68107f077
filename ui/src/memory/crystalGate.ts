// The remote canonical validator every rewrite of a crystal note passes before it is written:
// the whole new note text goes to the service, which accepts or refuses it.

export type CrystalGate = (markdown: string) => Promise<{ ok: boolean; error?: string }>;

const gate_timeout_ms = 15000;

export function buildValidateCrystalClient(serverUrl: string, apiKey: string, fetcher: typeof fetch = fetch): CrystalGate {
  return async (markdown) => {
    if (serverUrl.trim() === '' || apiKey.trim() === '') return { ok: false, error: 'Crystal validation is unavailable offline or without an API key.' };
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), gate_timeout_ms);
    try {
      const response = await fetcher(`${serverUrl.replace(/\/+$/, '')}/api/validate-crystal`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${apiKey}` },
        body: JSON.stringify({ markdown }),
        signal: abort.signal,
      });
      if (response.status === 401) return { ok: false, error: 'Crystal validation authorization failed.' };
      if (!response.ok) return { ok: false, error: `Crystal validation failed (${response.status}).` };
      // A body cut off by the time-out is a time-out, not a refusal.
      const body = (await response.json().catch((err: unknown) => {
        if (abort.signal.aborted) throw err;
        return null;
      })) as { ok?: unknown; error?: unknown } | null;
      if (body?.ok === true) return { ok: true };
      return { ok: false, error: typeof body?.error === 'string' && body.error !== '' ? body.error : 'Canonical validator rejected the crystal.' };
    } catch (err) {
      if (abort.signal.aborted) return { ok: false, error: 'Crystal validation timed out. Please check the network and try again.' };
      return { ok: false, error: err instanceof Error ? err.message : String(err) };
    } finally {
      clearTimeout(timer);
    }
  };
}

/** The gate for project stamps: without a server address or key every crystal text is refused. */
export function crystalGateFor(settings: { readonly serverUrl?: string; readonly apiKey?: string }): CrystalGate {
  if (!settings.serverUrl || !settings.apiKey) return async () => ({ ok: false, error: 'crystal gate unavailable (no settings)' });
  return buildValidateCrystalClient(settings.serverUrl, settings.apiKey);
}

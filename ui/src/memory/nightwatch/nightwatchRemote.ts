// Zidov Ovodo's three calls to the remote service: the pending results, the candidate pairs
// to judge, and the acknowledgement of a handled result. Posting and acknowledging never throw:
// a failure is "no answer", so the same pairs are offered again next time.

import { baseUrlFor, remoteHeaders, type RemoteSettings } from '../../remote';

export interface ConnectionCandidate {
  readonly aPath: string;
  readonly aTitle: string;
  readonly bPath: string;
  readonly bTitle: string;
}

export interface PendingResult {
  readonly result_id?: unknown;
  readonly created_at?: unknown;
  readonly intent_payload?: { readonly proposals?: unknown };
}

const base = (settings: RemoteSettings) => baseUrlFor(settings, 'strip_one');

/** Rejects with "NW_NO_API_KEY" without a key and "NW_FETCH_{status}" for a refused request. */
export async function fetchPendingNightwatch(settings: RemoteSettings, fetcher: typeof fetch = fetch): Promise<PendingResult[]> {
  if (!settings.apiKey) throw new Error('NW_NO_API_KEY');
  const response = await fetcher(`${base(settings)}/api/consumer-result/pending?consumer_type=nightwatch`, { headers: remoteHeaders(settings) });
  if (!response.ok) throw new Error(`NW_FETCH_${response.status}`);
  const body: unknown = await response.json();
  const results = (body as { results?: unknown } | null)?.results;
  return Array.isArray(results) ? (results.filter((r) => typeof r === 'object' && r !== null) as PendingResult[]) : [];
}

export async function postConnectionCandidates(
  settings: RemoteSettings,
  candidates: readonly ConnectionCandidate[],
  fetcher: typeof fetch = fetch,
): Promise<{ proposed: number; judged: number } | null> {
  if (candidates.length === 0 || !settings.apiKey) return null;
  try {
    const response = await fetcher(`${base(settings)}/api/nightwatch/connections`, {
      method: 'POST',
      headers: remoteHeaders(settings, { json: true }),
      body: JSON.stringify({
        candidates: candidates.map((c) => ({ a_path: c.aPath, a_title: c.aTitle, b_path: c.bPath, b_title: c.bTitle })),
        output_language: settings.outputLanguage || 'en',
      }),
    });
    if (!response.ok) return null;
    const body = (await response.json()) as { proposed?: unknown; judged?: unknown } | null;
    if (typeof body?.proposed !== 'number') return null;
    return { proposed: body.proposed, judged: typeof body.judged === 'number' ? body.judged : 0 };
  } catch {
    return null;
  }
}

export async function ackNightwatchResult(settings: RemoteSettings, resultId: string, fetcher: typeof fetch = fetch): Promise<boolean> {
  if (!settings.apiKey) return false;
  try {
    const response = await fetcher(`${base(settings)}/api/consumer-result/${encodeURIComponent(resultId)}/ack`, {
      method: 'POST',
      headers: remoteHeaders(settings),
    });
    return response.ok;
  } catch {
    return false;
  }
}

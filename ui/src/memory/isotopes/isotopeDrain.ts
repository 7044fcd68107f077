// The isotope drain: fetches the trait batches the service distilled from the user's notes,
// consolidates each into the vault and only then acknowledges it, so a batch that failed stays
// on the server for the next drain. It runs when a vault opens and again when the window comes
// back into view.

import { baseUrlFor, remoteHeaders, type RemoteSettings } from '../../remote';
import { useAppStore } from '../../shell';
import { consolidateIsotopeBatch, type DeliveredIsotope } from './isotopeConsolidate';
import { isRecord, traitFrontMatter } from './isotopeTraits';

export const drain_trigger_gap_ms = 3000;

export interface IsotopeDrainDeps {
  readonly fetch: (input: string, init?: RequestInit) => Promise<Response>;
  readonly vaultPath: () => string | null;
  readonly settings: () => RemoteSettings;
  readonly consolidate: (vaultPath: string, items: readonly DeliveredIsotope[]) => Promise<unknown>;
}

const default_deps: IsotopeDrainDeps = {
  fetch: (input, init) => fetch(input, init),
  vaultPath: () => useAppStore.getState().vaultPath,
  settings: () => useAppStore.getState().settings,
  consolidate: (vaultPath, items) => consolidateIsotopeBatch(vaultPath, items),
};

interface ConsumerResult {
  readonly result_id: string;
  readonly isotopes: readonly DeliveredIsotope[];
}

function readResults(answer: unknown): ConsumerResult[] {
  if (!isRecord(answer) || !Array.isArray(answer.results)) return [];
  return answer.results.filter(isRecord).map((result) => {
    const payload = isRecord(result.intent_payload) ? result.intent_payload : {};
    return {
      result_id: String(result.result_id ?? ''),
      isotopes: Array.isArray(payload.isotopes) ? (payload.isotopes.filter(isRecord) as DeliveredIsotope[]) : [],
    };
  });
}

/** The note the batch's first trait came from, without wikilink brackets; "" when it names none. */
export function batchOrigin(items: readonly DeliveredIsotope[]): string {
  const first = items[0];
  const parsed = typeof first?.markdown === 'string' ? traitFrontMatter(first.markdown) : null;
  const origin = parsed?.record['quor:origin_source'];
  return typeof origin === 'string' ? origin.trim().replace(/^\[\[/, '').replace(/\]\]$/, '') : '';
}

/**
 * Whether a trait's origin lies in the open vault, judged by the vault folder's name, as the
 * service reports origins: true when the name or the origin is empty, or the origin holds
 * "/<name>/".
 */
export function originInOpenVault(origin: string, vaultPath: string): boolean {
  const name = vaultPath.replace(/\\/g, '/').replace(/\/+$/, '').split('/').pop() ?? '';
  if (name === '' || origin === '') return true;
  return origin.replace(/\\/g, '/').includes(`/${name}/`);
}

export function createIsotopeDrain(deps: IsotopeDrainDeps = default_deps) {
  let running = false;

  async function drainOnce(): Promise<void> {
    if (running) return;
    const vaultPath = deps.vaultPath();
    const settings = deps.settings();
    if (!vaultPath || !settings.apiKey || settings.apiKey.trim() === '') return;
    running = true;
    try {
      const base = baseUrlFor(settings, 'strip_one');
      const response = await deps.fetch(`${base}/api/consumer-result/pending?consumer_type=isotope`, { headers: remoteHeaders(settings) });
      if (!response.ok) return;
      const results = readResults(await response.json().catch(() => null));
      if (results.length === 0) return;
      for (const result of results) {
        if (deps.vaultPath() !== vaultPath) break;
        if (result.isotopes.length > 0) {
          if (!originInOpenVault(batchOrigin(result.isotopes), vaultPath)) {
            console.info('[IsotopeDrain] skip cross-vault batch (origin outside current vault):', result.result_id);
            continue;
          }
          try {
            await deps.consolidate(vaultPath, result.isotopes);
          } catch (error) {
            console.warn('[IsotopeDrain] consolidate failed (keep for retry):', result.result_id, error);
            continue;
          }
        }
        try {
          const ack = await deps.fetch(`${base}/api/consumer-result/${result.result_id}/ack`, { method: 'POST', headers: remoteHeaders(settings) });
          if (!ack.ok) console.warn('[IsotopeDrain] ack failed for', result.result_id, ack.status);
        } catch (error) {
          console.warn('[IsotopeDrain] ack failed for', result.result_id, error);
        }
      }
      console.info(`[IsotopeDrain] drained ${results.length} batch(es)`);
    } catch (error) {
      console.warn('[IsotopeDrain] drain failed:', error);
    } finally {
      running = false;
    }
  }
  return { drainOnce };
}

let page_drain: ReturnType<typeof createIsotopeDrain> | null = null;
let last_triggered_at = -Infinity;

function triggered(): void {
  if (document.visibilityState === 'hidden') return;
  const now = Date.now();
  if (now - last_triggered_at < drain_trigger_gap_ms) return;
  last_triggered_at = now;
  void page_drain?.drainOnce();
}

/** Drains once; the first call also makes the window's return to view drain again. */
export function runIsotopeDrain(): Promise<void> {
  if (page_drain === null) {
    page_drain = createIsotopeDrain();
    document.addEventListener('visibilitychange', triggered);
    window.addEventListener('focus', triggered);
  }
  return page_drain.drainOnce();
}

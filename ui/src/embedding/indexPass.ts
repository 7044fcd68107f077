// The background embedding pass over a vault's file list. A stat-first plan of the core picks the
// files that may have changed since they were last handled; up to four workers then take paths
// from that one list in order, each file under its own deadline. A file the service refused is
// marked in the stat table so that it is not sent again until it changes; a file that failed for
// any other reason (the service down, a time-out, the network) is left unmarked, so the next pass
// tries it again. A worker waits before its next file while foreground work is held.
//
// With a maintenance context (the settings' re-verification) nothing is counted away: the first
// failure of the plan, of a file or of a stat write ends the pass and reaches the operation.

import { ATTEMPTED_UNINDEXED, FILE_PIPELINE_TIMEOUT_MS, STAT_WRITE_TIMEOUT_MS, extensionOfPath, isEmbeddablePath } from './embeddingRules';
import { fencedEmbeddingCore } from './embeddingCore';
import type { EmbeddingCore, FileOutcome, IndexVaultOptions, PassCounters, PassProgress } from './embeddingTypes';

const worker_count = 4;

export interface PassDeps {
  readonly embedFile: (
    path: string,
    options: { signal: AbortSignal; core: EmbeddingCore; statWriteTimeoutMs: number; strictStat: boolean },
  ) => Promise<FileOutcome>;
  readonly core: EmbeddingCore;
  readonly isSanctumPath: (path: string) => boolean;
  readonly setTimer: (run: () => void, ms: number) => unknown;
  readonly clearTimer: (timer: unknown) => void;
  readonly isRefusal: (error: unknown) => boolean;
  readonly log: (line: string, ...details: unknown[]) => void;
  readonly nowMs: () => number;
  /** Settles when foreground work has gone quiet, or once the given stop test answers true. */
  readonly untilForegroundQuiet: (stopped: () => boolean) => Promise<void>;
}

export interface PassInput {
  readonly manifest: readonly { path: string; ext: string; isDir: boolean }[];
  readonly whitelist: readonly string[];
  readonly onProgress: (progress: PassProgress, counters: PassCounters) => void;
  readonly shouldStop: () => boolean;
  readonly options: IndexVaultOptions;
}

/** Rejects after `ms` unless `work` settled first; `onLate` runs at the deadline. */
function withDeadline<T>(deps: PassDeps, work: Promise<T>, ms: number, late: () => Error, onLate: () => void = () => {}): Promise<T> {
  let timer: unknown;
  const deadline = new Promise<never>((_resolve, reject) => {
    timer = deps.setTimer(() => {
      onLate();
      reject(late());
    }, ms);
  });
  return Promise.race([work, deadline]).finally(() => deps.clearTimer(timer));
}

export async function runIndexPass(deps: PassDeps, input: PassInput): Promise<PassCounters> {
  const { manifest, onProgress, shouldStop, options } = input;
  const maintenance = options.maintenance;
  const perFileMs = options.perFileTimeoutMs ?? FILE_PIPELINE_TIMEOUT_MS;
  const statMs = options.statWriteTimeoutMs ?? STAT_WRITE_TIMEOUT_MS;
  const core = maintenance ? fencedEmbeddingCore(maintenance.nativePort, maintenance.token) : deps.core;
  const started = deps.nowMs();
  const elapsed = () => ((deps.nowMs() - started) / 1000).toFixed(1);

  const accepted = new Set(input.whitelist.map((ext) => ext.toLowerCase()));
  const candidates = manifest
    .filter((entry) => !entry.isDir && accepted.has((entry.ext || extensionOfPath(entry.path)).toLowerCase()) && isEmbeddablePath(entry.path))
    .map((entry) => entry.path)
    .filter((path) => !deps.isSanctumPath(path));
  const counters: PassCounters = { embedded: 0, skipped: 0, statSkipped: 0, rejected: 0, failed: 0, total: candidates.length };
  if (candidates.length === 0) {
    onProgress({ current: 0, total: 0, running: false }, counters);
    return counters;
  }

  let work: readonly string[];
  try {
    const plan = await core.planScan(candidates);
    counters.statSkipped = plan.stat_skipped;
    work = plan.needs_work;
  } catch (error) {
    if (maintenance) throw error;
    deps.log('[indexVault] plan_scan failed, fallback to full list:', error);
    work = candidates;
  }

  if (work.length === 0) {
    onProgress({ current: candidates.length, total: candidates.length, running: false }, counters);
    deps.log(`[INDEX-PROBE] total=${counters.total} statSkipped=${counters.statSkipped} needsWork=0 (全跳过·秒过) elapsed=${elapsed()}s`);
    return counters;
  }

  const stopped = () => shouldStop() || maintenance?.signal.aborted === true;
  let next = 0;
  let done = 0;
  onProgress({ current: 0, total: work.length, running: true }, counters);

  async function markUnindexed(path: string): Promise<void> {
    try {
      await withDeadline(deps, core.recordStat(path, ATTEMPTED_UNINDEXED), statMs, () => new Error(`stat write for ${path} timed out after ${statMs}ms`));
    } catch (error) {
      if (maintenance) throw error;
    }
  }

  async function handle(path: string): Promise<void> {
    const cancel = new AbortController();
    const stopWithMaintenance = () => cancel.abort();
    maintenance?.signal.addEventListener('abort', stopWithMaintenance, { once: true });
    try {
      const outcome = await withDeadline(
        deps,
        deps.embedFile(path, { signal: cancel.signal, core, statWriteTimeoutMs: statMs, strictStat: maintenance !== undefined }),
        perFileMs,
        () => new Error(`embedding pipeline for ${path} timed out after ${perFileMs}ms`),
        () => cancel.abort(),
      );
      if (outcome.outcome === 'embedded') counters.embedded += 1;
      else if (outcome.outcome === 'rejected_oversize') {
        counters.rejected += 1;
        await markUnindexed(path);
      } else counters.skipped += 1;
    } catch (error) {
      if (maintenance) throw error;
      if (deps.isRefusal(error)) {
        counters.rejected += 1;
        await markUnindexed(path);
      } else {
        counters.failed += 1;
        deps.log(`[indexVault] failed for ${path}:`, error);
      }
    } finally {
      maintenance?.signal.removeEventListener('abort', stopWithMaintenance);
    }
  }

  async function worker(): Promise<void> {
    while (next < work.length && !stopped()) {
      // Between files, the pass makes way for what the person is waiting on (see
      // `holdForegroundWork`); the files already under way are not held up.
      await deps.untilForegroundQuiet(stopped);
      if (next >= work.length || stopped()) break;
      const path = work[next]!;
      next += 1;
      await handle(path);
      if (maintenance) await maintenance.checkpoint();
      done += 1;
      onProgress({ current: done, total: work.length, running: done < work.length }, counters);
    }
  }

  await Promise.all(Array.from({ length: Math.min(worker_count, work.length) }, () => worker()));
  const mark = done === work.length ? '(跑完)' : '(未跑完)';
  deps.log(
    `[INDEX-PROBE] total=${counters.total} statSkipped=${counters.statSkipped} needsWork=${work.length} embedded=${counters.embedded} hashSkipped=${counters.skipped} rejected=${counters.rejected} failed=${counters.failed} completed=${done}/${work.length} ${mark} elapsed=${elapsed()}s`,
  );
  onProgress({ current: done, total: work.length, running: false }, counters);
  return counters;
}

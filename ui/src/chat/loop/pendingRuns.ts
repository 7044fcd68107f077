// Runs that wait for the user's decision on a confirmation card. The continuation lives in
// memory while the page does; the pending run is the part that survives a restart: the paused
// step (what ran, what was carried, what remains, the call awaited), the note it belongs to and
// the project boundary as the run saw it. The vault keeps it behind `PendingRunPort`; a port in
// memory serves tests. The approval of a run restored after a restart is in pendingRunApproval.ts,
// apart from these records, since it takes the capability handlers, which load with the chat.

import type { PausedState } from './composeLoop';

export const PENDING_RUN_SCHEMA_VERSION = 4;

/** The project boundary as the run saw it. */
export interface ScopeSnapshot {
  readonly boundProjectId: string | null;
  readonly memberAbsPaths: readonly string[];
}

/** A paused step as the vault keeps it, with the run, its note and its boundary. */
export interface PendingRun extends PausedState {
  readonly schema_version: 4;
  /** 8 to 64 lower-case hex digits. */
  readonly run_id: string;
  readonly chat_filename: string | null;
  /** Null when the run's boundary was not kept. */
  readonly scope_snapshot: ScopeSnapshot | null;
  readonly created_at: string;
}

export interface PendingRunPort {
  read(runId: string): Promise<PendingRun | null>;
  write(run: PendingRun): Promise<void>;
  clear(runId: string): Promise<void>;
  /** The run of that note created last, or null. */
  forChat(chatFilename: string): Promise<PendingRun | null>;
  clearForChat(chatFilename: string): Promise<void>;
  /** Gives a run without a note that note, keeping its creation time. */
  adopt(runId: string, chatFilename: string): Promise<void>;
  list(): Promise<PendingRun[]>;
}

/** The pending run of a paused loop. */
export function pendingRunOf(input: {
  runId: string;
  chatFilename: string | null;
  paused: PausedState;
  scope: ScopeSnapshot | null;
  now?: string;
}): PendingRun {
  const { paused } = input;
  return {
    schema_version: PENDING_RUN_SCHEMA_VERSION,
    run_id: input.runId,
    chat_filename: input.chatFilename,
    step_n: paused.step_n,
    settled: paused.settled,
    carried: paused.carried,
    remaining: paused.remaining,
    awaiting: paused.awaiting,
    finalize_without_tools: paused.finalize_without_tools,
    scope_snapshot: input.scope,
    created_at: input.now ?? new Date().toISOString(),
  };
}

/** The latest of runs by creation time (text order), as the runs of one note are told apart. */
export function latestPendingRun(runs: readonly PendingRun[]): PendingRun | null {
  let latest: PendingRun | null = null;
  for (const run of runs) if (latest === null || run.created_at > latest.created_at) latest = run;
  return latest;
}

export function createMemoryPendingRuns(): PendingRunPort & { continuations: Map<string, PausedState> } {
  const runs = new Map<string, PendingRun>();
  const ofChat = (chatFilename: string) => [...runs.values()].filter((run) => run.chat_filename === chatFilename);
  return {
    continuations: new Map(),
    read: async (runId) => runs.get(runId) ?? null,
    write: async (run) => void runs.set(run.run_id, run),
    clear: async (runId) => void runs.delete(runId),
    forChat: async (chatFilename) => latestPendingRun(ofChat(chatFilename)),
    clearForChat: async (chatFilename) => {
      for (const run of ofChat(chatFilename)) runs.delete(run.run_id);
    },
    adopt: async (runId, chatFilename) => {
      const run = runs.get(runId);
      if (run && run.chat_filename === null) runs.set(runId, { ...run, chat_filename: chatFilename });
    },
    list: async () => [...runs.values()],
  };
}

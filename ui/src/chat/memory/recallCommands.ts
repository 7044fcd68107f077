// The assistant's recall command in the page's typed command table, beside its one caller. The
// user-facing `cfp_recall` row lives with the vault features that call it too.

import type { RecallRequestRecord, RecallResponse } from "../../vault/vaultCommands";

interface Command<Args, Answer, Error = string> {
  readonly args: Args;
  readonly answer: Answer;
  readonly error: Error;
}

/** A recall error value as the core serialises it. */
export interface RecallProtocolError {
  readonly error_code: string;
  readonly message: string;
  readonly details?: unknown;
}

declare module "../../shell/commands" {
  interface CommandMap {
    cfp_recall_for_ai: Command<
      { request: RecallRequestRecord; queryVector: readonly number[]; vaultPath: string; timeoutSecs: number; hostQueryContext: unknown },
      RecallResponse,
      RecallProtocolError
    >;
  }
}

export {};

// The texts a turn writes into the answer itself. They land in the history note, so they are the
// conversation's own words rather than interface labels, and stay the same in every locale.

import type { LoopOutcome } from '../loop';
import type { TaskFrame } from '../../remote';
import { errorMessage, isRecoverableChatTaskError } from '../../remote';

export const STOPPED_TEXT = '_(stopped)_';
export const CONTEXT_NOT_VERIFIED_TEXT =
  'Earlier working context could not be verified, so this turn was not sent to AI. The original conversation is still on this device. Please retry.';
export const BUDGET_EXHAUSTED_TEXT = "I ran out of steps for this round before finishing. Ask me to keep going and I'll pick up from here.";
export const SOVEREIGNTY_BLOCKED_TEXT = 'This content is in your private domain. Quorvantis protected it on-device and did not send it to the current AI.';
export const CAPABILITY_FAILED_TEXT = 'This action did not complete and was not run again.';
export const RECOVERY_FAILED_TEXT = 'This response has not been recovered yet. Its recovery link is preserved; reopening the app will retry.';
export const NO_LONGER_RECOVERABLE_TEXT = 'This response is no longer recoverable from the server. You can resend your previous message.';
export const RECOVERING_TEXT = 'Recovering this response…';

export function terminalFailedText(reason: string): string {
  return `This task did not complete: ${reason}\nIts failure receipt is safely stored. You can resend your previous message.`;
}

export function terminalRecoveryPendingText(reason: string, detail: string): string {
  return `This task has failed: ${reason}\nIts failure receipt is not safely stored yet. The recovery binding is preserved and the app will retry automatically. Detail: ${detail}`;
}

/** The answer's tail for an "error" frame, or null for frames the turn handles elsewhere. */
export function errorFrameText(frame: TaskFrame): string | null {
  if (frame.type !== 'error') return null;
  if (frame.code === 'context_state_expired') return null;
  const text = [frame.message, frame.content].find((value) => typeof value === 'string' && value !== '') as string | undefined;
  let tail = `\n\n⚠️ **${text ?? 'Backend error'}**`;
  if (typeof frame.code === 'string' && frame.code !== '') tail += ` (${frame.code})`;
  if (frame.retried === true) {
    const attempts = typeof frame.retry_attempts === 'number' && frame.retry_attempts > 0 ? frame.retry_attempts : 3;
    tail += `\n\n_We tried ${attempts} times before giving up. Tap to retry manually._`;
  }
  return tail;
}

function appendOnce(answer: string, text: string, separator: string): string {
  if (answer.includes(text)) return answer;
  return answer === '' ? text : `${answer}${separator}${text}`;
}

/** The answer once the loop ended; a pause leaves it as it is (its card tells the rest). */
export function answerAfterOutcome(answer: string, outcome: LoopOutcome): string {
  switch (outcome.kind) {
    case 'budget_exhausted':
      return answer === '' ? BUDGET_EXHAUSTED_TEXT : `${answer}\n\n${BUDGET_EXHAUSTED_TEXT}`;
    case 'sovereignty_blocked':
      return appendOnce(answer, SOVEREIGNTY_BLOCKED_TEXT, '\n\n');
    case 'capability_failed':
      return appendOnce(answer, CAPABILITY_FAILED_TEXT, '\n\n');
    default:
      return answer;
  }
}

export type FailureResolution =
  | { kind: 'keep_delivered'; text: string }
  | { kind: 'terminal_failed'; text: string; acknowledge: true }
  | { kind: 'recovery_pending'; text: string }
  | { kind: 'recovery_failed'; text: string }
  | { kind: 'failed'; text: string };

/** What a failed turn leaves as its answer. `delivered` is the text streamed so far. */
export function resolveTurnFailure(error: unknown, delivered: string): FailureResolution {
  if (isRecoverableChatTaskError(error)) {
    if (error.preserveDeliveredText && delivered.trim() !== '') return { kind: 'keep_delivered', text: delivered };
    if (error.resultRef !== null && error.terminalResultVerified)
      return { kind: 'terminal_failed', text: terminalFailedText(error.message), acknowledge: true };
    if (error.resultRef !== null) return { kind: 'recovery_pending', text: terminalRecoveryPendingText(error.message, errorMessage(error.cause ?? error)) };
    return { kind: 'recovery_failed', text: RECOVERY_FAILED_TEXT };
  }
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return { kind: 'failed', text: `Error: ${message || 'Unknown error'}` };
}

export function repairInstruction(path: string, issues: readonly string[]): string {
  return [
    `The landed HTML artifact ${path} has deterministic blocking defects in its rendered quality gate.`,
    'Read the landed snapshot and repair this same file exactly once with quor.vault.patch using only minimal targeted hunks.',
    'Fix the root cause responsively. Preserve the visual language and working interactions; do not globally enlarge, rescale or reflow unrelated typography, controls, charts or layout merely to chase a threshold.',
    'Never fall back to a whole-file write. The App will reread the committed snapshot and rerun the gate after Patch.',
    `Blocking defects: ${issues.join('; ')}`,
  ].join(' ');
}

export function gateInstruction(status: string, path: string, issues: readonly string[]): string {
  const joined = issues.join('; ');
  switch (status) {
    case 'pass':
      return `POST_COMMIT_HTML_GATE: ${path} has no deterministic delivery blockers and is ready to use. Visual diagnostics, if any, are advisory only: do not present them as failures or trigger another automatic repair.`;
    case 'review_required':
      return `POST_COMMIT_HTML_GATE: ${path} requires visual or consent review. Do not claim it passed. Report this truth and stop: ${joined}`;
    case 'fail':
      return `POST_COMMIT_HTML_GATE: ${path} still has a deterministic delivery blocker after the allowed action. Do not claim it is ready and do not start another automatic repair. Report the blocker truthfully and stop so the user can guide the next Patch: ${joined}`;
    default:
      return `POST_COMMIT_HTML_GATE: ${path} could not be verified. Do not claim it passed. Report the gate error truthfully and stop: ${joined}`;
  }
}

/** A short notice of the turn shown beside the input; the panel words it in the interface locale. */
export type TurnNotice = { key: 'no_api_key' } | { key: 'memory_crystals'; count: number } | { key: 'memory_loaded' } | { key: 'memory_project_empty' };

/** The memory indicator after recall, or null when nothing was recalled. */
export function memoryNoticeFor(context: string, emptyProjectBoundary: boolean): TurnNotice | null {
  if (emptyProjectBoundary) return { key: 'memory_project_empty' };
  if (context.trim() === '') return null;
  const crystals = context.split('[Crystal:').length - 1;
  return crystals > 0 ? { key: 'memory_crystals', count: crystals } : { key: 'memory_loaded' };
}

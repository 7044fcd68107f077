// The answer of a turn as it streams. Each step of the loop writes into its own slot, so a step
// whose text the server later replaces with its canonical form rewrites only its own part. The
// reveal runs behind the text by a typewriter: a few characters per animation frame while
// streaming, a larger stride when the turn finishes.

import type { ChatMessage, StatusPhase } from '../conversation';
import type { TaskFrame } from '../../remote';

export const TYPEWRITER_STREAM_STRIDE = 3;
export const TYPEWRITER_FLUSH_STRIDE = 24;

/** Animation frames behind a port, so tests step them by hand. */
export interface FrameScheduler {
  request(callback: () => void): void;
}

export const animationFrames: FrameScheduler = {
  request: (callback) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
    else setTimeout(callback, 16);
  },
};

export interface AnswerSlots {
  /** A step begins writing; the returned writer appends into or replaces that step's slot. */
  beginStep(step: number): { append(chunk: string): void; replace(text: string): void };
  /** Text that belongs to no step (error tails, outcome texts). */
  appendTail(text: string): void;
  /** The whole text, revealed or not. */
  text(): string;
  /** What is on screen now. */
  revealed(): string;
  /** Reveal the rest at the flush stride; resolves once all of it is shown. */
  flush(): Promise<void>;
  /** No more reveals: the answer is about to be replaced by another text. */
  halt(): void;
}

export function createAnswerSlots(onReveal: (shown: string) => void, frames: FrameScheduler = animationFrames): AnswerSlots {
  const slots: { step: number; text: string }[] = [];
  let tail = '';
  let shown = 0;
  let stride = TYPEWRITER_STREAM_STRIDE;
  let scheduled = false;
  let flushWaiters: Array<() => void> = [];
  let halted = false;

  const full = () => slots.map((slot) => slot.text).join('') + tail;

  function tick() {
    scheduled = false;
    if (halted) return;
    const target = full();
    shown = Math.min(target.length, shown + stride);
    onReveal(target.slice(0, shown));
    if (shown < target.length) schedule();
    else {
      const waiters = flushWaiters;
      flushWaiters = [];
      for (const resolve of waiters) resolve();
    }
  }

  function schedule() {
    if (scheduled) return;
    scheduled = true;
    frames.request(tick);
  }

  function slotStart(index: number): number {
    let start = 0;
    for (let i = 0; i < index; i += 1) start += slots[i]!.text.length;
    return start;
  }

  return {
    beginStep(step) {
      let index = slots.findIndex((slot) => slot.step === step);
      if (index < 0) {
        slots.push({ step, text: '' });
        index = slots.length - 1;
      }
      const slot = slots[index]!;
      return {
        append(chunk) {
          slot.text += chunk;
          schedule();
        },
        replace(text) {
          slot.text = text;
          // A canonical text may differ anywhere in the slot: reveal it again from the slot's start.
          shown = Math.min(shown, slotStart(index));
          schedule();
        },
      };
    },
    appendTail(text) {
      tail += text;
      schedule();
    },
    text: full,
    revealed: () => full().slice(0, shown),
    halt() {
      halted = true;
      const waiters = flushWaiters;
      flushWaiters = [];
      for (const resolve of waiters) resolve();
    },
    flush() {
      if (halted) return Promise.resolve();
      stride = TYPEWRITER_FLUSH_STRIDE;
      if (shown >= full().length) {
        onReveal(full());
        return Promise.resolve();
      }
      return new Promise((resolve) => {
        flushWaiters.push(resolve);
        schedule();
      });
    },
  };
}

/** The message after a status or thinking frame; other frames leave it alone. */
export function applyDisplayFrame(message: ChatMessage, frame: TaskFrame, now: number = Date.now()): ChatMessage {
  if (frame.type === 'thinking') {
    const fragment = typeof frame.content === 'string' ? frame.content : '';
    return fragment === '' ? message : { ...message, thinkingContent: (message.thinkingContent ?? '') + fragment };
  }
  if (frame.type === 'status') {
    const phase = typeof frame.phase === 'string' && frame.phase !== '' ? frame.phase : 'status';
    const content = typeof frame.content === 'string' ? frame.content : '';
    const phases = message.statusPhases ?? [];
    if (phases.some((existing) => existing.phase === phase && existing.content === content)) return { ...message, currentPhase: phase };
    const entry: StatusPhase = { phase, content, timestamp: now };
    if (typeof frame.model === 'string') entry.model = frame.model;
    if (typeof frame.mode === 'string') entry.mode = frame.mode;
    if (frame.fallback === true) entry.fallback = true;
    return { ...message, statusPhases: [...phases, entry], currentPhase: phase };
  }
  return message;
}

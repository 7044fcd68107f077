// Present mode's keys as a reducer over its state: arrows, Space, Home and End move, "n", "b"
// and "t" toggle the notes, the blackout and the timer, digits build a slide number that Enter
// jumps to, Escape ends. Moving to a slide always lifts the blackout.

export interface PresentState {
  readonly index: number;
  readonly notes: boolean;
  readonly blackout: boolean;
  readonly timer: boolean;
  /** When the shown timer started, ms since the epoch. */
  readonly timerStart: number;
  readonly typed: string;
}

export const initialPresentState = (index: number, now: number): PresentState => ({
  index,
  notes: false,
  blackout: false,
  timer: false,
  timerStart: now,
  typed: '',
});

export interface PresentStep {
  readonly state: PresentState;
  readonly exit: boolean;
}

export function presentKey(state: PresentState, key: string, slideCount: number, now: number): PresentStep {
  const last = Math.max(0, slideCount - 1);
  const go = (index: number): PresentStep => ({ state: { ...state, index: Math.min(last, Math.max(0, index)), blackout: false }, exit: false });
  const same = (next: Partial<PresentState>): PresentStep => ({ state: { ...state, ...next }, exit: false });
  switch (key) {
    case 'ArrowRight':
    case ' ':
      return go(state.index + 1);
    case 'ArrowLeft':
      return go(state.index - 1);
    case 'Home':
      return go(0);
    case 'End':
      return go(last);
    case 'Escape':
      return { state, exit: true };
    case 'n':
    case 'N':
      return same({ notes: !state.notes });
    case 'b':
    case 'B':
      return same({ blackout: !state.blackout });
    case 't':
    case 'T':
      return same(state.timer ? { timer: false } : { timer: true, timerStart: now });
    case 'Enter': {
      const number = Number(state.typed);
      if (state.typed !== '' && number >= 1 && number <= slideCount) return { state: { ...state, index: number - 1, typed: '', blackout: false }, exit: false };
      return same({ typed: '' });
    }
    default:
      if (/^[0-9]$/.test(key)) return same({ typed: state.typed + key });
      return same({});
  }
}

/** The timer's face: minutes and seconds with two digits each. */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;
}

// The main window's first screen: the note it opened with on screen, or the knowledge that it
// opens none. The AI panel and the vault's media runtime wait for it, so their code does not
// share the page's one thread with the note's first paint. Once shown, it stays shown for the
// page's life: a later note or vault is not a first screen.

import { useSyncExternalStore } from 'react';
import { whenBridgeQuiet } from './bridge';

let shown = false;
let asked = false;
const listeners = new Set<() => void>();

/**
 * The first screen is up. The waiting work starts two frames later, once the browser has
 * painted it; a second call changes nothing.
 */
export function markFirstScreenShown(): void {
  if (asked) return;
  asked = true;
  const settle = () => {
    shown = true;
    for (const listener of [...listeners]) listener();
  };
  if (typeof requestAnimationFrame !== 'function') {
    settle();
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(settle));
}

export function isFirstScreenShown(): boolean {
  return shown;
}

/** Runs `run` once the first screen is shown (at once when it already is); answers the cancel. */
export function afterFirstScreen(run: () => void): () => void {
  if (shown) {
    run();
    return () => {};
  }
  const listener = () => {
    listeners.delete(listener);
    run();
  };
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** True once the first screen is shown; the view renders again at that moment. */
export function useFirstScreenShown(): boolean {
  return useSyncExternalStore(subscribe, isFirstScreenShown, isFirstScreenShown);
}

// Background work that waits for an idle moment still goes on, slowly, on a page that never has
// one (an animation using every frame).
const idle_wait_limit_ms = 1000;
// Nor does it wait long behind a call that takes a while to answer.
const quiet_wait_limit_ms = 250;

/**
 * Resolves once the first screen is shown and the page then has an idle moment with no call of
 * its own waiting on the shell: work that can wait (reading every note's tags) goes one step at
 * a time behind what the user looks at.
 */
export function whenPageIdle(): Promise<void> {
  const idle = new Promise<void>((done) => {
    afterFirstScreen(() => {
      if (typeof requestIdleCallback === 'function') requestIdleCallback(() => done(), { timeout: idle_wait_limit_ms });
      else setTimeout(done, 0);
    });
  });
  return idle.then(() => whenBridgeQuiet(quiet_wait_limit_ms));
}

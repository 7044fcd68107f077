import { describe, expect, it } from 'vitest';
import { formatElapsed, initialPresentState, presentKey, type PresentState } from './presentKeys';
import { embedOrigin, pause_message } from './videoPause';

function press(keys: readonly string[], start: PresentState, count = 10, now = 0): { state: PresentState; exit: boolean } {
  let state = start;
  let exit = false;
  for (const key of keys) {
    const step = presentKey(state, key, count, now);
    state = step.state;
    exit = exit || step.exit;
  }
  return { state, exit };
}

describe('present-mode keys', () => {
  const at = (index: number) => initialPresentState(index, 0);
  it.each([
    ['"1", "2", Enter in a ten-slide deck stays and clears the typed number', ['1', '2', 'Enter'], at(3), { index: 3, typed: '' }],
    ['"7", Enter shows slide 7', ['7', 'Enter'], at(0), { index: 6, typed: '' }],
    ['"0", Enter stays', ['0', 'Enter'], at(2), { index: 2, typed: '' }],
    ['Space on the last slide stays there', [' '], at(9), { index: 9 }],
    ['the left arrow on the first slide stays there', ['ArrowLeft'], at(0), { index: 0 }],
    ['blackout, then the right arrow: the next slide and no blackout', ['b', 'ArrowRight'], at(4), { index: 5, blackout: false }],
    ['End then Home', ['End', 'Home'], at(4), { index: 0 }],
    ['"n" and "N" toggle the notes', ['n'], at(0), { notes: true }],
    ['digits collect', ['1', '0'], at(0), { typed: '10' }],
  ] as const)('%s', (_name, keys, start, expected) => {
    expect(press(keys, start).state).toMatchObject(expected);
  });

  it('Escape ends present mode', () => {
    expect(press(['Escape'], at(2)).exit).toBe(true);
    expect(press(['ArrowRight'], at(2)).exit).toBe(false);
  });

  it('showing the timer again restarts it from zero', () => {
    const shown = presentKey(at(0), 't', 10, 1_000).state;
    const hidden = presentKey(shown, 'T', 10, 5_000).state;
    const again = presentKey(hidden, 't', 10, 9_000).state;
    expect([shown.timer, hidden.timer, again.timer, again.timerStart]).toEqual([true, false, true, 9_000]);
    expect(formatElapsed(65_500)).toBe('01:05');
  });
});

describe('the pause message', () => {
  it('goes only to frames of the configured embed host, with its origin as target', () => {
    expect(embedOrigin('https://www.youtube-nocookie.com/embed/abcdefghijk?rel=0')).toBe('https://www.youtube-nocookie.com');
    expect(embedOrigin('https://evil.example/youtube-nocookie.com/embed/x')).toBeNull();
    expect(embedOrigin('https://www.youtube.com/embed/abcdefghijk', 'www.youtube-nocookie.com')).toBeNull();
    expect(embedOrigin('not a url')).toBeNull();
    expect(JSON.parse(pause_message)).toEqual({ event: 'command', func: 'pauseVideo', args: [] });
  });
});

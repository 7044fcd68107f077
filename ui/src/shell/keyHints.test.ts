import { describe, expect, it } from 'vitest';
import { keyHint } from './keyHints';

describe('keyHint', () => {
  it.each([
    ['Mod+F', 'Ctrl+F', '⌘F'],
    ['Mod+Shift+O', 'Ctrl+Shift+O', '⇧⌘O'],
    ['Mod+Alt+ArrowLeft', 'Ctrl+Alt+←', '⌥⌘←'],
    ['Mod+Alt+ArrowRight', 'Ctrl+Alt+→', '⌥⌘→'],
    ['Mod+\\', 'Ctrl+\\', '⌘\\'],
    ['Mod+p', 'Ctrl+P', '⌘P'],
    ['Shift+Alt+Ctrl+K', 'Ctrl+Alt+Shift+K', '⌃⌥⇧K'],
    ['Ctrl+Mod+J', 'Ctrl+J', '⌃⌘J'],
    ['Escape', 'Escape', 'Escape'],
  ])('%s reads %s on Linux and %s on macOS', (chord, other, mac) => {
    expect(keyHint(chord, 'other')).toBe(other);
    expect(keyHint(chord, 'mac')).toBe(mac);
  });
});

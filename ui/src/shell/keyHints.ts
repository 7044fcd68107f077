// Key hints as the platform writes them. The bindings themselves take Command or Control alike
// ("Mod"); only the words shown differ: macOS runs its modifier glyphs together in its own order
// (⌃⌥⇧⌘, then the key), every other desktop spells "Ctrl+Alt+Shift+key". Every visible hint —
// menus, tooltips, key caps — goes through `keyHint`, so no Mac glyph reaches a Linux window.

export type HintPlatform = 'mac' | 'other';

/** A chord written "Mod+Shift+O": modifiers "Mod", "Ctrl", "Alt", "Shift", then one key. */
export type KeyChord = string;

const mac_glyphs: Readonly<Record<string, string>> = { Ctrl: '⌃', Alt: '⌥', Shift: '⇧', Mod: '⌘' };
const mac_order = ['Ctrl', 'Alt', 'Shift', 'Mod'];
const other_words: Readonly<Record<string, string>> = { Ctrl: 'Ctrl', Mod: 'Ctrl', Alt: 'Alt', Shift: 'Shift' };
const other_order = ['Ctrl', 'Mod', 'Alt', 'Shift'];
const key_names: Readonly<Record<string, string>> = { ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓' };

/** The platform of this page: a Mac web view names itself so in `navigator.platform`. */
export function currentHintPlatform(): HintPlatform {
  if (typeof navigator === 'undefined') return 'other';
  return /^Mac/i.test(navigator.platform ?? '') ? 'mac' : 'other';
}

export function keyHint(chord: KeyChord, platform: HintPlatform = currentHintPlatform()): string {
  const parts = chord.split('+');
  const key = parts[parts.length - 1]!;
  const modifiers = new Set(parts.slice(0, -1));
  const shown = key_names[key] ?? (key.length === 1 ? key.toUpperCase() : key);
  if (platform === 'mac')
    return (
      mac_order
        .filter((m) => modifiers.has(m))
        .map((m) => mac_glyphs[m])
        .join('') + shown
    );
  // "Mod" and "Ctrl" name the same key here; it is written once.
  const words = [...new Set(other_order.filter((m) => modifiers.has(m)).map((m) => other_words[m]!))];
  return [...words, shown].join('+');
}

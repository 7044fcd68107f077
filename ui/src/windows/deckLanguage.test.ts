import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell } from '../shell';
import { deckLanguageBootState, prism_state_port, ui_locale_port, validateDeckLanguageState, type DeckLanguageState } from './deckLanguage';

let restore: (() => void) | null = null;
afterEach(() => restore?.());

function shell() {
  const fake = installFakeShell({
    commands: { get_ui_locale: () => null, set_ui_locale: () => null, get_prism_lang_state: () => null, set_prism_lang_state: () => null },
  });
  restore = fake.restore;
  return fake;
}

describe('native ports', () => {
  it('the locale port reads none as null and removes by storing English', async () => {
    const fake = shell();
    expect(await ui_locale_port.read()).toBeNull();
    await ui_locale_port.write('ko');
    await ui_locale_port.remove();
    expect(fake.invocations('set_ui_locale')).toEqual([{ locale: 'ko' }, { locale: 'en' }]);
  });

  it('the deck port validates before it writes and removes to the given or the default state', async () => {
    const fake = shell();
    const state = { deckLang: 'ja', userOverride: true, syncDismissed: false };
    await prism_state_port.write(state);
    await expect(prism_state_port.write({ deckLang: '', userOverride: true, syncDismissed: false })).rejects.toThrow(TypeError);
    await prism_state_port.remove();
    await prism_state_port.remove(state);
    expect(fake.invocations('set_prism_lang_state')).toEqual([{ state }, { state: { deckLang: 'en', userOverride: false, syncDismissed: false } }, { state }]);
  });

  it.each([
    ['an empty language', { deckLang: '', userOverride: false, syncDismissed: false }],
    ['a non-boolean flag', { deckLang: 'en', userOverride: 'yes', syncDismissed: false }],
    ['a missing language', { userOverride: false, syncDismissed: false }],
    ['null', null],
  ])('refuses %s', (_name, state) => {
    expect(() => validateDeckLanguageState(state as unknown as DeckLanguageState)).toThrow('Invalid deck language state.');
  });
});

describe('deckLanguageBootState', () => {
  it.each([
    ['a missing stored state starts with the interface locale', null, { deckLang: 'ko', userOverride: false, syncDismissed: false }],
    ['an empty language takes the interface locale', { deckLang: '', userOverride: true }, { deckLang: 'ko', userOverride: true, syncDismissed: false }],
    ['a stored state is kept', { deckLang: 'ja', userOverride: true, syncDismissed: true }, { deckLang: 'ja', userOverride: true, syncDismissed: true }],
  ])('%s', (_name, stored, expected) => {
    expect(deckLanguageBootState(stored, 'ko')).toEqual(expected);
  });

  it('a state with a mistyped flag is refused by name', () => {
    expect(() => deckLanguageBootState({ deckLang: 'en', userOverride: 'yes' }, 'en')).toThrow('Invalid Vovov language boot snapshot.');
  });
});

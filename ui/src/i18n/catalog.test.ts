import { describe, expect, it } from 'vitest';
import { catalog, loadLocale } from './catalog';
import { ui_locales } from './locales';
import { catalogLeaves as leaves, lookupText, translate } from './translate';

await Promise.all(ui_locales.map(loadLocale));

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const english = leaves(catalog.en);

describe('the catalog', () => {
  it.each(ui_locales.filter((locale) => locale !== 'en'))('%s has exactly the English keys, each with the same placeholders', (locale) => {
    const texts = leaves(catalog[locale]!);
    expect([...texts.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [key, text] of english) {
      expect({ key, placeholders: placeholders(texts.get(key) ?? '') }).toEqual({ key, placeholders: placeholders(text) });
      expect({ key, empty: (texts.get(key) ?? '').trim() === '' }).toEqual({ key, empty: false });
    }
  });

  it('holds the shared words and update texts in full', () => {
    expect(Object.keys(catalog.en.common)).toHaveLength(96);
    expect(Object.keys(catalog.en.ota)).toHaveLength(27);
  });

  it.each([
    ['common.app_name', 'Quorvantis'],
    ['common.confirm_quit', 'Quit Quorvantis?'],
    ['common.loading', 'Loading…'],
    ['common.online', 'ONLINE'],
    ['common.unsaved_changes_warning', 'You have unsaved changes. Continue?'],
    ['common.default_value', 'Default'],
    ['settings.title', 'QUORVANTIS SETTINGS'],
    ['settings.api_key_placeholder', 'Enter your Quorvantis API key…'],
    ['settings.prompt_modal_hint', 'System prompts are saved as .md files in QUORVANTIS/system-prompts/ — you can also edit them directly.'],
    ['sidebar.open_from_sync', 'Open vault from Quorvant Sync'],
    ['chat.placeholder', 'Ask the Quorvant…'],
    ['chat.empty_state', 'The Quorvant awaits your command.'],
    ['chat.sovereignty_protected', 'This content is in your private domain. Quorvantis protected it on-device and did not send it to the current AI.'],
    ['core.header_title', 'QUORVANTIS CORE'],
    ['core.forge_processing', 'Forge Crystal: processing...'],
    ['synapse_float.input_placeholder', 'Ask the Quorvant...'],
    ['ota.ready_message', 'Restart Quorvantis to finish installing.'],
    ['ota.retry_chip', 'Retrying in {sec}s · attempt {n}/3'],
    ['ota.dialog_latest_version', "You're on the latest version (v{version})."],
  ])('English %s is the system’s own text', (key, text) => {
    expect(lookupText(catalog.en, key)).toBe(text);
  });

  it.each([
    ['common.selected_count', { count: 3 }, '3 selected'],
    ['common.selected_count', undefined, '{count} selected'],
    ['sidebar.nonexistent_key', undefined, 'nonexistent_key'],
    ['ota.retry_chip', { sec: 5, n: 1 }, 'Retrying in 5s · attempt 1/3'],
  ])('t of %s with %j gives %j', (key, params, expected) => {
    expect(translate(catalog, 'en', key, params)).toBe(expected);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, installFakeShell, useAppStore } from '../shell';
import { isLocaleLoaded } from './catalog';
import { t } from './i18n';
import { applyUiLocaleProjection, installI18nPageHooks, setUiLocale, type I18nPageHooks } from './UiLocaleService';

let shell: ReturnType<typeof installFakeShell>;
let storedLocale: string | null;

beforeEach(() => {
  useAppStore.setState(initialAppData());
  storedLocale = null;
  shell = installFakeShell({
    commands: {
      set_ui_locale: ({ locale }) => {
        storedLocale = locale;
        return null;
      },
    },
  });
});
afterEach(() => shell.restore());

// These come first: they need locales whose texts no earlier case of this file has loaded.
describe('applyUiLocaleProjection', () => {
  it('puts a locale in effect only once the texts of its whole chain are loaded', async () => {
    const applied = applyUiLocaleProjection('zh-TW');
    expect(useAppStore.getState().settings.uiLocale).toBe('en');
    await applied;
    expect(useAppStore.getState().settings.uiLocale).toBe('zh-TW');
    expect(isLocaleLoaded('zh-CN')).toBe(true);
    expect(t('common.save')).toBe('儲存');
  });

  it('lets the last of overlapping changes win, even when an earlier one is still loading', async () => {
    expect(isLocaleLoaded('ja')).toBe(false);
    const slow = applyUiLocaleProjection('ja');
    await applyUiLocaleProjection('en');
    await slow;
    expect(useAppStore.getState().settings.uiLocale).toBe('en');
    expect(t('common.save')).toBe('Save');
  });
});

describe('setUiLocale', () => {
  it('applies the locale to the store and stores it through set_ui_locale', async () => {
    await expect(setUiLocale('ko')).resolves.toEqual({ ok: true, route: 'legacy' });
    expect(useAppStore.getState().settings.uiLocale).toBe('ko');
    expect(storedLocale).toBe('ko');
    expect(t('common.save')).toBe('저장');
  });

  it.each(['xx', 'zh-Hant', 'KO', ''])('refuses %j and changes nothing', async (value) => {
    await expect(setUiLocale(value)).resolves.toEqual({ ok: false, error: 'invalid-value' });
    expect(useAppStore.getState().settings.uiLocale).toBe('en');
    expect(shell.invocations('set_ui_locale')).toEqual([]);
  });

  it('keeps the new language in the window when storing it fails, and logs the failure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.restore();
    shell = installFakeShell();
    await expect(setUiLocale('ja')).resolves.toEqual({ ok: true, route: 'legacy' });
    expect(t('common.cancel')).toBe('キャンセル');
    expect(error).toHaveBeenCalledWith('[i18n] macOS set_ui_locale invoke failed:', 'Command set_ui_locale not found');
  });
});

describe('page hooks', () => {
  it('dump a namespace in the current locale, report the locale and change it', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const target: I18nPageHooks = {};
    installI18nPageHooks(target);
    expect(info.mock.calls[0]?.[0]).toMatch(/^\[i18n\] console hook ready:/);
    for (const locale of ['en', 'zh-CN', 'zh-TW', 'ja', 'ko']) expect(info.mock.calls[0]?.[0]).toContain(`__quorvantis_setUiLocale('${locale}')`);

    await target.__quorvantis_setUiLocale!('zh-TW');
    expect(target.__quorvantis_currentLocale!()).toBe('zh-TW');
    const dumped = JSON.parse(target.__quorvantis_i18nDump!('common')) as Record<string, string>;
    expect(dumped.save).toBe('儲存');
    expect(Object.keys(dumped)).toHaveLength(96);
  });
});

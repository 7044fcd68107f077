import { describe, expect, it, vi } from 'vitest';

import { createMemoryStoreHandle } from '../typed/fixtures';
import { ShellSettingsDocumentStore } from '../typed';
import { classifySettingsDurableReadAuthority, createHostSnapshot, decideSettingsDomainCommandRoute } from './routeDecision';
import { createSettingsDomainVerticalGateway, isSettingsTransportIdentifier } from './SettingsDomainGateway';

const theme_key = 'quorvantis.settings.value.v1:device%3Alocal-device:appearance.theme.mode';
const font_key = 'quorvantis.settings.value.v1:device%3Alocal-device:editor.typography.fontSize';

function inactiveGateway(initial: Record<string, unknown> = {}) {
  const handle = createMemoryStoreHandle(initial);
  const document = new ShellSettingsDocumentStore(handle);
  const reads: string[] = [];
  const counted = {
    ...document,
    get: (key: string) => (reads.push(key), document.get(key)),
    entries: () => document.entries(),
    commit: document.commit.bind(document),
    reloadFromDisk: () => document.reloadFromDisk(),
  };
  const applied: unknown[] = [];
  const release = vi.fn();
  const created = createSettingsDomainVerticalGateway({
    context: { platform: 'linux', deviceId: 'local-device', sessionId: 'settings-main-session' },
    appearance: { enabled: false, applyPreference: (value) => applied.push(value) },
    typography: { enabled: false, applyPreferences: (value) => applied.push(value) },
    acquireDocument: () => ({ document: counted, release }),
  });
  if (!created.ok) throw new Error('gateway not created');
  return { gateway: created.gateway, handle, reads, applied, release };
}

describe('authority classification', () => {
  it.each([
    ['absent', 'absent', 'legacy-readable'],
    ['valid', 'absent', 'legacy-readable'],
    ['unreadable', 'absent', 'unknown'],
    ['absent', 'unreadable', 'unknown'],
    ['invalid', 'absent', 'invalid'],
    ['valid', 'corrupt', 'invalid'],
    ['absent', 'valid-value', 'canonical-value'],
    ['valid', 'valid-deletion', 'canonical-deletion'],
    ['maybe', 'absent', 'invalid'],
  ])('marker %s, record %s → %s', (marker, canonical, expected) => {
    expect(classifySettingsDurableReadAuthority({ marker, canonical })).toBe(expected);
  });
});

describe('route decision', () => {
  const inactive = (authority: Parameters<typeof createHostSnapshot>[2]) => createHostSnapshot('inactive', {}, authority);
  it.each<[string, Parameters<typeof decideSettingsDomainCommandRoute>[0], object]>([
    [
      'a hand-made snapshot',
      { snapshot: { ...createHostSnapshot('inactive') }, domain: 'appearance-theme', target: 'appearance-theme-mode', phase: 'initial' },
      { ok: false, error: 'invalid-state-combination' },
    ],
    [
      'a closed host',
      { snapshot: createHostSnapshot('closed'), domain: 'appearance-theme', target: 'appearance-theme-mode', phase: 'initial' },
      { ok: false, error: 'host-closed' },
    ],
    [
      'an unknown domain',
      { snapshot: inactive({}), domain: 'colour', target: 'appearance-theme-mode', phase: 'initial' },
      { ok: false, error: 'invalid-domain' },
    ],
    [
      'a target of another domain',
      { snapshot: inactive({}), domain: 'appearance-theme', target: 'editor-font-size', phase: 'initial' },
      { ok: false, error: 'invalid-target' },
    ],
    [
      'an unknown phase',
      { snapshot: inactive({}), domain: 'appearance-theme', target: 'appearance-theme-mode', phase: 'later' },
      { ok: false, error: 'invalid-state-combination' },
    ],
    [
      'a legacy target',
      { snapshot: inactive({ 'appearance-theme-mode': 'legacy-readable' }), domain: 'appearance-theme', target: 'appearance-theme-mode', phase: 'initial' },
      { ok: true, route: 'plain-legacy' },
    ],
    [
      'a typed record',
      { snapshot: inactive({ 'editor-font-size': 'canonical-value' }), domain: 'editor-typography', target: 'editor-font-size', phase: 'initial' },
      { ok: true, route: 'safe-compatibility' },
    ],
    [
      'a tombstone',
      { snapshot: inactive({ 'editor-font-size': 'canonical-deletion' }), domain: 'editor-typography', target: 'editor-font-size', phase: 'initial' },
      { ok: true, route: 'safe-compatibility' },
    ],
    [
      'an unknown authority',
      { snapshot: inactive({}), domain: 'appearance-theme', target: 'appearance-theme-mode', phase: 'initial' },
      { ok: true, route: 'resolve-authority' },
    ],
    [
      'unknown after resolution',
      { snapshot: inactive({}), domain: 'appearance-theme', target: 'appearance-theme-mode', phase: 'after-authority-resolution' },
      { ok: false, error: 'authority-unavailable' },
    ],
    [
      'an invalid authority',
      { snapshot: inactive({ 'appearance-theme-mode': 'invalid' }), domain: 'appearance-theme', target: 'appearance-theme-mode', phase: 'initial' },
      { ok: false, error: 'invalid-authority' },
    ],
    [
      'a controller present',
      {
        snapshot: createHostSnapshot(
          'ready',
          { 'appearance-theme': { controller: 'present', participation: 'not-participating' } },
          { 'appearance-theme-mode': 'legacy-readable' },
        ),
        domain: 'appearance-theme',
        target: 'appearance-theme-mode',
        phase: 'initial',
      },
      { ok: true, route: 'controller' },
    ],
    [
      'a ready host breaking its rule',
      { snapshot: createHostSnapshot('ready'), domain: 'appearance-theme', target: 'appearance-theme-mode', phase: 'initial' },
      { ok: false, error: 'invalid-state-combination' },
    ],
    [
      'a bootstrap in the first phase',
      {
        snapshot: createHostSnapshot('bootstrapping', { 'appearance-theme': { controller: 'absent', participation: 'participating' } }),
        domain: 'appearance-theme',
        target: 'appearance-theme-mode',
        phase: 'initial',
      },
      { ok: true, route: 'await-shared-start' },
    ],
  ])('%s', (_label, input, expected) => expect(decideSettingsDomainCommandRoute(input)).toEqual(expected));
});

describe('inactive host through the gateway', () => {
  it('reads the file once, releases it and runs the legacy write for every change', async () => {
    const { gateway, reads, release } = inactiveGateway({ theme: 'dark' });
    expect(await gateway.start()).toEqual({ ok: true, status: 'inactive' });
    const legacy = vi.fn(async () => undefined);
    expect(await gateway.writeAppearanceThemePreference('light', legacy)).toEqual({ ok: true, route: 'plain-legacy' });
    expect(reads).toHaveLength(6);
    expect(release).toHaveBeenCalledTimes(1);
    expect(await gateway.writeEditorTypographyPreference('editorFontSize', 18, legacy)).toEqual({ ok: true, route: 'plain-legacy' });
    expect(reads).toHaveLength(6);
    expect(legacy).toHaveBeenCalledTimes(2);
  });

  it('writes typed record and legacy key in one save when a record exists, without the legacy write', async () => {
    const { gateway, handle, applied } = inactiveGateway({ theme: 'dark', [theme_key]: { schemaVersion: 1, value: 'dark' } });
    const legacy = vi.fn();
    expect(await gateway.writeAppearanceThemePreference('light', legacy)).toEqual({ ok: true, route: 'safe-compatibility' });
    expect(legacy).not.toHaveBeenCalled();
    expect(handle.saves).toBe(1);
    expect(handle.saved.get(theme_key)).toEqual({ schemaVersion: 1, value: 'light' });
    expect(handle.saved.get('theme')).toBe('light');
    expect(applied).toEqual([{ mode: 'light' }]);
  });

  it('carries the other stored typography values into the projection', async () => {
    const { gateway, applied, handle } = inactiveGateway({ editorLineHeight: 1.6, [font_key]: { schemaVersion: 1, value: 16 } });
    expect(await gateway.writeEditorTypographyPreference('editorFontSize', 18, vi.fn())).toEqual({ ok: true, route: 'safe-compatibility' });
    expect(applied).toEqual([{ editorFontSize: 18, editorLineHeight: 1.6, editorSpellCheck: false }]);
    expect(handle.saved.get('editorFontSize')).toBe(18);
  });

  it.each<[string, Record<string, unknown>]>([
    ['a record holding sepia', { [theme_key]: { schemaVersion: 1, value: 'sepia' } }],
    ['a marker holding 2', { 'quorvantis.settings.vertical.appearanceTheme.v1': 2 }],
  ])('%s refuses every theme change and writes nothing', async (_label, initial) => {
    const { gateway, handle } = inactiveGateway(initial);
    const legacy = vi.fn();
    for (const mode of ['light', 'dark']) {
      expect(await gateway.writeAppearanceThemePreference(mode, legacy)).toEqual({ ok: false, error: 'invalid-authority', retryable: false });
    }
    expect(legacy).not.toHaveBeenCalled();
    expect(handle.saves).toBe(0);
  });

  it('refuses a second change while the first legacy write is still saving', async () => {
    const { gateway } = inactiveGateway();
    let finish!: () => void;
    const slow = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const first = gateway.writeAppearanceThemePreference('light', slow);
    await vi.waitFor(() => expect(slow).toHaveBeenCalled());
    const other = vi.fn();
    expect(await gateway.writeAppearanceThemePreference('dark', other)).toEqual({ ok: false, error: 'legacy-callback-in-flight', retryable: true });
    expect(other).not.toHaveBeenCalled();
    finish();
    expect(await first).toEqual({ ok: true, route: 'plain-legacy' });
    expect(await gateway.writeAppearanceThemePreference('dark', other)).toMatchObject({ ok: true });
  });

  it.each<[string, string, unknown, string]>([
    ['an unknown field', 'fontWeight', 400, 'unknown-setting'],
    ['a font size above the range', 'editorFontSize', 33, 'invalid-value'],
    ['a font size below the range', 'editorFontSize', 11, 'invalid-value'],
    ['a line height of text', 'editorLineHeight', '1.5', 'invalid-value'],
  ])('refuses %s', async (_label, field, value, error) => {
    const { gateway } = inactiveGateway();
    const legacy = vi.fn();
    expect(await gateway.writeEditorTypographyPreference(field, value as number, legacy)).toEqual({ ok: false, error, retryable: false });
    expect(legacy).not.toHaveBeenCalled();
  });

  it('answers a failed legacy write as write-failed', async () => {
    const { gateway } = inactiveGateway();
    expect(await gateway.writeAppearanceThemePreference('light', () => Promise.reject(new Error('disk')))).toEqual({
      ok: false,
      error: 'write-failed',
      retryable: true,
    });
  });

  it('refuses changes after close', async () => {
    const { gateway } = inactiveGateway();
    expect(await gateway.close()).toEqual({ ok: true });
    expect(await gateway.writeAppearanceThemePreference('light', vi.fn())).toEqual({ ok: false, error: 'host-closed', retryable: false });
  });
});

describe('transport identifiers', () => {
  it.each([
    ['local-device', true],
    ['settings-main-session', true],
    ['vault:abc', true],
    [' padded', false],
    ['-leading', false],
    ['my_api_key', false],
    ['Bearer-x', false],
    ['sk-abcdefgh12', false],
    ['abcdefghijkl.abcdefghijkl.abcdefgh', false],
    ['x'.repeat(129), false],
  ])('%s → %s', (text, expected) => expect(isSettingsTransportIdentifier(text)).toBe(expected));
});

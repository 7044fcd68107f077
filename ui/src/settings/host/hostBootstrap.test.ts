import { afterEach, describe, expect, it, vi } from 'vitest';

import { writeSystemUiLocalePreference } from '../domains';
import { closeOpenGateways, switchedOn } from './fixtures';
import { default_host_factories, type SettingsDomainHostFactories } from './hostParts';

afterEach(closeOpenGateways);

const theme_key = 'quorvantis.settings.value.v1:device%3Alocal-device:appearance.theme.mode';
const font_key = 'quorvantis.settings.value.v1:device%3Alocal-device:editor.typography.fontSize';
const line_key = 'quorvantis.settings.value.v1:device%3Alocal-device:editor.typography.lineHeight';
const theme_marker = 'quorvantis.settings.vertical.appearanceTheme.v1';
const typography_marker = 'quorvantis.settings.vertical.editorTypography.v1';

describe('start with the theme and typography verticals on', () => {
  it('promotes the legacy keys, writes both markers, reconciles and becomes ready with both controllers', async () => {
    const { gateway, handle, applied } = switchedOn({ initial: { theme: 'light', editorFontSize: 40, editorLineHeight: 1.6 } });
    expect(await gateway.start()).toEqual({ ok: true, status: 'ready' });
    expect(handle.saved.get(theme_key)).toEqual({ schemaVersion: 1, value: 'light' });
    expect(handle.saved.get(line_key)).toEqual({ schemaVersion: 1, value: 1.6 });
    // 40 is outside the font size range, so nothing is promoted for it.
    expect(handle.saved.has(font_key)).toBe(false);
    expect(handle.saved.get(theme_marker)).toBe(1);
    expect(handle.saved.get(typography_marker)).toBe(1);
    const snapshot = gateway.getSnapshot();
    expect(snapshot.lifecycle).toBe('ready');
    expect(snapshot.domains['appearance-theme'].controller).toBe('present');
    expect(snapshot.domains['editor-typography'].controller).toBe('present');
    // The projections held back during the start land once it is ready.
    expect(applied).toEqual([{ mode: 'light' }, { editorFontSize: 17, editorLineHeight: 1.6, editorSpellCheck: false }]);
  });

  it('writes through the controllers: typed record and legacy key change together and the UI follows', async () => {
    const { gateway, handle, applied } = switchedOn({ initial: { theme: 'dark' } });
    await gateway.start();
    applied.length = 0;
    const legacy = vi.fn();
    expect(await gateway.writeAppearanceThemePreference('light', legacy)).toEqual({ ok: true, route: 'controller' });
    expect(await gateway.writeEditorTypographyPreference('editorFontSize', 18, legacy)).toEqual({ ok: true, route: 'controller' });
    expect(legacy).not.toHaveBeenCalled();
    expect(handle.saved.get(theme_key)).toEqual({ schemaVersion: 1, value: 'light' });
    expect(handle.saved.get('theme')).toBe('light');
    expect(handle.saved.get('editorFontSize')).toBe(18);
    expect(applied).toContainEqual({ mode: 'light' });
    expect(applied.at(-1)).toEqual({ editorFontSize: 18, editorLineHeight: 1.5, editorSpellCheck: false });
  });

  it('a failed save through the controller answers write-failed and projects the stored value again', async () => {
    const { gateway, handle, applied } = switchedOn({ initial: { theme: 'dark' } });
    await gateway.start();
    applied.length = 0;
    handle.failing.set('save', 2);
    expect(await gateway.writeAppearanceThemePreference('light', vi.fn())).toEqual({ ok: false, error: 'write-failed', retryable: true });
    expect(handle.saved.get('theme')).toBe('dark');
    expect(applied.filter((value) => 'mode' in (value as object)).at(-1)).toEqual({ mode: 'dark' });
  });

  it('reconciles a legacy key that drifted from its typed record, and a tombstone deletes the legacy key', async () => {
    const { gateway, handle } = switchedOn({
      initial: {
        [theme_marker]: 1,
        [typography_marker]: 1,
        theme: 'dark',
        [theme_key]: { schemaVersion: 1, value: 'system' },
        editorFontSize: 20,
        [font_key]: { schemaVersion: 1, deleted: true },
      },
    });
    expect(await gateway.start()).toEqual({ ok: true, status: 'ready' });
    expect(handle.saved.get('theme')).toBe('system');
    expect(handle.saved.has('editorFontSize')).toBe(false);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['an appearance marker holding 2', { [theme_marker]: 2 }, 'invalid-authority'],
    ['a typed theme record holding sepia', { [theme_key]: { schemaVersion: 1, value: 'sepia' } }, 'invalid-authority'],
  ])('%s fails the start and writes nothing', async (_label, initial, error) => {
    const { gateway, handle } = switchedOn({ initial });
    expect(await gateway.start()).toEqual({ ok: false, error, cleanup: 'clean' });
    expect(gateway.getSnapshot().lifecycle).toBe('failed');
    expect(handle.saves).toBe(0);
  });
});

describe('a start that fails part-way', () => {
  const boom = () => {
    throw new Error('boom');
  };
  // A failure before the promotion leaves the legacy road; after it, the typed record's road.
  it.each<[string, Partial<SettingsDomainHostFactories>, string, string, string]>([
    ['the theme promotion', { promoteAppearance: async () => boom() }, 'promotion-failed', 'appearance-promotion', 'plain-legacy'],
    ['the registry', { registry: boom }, 'runtime-initialize-failed', 'registry', 'safe-compatibility'],
    ['the coordinator', { coordinator: boom }, 'coordinator-start-failed', 'coordinator', 'safe-compatibility'],
    [
      'the window client start',
      { client: () => ({ start: async () => boom(), close: () => {} }) as never },
      'client-start-failed',
      'client-start',
      'safe-compatibility',
    ],
    ['the typography controller', { typographyController: boom }, 'controller-start-failed', 'typography-controller', 'safe-compatibility'],
  ])('at %s: reports its stage, leaves the host failed and the changes on the fallback road', async (_label, factories, error, stage, route) => {
    const { gateway, diagnostics, handle } = switchedOn({ initial: { theme: 'dark' }, factories });
    expect(await gateway.start()).toEqual({ ok: false, error, cleanup: 'clean' });
    expect(diagnostics).toContain(`${error}@${stage}`);
    expect(gateway.getSnapshot().lifecycle).toBe('failed');
    const legacy = vi.fn();
    expect(await gateway.writeAppearanceThemePreference('light', legacy)).toEqual({ ok: true, route });
    if (route === 'safe-compatibility') expect(handle.saved.get(theme_key)).toEqual({ schemaVersion: 1, value: 'light' });
    else expect(legacy).toHaveBeenCalledTimes(1);
  });

  it('closes every part it built, and a later start tries again', async () => {
    const closed: string[] = [];
    let attempt = 0;
    const { gateway } = switchedOn({
      factories: {
        appearanceController: (options) => {
          const controller = default_host_factories.appearanceController(options);
          const close = controller.close.bind(controller);
          controller.close = () => (closed.push('appearance'), close());
          return controller;
        },
        client: (session, onEventError, resolve) => {
          const client = default_host_factories.client(session, onEventError, resolve);
          const close = client.close.bind(client);
          client.close = () => (closed.push('client'), close());
          return client;
        },
        typographyController: (options) => {
          attempt += 1;
          if (attempt === 1) throw new Error('first attempt');
          return default_host_factories.typographyController(options);
        },
      },
    });
    expect(await gateway.start()).toMatchObject({ ok: false, error: 'controller-start-failed' });
    expect(closed).toEqual(['appearance', 'client']);
    expect(await gateway.start()).toEqual({ ok: true, status: 'ready' });
  });

  it('a part whose close throws poisons the host for good', async () => {
    const { gateway, diagnostics } = switchedOn({
      factories: {
        client: () =>
          ({
            start: async () => Promise.reject(new Error('down')),
            close: () => {
              throw new Error('stuck');
            },
          }) as never,
      },
    });
    expect(await gateway.start()).toEqual({ ok: false, error: 'client-start-failed', cleanup: 'failed' });
    expect(diagnostics).toContain('cleanup-failed@cleanup');
    expect(await gateway.start()).toEqual({ ok: false, error: 'cleanup-failed', cleanup: 'failed' });
    expect(await gateway.writeAppearanceThemePreference('light', vi.fn())).toEqual({ ok: false, error: 'cleanup-failed', retryable: false });
  });

  it('a change that arrives during the start waits for it and then takes the controller', async () => {
    let release!: () => void;
    const { gateway, host } = switchedOn({
      factories: {
        promoteAppearance: (document, context) =>
          new Promise<void>((resolve) => (release = resolve)).then(() => default_host_factories.promoteAppearance(document, context)),
      },
    });
    const starting = gateway.start();
    await vi.waitFor(() => expect(release).toBeDefined());
    expect(host.getSnapshot().lifecycle).toBe('bootstrapping');
    const route = host.resolveCommandRoute('appearance-theme', 'appearance-theme-mode');
    release();
    expect(await route).toEqual({ ok: true, route: 'controller' });
    expect(await starting).toEqual({ ok: true, status: 'ready' });
  });

  it('closing during the start answers host-closed and leaves the host closed', async () => {
    let release!: () => void;
    const { gateway } = switchedOn({
      factories: { promoteAppearance: () => new Promise<void>((resolve) => (release = resolve)) },
    });
    const starting = gateway.start();
    await vi.waitFor(() => expect(release).toBeDefined());
    const closing = gateway.close();
    release();
    expect(await starting).toEqual({ ok: false, error: 'host-closed', cleanup: 'clean' });
    expect(await closing).toEqual({ ok: true });
    expect(gateway.getSnapshot().lifecycle).toBe('closed');
  });
});

describe('start with the language output vertical on', () => {
  it('projects the stored locale, installs the bridge for the language writes and removes it at close', async () => {
    const { gateway, applied, locale, prism } = switchedOn({ appearance: true, typography: false, language: true });
    locale.stored = 'ja';
    expect(await gateway.start()).toEqual({ ok: true, status: 'ready' });
    expect(applied).toContainEqual({ locale: 'ja' });
    // No stored deck state: the deck follows the interface language.
    expect(prism.applied.at(-1)).toEqual({ deckLang: 'ja', userOverride: false, syncDismissed: false });
    const legacy = vi.fn();
    expect(await writeSystemUiLocalePreference('ko', legacy)).toEqual({ ok: true, route: 'controller' });
    expect(legacy).not.toHaveBeenCalled();
    expect(locale.writes).toEqual(['ko']);
    await gateway.close();
    expect(await writeSystemUiLocalePreference('en', legacy)).toEqual({ ok: true, route: 'legacy' });
  });
});

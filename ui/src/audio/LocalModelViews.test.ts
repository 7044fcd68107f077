import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import { LocalModelManager } from './LocalModelManager';
import { LocalModelsSection } from './LocalModelsSection';
import { fixture } from './localModelFixture';
import { startLocalModelService } from './localModelsLifecycle';

let stop: (() => void) | null = null;
afterEach(() => {
  stop?.();
  stop = null;
});

async function opened(options: Parameters<typeof fixture>[0]) {
  const f = fixture(options);
  await f.service.start();
  f.service.openManager();
  await f.service.refresh();
  return f;
}

describe('the manager overlay', () => {
  it('shows an indeterminate bar and only a size when the total is unknown', async () => {
    const f = await opened({});
    f.emit({ modelId: 'whisper-small', downloadedBytes: 5_000_000, totalBytes: 0 });
    const html = renderToStaticMarkup(createElement(LocalModelManager, { service: f.service }));
    const card = html.slice(html.indexOf('model-card-whisper-small'), html.indexOf('model-card-whisper-large-v3-turbo'));
    expect(card).toContain('local-model-card__track--indeterminate');
    expect(card).toContain('local-model-card__size">5 MB</span>');
    expect(card).not.toContain('%</span>');
    expect(card).toContain('Remove');
  });

  it('shows percentage and both sizes for a known total', async () => {
    const f = await opened({});
    f.emit({ modelId: 'whisper-small', downloadedBytes: 243_800_983, totalBytes: 487_601_967 });
    const html = renderToStaticMarkup(createElement(LocalModelManager, { service: f.service }));
    expect(html).toContain('local-model-card__percent">50%</span>');
    expect(html).toContain('244 MB / 488 MB');
  });

  it('tags the recommended model instead of starring its name', async () => {
    const f = await opened({ installed: ['whisper-small', 'whisper-large-v3-turbo'], stored: 'whisper-small' });
    const html = renderToStaticMarkup(createElement(LocalModelManager, { service: f.service }));
    expect(html).toContain('<h4>Large v3 Turbo</h4>');
    expect(html).not.toContain('★');
    expect(html).toContain('Recommended for your device');
    expect(html).toContain('Use this one');
  });

  it('renders nothing while closed', async () => {
    const f = fixture({});
    await f.service.start();
    expect(renderToStaticMarkup(createElement(LocalModelManager, { service: f.service }))).toBe('');
  });
});

describe('the settings section', () => {
  it('shows the placeholder without a provider', () => {
    const html = renderToStaticMarkup(createElement(LocalModelsSection));
    expect(html).toContain('LOCAL MODELS');
    expect(html).toContain('Local model manager is not connected yet');
  });

  it('summarises the family once the service is started', async () => {
    const f = fixture({ installed: ['whisper-large-v3-turbo'] });
    stop = startLocalModelService(f.service);
    await f.service.refresh();
    const html = renderToStaticMarkup(createElement(LocalModelsSection));
    expect(html).toContain('Speech to Text');
    expect(html).toContain('Large v3 Turbo ★ · In use');
    expect(html).toContain('1 of 2 installed · 1.6 GB');
    expect(html).toContain('Manage models');
  });
});

import { describe, expect, it } from 'vitest';
import { LocalModelService, registerSettingsLocalModelsProvider, getSettingsLocalModelsProvider } from './LocalModelService';
import { fixture } from './localModelFixture';

const states = (service: LocalModelService) => service.getSnapshot().models.map((m) => `${m.id}:${m.state}`);

describe('the active model', () => {
  it.each([
    { name: 'both installed, none chosen', installed: ['whisper-small', 'whisper-large-v3-turbo'], stored: null, active: 'whisper-large-v3-turbo' },
    { name: 'only small installed', installed: ['whisper-small'], stored: null, active: 'whisper-small' },
    { name: 'stored choice installed', installed: ['whisper-small', 'whisper-large-v3-turbo'], stored: 'whisper-small', active: 'whisper-small' },
    { name: 'stored choice no longer installed', installed: ['whisper-small'], stored: 'whisper-large-v3-turbo', active: 'whisper-small' },
    { name: 'nothing installed', installed: [], stored: null, active: null },
  ])('$name → $active', async ({ installed, stored, active }) => {
    const f = fixture({ installed, stored });
    await f.service.start();
    expect(f.service.getActiveModelId()).toBe(active);
  });

  it('drops a stored choice from storage once the list shows it missing', async () => {
    const f = fixture({ installed: ['whisper-small'], stored: 'whisper-large-v3-turbo' });
    await f.service.start();
    expect(f.stored()).toBeNull();
  });

  it('clears the stored choice when the active model is removed', async () => {
    const f = fixture({ installed: ['whisper-small', 'whisper-large-v3-turbo'], stored: 'whisper-small' });
    await f.service.start();
    await f.service.delete('whisper-small');
    expect(f.stored()).toBeNull();
    expect(states(f.service)).toEqual(['whisper-small:available', 'whisper-large-v3-turbo:active']);
  });
});

describe('choosing and downloading', () => {
  it('downloads a model that is not installed and selects it once installed', async () => {
    const f = fixture({ installed: ['whisper-small'] });
    await f.service.start();
    const choosing = f.service.selectModel('whisper-large-v3-turbo');
    await f.finishDownload();
    await choosing;
    expect(f.stored()).toBe('whisper-large-v3-turbo');
  });

  it('keeps the old choice and the error when the download fails', async () => {
    const f = fixture({ installed: ['whisper-small'], stored: 'whisper-small', failDownload: 'local_models: 下载失败 · HTTP 404 Not Found' });
    await f.service.start();
    const choosing = f.service.selectModel('whisper-large-v3-turbo');
    await f.finishDownload();
    await choosing;
    expect(f.stored()).toBe('whisper-small');
    expect(f.service.getLastError()).toBe('local_models: 下载失败 · HTTP 404 Not Found');
  });

  it.each([
    {
      name: 'a failure is kept as the last error',
      failure: 'local_models: 下载失败 · HTTP 404 Not Found',
      shown: 'local_models: 下载失败 · HTTP 404 Not Found',
    },
    { name: 'a cancel by removal is not an error', failure: 'local_models: 下载已取消: whisper-small', shown: null },
  ])('$name', async ({ failure, shown }) => {
    const f = fixture({ failDownload: failure });
    await f.service.start();
    const downloading = f.service.download('whisper-small');
    await f.finishDownload();
    await downloading;
    expect(f.service.getLastError()).toBe(shown);
  });

  it('refuses a second download of a model already downloading', async () => {
    const f = fixture();
    await f.service.start();
    const first = f.service.download('whisper-small');
    await f.service.download('whisper-small');
    expect(f.calls).toEqual(['download whisper-small']);
    await f.finishDownload();
    await first;
    expect(f.service.getDownloadProgress('whisper-small')).toBeNull();
  });

  it('ignores an unknown id', async () => {
    const f = fixture();
    await f.service.start();
    await f.service.selectModel('whisper-huge');
    expect(f.calls).toEqual([]);
  });
});

describe('progress', () => {
  it.each([
    {
      name: 'a known total',
      payload: { modelId: 'whisper-small', downloadedBytes: 100, totalBytes: 1000 },
      progress: { ratio: 0.1, downloadedBytes: 100, totalBytes: 1000, indeterminate: false },
    },
    {
      name: 'a total of 0',
      payload: { modelId: 'whisper-small', downloadedBytes: 700, totalBytes: 0 },
      progress: { ratio: 0, downloadedBytes: 700, totalBytes: 0, indeterminate: true },
    },
    {
      name: 'an overrun',
      payload: { modelId: 'whisper-small', downloadedBytes: 1200, totalBytes: 1000 },
      progress: { ratio: 1, downloadedBytes: 1200, totalBytes: 1000, indeterminate: false },
    },
  ])('$name', async ({ payload, progress }) => {
    const f = fixture();
    await f.service.start();
    f.emit(payload);
    const view = f.service.getSnapshot().models[0]!;
    expect(view.state).toBe('downloading');
    expect(view.progress).toEqual(progress);
  });

  it('ignores a payload without a model id', async () => {
    const f = fixture();
    await f.service.start();
    const before = f.service.getSnapshot();
    f.emit({ downloadedBytes: 1, totalBytes: 2 });
    expect(f.service.getSnapshot()).toBe(before);
  });
});

describe('the snapshot', () => {
  it('is the same object between changes and a new one after a change', async () => {
    const f = fixture({ installed: ['whisper-small'] });
    expect(f.service.getSnapshot().status).toBe('unavailable');
    await f.service.start();
    const first = f.service.getSnapshot();
    expect(f.service.getSnapshot()).toBe(first);
    f.service.openManager();
    expect(f.service.getSnapshot()).not.toBe(first);
  });

  it('stars the recommended label, shows installed sizes and can manage once listed', async () => {
    const f = fixture({ installed: ['whisper-small'] });
    await f.service.start();
    const snap = f.service.getSnapshot();
    expect(snap.canManage).toBe(true);
    expect(snap.models.map((m) => [m.label, m.sizeBytes])).toEqual([
      ['Small', 487_601_966],
      ['Large v3 Turbo ★', 1_624_555_275],
    ]);
  });

  it('reports an error and no rows when the list fails', async () => {
    const { service } = fixture({ failList: true });
    await service.start();
    expect(service.getSnapshot()).toMatchObject({ models: [], status: 'error', canManage: false });
  });
});

describe('the settings provider', () => {
  it('replaces on a second register and withdraws only its own', () => {
    const a = {
      getSnapshot: () => fixture().service.getSnapshot(),
      subscribe: () => () => undefined,
      selectModel: async () => undefined,
      openManager: () => undefined,
    };
    const b = { ...a };
    const withdrawA = registerSettingsLocalModelsProvider(a);
    const withdrawB = registerSettingsLocalModelsProvider(b);
    withdrawA();
    expect(getSettingsLocalModelsProvider()).toBe(b);
    withdrawB();
    expect(getSettingsLocalModelsProvider()).toBeNull();
  });
});

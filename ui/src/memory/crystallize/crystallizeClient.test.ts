import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, installFakeShell, useAppStore } from '../../shell';
import { memoryFs } from '../fakeVaultFiles';
import { clearSanctumRoots, setSanctumRoots } from '../sanctumSet';
import { crystallizeFile } from './crystallizeClient';
import { ShellCoreAdapter } from './ShellCoreAdapter';

const settings = { serverUrl: 'https://remote.test', apiKey: 'k', outputLanguage: 'en' };
const source = 'notes/plan.md';
const text = '# Plan\n\nFirst line.\n\nSecond line.\n';
const crystal = '---\nid: crys-1\ntype: crystal\n---\nDistilled ^p2\n';

let restore: (() => void) | null = null;
let fs: ReturnType<typeof memoryFs>;
const notices: string[] = [];
const notifier = { show: (message: string) => (notices.push(message), { hide: () => {} }) };

async function adapter() {
  const fake = installFakeShell({ services: { fs: fs.handlers } });
  restore = fake.restore;
  const made = new ShellCoreAdapter('/V');
  await made.init();
  return made;
}

/** The service answers `crystal`; `during` runs while it "works". */
function service(during: () => void = () => {}) {
  const sent: unknown[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init: RequestInit) => {
      sent.push(JSON.parse(String(init.body)));
      during();
      return new Response(JSON.stringify({ status: 'success', crystal_markdown: crystal }), { status: 200 });
    }),
  );
  return sent;
}

beforeEach(() => {
  fs = memoryFs({ [`/V/${source}`]: text });
  notices.length = 0;
  useAppStore.setState({ ...initialAppData(), vaultPath: '/V' });
  setSanctumRoots(['/V/Private'], '/V');
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-05-06T07:08:09Z'));
});
afterEach(() => {
  restore?.();
  clearSanctumRoots();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('crystallizeFile', () => {
  it('sends the numbered note, writes the crystal and marks only the cited paragraph, then stamps the note', async () => {
    const sent = service();
    const a = await adapter();
    const path = await crystallizeFile(a, notifier, a.getFileMeta(source)!, { settings, force: true, trigger: 'single' });
    expect(path).toBe('QUORVANTIS/crystals/Crystal_20260506070809_plan.md');
    expect(sent[0]).toMatchObject({
      content: '# Plan ^p1\n\nFirst line. ^p2\n\nSecond line. ^p3\n',
      filename: 'plan',
      origin_path: 'notes/plan',
      trigger: 'single',
      vault_context: { namespace: 'master' },
    });
    expect(fs.files.get(`/V/${path}`)).toBe(crystal);
    expect(fs.files.get(`/V/${source}`)).toBe(
      '---\nqmc_status: crystallized\n---\n# Plan\n\nFirst line. ^p2\n\nSecond line.\n\n\n---\n> ⬡ Crystallized on 2026-05-06 into [[QUORVANTIS/crystals/Crystal_20260506070809_plan]]',
    );
    expect(notices.at(-1)).toBe('⬡ Crystal forged: Crystal_20260506070809_plan.md');
  });

  it('keeps what the user typed while the service worked: no markers, only the status and the stamp', async () => {
    service(() => fs.files.set(`/V/${source}`, `${text}Typed meanwhile.\n`));
    const a = await adapter();
    await crystallizeFile(a, notifier, a.getFileMeta(source)!, { settings, force: true });
    expect(fs.files.get(`/V/${source}`)).toBe(
      '---\nqmc_status: crystallized\n---\n# Plan\n\nFirst line.\n\nSecond line.\nTyped meanwhile.\n\n\n---\n> ⬡ Crystallized on 2026-05-06 into [[QUORVANTIS/crystals/Crystal_20260506070809_plan]]',
    );
  });

  it('a second forge in the same second gets "_2" instead of overwriting the first crystal', async () => {
    service();
    const a = await adapter();
    const first = await crystallizeFile(a, notifier, a.getFileMeta(source)!, { settings, force: true });
    const second = await crystallizeFile(a, notifier, a.getFileMeta(source)!, { settings, force: true });
    expect([first, second]).toEqual(['QUORVANTIS/crystals/Crystal_20260506070809_plan.md', 'QUORVANTIS/crystals/Crystal_20260506070809_plan_2.md']);
  });

  it('refuses a private file, even when forced, without sending anything', async () => {
    fs.files.set('/V/Private/secret.md', 'secret');
    const sent = service();
    const a = await adapter();
    expect(await crystallizeFile(a, notifier, a.getFileMeta('Private/secret.md')!, { settings, force: true })).toBeNull();
    expect(sent).toEqual([]);
    expect(notices).toEqual(['⬡ Private content never goes to the cloud — crystallization stays off here until on-device models land.']);
  });

  it.each([
    ['the batch path refuses a crystallized note', false, null],
    ['the forge action takes it again', true, 'QUORVANTIS/crystals/Crystal_20260506070809_plan.md'],
  ])('%s', async (_name, force, expected) => {
    fs.files.set(`/V/${source}`, `---\nstatus: crystallized\n---\n${text}`);
    service();
    const a = await adapter();
    expect(await crystallizeFile(a, notifier, a.getFileMeta(source)!, { settings, force })).toBe(expected);
  });

  it('marks a note the service finds too long for manual review', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(JSON.stringify({ status: 'error', code: 'TOO_LONG', message: 'too long' }), { status: 200 })),
    );
    const a = await adapter();
    expect(await crystallizeFile(a, notifier, a.getFileMeta(source)!, { settings, force: true })).toBeNull();
    expect(fs.files.get(`/V/${source}`)).toBe(`---\nqmc_status: manual_review\n---\n${text}`);
    expect(notices.at(-1)).toBe('⬡ File too long for auto-crystallization. Marked for manual review.');
  });
});

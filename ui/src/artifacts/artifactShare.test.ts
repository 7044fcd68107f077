import { describe, expect, it } from 'vitest';
import { parseLedger, type LedgerFiles } from './artifactLedger';
import { publishHtmlArtifactWithLedger, revokeHtmlArtifactShare, revokeHtmlArtifactWithLedger, shareHtmlArtifact } from './artifactShare';

interface Call {
  readonly url: string;
  readonly body: unknown;
  readonly auth: string | undefined;
}

function fakeService(answers: Record<string, { status: number; body: unknown }>) {
  const calls: Call[] = [];
  const fetcher = (async (url: string, init: RequestInit) => {
    calls.push({ url, body: JSON.parse(String(init.body)), auth: (init.headers as Record<string, string>).Authorization });
    const answer = answers[url.slice(url.indexOf('/api/prism'))] ?? { status: 500, body: 'no route' };
    return new Response(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body), { status: answer.status });
  }) as unknown as typeof fetch;
  return { calls, fetcher };
}

function ledgerFiles(failWritesFrom = Infinity): LedgerFiles & { text: string | null } {
  let writes = 0;
  const files = {
    text: null as string | null,
    readText: async () => files.text,
    writeText: async (_path: string, text: string) => {
      if (++writes >= failWritesFrom) throw new Error('read-only vault');
      files.text = text;
    },
  };
  return files;
}

const upload_ok = { status: 200, body: { url: 'https://share.example/p/abc', slug: 'abc_123' } };
const base = {
  vaultPath: '/v',
  filePath: 'pages/a.html',
  title: 'a',
  html: '<p>x</p>',
  domains: [],
  metadata: null,
  metadataWritable: true,
  serverUrl: 'https://srv.example',
  apiKey: 'k',
};

describe('share service answers', () => {
  it.each([
    [{ status: 500, body: 'down' }, 'Share failed (500): down'],
    [{ status: 200, body: 'not json' }, 'Share failed: malformed server response'],
    [{ status: 200, body: { url: 'http://plain', slug: 'abc' } }, 'Share failed: server did not return a public URL'],
    [{ status: 200, body: { url: 'https://x/y', slug: 'a b' } }, 'Share failed: server did not return a valid slug'],
  ])('upload answer %j fails with %j', async (answer, message) => {
    const { fetcher } = fakeService({ '/api/prism/share/upload': answer });
    await expect(shareHtmlArtifact('t', '<p/>', { serverUrl: 'https://srv.example', apiKey: 'k', fetcher })).rejects.toThrow(message);
  });

  it('revoke refuses a bad slug before any request, counts 404 as done and names 409', async () => {
    const { calls, fetcher } = fakeService({ '/api/prism/share/revoke': { status: 404, body: '' } });
    await expect(revokeHtmlArtifactShare('../x', { fetcher })).rejects.toThrow('Revoke failed: invalid slug');
    expect(calls).toEqual([]);
    await expect(revokeHtmlArtifactShare('abc', { serverUrl: 'https://srv.example', fetcher })).resolves.toBeUndefined();
    const legacy = fakeService({ '/api/prism/share/revoke': { status: 409, body: '' } });
    await expect(revokeHtmlArtifactShare('abc', { fetcher: legacy.fetcher })).rejects.toThrow('LEGACY_SHARE_REVOKE_UNSUPPORTED');
  });
});

describe('publishing with the ledger', () => {
  it('records the new link with the bearer key sent', async () => {
    const { calls, fetcher } = fakeService({ '/api/prism/share/upload': upload_ok });
    const files = ledgerFiles();
    const entry = await publishHtmlArtifactWithLedger({ ...base, fetcher, files, isPrivate: false });
    expect(entry).toMatchObject({ share_url: 'https://share.example/p/abc', share_slug: 'abc_123' });
    expect(calls[0]).toMatchObject({ url: 'https://srv.example/api/prism/share/upload', auth: 'Bearer k', body: { title: 'a', html: '<p>x</p>' } });
    expect(parseLedger(files.text ?? '').get('pages/a.html')?.share_slug).toBe('abc_123');
  });

  it.each([
    ['a private file', { isPrivate: true }, 'HTML_SHARE_PRIVATE_FOLDER'],
    ['no key', { apiKey: '' }, 'HTML_SHARE_API_KEY_REQUIRED'],
    ['a ledger known not writable', { metadataWritable: false }, 'HTML_SHARE_METADATA_BLOCKED'],
  ])('%s uploads nothing', async (_label, override, code) => {
    const { calls, fetcher } = fakeService({ '/api/prism/share/upload': upload_ok });
    await expect(publishHtmlArtifactWithLedger({ ...base, isPrivate: false, fetcher, files: ledgerFiles(), ...override })).rejects.toThrow(code);
    expect(calls).toEqual([]);
  });

  it('a first link whose record cannot be saved is revoked again', async () => {
    const { calls, fetcher } = fakeService({ '/api/prism/share/upload': upload_ok, '/api/prism/share/revoke': { status: 200, body: {} } });
    await expect(publishHtmlArtifactWithLedger({ ...base, isPrivate: false, fetcher, files: ledgerFiles(2) })).rejects.toMatchObject({
      code: 'HTML_SHARE_LOCAL_ROLLBACK',
    });
    expect(calls.map((c) => c.url.slice(c.url.indexOf('/api/prism')))).toEqual(['/api/prism/share/upload', '/api/prism/share/revoke']);
  });

  it('an updated link whose record cannot be saved is reported live, not revoked', async () => {
    const { calls, fetcher } = fakeService({ '/api/prism/share/upload': upload_ok });
    const metadata = { path: 'pages/a.html', share_slug: 'abc_123', share_url: 'https://share.example/p/abc', updated_at: '2026-01-01T00:00:00.000Z' };
    await expect(publishHtmlArtifactWithLedger({ ...base, metadata, isPrivate: false, fetcher, files: ledgerFiles(2) })).rejects.toMatchObject({
      code: 'HTML_SHARE_LOCAL_UNSAVED',
      metadata: { share_slug: 'abc_123' },
    });
    expect(calls).toHaveLength(1);
    expect(calls[0]?.body).toMatchObject({ slug: 'abc_123' });
  });

  it('revoking clears the share fields after a 404', async () => {
    const files = ledgerFiles();
    const { fetcher } = fakeService({ '/api/prism/share/upload': upload_ok, '/api/prism/share/revoke': { status: 404, body: '' } });
    const shared = await publishHtmlArtifactWithLedger({ ...base, isPrivate: false, fetcher, files });
    const cleared = await revokeHtmlArtifactWithLedger({ ...base, metadata: shared, fetcher, files });
    expect(cleared).not.toHaveProperty('share_slug');
    expect(parseLedger(files.text ?? '').get('pages/a.html')).not.toHaveProperty('share_url');
  });
});

import { describe, expect, it } from 'vitest';
import type { ContextItem } from '../conversation';
import type { AttachmentFiles } from '../turn/attachments';
import { fakeTurnPorts, listConversation, recordingLoop } from './testTurnPorts';
import { sendWithContext, type ContextSendPorts } from './sendWithContext';

function turnPorts(hasKey = true) {
  const { port, messages } = listConversation();
  const payloads: Record<string, unknown>[] = [];
  const ports = fakeTurnPorts(port, recordingLoop(payloads, 'ok'), { hasApiKey: () => hasKey });
  return { ports, messages, payloads };
}

function sendPorts(written: Map<string, Uint8Array>): ContextSendPorts {
  const files: AttachmentFiles = {
    exists: async (path) => written.has(path),
    mkdir: async () => undefined,
    writeBytes: async (path, bytes) => void written.set(path, bytes),
  };
  const texts: Record<string, string> = { '/v/a.md': 'alpha', '/v/keep/s.md': 'MARKER' };
  return {
    context: {
      vaultPath: '/v',
      manifest: [
        { relativePath: 'a.md', nameWithExt: 'a.md', isDir: false },
        { relativePath: 'keep/s.md', nameWithExt: 's.md', isDir: false },
      ],
      isPrivate: (path) => path.startsWith('/v/keep'),
      readText: async (path) => texts[path] ?? Promise.reject(new Error('missing')),
      readBytes: async () => new Uint8Array([1]),
    },
    attachments: { files, encodeJpeg: async () => new Uint8Array([0xff]), now: () => 42 },
  };
}

const items: ContextItem[] = [
  { type: 'file', path: 'a.md', name: 'a.md', fileType: 'md' },
  { type: 'file', path: 'keep/s.md', name: 's.md', fileType: 'md' },
  { type: 'external', path: 'external://p.png', name: 'p.png', fileType: 'image', base64Data: 'AQID', mimeType: 'image/png' },
];

describe('sending with context items', () => {
  it('stores the references and withheld count, and sends the typed words with context and files', async () => {
    const { ports, messages, payloads } = turnPorts();
    const written = new Map<string, Uint8Array>();
    const turn = await sendWithContext({ ports, typed: '  compare these ', items, send: sendPorts(written) });
    await turn.done;
    expect(messages[0]!.content).toBe('[a.md](a.md)\n![p.png](assets/img_42.jpg)\ncompare these\n<!-- quorvantis:unsent sanctum:1 -->');
    const payload = payloads[0]!;
    expect(payload.message).toBe('compare these');
    expect(payload.context).toBe('--- User-Provided Context (authorized for this turn; not project membership) ---\n\n[a.md]\nalpha');
    expect(payload.files).toEqual([{ name: 'p.png', type: 'image', mimeType: 'image/png', data: 'AQID' }]);
    expect(JSON.stringify(payload)).not.toContain('MARKER');
    expect([...written.keys()]).toEqual(['/v/QUORVANTIS/history/assets/img_42.jpg']);
  });

  it.each([
    { name: 'nothing typed', typed: '  ', hasKey: true },
    { name: 'no key', typed: 'hello', hasKey: false },
  ])('a message refused at once ($name) saves no attachment', async ({ typed, hasKey }) => {
    const { ports, messages } = turnPorts(hasKey);
    const written = new Map<string, Uint8Array>();
    const end = await (await sendWithContext({ ports, typed, items, send: sendPorts(written) })).done;
    expect(end.kind).toBe('refused');
    expect(written.size).toBe(0);
    expect(messages).toEqual([]);
  });
});

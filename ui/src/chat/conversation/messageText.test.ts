import { describe, expect, it } from 'vitest';
import { historyNotePath, saveHistoryNote, type HistoryFiles } from './historyFiles';
import { composeUserMessageText, displayUserMessage } from './userMessageText';
import { writeSemanticTitle } from './semanticTitle';

describe('user message text', () => {
  it('writes references, the typed text and the withheld marker, and reads them back', () => {
    const text = composeUserMessageText(
      [
        { name: 'shot.png', path: 'assets/shot.png', kind: 'image' },
        { name: 'voice', path: 'assets/voice.webm', kind: 'voice' },
        { name: 'a.md', path: 'notes/a.md', kind: 'file' },
      ],
      ['Plans', 'Work'],
      'What changed?',
      { sanctum: 2, oversize: 0, unreadable: 1 },
    );
    expect(text).toBe(
      '![shot.png](assets/shot.png)\n[🎙 voice](assets/voice.webm)\n[a.md](notes/a.md)\n[▸Plans, ▸Work]\nWhat changed?\n<!-- quorvantis:unsent sanctum:2,unreadable:1 -->',
    );
    const shown = displayUserMessage(text, '/v');
    expect(shown.withheld).toEqual({ sanctum: 2, oversize: 0, unreadable: 1 });
    expect(shown.attachments).toEqual([
      { name: 'shot.png', target: '/v/QUORVANTIS/history/assets/shot.png', isImage: true, voiceMessage: false },
      { name: 'voice', target: '/v/QUORVANTIS/history/assets/voice.webm', isImage: false, voiceMessage: true },
      { name: 'a.md', target: '/v/notes/a.md', isImage: false, voiceMessage: false },
    ]);
    expect(shown.text).toBe('[▸Plans, ▸Work]\nWhat changed?');
  });

  it('keeps web links and data targets as text', () => {
    const shown = displayUserMessage('[site](https://x.org)\n![p](data:image/png;base64,AA)\n\n\n\nhi', '/v');
    expect(shown.attachments).toEqual([]);
    expect(shown.text).toBe('[site](https://x.org)\n![p](data:image/png;base64,AA)\n\nhi');
  });
});

describe('semantic title write', () => {
  function memory(): HistoryFiles {
    const files = new Map<string, string>();
    return {
      readFile: async (path) => files.get(path) ?? '',
      writeFile: async (path, text) => void files.set(path, text),
      listFiles: async () => [...files.keys()],
      exists: async (path) => files.has(path),
    };
  }
  const messages = [
    { id: '1', role: 'user' as const, content: '请帮我分析一下明星偶像的发展趋势？' },
    { id: '2', role: 'assistant' as const, content: '好的' },
  ];

  it.each([
    ['a qualified title is written', '偶像产业发展趋势', new Set<string>(), '偶像产业发展趋势'],
    ['a placeholder changes nothing', 'New Chat', new Set<string>(), null],
    ['a title set by hand on this page wins', '偶像产业发展趋势', new Set(['n']), null],
  ])('%s', async (_label, proposed, manual, expected) => {
    const fs = memory();
    const saved = await saveHistoryNote(fs, '/v', { messages, filename: null, title: '偶像发展趋势', mode: 'auto', contextSessionId: null });
    const filename = saved?.filename ?? '';
    const manualHere = new Set([...manual].map(() => filename));
    expect(await writeSemanticTitle(fs, '/v', { filename, proposedTitle: proposed, manualHere })).toBe(expected);
    const note = await fs.readFile(historyNotePath('/v', filename));
    expect(note).toContain(`title: "${expected ?? '偶像发展趋势'}"`);
  });

  it('refuses an empty owner note', async () => {
    await expect(writeSemanticTitle(memory(), '/v', { filename: 'gone.md', proposedTitle: 'x', manualHere: new Set() })).rejects.toThrow(
      'semantic-title owner is empty: gone.md',
    );
  });
});

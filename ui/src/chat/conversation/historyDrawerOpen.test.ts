import { beforeEach, describe, expect, it, vi } from 'vitest';

const notes = new Map<string, string>();
vi.mock('../../shell/ShellFileService', () => ({
  shellFS: {
    readFile: async (path: string) => {
      const text = notes.get(path);
      if (text === undefined) throw new Error(`missing ${path}`);
      return text;
    },
    writeFile: async (path: string, text: string) => void notes.set(path, text),
    listFiles: async () => [...notes.keys()],
    exists: async (path: string) => notes.has(path),
  },
}));

const { useAppStore } = await import('../../shell/appStore');
const { useChatStore } = await import('./chatStore');
const { saveHistoryNote } = await import('./historyFiles');
const { shellFS } = await import('../../shell/ShellFileService');
const { onHistoryNoteOpened, openHistoryNote } = await import('./HistoryDrawer');

beforeEach(() => {
  notes.clear();
  useAppStore.setState({ vaultPath: '/v' });
  useChatStore.getState().startNewChat();
});

describe('opening a note from the drawer', () => {
  it("tells its listeners the note's context session before the note shows, and shows it", async () => {
    const saved = await saveHistoryNote(shellFS as never, '/v', {
      messages: [
        { id: '1', role: 'user', content: 'hello' },
        { id: '2', role: 'assistant', content: 'hi there' },
      ],
      filename: null,
      title: 'Greeting',
      mode: 'shadow',
      contextSessionId: null,
    });
    const heard: Array<[string, string | null, number]> = [];
    const stop = onHistoryNoteOpened((filename, note) => heard.push([filename, note.contextSessionId, useChatStore.getState().messages.length]));
    await openHistoryNote(saved!.filename);
    stop();
    await openHistoryNote(saved!.filename);
    expect(heard).toEqual([[saved!.filename, saved!.contextSessionId, 0]]);
    const state = useChatStore.getState();
    expect(state.messages.map((message) => message.content)).toEqual(['hello', 'hi there']);
    expect([state.currentChatFilename, state.currentChatTitle, state.currentMode]).toEqual([saved!.filename, 'Greeting', 'shadow']);
  });
});

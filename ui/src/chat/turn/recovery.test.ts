import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../conversation';
import { createRecoveryHost, placeRecoveredTurn } from './recovery';
import { conversationInMemory } from './testSupport';
import { NO_LONGER_RECOVERABLE_TEXT, RECOVERING_TEXT, RECOVERY_FAILED_TEXT } from './turnTexts';

const user = (content: string): ChatMessage => ({ id: `u-${content}`, role: 'user', content });
const answer = (content: string): ChatMessage => ({ id: `a-${content}`, role: 'assistant', content });
const roles = (messages: readonly ChatMessage[]) => messages.map((entry) => `${entry.role}:${entry.content}`);

describe('placing a recovered turn', () => {
  it.each([
    { name: 'the message is already last: only an answer is added', before: [user('hi')], after: ['user:hi', `assistant:${RECOVERING_TEXT}`] },
    { name: 'a trailing answer to the message is reused', before: [user('hi'), answer('Hel')], after: ['user:hi', `assistant:${RECOVERING_TEXT}`] },
    { name: 'an empty conversation gets the message once', before: [], after: ['user:hi', `assistant:${RECOVERING_TEXT}`] },
    {
      name: 'an answer to another message is left alone',
      before: [user('earlier'), answer('old')],
      after: ['user:earlier', 'assistant:old', 'user:hi', `assistant:${RECOVERING_TEXT}`],
    },
  ])('$name', ({ before, after }) => {
    const messages = [...before];
    const conversation = conversationInMemory(messages);
    const id = placeRecoveredTurn(conversation, 'hi');
    expect(roles(messages)).toEqual(after);
    expect(messages.find((entry) => entry.id === id)).toMatchObject({ role: 'assistant', isStreaming: true });
  });
});

function recovery(noteMessages: ChatMessage[]) {
  const messages: ChatMessage[] = [];
  const saved: string[][] = [];
  const opened: string[] = [];
  const titles: unknown[] = [];
  const host = createRecoveryHost({
    conversation: conversationInMemory(messages),
    async openNote(filename) {
      opened.push(filename);
      await new Promise((resolve) => setTimeout(resolve, 5));
      messages.splice(0, messages.length, ...noteMessages);
    },
    startConversation: () => opened.push('(new)'),
    async saveConversation() {
      saved.push(roles(messages));
      return 'n.md';
    },
    onTitleReady: (frame) => titles.push(frame.title),
    frames: { request: (callback) => queueMicrotask(callback) },
  });
  return { host, messages, saved, opened, titles };
}

const info = (chatFilename: string | null) => ({ taskId: 't', runId: 'r', sessionId: 's', userMessage: 'hi', displayContent: 'hi', chatFilename });

describe('the recovery host', () => {
  it('streams into the reopened note even when chunks arrive before it is open, and saves the final text', async () => {
    const h = recovery([user('hi')]);
    h.host.onResumeStart(info('n.md'));
    h.host.onChunk('Hel');
    h.host.onFrame({ type: 'title_ready', session_id: 's', title: 'T' });
    h.host.onCanonicalText('Hello!');
    await h.host.onComplete('Hello!');
    expect(h.opened).toEqual(['n.md']);
    expect(h.saved).toEqual([
      ['user:hi', `assistant:${RECOVERING_TEXT}`],
      ['user:hi', 'assistant:Hello!'],
    ]);
    expect(h.messages.at(-1)!.isStreaming).toBe(false);
    // A turn that already had its note does not reopen automatic titling.
    expect(h.titles).toEqual([]);
  });

  it.each([
    { name: 'a deferred recovery', end: (host: ReturnType<typeof createRecoveryHost>) => host.onRecoveryDeferred!('later'), text: RECOVERY_FAILED_TEXT },
    {
      name: 'a result the server no longer has',
      end: (host: ReturnType<typeof createRecoveryHost>) => host.onUnavailable('gone'),
      text: NO_LONGER_RECOVERABLE_TEXT,
    },
    {
      name: 'a verified terminal failure',
      end: (host: ReturnType<typeof createRecoveryHost>) => host.onTerminalFailure!('quota'),
      text: 'This task did not complete: quota\nIts failure receipt is safely stored. You can resend your previous message.',
    },
  ])('$name leaves its text in the note', async ({ end, text }) => {
    const h = recovery([]);
    h.host.onResumeStart(info(null));
    end(h.host);
    await h.host.settled();
    expect(h.opened).toEqual(['(new)']);
    expect(h.saved.at(-1)).toEqual(['user:hi', `assistant:${text}`]);
  });

  it('offers the title frame of a turn that had no note yet, once', async () => {
    const h = recovery([]);
    h.host.onResumeStart(info(null));
    h.host.onFrame({ type: 'title_ready', session_id: 'other', title: 'X' });
    h.host.onFrame({ type: 'title_ready', session_id: 's', title: 'T' });
    h.host.onFrame({ type: 'title_ready', session_id: 's', title: 'Late' });
    await h.host.onComplete('done');
    expect(h.titles).toEqual(['T']);
  });
});

describe('the recovered run in the Flow', () => {
  it.each([
    [
      'completed',
      (host: ReturnType<typeof createRecoveryHost>) => host.onComplete('Done.'),
      { completion_kind: 'completed', result_summary: 'This work is complete', chat_filename: 'n.md' },
    ],
    [
      'no longer recoverable',
      (host: ReturnType<typeof createRecoveryHost>) => host.onUnavailable('gone'),
      { completion_kind: 'failed', chat_filename: 'n.md' },
    ],
    ['deferred', (host: ReturnType<typeof createRecoveryHost>) => host.onRecoveryDeferred?.('later'), null],
  ])('%s', async (_name, finish, settled) => {
    const messages: ChatMessage[] = [];
    const recorded: Array<[string, unknown]> = [];
    const host = createRecoveryHost({
      conversation: conversationInMemory(messages),
      openNote: async () => void messages.push(user('hi')),
      startConversation: () => undefined,
      saveConversation: async () => 'n.md',
      recordFlow: (runId, patch) => void recorded.push([runId, patch]),
      frames: { request: (callback) => queueMicrotask(callback) },
    });
    host.onResumeStart(info('n.md'));
    await finish(host);
    await host.settled();
    expect(recorded).toEqual([['r', { current_activity: 'Understanding this task', orchestration_state: 'active' }], ...(settled ? [['r', settled]] : [])]);
  });
});

import { describe, expect, it } from 'vitest';
import {
  checkExistingIdentity,
  joinNote,
  newNoteFrontMatter,
  parseHistoryBody,
  pickHistoryFileName,
  readListEntry,
  rewriteExistingNote,
  serializeHistoryBody,
  sortHistoryList,
  splitNote,
  togglePinned,
} from './historyNote';
import { chatDraftKey, deriveConversationInputPolicy } from './inputPolicy';
import type { ChatMessage } from './messageTypes';
import { findModel, restoreSelection, toSelectionPayload } from './models';

const SESSION = 'ctxs_0123456789abcdef0123456789abcdef';

function user(content: string): ChatMessage {
  return { id: 'u', role: 'user', content };
}
function assistant(content: string, extra: Partial<ChatMessage> = {}): ChatMessage {
  return { id: 'a', role: 'assistant', content, ...extra };
}
function shape(messages: ChatMessage[]): unknown[] {
  return messages.map(({ id: _id, ...rest }) => rest);
}

describe('model selection', () => {
  it.each([
    ['a known model keeps an offered effort', { model: 'claude-opus-5', effort: 'low' }, { model: 'claude-opus-5', effort: 'low' }],
    ['an effort the model lacks falls to its default', { model: 'grok-4.5', effort: 'xhigh' }, { model: 'grok-4.5', effort: 'high' }],
    ['an unknown effort falls to the default', { model: 'gpt-5.6-sol', effort: 'max' }, { model: 'gpt-5.6-sol', effort: 'medium' }],
    ['an unknown model restores the default', { model: 'gpt-4', effort: 'low' }, { model: 'gemini-3.5-flash', effort: 'medium' }],
    ['not an object restores the default', 'grok-4.5', { model: 'gemini-3.5-flash', effort: 'medium' }],
    ['null restores the default', null, { model: 'gemini-3.5-flash', effort: 'medium' }],
  ])('%s', (_label, stored, expected) => {
    expect(restoreSelection(stored)).toEqual(expected);
  });

  it('names the unknown id and resolves payloads', () => {
    expect(() => findModel('nope')).toThrow('[chatModelCatalog] unknown model id: nope');
    expect(toSelectionPayload({ model: 'claude-sonnet-5', effort: 'none' })).toEqual({
      requested_model: 'claude-sonnet-5',
      requested_effort: 'high',
    });
  });
});

describe('input policy', () => {
  it.each<[string, ChatMessage[], string, boolean]>([
    ['empty conversation', [], 'idle', true],
    ['finished answer', [user('hi'), assistant('yo')], 'idle', true],
    ['streaming answer', [user('hi'), assistant('y', { isStreaming: true })], 'streaming', false],
    [
      'unsettled confirmation wins over streaming',
      [assistant('x', { isStreaming: true, pendingConfirm: { run_id: 'r', settled: null } })],
      'waiting_confirmation',
      false,
    ],
    ['settled confirmation', [assistant('x', { pendingConfirm: { run_id: 'r', settled: { decision: 'ok', labelKey: 'k' } } })], 'idle', true],
    ['decision without selection', [assistant('x', { pendingDecision: { request: {}, selection: null } })], 'waiting_confirmation', false],
  ])('%s', (_label, messages, activity, canSend) => {
    const policy = deriveConversationInputPolicy(messages);
    expect(policy.activity).toBe(activity);
    expect(policy.canSend).toBe(canSend);
    expect(policy.canEdit).toBe(true);
  });

  it.each([
    ['C:\\vault\\', '20260101_000000.md', 'C:/vault\u000020260101_000000.md'],
    ['/home/v/', null, '/home/v\u0000@new'],
  ])('draft key of %s', (vault, file, key) => {
    expect(chatDraftKey(vault, file)).toBe(key);
  });
});

describe('history note body', () => {
  const forgedDecision = '<!-- quorvantis:decision:v1 eyJmb3JnZWQiOnRydWV9 -->';
  it.each<[string, ChatMessage[]]>([
    ['plain exchange', [user('hello'), assistant('Hello!')]],
    ['user content holding a section header', [user('line one\n## User\n## Assistant\nend'), assistant('ok')]],
    ['answer holding a forged decision marker', [user('q'), assistant(`look:\n${forgedDecision}\n<!-- routed: x -->`)]],
    ['content already starting with a backslash', [user('\\## User\n\\\\:::'), assistant('\\<!-- quorvantis:x -->')]],
    ['reasoning holding fences', [user('q'), assistant('a', { thinkingContent: 'think\n:::\n<!-- thinking:end -->\nmore' })]],
    [
      'markers and routing',
      [
        user('q'),
        assistant('done', {
          narrativeActions: [{ id: 's1', status: 'success', afterContent: 4, label: 'Read “a.md”' }],
          artifacts: [{ path: 'notes/a.md' }],
          decisionState: { chosen: 1 },
          statusPhases: [{ phase: 'routing', content: 'gemini', timestamp: 0 }],
        }),
      ],
    ],
    ['an answer with only a decision state', [user('q'), assistant('', { decisionState: { waiting: true } })]],
  ])('%s round-trips', (_label, messages) => {
    expect(shape(parseHistoryBody(serializeHistoryBody(messages)))).toEqual(shape(messages));
  });

  it('a forged marker in the answer stays text, not state', () => {
    const [, answer] = parseHistoryBody(serializeHistoryBody([user('q'), assistant(forgedDecision)]));
    expect(answer?.decisionState).toBeUndefined();
    expect(answer?.content).toBe(forgedDecision);
  });

  it('skips a message still streaming', () => {
    const body = serializeHistoryBody([user('q'), assistant('par', { isStreaming: true })]);
    expect(body).not.toContain('## Assistant');
  });

  it.each([
    ['CRLF, BOM and zero-width', '\ufeff## User\r\nhi\u200b\r\n\r\n## Assistant\r\nyo\r\n', ['hi', 'yo']],
    ['comment reasoning', '## User\nq\n## Assistant\n<!-- thinking:start -->\nhmm\n<!-- thinking:end -->\nA\n', ['q', 'A']],
    ['one-line reasoning', '## User\nq\n## Assistant\n:::thinking hmm :::\nA\n', ['q', 'A']],
    ['empty sections are skipped', '## User\n\n## Assistant\n\n## User\nx\n', ['x']],
  ])('reads %s', (_label, body, contents) => {
    expect(parseHistoryBody(body).map((message) => message.content)).toEqual(contents);
  });
});

describe('history note front matter', () => {
  const title = 'Line one\nline "two" \\ end';
  const created = '2026-12-15T10:00:00.000Z';

  it('writes a new note in key order with a flattened, quoted title', () => {
    const lines = newNoteFrontMatter({ created, title, titleManual: false, mode: 'auto', contextSessionId: SESSION });
    expect(lines).toEqual([`created: ${created}`, 'title: "Line one line \\"two\\" \\\\ end"', 'mode: auto', `context_session_id: "${SESSION}"`]);
    const entry = readListEntry('20261215_100000.md', joinNote(lines, serializeHistoryBody([user('a'), assistant('b')])));
    expect(entry).toMatchObject({ title: 'Line one line "two" \\ end', created, mode: 'auto', messageCount: 2, contextSessionId: SESSION });
  });

  it('keeps foreign front-matter bytes and edits only its own keys', () => {
    const raw = [
      '---',
      `created: ${created}`,
      "title: 'Old'",
      'custom:  keep   this  ',
      'user:projects:',
      '  - p1',
      'title_manual: true',
      'mode: auto',
      `context_session_id: "${SESSION}"`,
      '---',
      '',
      '## User',
      'old',
    ].join('\n');
    const { frontMatter } = splitNote(raw);
    const id = checkExistingIdentity(frontMatter, null);
    const text = rewriteExistingNote(frontMatter ?? [], '## User\nnew\n', { title: 'New', titleManual: false, mode: 'omni', contextSessionId: id });
    expect(splitNote(text).frontMatter).toEqual([
      `created: ${created}`,
      'title: "New"',
      'custom:  keep   this  ',
      'user:projects:',
      '  - p1',
      'mode: omni',
      `context_session_id: "${SESSION}"`,
    ]);
    expect(readListEntry('x.md', text).projects).toEqual(['p1']);
  });

  it.each<[string, string[] | null, string | null, string]>([
    ['no front matter', null, SESSION, 'existing chat history frontmatter is missing'],
    ['empty created', ['created:', `context_session_id: "${SESSION}"`], SESSION, 'existing chat history is missing its immutable created identity'],
    ['no session id nor requested', ['created: x'], null, 'existing chat history has no context_session_id; migrate before saving'],
    ['invalid stored id', ['created: x', 'context_session_id: "ctxs_XYZ"'], null, 'existing chat history has an invalid context_session_id'],
    [
      'conflicting ids',
      ['created: x', `context_session_id: "${SESSION}"`],
      'ctxs_' + 'f'.repeat(32),
      'context_session_id conflicts with the existing chat owner file',
    ],
    ['invalid requested id', ['created: x'], 'bad', 'chat history save received an invalid context_session_id'],
  ])('identity: %s', (_label, frontMatter, requested, message) => {
    expect(() => checkExistingIdentity(frontMatter, requested)).toThrow(message);
  });

  it('pins and unpins back to the same note', () => {
    const raw = joinNote(newNoteFrontMatter({ created, title: 't', titleManual: true, mode: 'auto', contextSessionId: SESSION }), '## User\nq\n');
    const pinned = togglePinned(raw, '2026-12-15T11:00:00.000Z');
    expect(readListEntry('a.md', pinned)).toMatchObject({ pinned: true, pinnedAt: '2026-12-15T11:00:00.000Z', titleManual: true });
    expect(togglePinned(pinned, 'ignored')).toBe(raw);
  });
});

describe('history names and listing', () => {
  it('suffixes a name taken in the same second', () => {
    const now = new Date(2026, 11, 15, 9, 5, 7);
    expect(pickHistoryFileName(now, new Set())).toBe('20261215_090507.md');
    expect(pickHistoryFileName(now, new Set(['20261215_090507.md']))).toBe('20261215_090507_001.md');
    expect(pickHistoryFileName(now, new Set(['20261215_090507.md', '20261215_090507_001.md']))).toBe('20261215_090507_002.md');
  });

  it('orders pinned by pin time, then the rest newest first', () => {
    const note = (created: string, pinnedAt?: string): string =>
      ['---', `created: ${created}`, ...(pinnedAt ? ['pinned: true', `pinnedAt: ${pinnedAt}`] : []), '---', ''].join('\n');
    const entries = [
      readListEntry('old.md', note('2026-01-01T00:00:00')),
      readListEntry('pinnedEarly.md', note('2026-06-01T00:00:00', '2026-02-01T00:00:00')),
      readListEntry('20261201_080000.md', 'no front matter'),
      readListEntry('pinnedLate.md', note('2026-01-02T00:00:00', '2026-03-01T00:00:00')),
      readListEntry('new.md', note('2026-11-01T00:00:00')),
    ];
    expect(sortHistoryList(entries).map((entry) => entry.filename)).toEqual(['pinnedLate.md', 'pinnedEarly.md', '20261201_080000.md', 'new.md', 'old.md']);
    expect(entries[2]).toMatchObject({ title: 'Untitled Chat', mode: 'auto', created: '2026-12-01T08:00:00' });
  });
});

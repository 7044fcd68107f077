import { describe, expect, it } from 'vitest';
import { compileLocalChatTitle, normalizeChatTitleMaterial, qualifySemanticChatTitle } from './chatTitles';
import { HTML_ARTIFACT_METHOD_CONTEXT, getHtmlArtifactMethodContext, withHtmlArtifactMethodContext } from './htmlArtifactMethod';

describe('local titles', () => {
  it.each([
    ['request words, task verb and rewrites', '请帮我分析一下明星偶像的发展趋势？', '偶像发展趋势'],
    ['two clauses with a long common prefix', '记忆系统的设计原则，记忆系统的存储方式', '记忆系统设计原则与存储方式'],
    ['two unrelated clauses', '天气如何，然后推荐餐厅', '天气如何·推荐餐厅'],
    ['long Chinese text is cut with an ellipsis', '一'.repeat(40), `${'一'.repeat(31)}…`],
    ['English request verb and punctuation', 'Please explain quantum entanglement?', 'quantum entanglement'],
    [
      'fourteen English words shrink to fit',
      'tell me about the long history of the ancient roman empire and its many famous emperors',
      'long history ancient roman empire and its',
    ],
    [
      'long words lose middle words down to three',
      'extraordinary comprehensive internationalization considerations regarding multinational telecommunications infrastructure modernization initiatives',
      'extraordinary comprehensive initiatives',
    ],
    ['voice titles stay as they are', '🎙 Voice (0:12)', '🎙 Voice (0:12)'],
    ['markdown is reduced to its words', '# Plan\n- see [the doc](x.md) `now`', 'Plan see the doc now'],
    ['empty text takes the fallback', '   ', 'New Chat'],
  ])('%s', (_label, text, title) => {
    expect(compileLocalChatTitle(text)).toBe(title);
  });

  it('uses the fallback text when the user wrote nothing', () => {
    expect(compileLocalChatTitle('', 'Budget review!')).toBe('Budget review');
    expect(normalizeChatTitleMaterial('ask the Ai about <b>x</b>')).toBe('ask the AI about x');
  });
});

describe('suggested titles', () => {
  const source = '请帮我分析一下明星偶像的发展趋势？';
  it.each<[string, string, { currentTitle?: string; sourceText?: string; outputLanguage?: string }, string | null]>([
    ['a good Chinese title', '「偶像产业发展趋势」', { sourceText: source }, '偶像产业发展趋势'],
    ['placeholder New Chat', 'new chat', { sourceText: 'new chat ideas' }, null],
    ['asks to generate a title', '生成一个标题吧', { sourceText: '生成一个标题吧好的' }, null],
    ['shares no term with the source', 'Gardening tips', { sourceText: 'database index tuning' }, null],
    ['English title for a Chinese source', 'Idol trends', { sourceText: source }, null],
    ['same as the current title', 'Index Tuning', { currentTitle: 'index tuning', sourceText: 'index tuning' }, null],
    ['Korean when Japanese is asked', '데이터베이스 index', { sourceText: 'index 데이터베이스', outputLanguage: 'ja' }, null],
    ['English when English is asked', 'Database index tuning', { sourceText: 'database index tuning help', outputLanguage: 'en' }, 'Database index tuning'],
    ['too few letters', 'AI?', { sourceText: 'AI' }, null],
    ['the whole long source repeated', 'how to tune the database index', { sourceText: 'how to tune the database index' }, null],
  ])('%s', (_label, candidate, context, expected) => {
    expect(qualifySemanticChatTitle(candidate, context)).toBe(expected);
  });
});

describe('HTML artifact method', () => {
  it('is added once, after a blank line, only when a flag is set', () => {
    expect(HTML_ARTIFACT_METHOD_CONTEXT.split('\n')).toHaveLength(26);
    expect(HTML_ARTIFACT_METHOD_CONTEXT.startsWith('<html_artifact_method version="1.0.1" owner="conduit">\n')).toBe(true);
    expect(HTML_ARTIFACT_METHOD_CONTEXT.endsWith('\n</html_artifact_method>')).toBe(true);
    expect(getHtmlArtifactMethodContext({})).toBe('');
    expect(getHtmlArtifactMethodContext({ explicitHtmlSource: true })).toBe(HTML_ARTIFACT_METHOD_CONTEXT);
    const once = withHtmlArtifactMethodContext('base');
    expect(once).toBe(`base\n\n${HTML_ARTIFACT_METHOD_CONTEXT}`);
    expect(withHtmlArtifactMethodContext(once)).toBe(once);
    expect(withHtmlArtifactMethodContext('')).toBe(HTML_ARTIFACT_METHOD_CONTEXT);
  });
});

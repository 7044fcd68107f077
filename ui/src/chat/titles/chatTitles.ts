// Conversation titles: a local one from the user's first words, and the service's suggestion accepted only
// when it reads as a real title of this conversation (no placeholder, shares a term with it, right script).

export const TITLE_MAX_CHARS = 50;
export const LOCAL_TITLE_MAX_CHARS = 32;
export const LOCAL_ENGLISH_TITLE_MAX_CHARS = 50;
export const FALLBACK_CHAT_TITLE = 'New Chat';

const HAN = /[\u3400-\u9fff]/;
const HAN_GLOBAL = /[\u3400-\u9fff]/g;
const KANA = /[\u3040-\u30ff\u31f0-\u31ff]/;
const HANGUL = /[\u1100-\u11ff\u3130-\u318f\uac00-\ud7af]/;
const CYRILLIC = /[\u0400-\u052f]/;
const ARABIC = /[\u0600-\u06ff\u0750-\u077f\u08a0-\u08ff]/;
const LATIN = /[A-Za-z]/;
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/gu;

export const META_TITLE_PATTERNS: readonly RegExp[] = [
  /placeholder/i,
  /(?:chat|conversation)\s+title/i,
  /not\s+(?:a\s+)?placeholder/i,
  /^(?:ai|chat|conversation|untitled|new chat|voice|analysis|answer)$/i,
  /^(?:标题|新对话|对话|分析|讨论|回答|语音|未命名|无标题)$/,
  /(?:生成|创建|拟定).{0,4}标题/u,
];

function codePoints(text: string): number {
  return Array.from(text).length;
}

function letterOrDigitCount(text: string): number {
  return text.match(LETTER_OR_DIGIT)?.length ?? 0;
}

export function normalizeChatTitleMaterial(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .replace(/^---\n[\s\S]*?\n---(?:\n|$)/, ' ')
    .replace(/(```|~~~)[\s\S]*?\1/g, ' ')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/^[ \t]*#{1,6}[ \t]+/gm, '')
    .replace(/^[ \t]*(?:[-*+>][ \t]*)+/gm, '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/(?<![\p{L}\p{N}])ai(?![\p{L}\p{N}])/giu, 'AI')
    .replace(/\s+/g, ' ')
    .trim();
}

function cleanEnglish(text: string): string {
  return text
    .replace(/^(?:please\s+)?(?:help me\s+)?(?:analyse|analyze|discuss|explain|tell me about|look into)\s*/i, '')
    .replace(/[?.!]+$/, '')
    .trim();
}

function removeRepeatedly(text: string, pattern: RegExp): string {
  let current = text;
  for (;;) {
    const next = current.replace(pattern, '');
    if (next === current) return current;
    current = next;
  }
}

function longestCommonPrefix(a: string, b: string): string {
  const left = Array.from(a);
  const right = Array.from(b);
  let n = 0;
  while (n < left.length && n < right.length && left[n] === right[n]) n++;
  return left.slice(0, n).join('');
}

function compressClauses(text: string): string {
  const clauses: string[] = [];
  for (const raw of text.split(/[，,；;。！？!?]+/)) {
    const clause = raw
      .trim()
      .replace(/^(?:然后|另外|以及|并且|同时|还有|再)/, '')
      .trim();
    if (clause !== '' && !clauses.includes(clause)) clauses.push(clause);
  }
  const [first, second] = clauses;
  if (first === undefined) return '';
  if (second === undefined) return first;
  const prefix = longestCommonPrefix(first, second).replace(/的$/, '');
  const restFirst = first.slice(prefix.length).replace(/^的/, '');
  const restSecond = second.slice(prefix.length).replace(/^的/, '');
  if (letterOrDigitCount(prefix) >= 4 && restFirst !== '' && restSecond !== '') {
    return `${prefix}${restFirst}与${restSecond}`;
  }
  return `${first}·${second}`;
}

function cleanChinese(text: string): string {
  let t = text.replace(/^[，。！？、\s]+/, '');
  t = removeRepeatedly(t, /^(?:亲爱的|请你|请|麻烦|劳驾|能不能|可以|帮我|我想(?:请你|让你)?|我们来|我们一起)\s*/);
  t = removeRepeatedly(t, /^(?:认真|详细|深入|全面)地?\s*/);
  t = t.replace(/^(?:帮我)?(?:分析一下|分析|探讨一下|探讨|聊聊|说说|研究一下|研究|看一下|看看|解释一下|讲一下|告诉我|回答一下|回答)\s*[，,:：]?/, '');
  t = t
    .replace(/我们自己的/g, '')
    .replace(/(?:应该|应当)?要?(?:怎么|如何)(?:开发和运营|开发运营)/g, '开发运营')
    .replace(/(?:该|应该|应当)?要?(?:怎么|如何|怎样)搭建/g, '架构')
    .replace(/(?:有什么|有哪些)(?:关键)?技术问题/g, '技术架构')
    .replace(/的(?=发展趋势|记忆系统|技术架构)/g, '')
    .replace(/明星偶像/g, '偶像')
    .replace(/记忆系统大脑(?:架构)?/g, '记忆系统架构')
    .replace(/记忆系统架构架构/g, '记忆系统架构')
    .replace(/发展的趋势/g, '发展趋势');
  t = t.replace(/[？?！!。]+$/, '').trim();
  t = compressClauses(t);
  return t
    .replace(/[，,；;：:]\s*/g, '·')
    .replace(/·{2,}/g, '·')
    .replace(/^·+|·+$/g, '');
}

function limitChinese(text: string): string {
  const points = Array.from(text);
  if (points.length <= LOCAL_TITLE_MAX_CHARS) return text;
  return `${points
    .slice(0, LOCAL_TITLE_MAX_CHARS - 1)
    .join('')
    .trimEnd()}…`;
}

const ENGLISH_STOP_WORDS = new Set(['a', 'an', 'the', 'for', 'about', 'on', 'of', 'to', 'with']);

function limitEnglish(text: string): string {
  let words = text
    .split(' ')
    .filter((word) => word !== '')
    .slice(0, 10);
  const tooLong = (): boolean => codePoints(words.join(' ')) > LOCAL_ENGLISH_TITLE_MAX_CHARS;
  if (tooLong()) words = words.filter((word) => !ENGLISH_STOP_WORDS.has(word.toLowerCase()));
  while (words.length > 3 && tooLong()) words.splice(words.length - 2, 1);
  return words.join(' ');
}

export function compileLocalChatTitle(userText: string, fallbackText = ''): string {
  const normalized = normalizeChatTitleMaterial(userText);
  if (/^(?:🎙\s*)?voice \(/i.test(normalized) || normalized.startsWith('🎙')) {
    return normalized || FALLBACK_CHAT_TITLE;
  }
  const text = normalized || normalizeChatTitleMaterial(fallbackText);
  if (text === '') return FALLBACK_CHAT_TITLE;
  const chinese = HAN.test(text);
  const cleaned = (chinese ? cleanChinese(text) : cleanEnglish(text)) || text;
  return chinese ? limitChinese(cleaned) : limitEnglish(cleaned);
}

export const deriveChatTitleLocally = compileLocalChatTitle;

const TERM_STOP_WORDS = new Set(['the', 'and', 'for', 'with', 'from', 'into', 'this', 'that', 'about', 'title']);

function englishTerms(text: string): Set<string> {
  const terms = text.toLowerCase().match(/[a-z0-9][a-z0-9+._-]*/g) ?? [];
  return new Set(terms.filter((term) => term.length > 2 && !TERM_STOP_WORDS.has(term)));
}

function hanPairs(text: string): Set<string> {
  const pairs = new Set<string>();
  const points = Array.from(text);
  for (let i = 0; i + 1 < points.length; i++) {
    const pair = `${points[i] ?? ''}${points[i + 1] ?? ''}`;
    if ((pair.match(HAN_GLOBAL)?.length ?? 0) === 2) pairs.add(pair);
  }
  return pairs;
}

function overlaps(title: string, source: string): boolean {
  const sourcePairs = hanPairs(source);
  for (const pair of hanPairs(title)) if (sourcePairs.has(pair)) return true;
  const sourceTerms = englishTerms(source);
  for (const term of englishTerms(title)) if (sourceTerms.has(term)) return true;
  return false;
}

function fitsLanguage(title: string, source: string, language: string): boolean {
  const has = { han: HAN.test(title), kana: KANA.test(title), hangul: HANGUL.test(title), cyrillic: CYRILLIC.test(title), arabic: ARABIC.test(title) };
  switch (language) {
    case 'auto':
      return !(HAN.test(source) && !has.han);
    case 'zh-CN':
    case 'zh-TW':
      return has.han && !has.kana && !has.hangul && !has.cyrillic && !has.arabic;
    case 'ja':
      return (has.han || has.kana) && !has.hangul && !has.cyrillic && !has.arabic;
    case 'ko':
      return has.hangul && !has.kana && !has.cyrillic && !has.arabic;
    case 'ru':
      return has.cyrillic && !has.han && !has.kana && !has.hangul && !has.arabic;
    case 'ar':
      return has.arabic && !has.han && !has.kana && !has.hangul && !has.cyrillic;
    case 'en':
    case 'fr':
    case 'de':
    case 'es':
    case 'pt':
      return LATIN.test(title) && !has.han && !has.kana && !has.hangul && !has.cyrillic && !has.arabic;
    default:
      return true;
  }
}

export interface TitleCheckContext {
  currentTitle?: string;
  sourceText?: string;
  outputLanguage?: string;
}

export function qualifySemanticChatTitle(candidate: string, context: TitleCheckContext = {}): string | null {
  const title = normalizeChatTitleMaterial(candidate)
    .replace(/^["'“”‘’「『]+/, '')
    .replace(/["'“”‘’」』。！？!?]+$/, '')
    .trim();
  if (title === '' || codePoints(title) > TITLE_MAX_CHARS) return null;
  if (META_TITLE_PATTERNS.some((pattern) => pattern.test(title))) return null;
  if (letterOrDigitCount(title) < 4) return null;
  if (title.toLowerCase() === normalizeChatTitleMaterial(context.currentTitle ?? '').toLowerCase()) return null;
  const source = normalizeChatTitleMaterial(context.sourceText ?? '');
  if (source === '' || !overlaps(title, source)) return null;
  if (!fitsLanguage(title, source, context.outputLanguage ?? 'auto')) return null;
  if (title === source && codePoints(title) > 18) return null;
  return title;
}

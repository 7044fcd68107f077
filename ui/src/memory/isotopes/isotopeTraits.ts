// Isotope traits as plain data: the confidence tiers, resonance between trait vectors, the
// reading of one trait file into an injectable record, and the text that puts the strongest
// traits into the chat's system prompt. Nothing here touches files or the page.

import { parse } from 'yaml';
import { isSanctumPath } from '../sanctumSet';

export type IsotopeTier = 'A' | 'B';

/** Confidence after n confirming source events, by tier; n counts from 1. */
export const tier_tables: Readonly<Record<IsotopeTier, readonly number[]>> = {
  A: [0.4, 0.65, 0.85, 0.95],
  B: [0.4, 0.5, 0.62, 0.72, 0.85, 0.95],
};
export const resonance_cosine = 0.78;
export const injectable_confidence = 0.8;
/** Where the traits live; the service names its own hidden folder, which the vault does not use. */
export const isotope_folder = '.quorvantis/isotopes';

export const isTier = (value: unknown): value is IsotopeTier => value === 'A' || value === 'B';

export function tierConfidence(tier: IsotopeTier, count: number): number {
  const table = tier_tables[tier];
  const n = Math.min(Math.max(Number.isFinite(count) ? Math.floor(count) : 1, 1), table.length);
  return table[n - 1]!;
}

/** Confirmations still needed before the trait may be injected; null when its tier never gets there. */
export function resonancesToInjectable(tier: IsotopeTier, count: number): number | null {
  if (tierConfidence(tier, count) >= injectable_confidence) return 0;
  for (let more = 1; more <= tier_tables[tier].length; more += 1) {
    if (tierConfidence(tier, count + more) >= injectable_confidence) return more;
  }
  return null;
}

export function cosineSimilarity(a: readonly number[], b: readonly number[]): number {
  const n = Math.min(a.length, b.length);
  let dot = 0;
  let normA = 0;
  let normB = 0;
  for (let i = 0; i < n; i += 1) {
    dot += a[i]! * b[i]!;
    normA += a[i]! * a[i]!;
    normB += b[i]! * b[i]!;
  }
  if (normA === 0 || normB === 0) return 0;
  return dot / (Math.sqrt(normA) * Math.sqrt(normB));
}

export interface StoredTrait {
  readonly id: string;
  readonly kind: string;
  readonly tier: IsotopeTier;
  readonly vector: readonly number[];
}

/** The trait of the same kind whose vector resonates most; the first of equals wins. */
export function findResonance<T extends StoredTrait>(traits: readonly T[], kind: string, vector: readonly number[]): T | null {
  let best: T | null = null;
  let bestScore = -Infinity;
  for (const trait of traits) {
    if (trait.kind !== kind) continue;
    const score = cosineSimilarity(trait.vector, vector);
    if (score >= resonance_cosine && score > bestScore) {
      best = trait;
      bestScore = score;
    }
  }
  return best;
}

/**
 * The two files of a delivered trait, confined to the traits folder: `.quorvantis/isotopes/<id>.md`
 * and the `.vec` of the same id. The service may still name its own hidden folder, which is read
 * as the vault's. Anything else (another folder, a climb out, two different ids) gives null, so a
 * service answer can never write elsewhere in the vault.
 */
export function confineIsotopePaths(path: unknown, vecPath: unknown): { id: string; md: string; vec: string } | null {
  if (typeof path !== 'string' || typeof vecPath !== 'string') return null;
  const pattern = /^\.quorvantis\/isotopes\/([^/\\]+)\.(md|vec)$/;
  const md = pattern.exec(path.replace('.quorvantis_sys/', '.quorvantis/'));
  const vec = pattern.exec(vecPath.replace('.quorvantis_sys/', '.quorvantis/'));
  if (!md || !vec || md[2] !== 'md' || vec[2] !== 'vec') return null;
  const id = md[1]!;
  // eslint-disable-next-line no-control-regex -- control characters are what this refuses
  if (id !== vec[1] || id === '.' || id === '..' || id.trim() !== id || /[\u0000-\u001f\u007f]/.test(id)) return null;
  return { id, md: `${isotope_folder}/${id}.md`, vec: `${isotope_folder}/${id}.vec` };
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const front_matter = /^---[ \t]*\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/;

/**
 * The front-matter record of a trait file, or null when it has none or it is not YAML. Trait
 * files are written by the service and by this code, never with aliases, so none is accepted:
 * an alias inside the node it names would make a record that holds itself.
 */
export function traitFrontMatter(text: string): { record: Record<string, unknown>; body: string } | null {
  const match = front_matter.exec(text);
  if (!match) return null;
  try {
    const record: unknown = parse(match[1] ?? '', { maxAliasCount: 0 });
    return isRecord(record) ? { record, body: text.slice(match[0].length) } : null;
  } catch {
    return null;
  }
}

export interface InjectableIsotope {
  readonly id: string;
  readonly traitType: string;
  readonly tier: IsotopeTier;
  readonly confidence: number;
  readonly title: string | null;
  readonly statement: string;
  readonly originSource: string;
  readonly signal: string;
  readonly createdAt: string;
  readonly updatedAt: string;
  readonly resonanceCount: number;
  readonly lastResonanceAt: string;
  readonly domain: readonly string[];
  readonly muted: boolean;
}

const signal_line = /^>[ \t]*\*{1,2}signal\*{1,2}:?[ \t]*/im;
const text = (value: unknown): string => (typeof value === 'string' ? value : value instanceof Date ? value.toISOString() : '');

export function parseInjectable(source: string, minimum: number = injectable_confidence): InjectableIsotope | null {
  const parsed = traitFrontMatter(source);
  if (!parsed) return null;
  const { record, body } = parsed;
  const confidence = typeof record.confidence === 'number' && Number.isFinite(record.confidence) ? record.confidence : 0;
  if (confidence < minimum) return null;
  const kind = record['isotope:trait_type'];
  const tier = record['isotope:tier'];
  if (typeof kind !== 'string' || !isTier(tier)) return null;
  const at = signal_line.exec(body);
  const before = at ? body.slice(0, at.index) : body;
  const signal = at ? body.slice(at.index + at[0].length).trim() : '';
  const statement = before
    .split(/\r?\n/)
    .filter((line) => !/^##[ \t]+Isotope/.test(line))
    .join('\n')
    .trim();
  if (statement === '') return null;
  const lineage = isRecord(record.lineage) ? record.lineage : {};
  const parents = Array.isArray(lineage.parent_ids) ? lineage.parent_ids : null;
  const log = Array.isArray(record['isotope:resonance_log']) ? (record['isotope:resonance_log'] as unknown[]) : [];
  const lastLog = log[log.length - 1];
  const title = text(record.title).trim();
  return {
    id: text(record.id),
    traitType: kind,
    tier,
    confidence,
    title: title === '' ? null : title,
    statement,
    originSource: text(record['quor:origin_source']),
    signal,
    createdAt: text(record.created_at),
    updatedAt: text(record.updated_at),
    resonanceCount: parents !== null ? parents.length : log.length,
    lastResonanceAt: isRecord(lastLog) && text(lastLog.ts) !== '' ? text(lastLog.ts) : text(record.updated_at),
    domain: Array.isArray(record.domain) ? record.domain.filter((entry): entry is string => typeof entry === 'string') : [],
    muted: record['isotope:muted'] === true,
  };
}

// ---- The injection text -------------------------------------------------------------------------

export type InjectionLanguage = 'en' | 'zh-CN' | 'zh-TW' | 'ja' | 'ko';

export function injectionLanguage(outputLanguage: string): InjectionLanguage {
  const tag = outputLanguage.toLowerCase().replace(/_/g, '-');
  if (tag.startsWith('zh')) return /tw|hk|mo|hant/.test(tag) ? 'zh-TW' : 'zh-CN';
  if (tag.startsWith('ja')) return 'ja';
  if (tag.startsWith('ko')) return 'ko';
  return 'en';
}

// These texts go to the model, not to the screen, so they live here rather than in the catalog.
const trait_labels: Readonly<Record<InjectionLanguage, Readonly<Record<string, string>>>> = {
  en: { value_orientation: 'Values', judgment_habit: 'Judgment', thinking_pattern: 'Thinking', expression_style: 'Expression', tone: 'Tone' },
  'zh-CN': { value_orientation: '价值观', judgment_habit: '判断习惯', thinking_pattern: '思维方式', expression_style: '表达风格', tone: '语气' },
  'zh-TW': { value_orientation: '價值觀', judgment_habit: '判斷習慣', thinking_pattern: '思維方式', expression_style: '表達風格', tone: '語氣' },
  ja: { value_orientation: '価値観', judgment_habit: '判断の癖', thinking_pattern: '思考パターン', expression_style: '表現スタイル', tone: 'トーン' },
  ko: { value_orientation: '가치관', judgment_habit: '판단 습관', thinking_pattern: '사고 패턴', expression_style: '표현 스타일', tone: '어조' },
};

const injection_headers: Readonly<Record<InjectionLanguage, string>> = {
  en:
    '## About the user (tendencies — to understand & accompany them better)\n' +
    'Match the way this user thinks and speaks: their style, their pace, their rhythm. Show rapport the way they would want it — no gushing, no reading their profile back to them, no quoting these tendencies as facts about them. ' +
    'The tendencies shape how you communicate (style, pace, brevity), never what you conclude (judgment, facts, agreement). Push back and name problems directly when you see them: for a user like this, the deepest rapport is being taken seriously enough to be challenged.',
  'zh-CN':
    '## 关于用户（倾向——为了更好地理解和陪伴对方）\n' +
    '贴合这位用户思考和表达的方式：他们的风格、节奏和韵律。以对方喜欢的方式传达默契——不要过度热情，不要复述用户画像，也不要把这些倾向当作事实引用。' +
    '这些倾向只影响你如何沟通（风格、节奏、简洁程度），从不影响你得出什么结论（判断、事实、是否认同）。看到问题时要直接提出异议、指明问题：对这样的用户来说，最深的默契是被认真对待到足以接受挑战。',
  'zh-TW':
    '## 關於使用者（傾向——為了更好地理解與陪伴對方）\n' +
    '貼合這位使用者思考與表達的方式：他們的風格、節奏與韻律。以對方喜歡的方式傳達默契——不要過度熱情，不要複述使用者輪廓，也不要把這些傾向當作事實引用。' +
    '這些傾向只影響你如何溝通（風格、節奏、簡潔程度），從不影響你得出什麼結論（判斷、事實、是否認同）。看到問題時要直接提出異議、指明問題：對這樣的使用者來說，最深的默契是被認真對待到足以接受挑戰。',
  ja:
    '## ユーザーについて（傾向——より深く理解し、寄り添うために）\n' +
    'このユーザーの考え方と話し方に合わせてください：スタイル、ペース、リズム。相手が望む形で親しみを伝えてください——大げさに褒めない、プロフィールを読み上げない、これらの傾向を事実として引用しない。' +
    '傾向が左右するのは伝え方（スタイル、ペース、簡潔さ）だけで、結論（判断、事実、同意するかどうか）は決して左右しません。問題に気づいたら率直に反論し、はっきり指摘してください。このようなユーザーにとって最も深い信頼関係とは、異を唱えられるほど真剣に向き合ってもらえることです。',
  ko:
    '## 사용자에 대하여 (경향 — 더 잘 이해하고 함께하기 위해)\n' +
    '이 사용자가 생각하고 말하는 방식에 맞추세요: 스타일, 속도, 리듬. 사용자가 원하는 방식으로 공감을 전하세요 — 과장된 칭찬도, 프로필을 읊는 것도, 이 경향을 사실처럼 인용하는 것도 하지 마세요. ' +
    '경향은 어떻게 소통할지(스타일, 속도, 간결함)에만 영향을 주며, 무엇을 결론 내릴지(판단, 사실, 동의 여부)에는 결코 영향을 주지 않습니다. 문제가 보이면 직접 반박하고 분명히 짚어 주세요. 이런 사용자에게 가장 깊은 공감은 이의를 제기받을 만큼 진지하게 대우받는 것입니다.',
};

export interface InjectionOptions {
  readonly outputLanguage?: string;
  readonly topN?: number;
  readonly maxChars?: number;
}

const origin_path = (origin: string) => origin.replace(/^\[\[/, '').replace(/\]\]$/, '');

/** The traits the injection text would use, in the order it uses them. */
export function selectInjectedIsotopes(records: readonly InjectableIsotope[], options: InjectionOptions = {}): InjectableIsotope[] {
  const topN = Math.max(1, Math.floor(options.topN ?? 8));
  const groups = new Map<string, InjectableIsotope[]>();
  for (const record of records) {
    if (record.muted) continue;
    const origin = origin_path(record.originSource);
    if (origin !== '' && isSanctumPath(origin)) continue;
    const group = groups.get(record.traitType) ?? [];
    group.push(record);
    groups.set(record.traitType, group);
  }
  const ordered = [...groups.values()].map((group) => [...group].sort((a, b) => b.confidence - a.confidence));
  ordered.sort((a, b) => (a[0]!.tier === b[0]!.tier ? b[0]!.confidence - a[0]!.confidence : a[0]!.tier === 'A' ? -1 : 1));
  const taken: InjectableIsotope[] = [];
  for (let round = 0; taken.length < topN; round += 1) {
    let tookAny = false;
    for (const group of ordered) {
      const record = group[round];
      if (!record || taken.length >= topN) continue;
      taken.push(record);
      tookAny = true;
    }
    if (!tookAny) break;
  }
  return taken;
}

export function buildIsotopeInjection(records: readonly InjectableIsotope[], options: InjectionOptions = {}): string {
  const language = injectionLanguage(options.outputLanguage ?? '');
  const maxChars = options.maxChars ?? 800;
  const header = injection_headers[language];
  const labels = trait_labels[language];
  const lines: string[] = [];
  let length = header.length;
  for (const record of selectInjectedIsotopes(records, options)) {
    const label = labels[record.traitType] ?? record.traitType;
    const statement = record.statement.replace(/\s*\n\s*/g, ' ');
    const line = language === 'en' ? `- [${label}] ${statement}` : `- 【${label}】${statement}`;
    if (lines.length > 0 && length + line.length + 1 > maxChars) break;
    lines.push(line);
    length += line.length + 1;
  }
  return lines.length === 0 ? '' : `${header}\n${lines.join('\n')}`;
}

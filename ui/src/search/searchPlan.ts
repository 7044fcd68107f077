// The rule plan of a memory search: whether the words ask for a tag, a file by name, media of
// one kind, or plain recall, and which recall profiles serve it. The sidebar's search allows
// navigation to a file by name; a conversational query does not (there "report.pdf" asks for
// documents), and its filters come from `conversationalFilters` or the model's slots.

export type SearchIntent = 'tag' | 'navigation' | 'modal_semantic' | 'semantic';
export type Modality = 'image' | 'audio' | 'video' | 'document';

export interface TimeRangeFilter {
  readonly from: string;
  readonly to: string;
  readonly label: string;
}

export type ConfidenceBand = { readonly max: 0.65 } | { readonly min: 0.8 };

export interface PlanFilters {
  readonly time_range?: TimeRangeFilter;
  readonly domain_raw?: string;
  readonly project_raw?: string;
  readonly artifact_type?: 'crystal' | 'all';
  readonly confidence_band?: ConfidenceBand;
  readonly status_raw?: 'archived';
}

export interface SearchPlan {
  readonly query: string;
  readonly profiles: readonly string[];
  readonly compiled_by: 'rules' | 'rules+model';
  readonly intent: SearchIntent;
  readonly tag?: string;
  readonly navigation_query?: string;
  readonly modality_hint?: Modality;
  readonly filters: PlanFilters;
  readonly reason: string;
}

export const default_profiles: readonly string[] = ['default_search'];

export const modality_profiles: Readonly<Record<Modality, string>> = {
  image: 'search_images',
  audio: 'search_audio',
  video: 'search_video',
  document: 'search_documents',
};

export const unverified_band: ConfidenceBand = { max: 0.65 };
export const verified_band: ConfidenceBand = { min: 0.8 };

// Tested in this order; the first kind with a word in the query wins.
const modality_words: readonly (readonly [Modality, RegExp])[] = [
  ['image', /图片|照片|截图|配图|\bimages?\b|\bphotos?\b|\bpictures?\b|\bscreenshots?\b/i],
  ['audio', /音频|录音|语音|会议|\baudio\b|\brecordings?\b|\bvoice\b|\bmeetings?\b/i],
  ['video', /视频|影片|录像|\bvideos?\b/i],
  ['document', /\bpdf\b/i],
];

const modality_labels: Readonly<Record<Modality, string>> = { image: '图片', audio: '音频', video: '视频', document: '文档' };

/** The tag of a tag query ("#" and at least one more character), else null. */
export function tagOfQuery(query: string): string | null {
  const trimmed = query.trim();
  return trimmed.startsWith('#') && trimmed.length > 1 ? trimmed.slice(1).trim() : null;
}

/** The short explanation of a plan, in Chinese as the service's own plans are written. */
export function planReason(query: string, filters: PlanFilters, modality: Modality | undefined): string {
  const parts: string[] = [];
  if (filters.time_range) parts.push(filters.time_range.label);
  if (filters.domain_raw) parts.push(`关于「${filters.domain_raw}」`);
  if (filters.project_raw) parts.push(`「${filters.project_raw}」项目`);
  if (modality) parts.push(modality_labels[modality]);
  if (filters.confidence_band) parts.push('max' in filters.confidence_band ? '还没验证' : '已验证');
  if (filters.status_raw) parts.push('已归档');
  const noun = filters.artifact_type === 'crystal' ? '结晶' : '内容';
  return parts.length > 0 ? `找${parts.join('、')}的${noun}` : `找和「${query}」相关的${noun}`;
}

/** A plan with its modality set: the intent (unless a tag query) and the profiles follow it. */
export function withModality(plan: SearchPlan, modality: Modality): SearchPlan {
  if (plan.intent === 'tag') return plan;
  const { navigation_query: _dropped, ...rest } = plan;
  return { ...rest, intent: 'modal_semantic', modality_hint: modality, profiles: [modality_profiles[modality]] };
}

/** The rule plan; `navigation` allows the file-name intents of the sidebar's search. */
export function compileRulePlan(query: string, profiles: readonly string[] = default_profiles, navigation = true): SearchPlan {
  const base = { query, profiles, compiled_by: 'rules' as const, filters: {}, reason: planReason(query, {}, undefined) };
  const tag = tagOfQuery(query);
  if (tag !== null) return { ...base, intent: 'tag', tag };
  const trimmed = query.trim();
  if (navigation && /\.[A-Za-z0-9]{1,6}$/.test(trimmed)) return { ...base, intent: 'navigation', navigation_query: trimmed };
  for (const [modality, words] of modality_words) {
    if (words.test(query)) return { ...withModality({ ...base, intent: 'semantic' }, modality), reason: planReason(query, {}, modality) };
  }
  if (navigation && trimmed.length >= 2 && trimmed.length <= 24 && !/\s/.test(trimmed)) {
    return { ...base, intent: 'navigation', navigation_query: trimmed };
  }
  return { ...base, intent: 'semantic' };
}

/** The sidebar search's plan: rules only, navigation allowed. */
export function compileSearchPlan(query: string, profiles: readonly string[] = default_profiles): SearchPlan {
  return compileRulePlan(query, profiles, true);
}

const not_projects = new Set(['关于', '这个', '那个', '一个', '某个', '所有', '全部', '我的']);

function ruleDomain(query: string): string | undefined {
  const between = /关于(.{1,12}?)的/.exec(query)?.[1];
  if (between !== undefined && between.trim() !== '') return between.trim();
  const before = /([\p{L}\p{N}]{1,12})方面/u.exec(query)?.[1];
  if (before !== undefined) return before;
  const about = /\babout ([A-Za-z0-9 ]{1,20})/i.exec(query)?.[1]?.trim();
  return about === undefined || about === '' ? undefined : about;
}

function ruleProject(query: string): string | undefined {
  const name = /([\p{Script=Han}A-Za-z0-9]{2,12})项目/u.exec(query)?.[1];
  return name === undefined || not_projects.has(name) ? undefined : name;
}

/** The filters a conversational query states by itself (without the model), time range aside. */
export function ruleFilters(query: string): Omit<PlanFilters, 'time_range'> {
  const filters: { -readonly [K in keyof PlanFilters]?: PlanFilters[K] } = {};
  const domain = ruleDomain(query);
  if (domain !== undefined) filters.domain_raw = domain;
  const project = ruleProject(query);
  if (project !== undefined) filters.project_raw = project;
  if (/结晶|\bcrystals?\b/i.test(query)) filters.artifact_type = 'crystal';
  else if (/全库|所有文件|全部内容|\beverything\b/i.test(query)) filters.artifact_type = 'all';
  if (/未验证|没验证|未确认|存疑|\bunverified\b/i.test(query)) filters.confidence_band = unverified_band;
  else if (/靠谱|可信|已验证|验证过|高置信|\breliable\b|\bverified\b/i.test(query)) filters.confidence_band = verified_band;
  if (/归档|\barchived\b/i.test(query)) filters.status_raw = 'archived';
  return filters;
}

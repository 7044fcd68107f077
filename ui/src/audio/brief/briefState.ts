// The brief form's state file `audio-state.json` in `QUORVANTIS_Audio`: what a window reopened
// during a brief shows. A "generating" state older than 15 minutes is stale: no brief lives that
// long without the page that ran it, so it is read back as "idle".

export const state_file = 'audio-state.json';
export const stale_generating_ms = 15 * 60 * 1000;

export type BriefStatus = 'idle' | 'generating' | 'ready';

export interface BriefState {
  readonly selectedFiles: readonly string[];
  readonly language: string;
  readonly protocol: string;
  readonly inputText: string;
  readonly status: BriefStatus;
  readonly generatingStartTime: number | null;
  readonly currentTitle: string | null;
  readonly currentDuration: number;
}

export const brief_state_defaults: BriefState = {
  selectedFiles: [],
  language: 'en',
  protocol: 'deep',
  inputText: '',
  status: 'idle',
  generatingStartTime: null,
  currentTitle: null,
  currentDuration: 0,
};

export const brief_languages: readonly { readonly label: string; readonly code: string }[] = [
  { label: 'Chinese (Mandarin)', code: 'cn' },
  { label: 'English', code: 'en' },
  { label: 'Chinese (Simplified)', code: 'zh-CN' },
  { label: 'Chinese (Traditional)', code: 'zh-TW' },
  { label: 'Japanese', code: 'ja' },
  { label: 'Korean', code: 'ko' },
  { label: 'French', code: 'fr' },
  { label: 'German', code: 'de' },
  { label: 'Spanish', code: 'es' },
  { label: 'Portuguese', code: 'pt' },
  { label: 'Arabic', code: 'ar' },
  { label: 'Russian', code: 'ru' },
];

export const brief_protocols = ['deep', 'boardroom', 'brief', 'roast'] as const;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The state the file holds, defaults for what it lacks, a stale "generating" as "idle". */
export function parseBriefState(textOfFile: string, nowMs: number): BriefState {
  const parsed: unknown = JSON.parse(textOfFile);
  if (!isRecord(parsed)) return brief_state_defaults;
  const d = brief_state_defaults;
  const status: BriefStatus = parsed.status === 'generating' || parsed.status === 'ready' ? parsed.status : 'idle';
  const start = typeof parsed.generatingStartTime === 'number' ? parsed.generatingStartTime : null;
  const stale = status === 'generating' && (start === null || nowMs - start > stale_generating_ms);
  return {
    selectedFiles: Array.isArray(parsed.selectedFiles) ? parsed.selectedFiles.filter((f): f is string => typeof f === 'string').slice(0, 5) : d.selectedFiles,
    language: typeof parsed.language === 'string' && parsed.language !== '' ? parsed.language : d.language,
    protocol: typeof parsed.protocol === 'string' && parsed.protocol !== '' ? parsed.protocol : d.protocol,
    inputText: typeof parsed.inputText === 'string' ? parsed.inputText : d.inputText,
    status: stale ? 'idle' : status,
    generatingStartTime: stale ? null : start,
    currentTitle: typeof parsed.currentTitle === 'string' ? parsed.currentTitle : d.currentTitle,
    currentDuration: typeof parsed.currentDuration === 'number' ? parsed.currentDuration : d.currentDuration,
  };
}

export function briefStateText(state: BriefState): string {
  const { selectedFiles, language, protocol, inputText, status, generatingStartTime, currentTitle, currentDuration } = state;
  return JSON.stringify({ selectedFiles, language, protocol, inputText, status, generatingStartTime, currentTitle, currentDuration }, null, 2);
}

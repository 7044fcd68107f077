// The names and texts an audio brief leaves in the vault: the audio file and its script beside
// it in `QUORVANTIS_Audio`, and the script's front matter. Pure, so the rules are tested alone.

export const audio_folder = 'QUORVANTIS_Audio';

export type AudioFormat = 'mp3' | 'wav' | 'bin';

/**
 * Every UTF-16 code unit that is not an ASCII letter or digit or a CJK ideograph of the basic
 * block becomes "_", then the first 30 units are kept. Counting code units (not characters) is
 * the rule: a character outside the BMP is two units and so two "_".
 */
export function safeAudioTitle(title: string): string {
  let out = '';
  for (let i = 0; i < title.length && out.length < 30; i += 1) {
    const unit = title.charCodeAt(i);
    const kept = (unit >= 0x30 && unit <= 0x39) || (unit >= 0x41 && unit <= 0x5a) || (unit >= 0x61 && unit <= 0x7a) || (unit >= 0x4e00 && unit <= 0x9fa5);
    out += kept ? title[i] : '_';
  }
  return out;
}

/** The ISO UTC time with ":" and "." turned into "-", safe in a file name on every system. */
export function audioTimeStamp(at: Date): string {
  return at.toISOString().replace(/[:.]/g, '-');
}

export function audioFormatFor(contentType: string | null): AudioFormat {
  const type = (contentType ?? '').toLowerCase();
  if (type.includes('audio/mpeg')) return 'mp3';
  if (type.includes('audio/wav')) return 'wav';
  return 'bin';
}

export interface BriefFileNames {
  readonly audio: string;
  readonly script: string;
}

export function briefFileNames(title: string, format: AudioFormat, at: Date): BriefFileNames {
  const stem = `${safeAudioTitle(title)}_${audioTimeStamp(at)}`;
  return { audio: `${stem}.${format}`, script: `${stem}.md` };
}

/**
 * A title as one line: a line break in it would end the "title:" line of the front matter and
 * let the rest read as keys of its own.
 */
export function oneLineTitle(title: string): string {
  return title.replace(/\r\n|[\r\n\u2028\u2029]/g, ' ');
}

export interface ScriptFileInput {
  readonly mode: string;
  readonly lang: string;
  readonly title: string;
  readonly durationSeconds: number;
  /** Vault-relative path of the audio. */
  readonly audioPath: string;
  /** The local date and time as the UI shows it. */
  readonly date: string;
  readonly script: string;
}

export function scriptFileText(input: ScriptFileInput): string {
  const lines = [
    '---',
    `mode: ${input.mode}`,
    `lang: ${input.lang}`,
    `title: ${oneLineTitle(input.title).replace(/"/g, '\\"')}`,
    `duration: ${input.durationSeconds}`,
    `audio: ${input.audioPath}`,
    `date: ${input.date}`,
    '---',
  ];
  return `${lines.join('\n')}\n${input.script}`;
}

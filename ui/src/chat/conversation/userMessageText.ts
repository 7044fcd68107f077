// The user message as it is sent and stored: attachment references first, then the typed words, then a
// marker counting the files that were withheld. The display takes the references and the marker back out.

export type AttachmentKind = 'image' | 'voice' | 'audio' | 'file';

export interface AttachmentRef {
  name: string;
  path: string;
  kind: AttachmentKind;
}

export interface WithheldCounts {
  sanctum?: number;
  oversize?: number;
  unreadable?: number;
}

const UNSENT_PATTERN = /<!-- quorvantis:unsent ([a-z:0-9,]*) -->/;

function referenceLine(ref: AttachmentRef): string {
  if (ref.kind === 'image') return `![${ref.name}](${ref.path})`;
  if (ref.kind === 'voice' || ref.kind === 'audio') return `[🎙 ${ref.name}](${ref.path})`;
  return `[${ref.name}](${ref.path})`;
}

export function composeUserMessageText(refs: readonly AttachmentRef[], folders: readonly string[], typed: string, withheld: WithheldCounts = {}): string {
  const lines = refs.map(referenceLine);
  if (folders.length > 0) lines.push(`[${folders.map((name) => `▸${name}`).join(', ')}]`);
  lines.push(typed);
  const counts = (['sanctum', 'oversize', 'unreadable'] as const).filter((key) => (withheld[key] ?? 0) > 0).map((key) => `${key}:${withheld[key] ?? 0}`);
  let text = lines.join('\n');
  if (counts.length > 0) text += `\n<!-- quorvantis:unsent ${counts.join(',')} -->`;
  return text;
}

export interface DisplayedUserMessage {
  text: string;
  // `voiceMessage`: an audio attachment named "voice", labelled through the catalog by the panel.
  attachments: { name: string; target: string; isImage: boolean; voiceMessage: boolean }[];
  withheld: Required<WithheldCounts>;
}

const REFERENCE_LINE = /^(!?)\[([^\]\n]*)\]\(([^)\n]+)\)$/;

// Attachment targets: "assets/…" lies in the history assets folder, absolute is as is, others are
// vault-relative; web and data targets are links, not attachments.
export function attachmentTarget(target: string, vault: string): string | null {
  if (/^(?:https?|data):/i.test(target)) return null;
  if (target.startsWith('assets/')) return `${vault}/QUORVANTIS/history/${target}`;
  if (target.startsWith('/')) return target;
  return `${vault}/${target}`;
}

export function displayUserMessage(content: string, vault: string): DisplayedUserMessage {
  const withheld = { sanctum: 0, oversize: 0, unreadable: 0 };
  const marker = UNSENT_PATTERN.exec(content);
  for (const part of marker?.[1]?.split(',') ?? []) {
    const [key, count] = part.split(':');
    if (key === 'sanctum' || key === 'oversize' || key === 'unreadable') withheld[key] = Number(count) || 0;
  }
  const attachments: DisplayedUserMessage['attachments'] = [];
  const kept: string[] = [];
  for (const line of content.replace(UNSENT_PATTERN, '').split('\n')) {
    const match = REFERENCE_LINE.exec(line.trim());
    const target = match ? attachmentTarget(match[3] ?? '', vault) : null;
    if (match && target !== null) {
      const rawName = (match[2] ?? '').replace(/^🎙 /, '');
      const isVoice = (match[2] ?? '').startsWith('🎙 ');
      attachments.push({ name: rawName, target, isImage: match[1] === '!', voiceMessage: isVoice && rawName.toLowerCase() === 'voice' });
      continue;
    }
    kept.push(line);
  }
  return {
    text: kept
      .join('\n')
      .replace(/\n{3,}/g, '\n\n')
      .trim(),
    attachments,
    withheld,
  };
}

// The attachments of a user message: one image inline, one audio file as a player, otherwise
// cards with the name, the folder and a detail probed once per file (image size, duration).

import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { fsService } from '../../shell';
import { resolveMediaUrl } from '../../vault';
import type { DisplayedUserMessage } from '../conversation';
import { cardKindOf } from './contextItems';

type Attachment = DisplayedUserMessage['attachments'][number];

const details = new Map<string, string>();
const MEDIA_WAIT_MS = 4000;

export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}` : `${m}′${String(s).padStart(2, '0')}″`;
}

/** Page objects of a PDF file ("/Type /Page", not the "/Pages" tree nodes); null when none is found. */
export function pdfPageCount(bytes: Uint8Array): number | null {
  let text = '';
  for (let offset = 0; offset < bytes.length; offset += 0x8000) text += String.fromCharCode(...bytes.subarray(offset, offset + 0x8000));
  const count = (text.match(/\/Type\s*\/Page(?![a-zA-Z])/g) ?? []).length;
  return count > 0 ? count : null;
}

function probeDetail(kind: string, url: string): Promise<string | null> {
  return new Promise((done) => {
    const timer = setTimeout(() => done(null), MEDIA_WAIT_MS);
    const finish = (value: string | null) => {
      clearTimeout(timer);
      done(value);
    };
    if (kind === 'image') {
      const image = new Image();
      image.onload = () => finish(`${image.naturalWidth}×${image.naturalHeight}`);
      image.onerror = () => finish(null);
      image.src = url;
    } else if (kind === 'audio' || kind === 'video') {
      const media = document.createElement(kind);
      media.preload = 'metadata';
      media.onloadedmetadata = () => finish(Number.isFinite(media.duration) ? formatDuration(media.duration) : null);
      media.onerror = () => finish(null);
      media.src = url;
    } else {
      finish(null);
    }
  });
}

function useMediaUrl(path: string): string {
  const [url, setUrl] = useState('');
  useEffect(() => {
    let live = true;
    void resolveMediaUrl(path).then((resolved) => live && setUrl(resolved));
    return () => {
      live = false;
    };
  }, [path]);
  return url;
}

function folderOf(target: string, vault: string): string {
  const inside = vault !== '' && target.startsWith(`${vault}/`) ? target.slice(vault.length + 1) : target;
  return inside.split('/').slice(0, -1).filter(Boolean).join(' / ');
}

function AttachmentCard(props: { attachment: Attachment; vault: string }) {
  const t = useT();
  const { attachment } = props;
  const kind = attachment.isImage ? 'image' : cardKindOf(attachment.target);
  const url = useMediaUrl(kind === 'image' || kind === 'audio' || kind === 'video' ? attachment.target : '');
  const [detail, setDetail] = useState(details.get(attachment.target) ?? null);
  useEffect(() => {
    if (kind !== 'pdf' || details.has(attachment.target)) return;
    let live = true;
    void fsService
      .readFile(attachment.target)
      .then((bytes) => {
        const pages = pdfPageCount(bytes);
        if (pages === null) return;
        const found = t('chat.card_pages', { count: pages });
        details.set(attachment.target, found);
        if (live) setDetail(found);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [kind, attachment.target, t]);
  useEffect(() => {
    if (url === '' || details.has(attachment.target)) return;
    let live = true;
    void probeDetail(kind, url).then((found) => {
      if (found !== null) details.set(attachment.target, found);
      if (live) setDetail(found);
    });
    return () => {
      live = false;
    };
  }, [url, kind, attachment.target]);
  const name = attachment.voiceMessage ? t('chat.voice_message') : attachment.name;
  return (
    <div className="chat-attachment-card" data-kind={kind} data-testid="chat-attachment-card">
      <span className="chat-attachment-card__name">{name}</span>
      <span className="chat-attachment-card__folder">{folderOf(attachment.target, props.vault)}</span>
      {detail ? <span className="chat-attachment-card__detail">{detail}</span> : null}
    </div>
  );
}

function SingleMedia(props: { attachment: Attachment; vault: string }) {
  const kind = props.attachment.isImage ? 'image' : cardKindOf(props.attachment.target);
  const url = useMediaUrl(props.attachment.target);
  if (url === '') return <AttachmentCard attachment={props.attachment} vault={props.vault} />;
  if (kind === 'image') return <img className="chat-attachment-image" src={url} alt={props.attachment.name} />;
  return <audio className="chat-attachment-audio" controls src={url} />;
}

export function AttachmentCards(props: { attachments: readonly Attachment[]; vault: string }) {
  const { attachments } = props;
  if (attachments.length === 0) return null;
  if (attachments.length === 1) {
    const only = attachments[0]!;
    const kind = only.isImage ? 'image' : cardKindOf(only.target);
    if (kind === 'image' || kind === 'audio') return <SingleMedia attachment={only} vault={props.vault} />;
    return <AttachmentCard attachment={only} vault={props.vault} />;
  }
  return (
    <div className="chat-attachment-strip">
      {attachments.map((attachment, index) => (
        <AttachmentCard key={`${attachment.target}:${index}`} attachment={attachment} vault={props.vault} />
      ))}
    </div>
  );
}

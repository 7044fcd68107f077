// Classification of update failures from their text, in a fixed order so that a text matching
// several kinds gets the first: a bad signature must never be retried, even when the text also
// mentions the network or an HTTP status.

import type { MessageKey } from '../i18n';

export type UpdateErrorKind = 'signature' | 'disk' | 'server' | 'network' | 'unknown';

export interface UpdateError {
  readonly kind: UpdateErrorKind;
  /** The failure's own text, shown when no message key applies. */
  readonly message: string;
  readonly messageKey: MessageKey | null;
  readonly retriable: boolean;
}

const rules: readonly { kind: UpdateErrorKind; test: (text: string) => boolean; retriable: boolean; key: MessageKey }[] = [
  {
    kind: 'signature',
    test: (text) => ['signature', 'minisign', 'untrusted', 'invalid update'].some((word) => text.includes(word)),
    retriable: false,
    key: 'ota.error_msg_signature',
  },
  {
    kind: 'disk',
    test: (text) => ['no space', 'disk full', 'enospc', 'not enough space'].some((word) => text.includes(word)),
    retriable: false,
    key: 'ota.error_msg_disk',
  },
  // A status code standing on its own ("HTTP 503"), not digits inside a longer number.
  { kind: 'server', test: (text) => /(?<![0-9])[45][0-9]{2}(?![0-9])/.test(text), retriable: true, key: 'ota.error_msg_server' },
  {
    kind: 'network',
    test: (text) => ['network', 'timeout', 'timed out', 'failed to fetch', 'load failed', 'connection', 'resolve'].some((word) => text.includes(word)),
    retriable: true,
    key: 'ota.error_msg_network',
  },
];

function textOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

export function classifyUpdateError(err: unknown): UpdateError {
  const message = textOf(err);
  const lower = message.toLowerCase();
  const rule = rules.find((candidate) => candidate.test(lower));
  if (rule) return { kind: rule.kind, message, messageKey: rule.key, retriable: rule.retriable };
  return { kind: 'unknown', message, messageKey: 'ota.error_msg_unknown', retriable: true };
}

/** Made by the client itself: an install was asked for with no update at hand. */
export const session_expired_error: UpdateError = {
  kind: 'unknown',
  message: 'Update session expired. Please check for updates again.',
  messageKey: 'ota.error_msg_session_expired',
  retriable: false,
};

// The update toast of the main window, shown in the layout's toast dock (never over a control:
// the silent check's retries come up on every launch without a network). It renders the
// client's state and forwards the buttons to the client; the rules live in toastContent.ts.

import { Fragment, useRef, type ReactNode } from 'react';
import { useT, type MessageKey } from '../i18n';
import { Toast } from '../shell';
import { cutNotes, formatBytes, percentOf, toastViewOf, type ToastView } from './toastContent';
import type { UpdateErrorKind } from './updateErrors';
import { usePresence } from './usePresence';
import { useUpdater } from './useUpdater';
import './updater.css';

const leave_ms = 180;

const error_titles: { readonly [K in UpdateErrorKind]: MessageKey } = {
  signature: 'ota.error_title_signature',
  disk: 'ota.error_title_disk',
  server: 'ota.error_title_server',
  network: 'ota.error_title_network',
  unknown: 'ota.error_title_unknown',
};

/** Fills `{name}` placeholders of a catalog text with elements (numbers in the fixed-width face). */
function fill(template: string, values: Record<string, ReactNode>): ReactNode {
  return template.split(/(\{[A-Za-z0-9_]+\})/).map((segment, idx) => {
    const name = /^\{([A-Za-z0-9_]+)\}$/.exec(segment)?.[1];
    return <Fragment key={idx}>{name !== undefined && name in values ? values[name] : segment}</Fragment>;
  });
}

const mono = (value: ReactNode) => <span className="update-toast__mono">{value}</span>;

export function UpdateToast() {
  const t = useT();
  const updater = useUpdater();
  const view = toastViewOf(updater);
  // The last visible view stays on screen while the toast fades out.
  const shown = useRef<ToastView>('hidden');
  if (view !== 'hidden') shown.current = view;
  const { present, leaving } = usePresence(view !== 'hidden', leave_ms);
  if (!present || shown.current === 'hidden') return null;

  const info = updater.updateInfo;
  const version = info?.version ?? '';
  let title: ReactNode = null;
  let detail: ReactNode = null;
  let actions: ReactNode = null;
  let signature = false;

  switch (shown.current) {
    case 'countdown':
      title = `${t(updater.status === 'downloading' ? 'ota.retry_phase_downloading' : 'ota.retry_phase_checking')}…`;
      detail = fill(t('ota.retry_chip'), { sec: mono(updater.retryCountdown ?? 0), n: mono(updater.retryCount) });
      break;
    case 'available':
      title = t('ota.available_title');
      detail = (
        <>
          {info?.contentLength != null
            ? fill(t('ota.available_meta_with_size'), { brand: 'Quorvantis', version: mono(version), size: formatBytes(info.contentLength) })
            : fill(t('ota.available_meta'), { brand: 'Quorvantis', version: mono(version) })}
          {info?.notes ? <div className="update-toast__notes">{cutNotes(info.notes)}</div> : null}
        </>
      );
      actions = (
        <>
          <button type="button" onClick={updater.dismiss}>
            {t('ota.action_later')}
          </button>
          <button type="button" className="update-toast__primary" onClick={() => void updater.downloadAndInstall()}>
            {t('ota.action_update_now')}
          </button>
        </>
      );
      break;
    case 'downloading': {
      const total = info?.contentLength ?? null;
      title = (
        <>
          {t('ota.downloading_title')} {mono(version)}
        </>
      );
      detail = (
        <>
          <div>
            {total !== null
              ? `${percentOf(updater.downloadProgress)}% · ${formatBytes(updater.downloadedBytes)} / ${formatBytes(total)}`
              : formatBytes(updater.downloadedBytes)}
          </div>
          <div className="update-toast__bar">
            {total !== null ? (
              <div className="update-toast__fill" style={{ width: `${percentOf(updater.downloadProgress)}%` }} />
            ) : (
              <div className="update-toast__band" />
            )}
          </div>
        </>
      );
      break;
    }
    case 'ready':
      title = (
        <>
          {t('ota.ready_title')} {mono(version)}
        </>
      );
      detail = t('ota.ready_message');
      actions = (
        <>
          <button type="button" onClick={updater.dismiss}>
            {t('ota.action_later')}
          </button>
          <button type="button" className="update-toast__primary" onClick={() => void updater.restart()}>
            {t('ota.action_restart_now')}
          </button>
        </>
      );
      break;
    case 'error': {
      const error = updater.error;
      signature = error?.kind === 'signature';
      title = t(error_titles[error?.kind ?? 'unknown']);
      detail = error === null ? null : error.messageKey !== null ? t(error.messageKey) : error.message;
      actions = (
        <>
          <button type="button" onClick={updater.dismiss}>
            {t('ota.action_dismiss')}
          </button>
          {error?.retriable ? (
            <button type="button" className="update-toast__primary" onClick={updater.retry}>
              {t('ota.action_retry')}
            </button>
          ) : null}
        </>
      );
      break;
    }
  }

  return (
    <Toast>
      <div className={`update-toast${leaving ? ' update-toast--leaving' : ''}`} role="status" aria-live="polite">
        <div className={`update-toast__title${signature ? ' update-toast__title--signature' : ''}`}>{title}</div>
        {shown.current === 'available' && (
          <button type="button" className="update-toast__close" aria-label={t('ota.aria_dismiss')} onClick={updater.dismiss}>
            ×
          </button>
        )}
        <div className="update-toast__detail">{detail}</div>
        {actions !== null && <div className="update-toast__actions">{actions}</div>}
      </div>
    </Toast>
  );
}

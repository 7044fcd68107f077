// An HTML artifact: its isolated preview (scripts in a sandbox with no vault or application
// access, network limited to the disclosed origins), its source, its quality record and its
// public link.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useT } from '../i18n';
import { fsService, openerService, useAppStore } from '../shell';
import { isSanctumPath } from '../memory';
import {
  buildIsolatedHtmlPreview,
  consumeHtmlArtifactOpenMode,
  html_artifact_open_mode_event,
  HtmlArtifactShareMutationError,
  isHtmlArtifactAutomaticRepairIssueSummary,
  publishHtmlArtifactWithLedger,
  readHtmlArtifactMetadata,
  revokeHtmlArtifactWithLedger,
  runHtmlArtifactQualityGate,
  scanHtmlExternalResources,
  summarizeHtmlArtifactQualityIssues,
  upsertHtmlArtifactMetadata,
  type HtmlArtifactMetadata,
  type HtmlArtifactOpenMode,
} from '../artifacts';
import type { MessageKey } from '../i18n';

function vaultRelative(vault: string, path: string): string | null {
  const root = vault.replace(/\/+$/, '');
  return path.startsWith(`${root}/`) ? path.slice(root.length + 1) : null;
}

export function qualityBadgeKey(meta: HtmlArtifactMetadata | null): MessageKey | null {
  if (!meta?.quality_status) return null;
  const blocking = (meta.quality_issues ?? []).some(isHtmlArtifactAutomaticRepairIssueSummary);
  switch (meta.quality_status) {
    case 'checking':
      return 'editor.artifact_quality_checking';
    case 'pass':
      return 'editor.artifact_quality_pass';
    case 'review_required':
      return 'editor.artifact_quality_review';
    case 'fail':
      return blocking ? 'editor.artifact_quality_fail_blocking' : 'editor.artifact_quality_fail_usable';
    default:
      return 'editor.artifact_quality_error';
  }
}

export function repairNoteKey(meta: HtmlArtifactMetadata | null): MessageKey | null {
  if (meta?.quality_repair_count !== 1) return null;
  if (meta.quality_repair_state === 'requested') return 'editor.artifact_repair_requested';
  const blocking = (meta.quality_issues ?? []).some(isHtmlArtifactAutomaticRepairIssueSummary);
  switch (meta.quality_status) {
    case 'checking':
      return 'editor.artifact_repair_rechecking';
    case 'pass':
      return 'editor.artifact_repair_completed';
    case 'fail':
      return blocking ? 'editor.artifact_repair_fail_blocking' : 'editor.artifact_repair_fail_usable';
    default:
      return 'editor.artifact_repair_applied';
  }
}

export default function HtmlArtifactCanvas({ filePath }: { filePath: string }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const settings = useAppStore((s) => s.settings);
  const title = filePath.slice(filePath.lastIndexOf('/') + 1).replace(/\.html?$/i, '');
  const [mode, setMode] = useState<HtmlArtifactOpenMode>(() => consumeHtmlArtifactOpenMode(filePath) ?? 'preview');
  const [html, setHtml] = useState<string | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [meta, setMeta] = useState<HtmlArtifactMetadata | null>(null);
  const [shareUnavailable, setShareUnavailable] = useState(false);
  const [allowed, setAllowed] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [shareError, setShareError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const shareButton = useRef<HTMLButtonElement | null>(null);
  const relative = vaultPath ? vaultRelative(vaultPath, filePath) : null;

  useEffect(() => {
    let current = true;
    setHtml(null);
    setReadError(null);
    setAllowed(false);
    fsService.readTextFile(filePath).then(
      async (text) => {
        if (!current || useAppStore.getState().activeFile !== filePath) return;
        setHtml(text);
        if (!vaultPath || !relative) return;
        try {
          const entry = await readHtmlArtifactMetadata(vaultPath, relative);
          if (current) setMeta(entry);
        } catch (err) {
          console.error('[HtmlArtifactCanvas] metadata read failed', err);
          if (current) setShareUnavailable(true);
        }
      },
      (err: unknown) => current && setReadError(err instanceof Error ? err.message : String(err)),
    );
    return () => {
      current = false;
    };
  }, [filePath, vaultPath, relative, attempt]);

  useEffect(() => {
    const onMode = (event: Event) => {
      const detail = (event as CustomEvent<{ path?: string; mode?: HtmlArtifactOpenMode }>).detail;
      if (detail?.path === filePath && detail.mode) setMode(consumeHtmlArtifactOpenMode(filePath) ?? detail.mode);
    };
    window.addEventListener(html_artifact_open_mode_event, onMode);
    return () => window.removeEventListener(html_artifact_open_mode_event, onMode);
  }, [filePath]);

  const resources = useMemo(() => (html === null ? [] : scanHtmlExternalResources(html)), [html]);
  const preview = useMemo(() => (html === null ? '' : buildIsolatedHtmlPreview(html, resources)), [html, resources]);

  const loadWithConsent = useCallback(() => {
    setAllowed(true);
    if (html === null) return;
    void runHtmlArtifactQualityGate(html, { externalResources: resources, allowExternalResources: true }).then(async (report) => {
      if (!vaultPath || !relative) return;
      try {
        const metadata = await upsertHtmlArtifactMetadata(vaultPath, relative, {
          quality_status: report.status,
          quality_issues: summarizeHtmlArtifactQualityIssues(report),
          quality_checked_at: report.checked_at,
        });
        setMeta(metadata);
        window.dispatchEvent(new CustomEvent('quorvantis:html-artifact-quality-updated', { detail: { vaultPath, path: relative, metadata } }));
      } catch (err) {
        console.error('[HtmlArtifactCanvas] quality metadata persist failed', err);
        setShareUnavailable(true);
      }
    });
  }, [html, resources, vaultPath, relative]);

  const publish = async () => {
    setShareError(null);
    setNotice(null);
    if (!vaultPath || !relative || html === null || !settings.apiKey) {
      setShareError(t('editor.artifact_need_key'));
      return;
    }
    if (isSanctumPath(filePath)) {
      setShareError(t('editor.artifact_private_refused'));
      return;
    }
    if (shareUnavailable) {
      setShareError(t('editor.artifact_share_blocked'));
      setPanelOpen(true);
      return;
    }
    setBusy(true);
    try {
      const entry = await publishHtmlArtifactWithLedger({
        vaultPath,
        filePath: relative,
        title,
        html,
        domains: resources.map((r) => r.domain),
        metadata: meta,
        metadataWritable: !shareUnavailable,
        serverUrl: settings.serverUrl,
        apiKey: settings.apiKey,
        isPrivate: isSanctumPath(filePath),
      });
      setMeta(entry);
      setNotice(t('editor.artifact_link_ready'));
    } catch (err) {
      if (err instanceof HtmlArtifactShareMutationError) {
        if (err.metadata) setMeta(err.metadata);
        if (err.code === 'HTML_SHARE_METADATA_BLOCKED') {
          setShareUnavailable(true);
          setShareError(t('editor.artifact_share_blocked'));
        } else if (err.code === 'HTML_SHARE_LOCAL_ROLLBACK') setShareError(t('editor.artifact_share_rolled_back'));
        else if (err.code === 'HTML_SHARE_LOCAL_UNSAVED') {
          setShareUnavailable(true);
          setShareError(t('editor.artifact_share_unsaved'));
        } else setShareError(t('editor.artifact_need_key'));
      } else setShareError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  const revoke = async () => {
    if (!vaultPath || !relative) return;
    setShareError(null);
    setNotice(null);
    setBusy(true);
    try {
      setMeta(
        await revokeHtmlArtifactWithLedger({
          vaultPath,
          filePath: relative,
          metadata: meta,
          metadataWritable: !shareUnavailable,
          serverUrl: settings.serverUrl,
          apiKey: settings.apiKey,
        }),
      );
      setNotice(t('editor.artifact_link_revoked'));
    } catch (err) {
      if (err instanceof HtmlArtifactShareMutationError) {
        if (err.metadata) setMeta(err.metadata);
        setShareUnavailable(true);
        setShareError(err.code === 'HTML_REVOKE_LOCAL_UNSAVED' ? t('editor.artifact_revoke_unsaved') : t('editor.artifact_share_blocked'));
      } else if (err instanceof Error && err.message === 'LEGACY_SHARE_REVOKE_UNSUPPORTED') setShareError(t('editor.artifact_revoke_legacy'));
      else setShareError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    if (!panelOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        setPanelOpen(false);
        shareButton.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [panelOpen]);

  if (readError !== null) {
    return (
      <div className="artifact artifact--error" role="alert">
        <p>{t('editor.artifact_read_failed')}</p>
        <pre>{readError}</pre>
        <button type="button" onClick={() => setAttempt((n) => n + 1)}>
          {t('editor.retry')}
        </button>
      </div>
    );
  }
  if (html === null) return <div className="artifact artifact--loading">{t('editor.artifact_reading')}</div>;

  const badge = qualityBadgeKey(meta);
  const repair = repairNoteKey(meta);
  const needsConsent = resources.length > 0 && !allowed;
  return (
    <div className="artifact" data-testid="html-artifact">
      <header className="artifact__header">
        <strong>{title}</strong>
        <span>HTML · {t('editor.artifact_ready_state')}</span>
        <button type="button" aria-pressed={mode === 'preview'} onClick={() => setMode('preview')}>
          {t('editor.artifact_preview')}
        </button>
        <button type="button" aria-pressed={mode === 'source'} onClick={() => setMode('source')}>
          {t('editor.artifact_source')}
        </button>
        <button type="button" ref={shareButton} onClick={() => setPanelOpen((o) => !o)}>
          {t('editor.artifact_public_share')}
        </button>
        <button type="button" onClick={() => void openerService.revealItemInDir(filePath)}>
          {t('sidebar.reveal_in_file_manager')}
        </button>
        <span className="artifact__badge">{t('editor.artifact_isolated')}</span>
        <span className="artifact__badge">{t('editor.artifact_no_vault')}</span>
        <span className="artifact__badge">
          {resources.length > 0 ? t('editor.artifact_domains', { count: resources.length }) : t('editor.artifact_no_external')}
        </span>
        {badge && <span className="artifact__badge artifact__badge--quality">{t(badge)}</span>}
        {repair && <span className="artifact__badge">{t(repair)}</span>}
      </header>
      {shareUnavailable && <p className="artifact__notice">{t('editor.artifact_metadata_unavailable')}</p>}
      {mode === 'source' ? (
        <pre className="artifact__source" tabIndex={0}>
          {html}
        </pre>
      ) : needsConsent ? (
        <div className="artifact__consent">
          <h2>{t('editor.artifact_disclosure_title')}</h2>
          <p>{t('editor.artifact_disclosure_text')}</p>
          <ul>
            {resources.map((r) => (
              <li key={r.origin}>{r.domain}</li>
            ))}
          </ul>
          <button type="button" onClick={loadWithConsent}>
            {t('editor.artifact_load_preview')}
          </button>
        </div>
      ) : (
        <iframe className="artifact__frame" title={t('editor.artifact_preview')} sandbox="allow-scripts" srcDoc={preview} data-testid="artifact-frame" />
      )}
      {panelOpen && (
        <aside className="artifact__share" aria-label={t('editor.artifact_public_share')}>
          <header>
            <strong>{t('editor.artifact_public_share')}</strong>
            <button type="button" aria-label={t('editor.artifact_close_share')} onClick={() => setPanelOpen(false)}>
              ×
            </button>
          </header>
          <p>{t('editor.artifact_share_warning')}</p>
          <p>{t('editor.artifact_share_public')}</p>
          <p>{t('editor.artifact_share_identity')}</p>
          {meta?.share_url && (
            <p>
              <code>{meta.share_url}</code>
              <button
                type="button"
                onClick={() => void navigator.clipboard?.writeText(meta.share_url ?? '').then(() => setNotice(t('editor.artifact_link_copied')))}
              >
                {t('editor.copy')}
              </button>
              <button type="button" onClick={() => void openerService.openUrl(meta.share_url ?? '')}>
                {t('editor.artifact_open_link')}
              </button>
            </p>
          )}
          {shareError && <p role="alert">{shareError}</p>}
          {notice && <p role="status">{notice}</p>}
          <button type="button" disabled={busy || shareUnavailable} onClick={() => void publish()}>
            {meta?.share_slug ? t('editor.artifact_update_link') : t('editor.artifact_generate_link')}
          </button>
          {meta?.share_slug && (
            <button type="button" disabled={busy || shareUnavailable} onClick={() => void revoke()}>
              {t('editor.artifact_revoke_link')}
            </button>
          )}
        </aside>
      )}
    </div>
  );
}

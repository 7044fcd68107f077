// The files an answer produced, one card each: label, kind and status. An HTML file shows its
// rendered-quality state from the stored metadata, its external domains on request, and when it
// failed, repair (not while streaming), open anyway, the issues and the source.

import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { buildHtmlArtifactManualRepairRequest, readHtmlArtifactMetadata, requestHtmlArtifactOpenMode } from '../../artifacts';
import { artifactStateOf, artifactViewOf, inlineQualityOf, type ArtifactView, type StoredQuality } from './artifactStatus';

export interface ArtifactCardsProps {
  artifacts: readonly unknown[] | undefined;
  streaming: boolean;
  onRepair(request: string): void;
}

function absoluteIn(vault: string, path: string): string {
  return path.startsWith('/') ? path : `${vault.replace(/\/+$/, '')}/${path}`;
}

function relativeIn(vault: string, path: string): string {
  const root = `${vault.replace(/\/+$/, '')}/`;
  return path.startsWith(root) ? path.slice(root.length) : path;
}

function ArtifactCard(props: { view: ArtifactView; inline: StoredQuality | null; streaming: boolean; onRepair(request: string): void; refresh: string }) {
  const t = useT();
  const vault = useAppStore((s) => s.vaultPath) ?? '';
  const { view } = props;
  const [ledger, setLedger] = useState<StoredQuality | null>(null);
  const stored = props.inline ?? ledger;
  const [showDomains, setShowDomains] = useState(false);
  const [showIssues, setShowIssues] = useState(false);

  useEffect(() => {
    if (view.kind !== 'html' || vault === '') return;
    let live = true;
    void readHtmlArtifactMetadata(vault, relativeIn(vault, view.path))
      .then((found) => live && setLedger(found))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [vault, view.path, view.kind, props.refresh]);

  const state = artifactStateOf(view.kind, stored);
  const failed = state === 'blocking' || state === 'refinement' || state === 'error';
  const open = (mode: 'preview' | 'source') => {
    const absolute = absoluteIn(vault, view.path);
    if (view.kind === 'html') requestHtmlArtifactOpenMode(absolute, mode);
    useAppStore.getState().openTab(absolute);
  };
  const domains = stored?.external_domains ?? [];
  const issues = stored?.quality_issues ?? [];

  return (
    <div className="chat-artifact-card" data-testid="chat-artifact-card" data-state={state}>
      <button type="button" className="chat-artifact-card__open" onClick={() => open('preview')}>
        <span className="chat-artifact-card__label">{view.label}</span>
        <span className="chat-artifact-card__kind">{t(`chat.artifact_kind_${view.kind}`)}</span>
      </button>
      <span className="chat-artifact-card__status">{t(`chat.artifact_${state}`)}</span>
      {domains.length > 0 ? (
        <button type="button" aria-expanded={showDomains} onClick={() => setShowDomains((shown) => !shown)}>
          {t('chat.artifact_domains')}
        </button>
      ) : null}
      {showDomains ? (
        <ul className="chat-artifact-card__list">
          {domains.map((domain) => (
            <li key={domain}>{domain}</li>
          ))}
        </ul>
      ) : null}
      {failed ? (
        <div className="chat-artifact-card__actions">
          <button
            type="button"
            disabled={props.streaming}
            onClick={() => props.onRepair(buildHtmlArtifactManualRepairRequest(relativeIn(vault, view.path), issues))}
          >
            {t('chat.artifact_repair')}
          </button>
          <button type="button" onClick={() => open('preview')}>
            {t('chat.artifact_open_anyway')}
          </button>
          <button type="button" aria-expanded={showIssues} onClick={() => setShowIssues((shown) => !shown)}>
            {t('chat.artifact_issues')}
          </button>
          <button type="button" onClick={() => open('source')}>
            {t('chat.artifact_source')}
          </button>
        </div>
      ) : null}
      {showIssues ? (
        <ul className="chat-artifact-card__list">
          {issues.map((issue, index) => (
            <li key={index}>{issue}</li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

// The stored metadata is read again whenever the answer's artifacts or its streaming state change,
// which is when the turn has stored a new quality result.
export function ArtifactCards(props: ArtifactCardsProps) {
  const cards = (props.artifacts ?? []).flatMap((record) => {
    const view = artifactViewOf(record);
    return view === null ? [] : [{ view, inline: inlineQualityOf(record) }];
  });
  if (cards.length === 0) return null;
  const refresh = `${props.streaming}:${JSON.stringify(props.artifacts)}`;
  return (
    <div className="chat-artifacts">
      {cards.map(({ view, inline }) => (
        <ArtifactCard key={view.path} view={view} inline={inline} streaming={props.streaming} onRepair={props.onRepair} refresh={refresh} />
      ))}
    </div>
  );
}

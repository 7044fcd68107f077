// The Zidov Ovodo inbox: the proposals waiting, each with Endorse and Reject, and the short undo
// after a rejection. Opening it drains the service once more.

import { useCountFormat, useT } from '../../i18n';
import { endorseProposal, rejectProposal, undoRejectProposal } from './NightwatchService';
import { useNightwatchStore, type NightwatchProposal } from './nightwatchStore';
import './nightwatch.css';

const nameOf = (path: string | undefined) => (path ?? '').split('/').pop()?.replace(/\.md$/i, '') ?? '';

function ProposalRow(props: { proposal: NightwatchProposal }) {
  const t = useT();
  const count = useCountFormat();
  const { proposal } = props;
  const busy = useNightwatchStore((s) => s.busy[proposal.resultId] === true);
  return (
    <li className="nightwatch-inbox__proposal" aria-label={proposal.title || proposal.summary}>
      <span className="nightwatch-inbox__kind">{t(proposal.kind === 'connection' ? 'nightwatch.kind_connection' : 'nightwatch.kind_crystal')}</span>
      <strong>{proposal.title}</strong>
      {proposal.kind === 'connection' && !proposal.title.includes(proposal.targetTitle || nameOf(proposal.targetPath)) && (
        <span className="nightwatch-inbox__pair">
          {t('nightwatch.connects', { a: nameOf(proposal.sourcePath), b: proposal.targetTitle || nameOf(proposal.targetPath) })}
        </span>
      )}
      {proposal.summary !== '' && <p>{proposal.summary}</p>}
      <span className="nightwatch-inbox__confidence">{t('nightwatch.confidence', { value: count(Math.round(proposal.confidence * 100)) + '%' })}</span>
      <div className="nightwatch-inbox__actions">
        <button type="button" disabled={busy} aria-busy={busy} onClick={() => void endorseProposal(proposal.resultId)}>
          {t('nightwatch.endorse')}
        </button>
        <button type="button" disabled={busy} onClick={() => rejectProposal(proposal.resultId)}>
          {t('nightwatch.reject')}
        </button>
      </div>
    </li>
  );
}

export function NightwatchInbox() {
  const t = useT();
  const status = useNightwatchStore((s) => s.status);
  const proposals = useNightwatchStore((s) => s.proposals);
  const error = useNightwatchStore((s) => s.error);
  const drainFailed = useNightwatchStore((s) => s.drainFailed);
  const keyMissing = useNightwatchStore((s) => s.keyMissing);
  const lastReject = useNightwatchStore((s) => s.lastReject);
  const close = () => useNightwatchStore.getState().setInboxOpen(false);
  return (
    <section className="nightwatch-inbox" aria-label={t('nightwatch.inbox_title')}>
      <header className="nightwatch-inbox__header">
        <h3>{t('nightwatch.inbox_title')}</h3>
        <button type="button" onClick={close}>
          {t('nightwatch.inbox_close')}
        </button>
      </header>
      {error !== null && (
        <p className="nightwatch-inbox__error" role="alert">
          {error}
        </p>
      )}
      {drainFailed && <p className="nightwatch-inbox__notice">{t('nightwatch.inbox_drain_failed')}</p>}
      {keyMissing && <p className="nightwatch-inbox__notice">{t('nightwatch.inbox_needs_key')}</p>}
      {lastReject !== null && (
        <p className="nightwatch-inbox__undo" role="status">
          {t('nightwatch.rejected')}{' '}
          <button type="button" onClick={undoRejectProposal}>
            {t('nightwatch.undo')}
          </button>
        </p>
      )}
      {status !== 'ready' && proposals.length === 0 ? (
        <p className="nightwatch-inbox__empty">{t('nightwatch.inbox_loading')}</p>
      ) : proposals.length === 0 ? (
        <p className="nightwatch-inbox__empty">{t('nightwatch.inbox_empty')}</p>
      ) : (
        <ul className="nightwatch-inbox__list">
          {proposals.map((proposal) => (
            <ProposalRow key={proposal.resultId} proposal={proposal} />
          ))}
        </ul>
      )}
    </section>
  );
}
